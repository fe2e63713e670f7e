/*
 * Computes checksums and MD5-based digests, converts digests to and from hex, and wipes secret
 * buffers. CRC-16 runs over a table made at compile time, while CRC-32, MD5 and HMAC are handed to
 * libdeflate, zlib and OpenSSL. The CRC-32 functions work on the same finished values, so a result
 * can be continued with more bytes or combined with that of a later piece.
 */
#include "core/common/digests.h"

#include <libdeflate.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <zlib.h>

#include <climits>
#include <memory>

namespace velmar {
namespace {

constexpr std::array<uint16_t, 256> MakeCrc16Table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        // Bits above the 16th pile up in c without harm, as the test looks at bit 15 only and the
        // final cast drops them. For i = 1 the last step gives 0x11021, stored as 0x1021.
        for (int k = 0; k < 8; ++k)
            c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        table[i] = static_cast<uint16_t>(c);
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrc16Table = MakeCrc16Table();

constexpr char kHexDigits[] = "0123456789abcdef";

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Raw MD5 digest; false only when the library refuses (no MD5 provider).
bool Md5(const void* data, size_t count, uint8_t out[16])
{
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned int length = 0;
    // EVP_MD_CTX_free clears the context, so no digest state is left behind.
    return ctx && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
           EVP_DigestUpdate(ctx.get(), data, count) == 1 && EVP_DigestFinal_ex(ctx.get(), out, &length) == 1 &&
           length == 16;
}

} // namespace

uint16_t Crc16(std::string_view text)
{
    // The empty text returns this start value, 0xFFFF. Each byte is mixed with the high half of
    // the crc to pick a table entry.
    uint16_t crc = 0xFFFF;
    for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        crc = static_cast<uint16_t>(kCrc16Table[(b ^ (crc >> 8)) & 0xFF] ^ ((crc << 8) & 0xFFFF));
    }
    return crc;
}

std::string Crc16Text(std::string_view text)
{
    const uint16_t crc = Crc16(text);
    std::string out(4, '0');
    // The shifts are 12, 8, 4 and 0, so 0x29b1 comes out as "29b1" and leading zeros stay.
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = kHexDigits[(crc >> (12 - 4 * i)) & 0xF];
    return out;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t count)
{
    return libdeflate_crc32(crc, data, count);
}

uint32_t Crc32OfText(std::string_view text)
{
    return Crc32Update(0, text.data(), text.size());
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength)
{
    return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondLength)));
}

uint32_t Crc32OfStream(std::FILE* stream)
{
    uint8_t buffer[1u << 16];
    uint32_t crc = 0;
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        crc = Crc32Update(crc, buffer, got);
        // A short block is the last one. A stream whose length is a multiple of 65536 takes one
        // more read of 0 bytes, which leaves the crc unchanged.
        if (got < sizeof buffer)
            break;
    }
    return crc;
}

std::string Md5Hex(std::string_view text)
{
    uint8_t digest[16];
    // An empty string, not 32 digits, tells the caller that no digest could be made.
    if (!Md5(text.data(), text.size(), digest))
        return {};
    return BytesToHex(digest, sizeof digest);
}

std::array<uint8_t, 16> HmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t messageLength)
{
    // Gives the library a real address when an empty key or message comes as a null pointer.
    static const uint8_t kEmpty = 0;
    std::array<uint8_t, 16> out{};
    // A key longer than the 64-byte block stands for its MD5 (RFC 2104); doing
    // it here also keeps any length within what the library takes.
    uint8_t shortKey[16];
    if (keyLength > 64) {
        if (!Md5(key, keyLength, shortKey))
            return out;
        key = shortKey;
        keyLength = sizeof shortKey;
    }
    unsigned int length = 0;
    HMAC(EVP_md5(), key ? key : &kEmpty, static_cast<int>(keyLength), message ? message : &kEmpty, messageLength,
         out.data(), &length);
    // The digest of a long key is as secret as the key. It can be wiped only after HMAC, since key
    // may point at it.
    WipeBytes(shortKey, sizeof shortKey);
    return out;
}

std::string BytesToHex(const uint8_t* bytes, size_t count)
{
    std::string out(2 * count, '0');
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kHexDigits[bytes[i] >> 4];
        out[2 * i + 1] = kHexDigits[bytes[i] & 0xF];
    }
    return out;
}

std::array<uint8_t, 16> HexToBytes16(std::string_view hex)
{
    // Missing characters of a short text count as "0".
    auto nibble = [&](size_t i) -> unsigned {
        if (i >= hex.size())
            return 0;
        const auto c = static_cast<uint8_t>(hex[i]);
        // 'a' (0x61) gives 1 + 9 = 10 and 'F' (0x46) gives 6 + 9 = 15, so "aF" becomes 0xAF.
        // Characters that are not hex digits can exceed 15; the sum then carries into the high
        // half and the cast keeps the low 8 bits.
        return c >= '0' && c <= '9' ? c - '0' : (c & 0x0F) + 9u;
    };
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>((nibble(2 * i) << 4) + nibble(2 * i + 1));
    return out;
}

void WipeBytes(void* buffer, std::ptrdiff_t length)
{
    // A negative length has to stop here, before the conversion to size_t would make it huge.
    if (buffer == nullptr || length <= 0)
        return;
    // Volatile keeps the first passes, which the compiler could otherwise drop as overwritten.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(buffer);
    const auto n = static_cast<size_t>(length);
    for (const uint8_t fill : {uint8_t{0xAA}, uint8_t{0x55}})
        for (size_t i = 0; i < n; ++i)
            p[i] = fill;
    // The last pass through the library call the optimiser cannot see into.
    OPENSSL_cleanse(buffer, n);
}

} // namespace velmar
