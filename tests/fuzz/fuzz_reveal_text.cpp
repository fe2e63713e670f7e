// Obscured texts come from settings, account and notice files that anyone
// can edit. Revealing never crashes, and obscuring then revealing gives back
// the text up to its first zero byte.
#include "core/common/codecs.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string revealed = velmar::RevealText(input);
    if (revealed.size() > input.size())
        std::abort();

    const std::string_view plain = input.substr(0, input.find('\0'));
    const std::string obscured = velmar::ObscureText(input);
    if (obscured.size() != (plain.size() + 2) / 3 * 4 || velmar::RevealText(obscured) != plain)
        std::abort();
    return 0;
}
