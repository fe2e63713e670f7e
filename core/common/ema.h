#pragma once
#include <string>

namespace velmar {

// A display name and an e-mail address; shared by accounts, headers and the
// folder index.
struct TEma {
    std::string Name;
    std::string Email;
    bool operator==(const TEma&) const = default;
};

} // namespace velmar
