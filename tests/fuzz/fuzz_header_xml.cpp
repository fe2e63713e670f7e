// Header documents come from the server's list replies and from received
// containers. Reading must never crash, and once a header has been written
// and read back, writing it again must give the same document.
#include "core/container/head.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velmar::THead head;
    if (!velmar::ReadHeaderXmlText(std::string_view(reinterpret_cast<const char*>(data), size), head))
        return 0;

    // The first write fills the defaults of missing groups and normalises the
    // card's line ends; from the second on the text must be a fixed point.
    velmar::THead again;
    if (!velmar::ReadHeaderXmlText(velmar::HeaderXmlText(head), again))
        std::abort();
    const std::string second = velmar::HeaderXmlText(again);
    velmar::THead third;
    if (!velmar::ReadHeaderXmlText(second, third))
        std::abort();
    if (velmar::HeaderXmlText(third) != second)
        std::abort();
    velmar::FreeHeader(head);
    return 0;
}
