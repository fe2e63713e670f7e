#pragma once
#include <cstddef>
#include <string>

namespace velmar::cli {

inline constexpr size_t kMaxPasswordBytes = 4096;

// Reads one password line from standard input (the first line break ends
// it). False when the input is longer than kMaxPasswordBytes. Whatever was
// read beyond the line is wiped.
bool ReadPasswordLine(std::string& password);

} // namespace velmar::cli
