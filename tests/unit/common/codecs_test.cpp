#include "core/common/codecs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmar {
namespace {

const std::string kBase64Chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string AllBytes(size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

TEST(Base64, KnownVectors)
{
    struct Case { std::string plain; std::string encoded; };
    const Case cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const Case& c : cases) {
        const auto lines = Base64EncodeLines(c.plain);
        ASSERT_EQ(lines.size(), 1u) << c.encoded;
        EXPECT_EQ(lines[0], c.encoded);
        EXPECT_EQ(Base64DecodeLines({c.encoded}), c.plain) << c.encoded;
    }
    EXPECT_TRUE(Base64EncodeLines("").empty());
    EXPECT_EQ(Base64DecodeLines({}), "");
}

TEST(Base64, LinesHold57BytesEach)
{
    struct Case { size_t bytes; std::vector<size_t> lineLengths; };
    const Case cases[] = {
        {1, {4}}, {56, {76}}, {57, {76}}, {58, {76, 4}}, {114, {76, 76}}, {115, {76, 76, 4}}, {1000, {}},
    };
    for (const Case& c : cases) {
        const std::string data = AllBytes(c.bytes);
        const auto lines = Base64EncodeLines(data);
        if (!c.lineLengths.empty()) {
            ASSERT_EQ(lines.size(), c.lineLengths.size()) << c.bytes;
            for (size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].size(), c.lineLengths[i]) << c.bytes << " line " << i;
        } else {
            ASSERT_EQ(lines.size(), (c.bytes + 56) / 57);
            for (size_t i = 0; i + 1 < lines.size(); ++i)
                EXPECT_EQ(lines[i].size(), 76u);
        }
        EXPECT_EQ(Base64DecodeLines(lines), data) << c.bytes;
        // The form stored inside XML: CR LF after each line, read back whether
        // or not the reader kept the CR.
        const std::string joined = JoinLinesCrLf(lines);
        EXPECT_EQ(Base64DecodeLines(SplitLines(joined)), data);
        std::string lfOnly;
        for (char ch : joined)
            if (ch != '\r')
                lfOnly += ch;
        EXPECT_EQ(Base64DecodeLines(SplitLines(lfOnly)), data);
    }
    const auto two = Base64EncodeLines(AllBytes(58));
    EXPECT_EQ(two[1].substr(2), "==");
}

TEST(Base64, EachLineDecodesOnItsOwn)
{
    struct Case { std::vector<std::string> lines; std::string bytes; };
    const Case cases[] = {
        {{"Zm9v", "YmFy"}, "foobar"},
        {{"Zg==", "Zm8="}, "ffo"},          // fill in the middle of the list
        {{"Zm9vY", "YmFy"}, "foobar"},      // trailing partial group ignored
        {{"Zm9vYmE", "Zg"}, "foo"},
        {{"Zg==Zm8="}, "ffo"},              // "=" ends only its own group
        {{"Zm=v"}, "f"},                    // "=" in place 3 gives 1 byte
        {{"=m9v", "Zm9v"}, "foo"},          // "=" before place 3: no output
        {{"Zm9v\r"}, "foo"},
        {{""}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64DecodeLines(c.lines), c.bytes) << c.lines[0];
    // Characters outside the alphabet never crash and keep the group size.
    EXPECT_EQ(Base64DecodeLines({"!!!!", "\xff\x80*."}).size(), 6u);
}

TEST(SplitLines, CrLfOrLf)
{
    struct Case { const char* text; std::vector<std::string> lines; };
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\rb\n", {"a\rb"}},
        {"\n", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
    EXPECT_EQ(JoinLinesCrLf({"a", "", "b"}), "a\r\n\r\nb\r\n");
    EXPECT_EQ(JoinLinesCrLf({}), "");
}

TEST(ObscureText, RoundTripAndFill)
{
    const std::string texts[] = {
        "", "x", "ab", "abc", "password", "P@ss w0rd with spaces and \xe9\xe8 accents",
        AllBytes(255).substr(1, 200),
    };
    for (const std::string& t : texts) {
        const std::string o = ObscureText(t);
        EXPECT_EQ(o.size(), (t.size() + 2) / 3 * 4) << t;
        EXPECT_EQ(o.find_first_not_of(kBase64Chars + "="), std::string::npos) << o;
        EXPECT_EQ(RevealText(o), t) << o;
    }
    for (const char* one : {"a", "Z", "\x01", "\xff"}) {
        const std::string o = ObscureText(one);
        ASSERT_EQ(o.size(), 4u);
        EXPECT_EQ(o.substr(2), "==");
    }
    EXPECT_EQ(ObscureText("ab").substr(3), "=");
    // Bytes after a zero byte are not taken.
    EXPECT_EQ(ObscureText(std::string("ab\0cd", 5)), ObscureText("ab"));
    // Trailing characters that do not fill a group are ignored.
    EXPECT_EQ(RevealText(ObscureText("abc") + "xy"), "abc");
}

TEST(ObscureText, AlphabetIsAFixedPermutation)
{
    // Sextets (v, 63, 63, 63) give the bytes v<<2|3, ff, ff: no zero byte, and
    // the first output character is the alphabet's character v.
    std::set<char> seen;
    for (int v = 0; v < 64; ++v) {
        const std::string bytes = {static_cast<char>(v << 2 | 3), '\xff', '\xff'};
        const std::string o = ObscureText(bytes);
        ASSERT_EQ(o.size(), 4u);
        EXPECT_NE(kBase64Chars.find(o[0]), std::string::npos);
        seen.insert(o[0]);
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_NE(ObscureText("password"), Base64EncodeLines("password")[0]);
    // Accounts files written by earlier builds hold these: the alphabet must
    // never change.
    EXPECT_EQ(ObscureText("password"), "duCadwRSdgK=");
    EXPECT_EQ(ObscureText("x"), "Of==");
    EXPECT_EQ(RevealText("lglZtbCV/ko9cbzLK2q5Xbxv"), "Velmar Mail Client");
}

} // namespace
} // namespace velmar
