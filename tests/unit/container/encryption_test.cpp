/*
 * Encrypts in-memory strings with TEncryption, decrypts them again and checks sizes, refusals and
 * exact bytes. A stream is salt, two verifier bytes, ciphertext as long as the plaintext, and a
 * ten-byte code; the password's length picks the mode, key size and salt size. The Encrypt and
 * Decrypt helpers build a new TEncryption per call, while the chunking test drives the incremental
 * calls in their order: start, pieces in place, finish code. Failing sinks and sources cover
 * broken input and output, and the last test decrypts zip entries made by the 7-Zip command.
 */
#include "core/container/encryption.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace velmar {
namespace {

using velmar::testing::ReadFile;
using velmar::testing::RunCommand;
using velmar::testing::ScopedDir;
using velmar::testing::ShellQuote;
using velmar::testing::WriteFile;

// Text runs mixed with random bytes, so both compressible and noisy data pass.
std::string MixedBytes(size_t size, uint32_t seed = 7)
{
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if (random() % 2)
            bytes += "The quick brown fox jumps over the lazy dog. ";
        // Runs on each round whatever the draw above gave; the sentence is added for odd draws. A
        // round thus adds 200 or 245 bytes, and the resize below trims the overshoot.
        for (int i = 0; i < 200; ++i)
            bytes.push_back(static_cast<char>(random() & 0xFF));
    }
    bytes.resize(size);
    return bytes;
}

std::string Encrypt(const std::string& password, const std::string& plain, const std::string& salt = {})
{
    TEncryption crypt(password);
    // Without a salt the object picks its own, so two calls differ. Callers that pass one get
    // repeatable output and match the mode's salt size: 8 bytes for the 15-character password, 12
    // for the 35-character one.
    if (!salt.empty())
        crypt.SetSaltForTesting(std::vector<uint8_t>(salt.begin(), salt.end()));
    MemorySource source(plain);
    MemorySink sink;
    EXPECT_TRUE(crypt.EncryptStream(source, sink));
    return sink.bytes();
}

// Result and whatever reached the target before the verdict.
struct Decrypted {
    bool ok;
    std::string plain;
};

Decrypted Decrypt(const std::string& password, const std::string& stream)
{
    TEncryption crypt(password);
    MemorySource source(stream);
    MemorySink sink;
    const bool ok = crypt.DecryptStream(source, stream.size(), sink);
    return {ok, sink.bytes()};
}

TEST(Encryption, PasswordLengthChoosesKeyAndSaltSize)
{
    struct Case {
        size_t length;
        int mode;
        size_t salt;
    };
    const Case cases[] = {
        {1, 1, 8}, {16, 1, 8}, {31, 1, 8}, {32, 2, 12}, {47, 2, 12}, {48, 3, 16}, {128, 3, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string password(c.length, 'p');
        TEncryption crypt(password);
        EXPECT_EQ(crypt.Mode(), c.mode);
        EXPECT_EQ(crypt.SaltSize(), c.salt);
        EXPECT_EQ(crypt.KeySize(), 16 + 8 * static_cast<size_t>(c.mode - 1));

        // Empty data: salt, verifier and the code of nothing.
        const std::string stream = Encrypt(password, "");
        // The 12 bytes are 2 of verifier and 10 of code, so mode 3 gives 16 + 12 = 28.
        EXPECT_EQ(stream.size(), c.salt + 12);
        const Decrypted back = Decrypt(password, stream);
        EXPECT_TRUE(back.ok);
        EXPECT_TRUE(back.plain.empty());

        // The key size is not in the stream: a neighbouring mode reads the
        // salt boundary elsewhere and must refuse.
        const std::string other(c.length == 31 ? 32 : c.length == 32 ? 31 : c.length + 1, 'p');
        // Lengths 31, 32 and 47 land in another mode; 1, 16 and 48 become a wrong password within
        // the same mode. The 128 case would need 129 bytes, a length tested in
        // UnusablePasswordsFailCleanly.
        if (other.size() <= kMaxPasswordLength) {
            EXPECT_FALSE(Decrypt(other, stream).ok);
        }
    }
}

TEST(Encryption, FreshSaltEveryTimeAndBothDecrypt)
{
    const std::string password = "correct horse";
    const std::string plain = MixedBytes(70000);
    const std::string a = Encrypt(password, plain);
    const std::string b = Encrypt(password, plain);
    ASSERT_EQ(a.size(), plain.size() + 20);
    EXPECT_NE(a.substr(0, 8), b.substr(0, 8));
    EXPECT_NE(a, b);
    EXPECT_NE(a.substr(10, 200), plain.substr(0, 200));
    for (const std::string* stream : {&a, &b}) {
        const Decrypted back = Decrypt(password, *stream);
        EXPECT_TRUE(back.ok);
        EXPECT_EQ(back.plain, plain);
    }
}

TEST(Encryption, AlteredStreamOrWrongPasswordIsRefused)
{
    const std::string password = "secret-password";
    const std::string plain = MixedBytes(300000); // more than one chunk
    // The fixed salt makes the outcome repeatable. The verifier has just two bytes, so with random
    // salts a wrong key would match it about once in 65536 runs and break the checks for empty
    // output.
    const std::string stream = Encrypt(password, plain, "\x01\x02\x03\x04\x05\x06\x07\x08");
    ASSERT_TRUE(Decrypt(password, stream).ok);

    struct Case {
        const char* what;
        size_t offset;
        bool beforeDecrypting; // refused by the verifier, nothing written
    };
    // In this stream of 300020 bytes the salt is at 0 to 7, the verifier at 8 and 9, the
    // ciphertext at 10 to 300009 and the code at 300010 to 300019. So size - 11 is the last
    // ciphertext byte.
    const Case cases[] = {
        {"salt", 0, true},
        {"salt end", 7, true},
        {"verifier", 8, true},
        {"verifier end", 9, true},
        {"first ciphertext byte", 10, false},
        {"ciphertext in the second chunk", 10 + 262144 + 5, false},
        {"last ciphertext byte", stream.size() - 11, false},
        {"code", stream.size() - 10, false},
        {"code end", stream.size() - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string altered = stream;
        altered[c.offset] = static_cast<char>(altered[c.offset] ^ 0x01);
        const Decrypted back = Decrypt(password, altered);
        EXPECT_FALSE(back.ok);
        // In the other cases the code at the end reveals the change, when plaintext may already be
        // in the sink, so a caller has to discard the output on a false result.
        if (c.beforeDecrypting) {
            EXPECT_TRUE(back.plain.empty());
        }
    }

    const Decrypted wrong = Decrypt("secret-passwore", stream);
    EXPECT_FALSE(wrong.ok);
    EXPECT_TRUE(wrong.plain.empty());
}

TEST(Encryption, ShortOrTruncatedStreamsFail)
{
    const std::string password = "pw";
    const std::string stream = Encrypt(password, "hello");
    ASSERT_EQ(stream.size(), 25u);
    // Cuts in turn: nothing at all, half a verifier, a bare prefix, one byte less than the 20 of
    // overhead, and 24 bytes, where the last ten no longer line up with the code.
    for (size_t size : {size_t{0}, size_t{9}, size_t{10}, size_t{19}, size_t{24}}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(Decrypt(password, stream.substr(0, size)).ok);
    }
    // A stated size beyond what the source holds is a read error.
    TEncryption crypt(password);
    MemorySource source(stream);
    MemorySink sink;
    EXPECT_FALSE(crypt.DecryptStream(source, stream.size() + 1, sink));
}

TEST(Encryption, ChunkingDoesNotChangeTheBytes)
{
    const std::string password = "a password of thirty-five bytes!!!!";
    const std::string salt = "0123456789ab";
    const std::string plain = MixedBytes(262144);
    const std::string whole = Encrypt(password, plain, salt); // one full chunk, then an empty read
    ASSERT_EQ(whole.size(), plain.size() + 12 + 12);

    // Sizes just below, at and above the 16-byte AES block, and around 16384. Pieces that end
    // inside a block show that the position in the key stream carries over between calls.
    const size_t pieceSizes[] = {1, 7, 15, 16, 17, 4096, 16384, 16385, 100000};
    TEncryption crypt(password);
    crypt.SetSaltForTesting(std::vector<uint8_t>(salt.begin(), salt.end()));
    std::vector<uint8_t> prefix = crypt.StartEncryption();
    std::string pieces(prefix.begin(), prefix.end());
    std::string data = plain;
    size_t at = 0;
    for (size_t i = 0; at < data.size(); ++i) {
        // The list is cycled and the final piece cut to what is left. One cycle covers 136921
        // bytes, so the second ends with 88302 bytes in place of 100000.
        const size_t n = std::min(pieceSizes[i % std::size(pieceSizes)], data.size() - at);
        crypt.EncryptInPlace(reinterpret_cast<uint8_t*>(data.data() + at), n);
        at += n;
    }
    const auto code = crypt.FinishCode();
    EXPECT_FALSE(crypt.Failed());
    pieces += data;
    pieces.append(code.begin(), code.end());
    EXPECT_EQ(pieces, whole);

    // The same in the other direction, pieces in reverse order of size.
    TEncryption reader(password);
    ASSERT_TRUE(reader.StartDecryption(reinterpret_cast<const uint8_t*>(whole.data()), 14));
    std::string back = whole.substr(14, plain.size());
    at = 0;
    for (size_t i = 0; at < back.size(); ++i) {
        const size_t n = std::min(pieceSizes[std::size(pieceSizes) - 1 - i % std::size(pieceSizes)], back.size() - at);
        reader.DecryptInPlace(reinterpret_cast<uint8_t*>(back.data() + at), n);
        at += n;
    }
    const auto readCode = reader.FinishCode();
    EXPECT_EQ(back, plain);
    // Incremental decryption leaves the verdict to the caller, who compares the computed code with
    // the last ten bytes of the stream.
    EXPECT_EQ(std::string(readCode.begin(), readCode.end()), whole.substr(whole.size() - 10));
}

TEST(Encryption, UnusablePasswordsFailCleanly)
{
    const std::string valid = Encrypt(std::string(128, 'x'), "some data");
    for (const std::string& password : {std::string(129, 'x'), std::string()}) {
        SCOPED_TRACE(password.size());
        TEncryption crypt(password);
        EXPECT_EQ(crypt.Mode(), 0);
        EXPECT_EQ(crypt.SaltSize(), 0u);

        MemorySource source("some data");
        MemorySink sink;
        EXPECT_FALSE(crypt.EncryptStream(source, sink));
        EXPECT_TRUE(sink.bytes().empty());

        const Decrypted back = Decrypt(password, valid);
        EXPECT_FALSE(back.ok);
        EXPECT_TRUE(back.plain.empty());

        // The incremental interface never passes data through in the clear.
        TEncryption pipe(password);
        EXPECT_TRUE(pipe.StartEncryption().empty());
        std::string data = "plaintext";
        pipe.EncryptInPlace(reinterpret_cast<uint8_t*>(data.data()), data.size());
        // The buffer is wiped, not left as it was, so a caller that overlooks Failed() holds nine
        // zero bytes and not its text.
        EXPECT_EQ(data, std::string(9, '\0'));
        EXPECT_TRUE(pipe.Failed());
    }
}

// Accepts writes until a byte budget runs out, to make output fail at a chosen point. A write
// above the budget is refused whole and leaves the budget unchanged.
class FailingSink final : public ByteSink {
public:
    explicit FailingSink(size_t allowed) : allowed_(allowed) {}
    bool Write(const uint8_t*, size_t count) override
    {
        if (count > allowed_)
            return false;
        allowed_ -= count;
        return true;
    }

private:
    size_t allowed_;
};

class FailingSource final : public ByteSource {
public:
    // Zero bytes alone would look like a normal end of data; failed() is what tells a read error
    // from it.
    size_t Read(uint8_t*, size_t) override { return 0; }
    bool failed() const override { return true; }
};

TEST(Encryption, StreamErrorsFail)
{
    const std::string password = "pw";
    const std::string plain = MixedBytes(1000);
    const std::string stream = Encrypt(password, plain);
    // The stream has 1020 bytes: room for 0 fails at the prefix, 10 takes salt and verifier but no
    // data, and 1010 takes all but the code.
    for (size_t allowed : {size_t{0}, size_t{10}, size_t{1010}}) {
        SCOPED_TRACE(allowed);
        TEncryption crypt(password);
        MemorySource source(plain);
        FailingSink sink(allowed);
        EXPECT_FALSE(crypt.EncryptStream(source, sink));
    }
    {
        TEncryption crypt(password);
        MemorySource source(stream);
        FailingSink sink(0);
        EXPECT_FALSE(crypt.DecryptStream(source, stream.size(), sink));
    }
    {
        TEncryption crypt(password);
        FailingSource source;
        MemorySink sink;
        EXPECT_FALSE(crypt.EncryptStream(source, sink));
    }
}

// The 7-Zip command, or empty when it is not installed (Debian's 7zip package
// installs "7zz", later versions also "7z").
std::string SevenZip()
{
    for (const char* name : {"7z", "7zz"}) {
        if (RunCommand(std::string("command -v ") + name) == 0)
            return name;
    }
    return {};
}

uint16_t Le16(const std::string& bytes, size_t at)
{
    // Each byte goes through uint8_t first: where char is signed, 0x99 would otherwise widen to a
    // negative number. The caller must make sure that at + 1 is inside the string.
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

uint32_t Le32(const std::string& bytes, size_t at)
{
    return Le16(bytes, at) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16;
}

TEST(Encryption, ReadsWinZipAesEntriesWrittenBy7Zip)
{
    const std::string sevenZip = SevenZip();
    if (sevenZip.empty())
        VELMAR_SKIP_OR_FAIL() << "7-Zip is not installed";

    struct Case {
        const char* method;
        int strength;
        size_t passwordLength;
    };
    const Case cases[] = {{"AES128", 1, 20}, {"AES192", 2, 40}, {"AES256", 3, 60}};
    const std::string plain = MixedBytes(600 * 1024, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::string password;
        for (size_t i = 0; i < c.passwordLength; ++i)
            password.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7 + 3) % 36]);

        ScopedDir dir;
        WriteFile(dir / "file", plain);
        std::string out;
        std::string err;
        // -mx=0 stores without compressing, so the entry decrypts straight to the plaintext and
        // its size can be checked exactly.
        const std::string command = "cd " + ShellQuote(dir.path().string()) + " && " + sevenZip + " a -tzip -mem="
            + c.method + " -mx=0 " + ShellQuote("-p" + password) + " x.zip file";
        ASSERT_EQ(RunCommand(command, &out, &err), 0) << out << err;
        const std::string zip = ReadFile(dir / "x.zip");

        // Local file header: method 99 (AES), sizes not deferred to a data descriptor.
        ASSERT_GE(zip.size(), 30u);
        ASSERT_EQ(Le32(zip, 0), 0x04034b50u);
        ASSERT_EQ(Le16(zip, 6) & 0x08, 0);
        ASSERT_EQ(Le16(zip, 8), 99);
        const uint32_t packedSize = Le32(zip, 18);
        const size_t nameLength = Le16(zip, 26);
        const size_t extraLength = Le16(zip, 28);
        const size_t dataStart = 30 + nameLength + extraLength;
        ASSERT_LE(dataStart + packedSize, zip.size());

        // AES extra field: vendor "AE", the strength, stored data inside.
        const std::string extra = zip.substr(30 + nameLength, extraLength);
        // The explicit length 4 keeps the trailing zero byte, which a plain literal would lose.
        // The bytes are the field id 0x9901 and the data size 7, both little-endian.
        const size_t field = extra.find(std::string("\x01\x99\x07\x00", 4));
        ASSERT_NE(field, std::string::npos);
        // Offsets from the start of the field: id 0, size 2, version 4, vendor 6, strength 8,
        // inner method 9.
        ASSERT_EQ(extra.substr(field + 6, 2), "AE");
        ASSERT_EQ(static_cast<uint8_t>(extra[field + 8]), c.strength);
        ASSERT_EQ(Le16(extra, field + 9), 0);

        const std::string entry = zip.substr(dataStart, packedSize);
        TEncryption crypt(password);
        ASSERT_EQ(crypt.Mode(), c.strength);
        ASSERT_EQ(entry.size(), plain.size() + crypt.Overhead());
        const Decrypted back = Decrypt(password, entry);
        EXPECT_TRUE(back.ok);
        EXPECT_TRUE(back.plain == plain) << "plaintext differs";

        std::string wrong = password;
        // Swapping the last character gives a different password of equal length, so the mode
        // stays the same.
        wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
        EXPECT_FALSE(Decrypt(wrong, entry).ok);
    }
}

} // namespace
} // namespace velmar
