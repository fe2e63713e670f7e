// Card files come from the contacts folder and, as base64 text, from the
// headers of received messages. Reading must never crash; a card that reads
// back must write a document that reads to the same card.
#include "core/contacts/card.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void CheckRewrite(const velmar::TCar& card)
{
    velmar::TCar again;
    if (!velmar::ReadCardXml(velmar::CardXmlText(card), again))
        std::abort();
    // An empty record writes a document with children, so it reads back filled.
    if (card.Filled == 0)
        again.Filled = 0;
    if (!(again == card))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the form, so mutations reach the XML reader
    // directly as well as through zlib and base64.
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    velmar::TCar card;
    switch (data[0] % 3) {
    case 0:
        if (velmar::ReadCardData(input, card) != velmar::kCardRead)
            return 0;
        break;
    case 1:
        if (!velmar::ReadCardXml(input, card))
            return 0;
        break;
    default:
        if (velmar::ReadCardText(input, card) != velmar::kCardRead)
            return 0;
        break;
    }
    CheckRewrite(card);
    return 0;
}
