#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Items joined by ","; an item holding a blank or control character, a comma
// or a double quote is enclosed in double quotes with inner quotes doubled.
// One empty item gives "\"\"", no items an empty text.
std::string CommaText(const std::vector<std::string>& items);

// The items of a comma text. Outside quotes, blanks and control characters
// separate items as commas do; a quoted item runs to its closing quote (to
// the end of the text when there is none) with "" standing for one quote.
std::vector<std::string> CommaTextItems(std::string_view text);

} // namespace velmar
