#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Standard base64 in lines of 76 characters (57 input bytes each).
std::vector<std::string> Base64EncodeLines(std::string_view bytes);
// Each line decoded on its own in groups of 4; a trailing partial group is
// ignored; "=" in place 3 or 4 ends that group's output.
std::string Base64DecodeLines(const std::vector<std::string>& lines);
// Lines joined with CR LF after each, the form stored inside XML texts.
std::string JoinLinesCrLf(const std::vector<std::string>& lines);
// Split at CR LF or LF alone (XML readers may have dropped the CR).
std::vector<std::string> SplitLines(std::string_view text);

// Base64 layout over the program's own fixed permutation of the alphabet,
// one line, "=" fill; only bytes up to the first zero byte are taken.
std::string ObscureText(std::string_view text);
std::string RevealText(std::string_view text);

} // namespace velmar
