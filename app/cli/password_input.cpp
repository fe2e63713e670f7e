/*
 * Takes a password from standard input, reading past the line end up to the end of input or just
 * over the limit.
 */
#include "app/cli/password_input.h"

#include <string.h>

#include <cstdio>

namespace velmar::cli {

bool ReadPasswordLine(std::string& password)
{
    char buffer[512];
    while (size_t got = std::fread(buffer, 1, sizeof buffer, stdin)) {
        password.append(buffer, got);
        if (password.size() > kMaxPasswordBytes)
            break;
    }
    // A plain memset here could be optimised away, since the buffer isn't read again.
    explicit_bzero(buffer, sizeof buffer);
    // The whole input counts, not just its first line: 4096 bytes pass, 4097 don't.
    if (password.size() > kMaxPasswordBytes) {
        explicit_bzero(password.data(), password.size());
        password.clear();
        return false;
    }
    const size_t eol = password.find_first_of("\r\n");
    if (eol != std::string::npos) {
        explicit_bzero(password.data() + eol, password.size() - eol);
        password.resize(eol);
    }
    return true;
}

} // namespace velmar::cli
