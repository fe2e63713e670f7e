/*
 * Small text helpers: a shape test for addresses, byte counts for display, ASCII case folding,
 * trimming, integer parsing, terminal escaping and the joining of failure messages. They share no
 * state, and apart from the SizeText overload that asks for the locale's decimal separator,
 * results depend on the arguments alone. Letter case is folded for A to Z only, so bytes of
 * multi-byte characters pass through unchanged.
 */
#include "core/common/text_util.h"

#include <charconv>
#include <cstdint>
#include <clocale>
#include <cstdio>

namespace velmar {

bool AddressIsValid(std::string_view address)
{
    const size_t at = address.find('@');
    // "@b.c" is refused for its empty local part. The first "@" splits the text, so a later one
    // counts as part of the domain.
    if (at == std::string_view::npos || at == 0)
        return false;
    const std::string_view domain = address.substr(at + 1);
    return !domain.empty() && domain.find('.') != std::string_view::npos;
}

std::string SizeText(uint64_t bytes, bool longForm)
{
    const std::lconv* conv = std::localeconv();
    // An empty or missing separator from the locale falls back to ".", so the digits never run
    // together.
    const char* sep = conv && conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
    return SizeText(bytes, longForm, sep);
}

std::string SizeText(uint64_t bytes, bool longForm, std::string_view decimalSeparator)
{
    double value = 0;
    const char* unit = nullptr;
    // Units switch at decimal thresholds but divide by binary sizes, so a value just past a
    // threshold is below one: 1000 bytes give 1000 / 1024 = "0.98KB", while 999 stay "999Bytes".
    if (bytes >= 1000000000ULL) {
        value = static_cast<double>(bytes) / 1073741824.0;
        unit = "GB";
    } else if (bytes >= 1000000ULL) {
        value = static_cast<double>(bytes) / 1048576.0;
        unit = "MB";
    } else if (bytes >= 1000ULL) {
        value = static_cast<double>(bytes) / 1024.0;
        unit = "KB";
    } else {
        return std::to_string(bytes) + "Bytes";
    }
    char buffer[64];
    // to_chars ignores the locale and writes ".", which is then replaced; the separator may be
    // longer than one byte. The largest uint64_t gives 11 digits before the point, well within the
    // buffer.
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    std::string number(buffer, res.ptr);
    const size_t dot = number.find('.');
    if (dot != std::string::npos)
        number.replace(dot, 1, decimalSeparator);
    std::string text = number + unit;
    if (longForm)
        text += " (" + std::to_string(bytes) + "Bytes)";
    return text;
}

std::string ToLowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// The result points into the caller's bytes and is valid only as long as they are; text of blanks
// alone gives an empty view.
std::string_view TrimView(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::optional<int64_t> ParseLeadingInteger(std::string_view text)
{
    text = TrimView(text);
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts none for an unsigned type. A second
    // sign or a blank after the first therefore yields nullopt.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // The magnitude is limited to INT64_MAX so that negating it cannot overflow; INT64_MIN itself
    // is refused as a result.
    if (res.ec != std::errc() || res.ptr == text.data() || value > uint64_t(INT64_MAX))
        return std::nullopt;
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view s)
{
    // Reads s[0] unchecked, so `s` must not be empty.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    // Narrowing the second byte is enough to exclude the invalid forms: E0 needs A0 or more (else
    // overlong), ED at most 9F (else a surrogate), F0 at least 90 and F4 at most 8F (else past
    // U+10FFFF).
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so the reads of later bytes stay inside the view.
    if (s.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

std::string TerminalSafeText(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        const size_t length = c < 0x80 ? 0 : Utf8SequenceLength(text.substr(i));
        // After the lead byte C2 the second byte equals the code point, so C2 85 is U+0085 and its
        // two hex digits come straight from that byte.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            const auto code = static_cast<unsigned char>(text[i + 1]);
            out += "\\u00";
            out.push_back(kHex[code >> 4]);
            out.push_back(kHex[code & 0x0F]);
        } else if (length > 0) {
            out.append(text.substr(i, length));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
        // An invalid byte advances by one only, so decoding resumes at the next byte: E2 82 41
        // becomes "\xe2\x82A".
        i += length > 0 ? length : 1;
    }
    return out;
}

std::string FirstFailureText(const std::vector<std::string>& failures)
{
    if (failures.empty())
        return {};
    std::string text = failures.front();
    // Three failures give the first text followed by " (and 2 more)".
    if (failures.size() > 1)
        text += " (and " + std::to_string(failures.size() - 1) + " more)";
    return text;
}

void AppendClause(std::string& text, const std::string& clause)
{
    if (clause.empty())
        return;
    if (!text.empty())
        text += "; ";
    text += clause;
}

} // namespace velmar
