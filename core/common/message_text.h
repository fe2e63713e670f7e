#pragma once
#include <string>

namespace velmar {

// A message box as caption / main text / detail text; windows show it, the
// command-line tool prints it.
struct TMessageText {
    std::string Caption;
    std::string Text;
    std::string Detail;
    bool operator==(const TMessageText&) const = default;
};

} // namespace velmar
