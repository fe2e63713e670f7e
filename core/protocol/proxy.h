#pragma once
// The proxy a connection goes through. It sits with the protocol because the
// session and the socket adapter need it, and neither should pull the whole
// settings record for it; the settings file stores it under [Proxy].
#include "core/accounts/secret_text.h"

#include <string>

namespace velmar {

struct TProxy {
    bool Enabled = false;
    std::string Address;
    std::string Port; // as typed
    bool Authenticate = false;
    std::string Username;
    SecretText Password; // kept in the keyring, never in the settings file
};

} // namespace velmar
