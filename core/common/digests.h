#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace velmar {

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, not reflected, no final xor).
uint16_t Crc16(std::string_view text);
// Its text form: exactly 4 lower-case hex digits ("29b1").
std::string Crc16Text(std::string_view text);

// The standard (zlib) CRC-32 of the bytes of a text; the empty text gives 0.
uint32_t Crc32OfText(std::string_view text);
// Continues a CRC-32 over more bytes (start from 0).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t count);
// The CRC-32 of two pieces joined, from the CRC of each and the second's length.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondLength);
// CRC-32 of everything from the stream's position to its end, read in
// blocks; leaves the stream at its end.
uint32_t Crc32OfStream(std::FILE* stream);

// MD5 of the bytes of a text as 32 lower-case hex digits.
std::string Md5Hex(std::string_view text);
// HMAC-MD5 (RFC 2104).
std::array<uint8_t, 16> HmacMd5(const uint8_t* key, size_t keyLength, const uint8_t* message, size_t messageLength);

// Two lower-case hex digits per byte, high nibble first.
std::string BytesToHex(const uint8_t* bytes, size_t count);
// The first 32 characters as 16 bytes; '0'..'9' give their value, any other
// character (code AND 0x0F) + 9, so both letter cases of a..f work.
std::array<uint8_t, 16> HexToBytes16(std::string_view hex);

// Overwrites secret material with 0xAA, 0x55 and 0x00 in turn; the compiler
// may not drop it. A length of 0 or less does nothing.
void WipeBytes(void* buffer, std::ptrdiff_t length);

} // namespace velmar
