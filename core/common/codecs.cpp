/*
 * Turns bytes into text and back in two forms that share one pair of group routines: standard
 * base64 over several lines, and a single line over the obscuring alphabet. EncodeGroups takes the
 * alphabet and DecodeGroups its reverse table as an argument, so the two forms differ only in
 * those tables and in how the text is cut. The tables are built at compile time. Decoding reports
 * no errors: odd input gives odd bytes or fewer of them.
 */
#include "core/common/codecs.h"

#include <array>
#include <cstdint>

namespace velmar {
namespace {

using Alphabet = std::array<char, 64>;
using ReverseTable = std::array<int8_t, 256>;

constexpr Alphabet kBase64 = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/',
};

// The obscuring alphabet, kept masked so that it does not stand in the binary
// as plain text. Existing accounts files can only be read back with exactly
// this order: never change it.
constexpr uint8_t kObscureMasked[64] = {
    0x3d, 0x35, 0xbe, 0xd7, 0xa4, 0xaf, 0x7c, 0x4f, 0x6c, 0x25, 0x0d, 0xe9, 0x86, 0x90, 0xc2, 0x60,
    0x60, 0x1c, 0x53, 0xdb, 0xc8, 0xd0, 0xbb, 0xa3, 0x5d, 0x68, 0x2e, 0x1e, 0xe3, 0xf6, 0x8e, 0xee,
    0xb7, 0x21, 0x4c, 0x66, 0x27, 0xca, 0xce, 0xab, 0xaa, 0x35, 0x77, 0x6b, 0x0d, 0x24, 0xa9, 0xfd,
    0xb1, 0x99, 0x53, 0x43, 0x49, 0x33, 0x4b, 0xe1, 0xf4, 0xa8, 0xaf, 0x62, 0x55, 0x0e, 0x20, 0x49,
};

constexpr Alphabet UnmaskObscure()
{
    Alphabet a{};
    // The mask outgrows a byte at i = 6, where 91 + 174 = 265 is cut to 9 by the cast; the stored
    // table relies on that wrap.
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<char>(kObscureMasked[i] ^ static_cast<uint8_t>(0x5b + i * 29));
    return a;
}

constexpr Alphabet kObscure = UnmaskObscure();

constexpr ReverseTable Reverse(const Alphabet& alphabet)
{
    ReverseTable r{};
    // Zero is the value of an alphabet's first character, so characters outside it are marked -1
    // instead.
    for (auto& v : r)
        v = -1;
    for (size_t i = 0; i < alphabet.size(); ++i)
        r[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return r;
}

constexpr ReverseTable kBase64Reverse = Reverse(kBase64);
constexpr ReverseTable kObscureReverse = Reverse(kObscure);

// Both alphabets must hold each of the 64 characters exactly once.
constexpr bool IsPermutationOfBase64(const Alphabet& a)
{
    // Finding 64 different characters in 64 places leaves no room for a duplicate, so one lookup
    // per character proves the whole rule.
    const ReverseTable r = Reverse(a);
    for (char c : kBase64)
        if (r[static_cast<uint8_t>(c)] < 0)
            return false;
    return true;
}
static_assert(IsPermutationOfBase64(kObscure));

// Three bytes make 24 bits, cut from the top into four 6-bit indexes. A rest of one or two bytes
// is filled up with "=": "M" (0x4D) gives the indexes 19 and 16, in standard base64 "TQ==".
void EncodeGroups(std::string_view bytes, const Alphabet& alphabet, std::string& out)
{
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Going through uint8_t keeps a byte of 0x80 or more from being sign-extended over its
        // neighbours' bits.
        const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const size_t left = bytes.size() - i;
    if (left == 0)
        return;
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (left == 2)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += left == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
}

// One line on its own: whole groups of 4 only. Characters outside the
// alphabet count as 0; "=" in place 3 or 4 cuts that group to 1 or 2 bytes,
// "=" earlier leaves the group without output.
void DecodeGroups(std::string_view text, const ReverseTable& reverse, std::string& out)
{
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const std::string_view g = text.substr(i, 4);
        if (g[0] == '=' || g[1] == '=')
            continue;
        uint32_t v = 0;
        for (char c : g) {
            const int8_t d = reverse[static_cast<uint8_t>(c)];
            v = v << 6 | static_cast<uint32_t>(d < 0 ? 0 : d);
        }
        // The "=" signs went into v as zeros, so the count decides what is real: "TQ==" gives v =
        // 0x4D0000 and a count of 1, hence the single byte 0x4D.
        const size_t count = g[2] == '=' ? 1 : g[3] == '=' ? 2 : 3;
        out += static_cast<char>(v >> 16);
        if (count > 1)
            out += static_cast<char>((v >> 8) & 0xFF);
        if (count > 2)
            out += static_cast<char>(v & 0xFF);
    }
}

// 19 groups of 3 bytes, giving 76 characters. As a multiple of 3 it lets only the last line end in
// "=".
constexpr size_t kBytesPerLine = 57;

} // namespace

std::vector<std::string> Base64EncodeLines(std::string_view bytes)
{
    std::vector<std::string> lines;
    // Rounded up, so 58 bytes reserve 2 lines; empty input gives no lines.
    lines.reserve((bytes.size() + kBytesPerLine - 1) / kBytesPerLine);
    for (size_t i = 0; i < bytes.size(); i += kBytesPerLine) {
        std::string line;
        line.reserve(76);
        EncodeGroups(bytes.substr(i, kBytesPerLine), kBase64, line);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string Base64DecodeLines(const std::vector<std::string>& lines)
{
    std::string out;
    size_t total = 0;
    for (const std::string& line : lines)
        total += line.size() / 4 * 3;
    out.reserve(total);
    for (const std::string& line : lines)
        DecodeGroups(line, kBase64Reverse, out);
    return out;
}

std::string JoinLinesCrLf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        // The CR goes only when an LF followed it; a last line without LF keeps its CR. A final LF
        // adds no empty line: "a\r\n" gives just "a".
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::string ObscureText(std::string_view text)
{
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    std::string out;
    out.reserve((text.size() + 2) / 3 * 4);
    EncodeGroups(text, kObscure, out);
    return out;
}

// Gives back what ObscureText took in, which is the text up to its first zero byte.
std::string RevealText(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    DecodeGroups(text, kObscureReverse, out);
    return out;
}

} // namespace velmar
