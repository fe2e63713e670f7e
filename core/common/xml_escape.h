#pragma once
// The escapes this program's XML writers make, decoded straight from the
// bytes by the quick readers of its own files.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace velmar {

// At '&' in [p, end): one of the five named escapes, or a character
// reference of ASCII other than NUL (the writers' form of control
// characters), appended to `out` with `p` moved past it. Anything else is
// for a full XML parser: false, and the read is given up.
inline bool TakeXmlEscape(const char*& p, const char* end, std::string& out)
{
    const auto take = [&](std::string_view s) {
        if (size_t(end - p) < s.size() || std::memcmp(p, s.data(), s.size()) != 0)
            return false;
        p += s.size();
        return true;
    };
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [text, c] : kNamed)
        if (take(text)) {
            out += c;
            return true;
        }
    if (!take("&#"))
        return false;
    const bool hex = take("x");
    unsigned value = 0;
    int digits = 0;
    for (; p < end && *p != ';' && digits < 4; ++p, ++digits) {
        const char c = *p;
        unsigned d;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            return false;
        value = value * (hex ? 16 : 10) + d;
    }
    if (digits == 0 || !take(";") || value == 0 || value > 0x7F)
        return false;
    out += char(value);
    return true;
}

} // namespace velmar
