/*
 * Writes a list of strings as one comma-separated text and reads it back. CommaText quotes only
 * the items that need it; CommaTextItems walks the text once with the position p, taking one
 * quoted or plain item per pass and then the separator after it. A list written by the first comes
 * back the same from the second.
 */
#include "core/common/comma_text.h"

namespace velmar {

namespace {

bool IsBlank(char c)
{
    return c != '\0' && static_cast<unsigned char>(c) <= ' ';
}

bool NeedsQuotes(std::string_view item)
{
    for (const char c : item) {
        if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"')
            return true;
    }
    return false;
}

} // namespace

std::string CommaText(const std::vector<std::string>& items)
{
    // Without the quotes, a single empty item would look the same as an empty list.
    if (items.size() == 1 && items.front().empty())
        return "\"\"";
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ',';
        const std::string& item = items[i];
        if (!NeedsQuotes(item)) {
            out += item;
            continue;
        }
        out += '"';
        for (const char c : item) {
            if (c == '"')
                out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> CommaTextItems(std::string_view text)
{
    std::vector<std::string> items;
    size_t p = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
        while (p < n && IsBlank(text[p]))
            ++p;
    };
    skipBlanks();
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            // Starting right at a comma gives an empty item, so "a,,b" reads as "a", "" and "b".
            const size_t start = p;
            while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',')
                ++p;
            item.assign(text.substr(start, p - start));
            // A NUL byte neither separates nor belongs to an item; step over it.
            if (p == start && p < n && text[p] == '\0')
                ++p;
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (p < n && text[p] == ',') {
            // The loop ends after this comma, so the empty item behind it is added here: "a,"
            // gives "a" and "".
            if (p + 1 == n)
                items.emplace_back();
            ++p;
            skipBlanks();
        }
    }
    return items;
}

} // namespace velmar
