// vCard files come from other programs, phones and webmail. Reading must
// never crash; what was read must export as UTF-8 lines of at most 75 octets
// that read back to as many cards.
#include "core/contacts/vcard.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool ValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += n;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> warnings;
    const auto cards = velmar::CardsFromVCard(input, &warnings);
    if (!cards)
        return 0;
    const std::string text = velmar::CardsToVCard(*cards, velmar::VCardVersion::V4);
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos || end - start > 75)
            std::abort();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        if (!ValidUtf8(line.substr(line.empty() || line[0] != ' ' ? 0 : 1)))
            std::abort();
        start = end + 2;
    }
    const auto again = velmar::CardsFromVCard(text);
    if (!again || again->size() != cards->size())
        std::abort();
    return 0;
}
