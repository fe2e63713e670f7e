/*
 * Checks the checksum, digest, keyed digest, hex and memory wiping functions against fixed
 * expected values and against each other. The fixed values pin the exact output, while the
 * cross-checks cover properties such as summing in pieces, reading from a stream or hashing a long
 * key first. Digests are compared as lower-case hex text, so the hex conversion takes part in most
 * of the MD5 checks as well. Strings serve as byte buffers throughout, with their length passed
 * along, because many inputs contain zero bytes.
 */
#include "core/common/digests.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmar {
namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// Byte i is (i * 7 + 3) mod 256, giving 3, 10, 17 and so on. As 7 is odd, all 256 values occur
// before the sequence repeats, zero among them at i = 219.
std::string Pattern(size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(Crc16, CcittFalseVectorsAndTextForm)
{
    struct Case { std::string text; uint16_t crc; const char* hex; };
    // The last two texts have sums with leading zeros, which the text form must keep: 0x0039
    // becomes "0039", four digits in lower case.
    const Case cases[] = {
        {"123456789", 0x29B1, "29b1"}, {"", 0xFFFF, "ffff"}, {"A", 0xB915, "b915"},
        {"ad", 0x0936, "0936"},        {"aaA", 0x0039, "0039"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Crc16(c.text), c.crc) << c.text;
        EXPECT_EQ(Crc16Text(c.text), c.hex) << c.text;
    }
}

TEST(Crc32, TextVectors)
{
    EXPECT_EQ(Crc32OfText("123456789"), 0xCBF43926u);
    EXPECT_EQ(Crc32OfText(""), 0u);
    // The explicit length keeps the zero byte; the bare literal would make an empty string, whose
    // sum is 0.
    EXPECT_EQ(Crc32OfText(std::string("\0", 1)), 0xD202EF8Du);
    // Continuing over pieces gives the CRC of the whole.
    const std::string data = Pattern(5000);
    // The sum starts from 0, and the result for the first 1234 bytes is passed on as the start for
    // the remaining 3766.
    const uint32_t first = Crc32Update(0, data.data(), 1234);
    EXPECT_EQ(Crc32Update(first, data.data() + 1234, data.size() - 1234), Crc32OfText(data));
    EXPECT_EQ(Crc32OfText(data), 0x1ABD04D4u);
}

TEST(Crc32, StreamFromPositionToEnd)
{
    testing::ScopedDir dir;
    struct Case { size_t size; long start; };
    // Sizes lie just below, at and at twice 2048, and past a multiple of it, so a reader working
    // in blocks meets both full and partial ones. The last case starts at the end of the file and
    // must give the sum of no bytes.
    const Case cases[] = {
        {0, 0}, {1, 0}, {2047, 0}, {2048, 0}, {4096, 0}, {5000, 0},
        {5000, 100}, {4096, 2048}, {5000, 5000},
    };
    for (const Case& c : cases) {
        const std::string data = Pattern(c.size);
        const auto path = dir / ("f" + std::to_string(c.size));
        testing::WriteFile(path, data);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, c.start, SEEK_SET), 0);
        EXPECT_EQ(Crc32OfStream(f), Crc32OfText(std::string_view(data).substr(static_cast<size_t>(c.start))))
            << c.size << "@" << c.start;
        // The stream is left open and at its end, so a caller who wants to read the data
        // afterwards has to seek back first.
        EXPECT_EQ(std::ftell(f), static_cast<long>(c.size));
        std::fclose(f);
    }
}

TEST(Md5, Rfc1321Vectors)
{
    struct Case { std::string text; const char* hex; };
    // MD5 works in blocks of 64 bytes, so the 80-digit text and the 200 letters need more than one
    // block.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {Repeat('a', 200), "887f30b43b2867f4a9accceee7d16e6c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Md5Hex(c.text), c.hex) << c.text;
}

TEST(HmacMd5, Rfc2104And2202Vectors)
{
    // The bytes 0x01 to 0x19 in order.
    std::string key25;
    for (int i = 1; i <= 25; ++i)
        key25 += static_cast<char>(i);
    struct Case { std::string key; std::string message; const char* hex; };
    const Case cases[] = {
        {Repeat('\x0b', 16), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {Repeat('\xaa', 16), Repeat('\xdd', 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key25, Repeat('\xcd', 50), "697eaf0aca3a3aea3a75164746ffaa79"},
        {Repeat('\x0c', 16), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Repeat('\xaa', 80), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const Case& c : cases) {
        // All 16 bytes are compared, also for the message that speaks of truncation.
        const auto mac = HmacMd5(Bytes(c.key), c.key.size(), Bytes(c.message), c.message.size());
        EXPECT_EQ(BytesToHex(mac.data(), mac.size()), c.hex) << c.message;
    }
}

TEST(HmacMd5, LongKeyEqualsItsDigestAndOddSizesWork)
{
    const std::string message = Pattern(1000);
    // HMAC-MD5 replaces a key longer than the 64-byte block by its 16-byte digest; 65 is the
    // shortest length for which this happens.
    for (size_t keyLength : {65u, 100u, 1000u}) {
        const std::string key = Pattern(keyLength + 1).substr(1);
        const auto digest = HexToBytes16(Md5Hex(key));
        EXPECT_EQ(HmacMd5(Bytes(key), key.size(), Bytes(message), message.size()),
                  HmacMd5(digest.data(), digest.size(), Bytes(message), message.size()))
            << keyLength;
    }
    // A 64-byte key is used as it is, not hashed.
    const std::string key64 = Pattern(64);
    const auto digest64 = HexToBytes16(Md5Hex(key64));
    EXPECT_NE(HmacMd5(Bytes(key64), 64, Bytes(message), 10), HmacMd5(digest64.data(), 16, Bytes(message), 10));
    // Empty key and empty message are accepted (RFC 2104 allows both).
    const auto empty = HmacMd5(nullptr, 0, nullptr, 0);
    EXPECT_EQ(BytesToHex(empty.data(), 16), "74e6f7298a9c2d168935f58c001bad88");
}

// The PDS checksum keys HMAC-MD5 with the 4 bytes of a sum, least significant
// first, over a 44-character identity. Zero bytes inside the key are key
// bytes, not its end. Expected values computed outside the project with
//   printf %s IDENTITY | openssl dgst -md5 -mac HMAC -macopt hexkey:KEY
// and checked with Python's hmac.new(bytes.fromhex(KEY), IDENTITY, hashlib.md5).
TEST(HmacMd5, FourByteKeyOfThePdsChecksum)
{
    const std::string identity = "0123456789abcdefghijABCDEFGHIJ0123456789a7cb";
    struct Case { uint8_t key[4]; const char* hex; };
    // The first key is the sum 0x12345678 with its lowest byte first. The second is 0x00010000,
    // which begins with two zero bytes, so a key cut at the first zero would give another result.
    const Case cases[] = {
        {{0x78, 0x56, 0x34, 0x12}, "0d0eb6b08a4adb04070192fdfe46ed8e"},
        {{0x00, 0x00, 0x01, 0x00}, "07008e46eef0d31172b01eb64dee53c3"},
        {{0xff, 0xff, 0xff, 0xff}, "2b303a516d936372dd171f2c02811e28"},
        {{0x00, 0x00, 0x00, 0x00}, "c3b89719386007084edd7bb620803e80"},
    };
    for (const Case& c : cases) {
        const auto mac = HmacMd5(c.key, 4, Bytes(identity), identity.size());
        EXPECT_EQ(BytesToHex(mac.data(), mac.size()), c.hex) << BytesToHex(c.key, 4);
    }
    // Bytes that are not text: the 44 bytes (i * 7 + 3) mod 256.
    const std::string message = Pattern(44);
    const uint8_t key[4] = {0x78, 0x56, 0x34, 0x12};
    const auto mac = HmacMd5(key, 4, Bytes(message), message.size());
    EXPECT_EQ(BytesToHex(mac.data(), mac.size()), "228de48158ceba888499d2f8216b1c4d");
}

TEST(Hex, BytesToHexAndBack)
{
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff, 0x10};
    EXPECT_EQ(BytesToHex(bytes, sizeof bytes), "000fa5ff10");
    EXPECT_EQ(BytesToHex(bytes, 0), "");

    const std::string lower = Md5Hex("abc");
    std::string upper = lower;
    // Upper-case digits are made by hand here, because Md5Hex gives lower case and the parser has
    // to accept both.
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'f')
            ch = static_cast<char>(ch - 'a' + 'A');
    const auto fromLower = HexToBytes16(lower);
    EXPECT_EQ(HexToBytes16(upper), fromLower);
    EXPECT_EQ(BytesToHex(fromLower.data(), fromLower.size()), lower);
    const std::array<uint8_t, 16> abc = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                         0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    EXPECT_EQ(fromLower, abc);
    // Only the first 32 characters count; a short text never reads past its end.
    EXPECT_EQ(HexToBytes16(lower + "ffff"), abc);
    // Two digits fill only the first byte, and the byte after it is zero.
    EXPECT_EQ(HexToBytes16("ab")[0], 0xab);
    EXPECT_EQ(HexToBytes16("ab")[1], 0);
}

TEST(WipeBytes, OverwritesWithZeroAndIgnoresEmpty)
{
    uint8_t buffer[40];
    for (auto& b : buffer)
        b = 0x5A;
    WipeBytes(buffer + 4, 32);
    // The wipe covers indexes 4 to 35. The four bytes on either side must keep 0x5A, which shows a
    // write outside the range.
    for (size_t i = 0; i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], (i < 4 || i >= 36) ? 0x5A : 0x00) << i;
    WipeBytes(buffer, 0);
    // A negative length means nothing to do; it must not turn into a huge unsigned size.
    WipeBytes(buffer, -5);
    EXPECT_EQ(buffer[0], 0x5A);
    // A null pointer has to be ignored even with a positive length.
    WipeBytes(nullptr, 10);
}

} // namespace
} // namespace velmar
