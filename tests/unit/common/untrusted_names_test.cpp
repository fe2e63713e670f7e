// Names and texts from outside: shown safely on a terminal, and turned into
// new files without replacing anything.
#include "core/common/file_util.h"
#include "core/common/text_util.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

using testing::ReadFile;
using testing::ScopedDir;
using testing::WriteFile;

TEST(TerminalSafeText, ControlsAndBrokenUtf8AreEscaped)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"a\x1b[31mred", "a\\x1b[31mred"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"cr\r\nlf\ttab\x7f", "cr\\x0d\\x0alf\\x09tab\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8e", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8e"}, // valid UTF-8 stays
        {"c1 \xc2\x9b \xc2\x85 nbsp\xc2\xa0", "c1 \\u009b \\u0085 nbsp\xc2\xa0"},
        {"lone \x9b \xff", "lone \\x9b \\xff"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"past \xf4\x90\x80\x80", "past \\xf4\\x90\\x80\\x80"},
        {"back\\slash", "back\\slash"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalSafeText(c.in), c.out) << c.out;
}

// Each name keeps its own counter; names taken before, handed out already or
// standing as links are skipped, never replaced or followed; a name that
// cannot grow is shortened before its number.
TEST(FreeNameCreator, NewNamesNeverReplaceAnything)
{
    ScopedDir dir;
    WriteFile(dir / "a.txt", "old");
    WriteFile(dir / "a-3.txt", "old");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "a-4.txt");
    FreeNameCreator names(dir.path());
    std::vector<std::string> got;
    for (const char* name : {"a.txt", "a.txt", "b", "a.txt", "a-2.txt", "b", ".hidden", ".hidden"}) {
        const auto path = names.Create(name);
        ASSERT_TRUE(path) << name;
        EXPECT_EQ(path->parent_path(), dir.path());
        got.push_back(path->filename().string());
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a-2.txt", "a-5.txt", "b", "a-6.txt", "a-2-2.txt", "b-2", ".hidden",
                                             ".hidden-2"}));
    EXPECT_EQ(ReadFile(dir / "a.txt"), "old");
    EXPECT_EQ(ReadFile(dir / "a-3.txt"), "old");
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));

    // 255 bytes; the numbered name cuts the stem back to before the two-byte character.
    const std::string longName = std::string(248, 'x') + "\xc3\xa9" + "y.pdf";
    const auto first = names.Create(longName);
    const auto second = names.Create(longName);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->filename().string(), longName);
    EXPECT_EQ(second->filename().string(), std::string(248, 'x') + "-2.pdf");

    EXPECT_FALSE(FreeNameCreator(dir / "missing").Create("a.txt"));
}

} // namespace
} // namespace velmar
