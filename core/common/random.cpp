/*
 * Draws random bytes from OpenSSL and turns them into hex identifiers or name texts; both text
 * makers rely on RandomBytes, which ends the program rather than return without random data.
 */
#include "core/common/random.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace velmar {

void RandomBytes(uint8_t* out, size_t count)
{
    if (count == 0)
        return;
    // The count must fit an int.
    if (RAND_bytes(out, static_cast<int>(count)) != 1) {
        std::fputs("fatal: no cryptographic random source\n", stderr);
        std::abort();
    }
}

std::string RandomId()
{
    static constexpr char kHex[] = "0123456789abcdef";
    uint8_t bytes[16];
    RandomBytes(bytes, sizeof bytes);
    std::string id;
    id.reserve(32);
    for (uint8_t b : bytes) {
        // High half first: 0x3F becomes "3f", so 16 bytes give 32 characters.
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0F]);
    }
    return id;
}

std::string RandomNameText(size_t length)
{
    std::string text;
    text.reserve(length);
    const size_t n = kNameCharacters.size();
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - (256 % n);
    // With 62 characters, say, the limit would be 248 and bytes 248 to 255 are skipped.
    while (text.size() < length) {
        uint8_t buffer[64];
        RandomBytes(buffer, sizeof buffer);
        for (uint8_t b : buffer) {
            if (b >= limit)
                continue;
            text.push_back(kNameCharacters[b % n]);
            if (text.size() == length)
                break;
        }
    }
    return text;
}

} // namespace velmar
