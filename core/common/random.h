#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmar {

// Fills `out` from the operating system's cryptographic source; aborts when it
// cannot, since every caller relies on unpredictable values.
void RandomBytes(uint8_t* out, size_t count);

// 32 lower-case hexadecimal digits: the id of every message and part.
std::string RandomId();

// The character set of card ids and temporary file names.
inline constexpr std::string_view kNameCharacters = "abcdefghijklmnopqrstuvwxyz0123456789";

// `length` characters drawn uniformly from kNameCharacters.
std::string RandomNameText(size_t length);

} // namespace velmar
