/*
 * Splits one typed addressee into a display name and a bare address, or says why it cannot. Text
 * without angle brackets or quotes goes whole to BareAddress; otherwise one left-to-right scan
 * collects the name up to the first unquoted "<", and only the part inside the brackets goes
 * there. Checks run from specific to general, so their order decides which reason the user reads.
 * Failures raised through NotAnAddress quote the whole trimmed input, even when only the bracketed
 * piece is wrong.
 */
#include "core/common/address.h"

#include "core/common/text_util.h"

#include <algorithm>
#include <string>

namespace velmar {

namespace {

constexpr std::string_view kTwoAddresses = "it holds more than one address";

Failure NotAnAddress(std::string_view text, std::string_view why)
{
    return Failure{"\"" + std::string(text) + "\" is not an e-mail address: " + std::string(why)};
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The address itself, the whole text or what stands between "<" and ">":
// one piece without the characters that separate or frame addresses.
Result<std::string> BareAddress(std::string_view whole, std::string_view piece)
{
    const std::string address = ToLowerAscii(TrimView(piece));
    if (address.empty())
        return NotAnAddress(whole, "there is no address between \"<\" and \">\"");
    if (address.find_first_of(",;") != std::string::npos)
        return NotAnAddress(whole, kTwoAddresses);
    // Runs before the control character check below, because tabs and newlines would match that
    // one too and get the less helpful text.
    if (std::any_of(address.begin(), address.end(), IsBlank)) {
        // "a@x.org b@y.org" is two addresses; "bob @x.org" one with a space.
        size_t words = 0;
        for (size_t i = 0; i < address.size();) {
            while (i < address.size() && IsBlank(address[i]))
                ++i;
            const size_t start = i;
            while (i < address.size() && !IsBlank(address[i]))
                ++i;
            // A word counts only if its own "@" lies before its end at i. In "bob @x.org" the
            // first word ends at 3 and the next "@" is at 4, so only the second word counts and
            // the total is 1.
            words += address.find('@', start) < i ? 1 : 0;
        }
        return NotAnAddress(whole, words > 1 ? kTwoAddresses : "an address holds no spaces");
    }
    for (const char c : address) {
        // The cast keeps bytes from 0x80 up, as in UTF-8 text, from comparing as negative where
        // char is signed and being refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return NotAnAddress(whole, "it holds a control character");
        if (std::string_view("<>()[]\\:\"").find(c) != std::string_view::npos)
            return NotAnAddress(whole, "an address cannot hold \"" + std::string(1, c) + "\"");
    }
    if (!AddressIsValid(address)) {
        const size_t at = address.find('@');
        if (at == std::string::npos)
            return NotAnAddress(whole, "it has no \"@\"");
        if (at == 0)
            return NotAnAddress(whole, "nothing stands before the \"@\"");
        return NotAnAddress(whole, "the part after the \"@\" has no \".\"");
    }
    return address;
}

} // namespace

Result<TEma> ParseAddress(std::string_view text)
{
    const std::string_view whole = TrimView(text);
    if (whole.empty())
        return Failure{"no e-mail address was given"};
    if (whole.find_first_of("<>\"") == std::string_view::npos) {
        Result<std::string> address = BareAddress(whole, whole);
        if (!address)
            return Failure{address.error()};
        return TEma{{}, std::move(*address)};
    }

    // A display name up to the "<". Quoted, it may hold anything (a comma, a
    // "<", an "@"); "\" takes the next character as it is.
    std::string name;
    bool bareAt = false;
    size_t i = 0;
    for (; i < whole.size() && whole[i] != '<'; ++i) {
        const char c = whole[i];
        if (c == '"') {
            // Leaves i on the closing quote, which the outer loop's ++i then steps over. A
            // backslash as the very last character is kept as text, and the next round reports the
            // open quote.
            for (++i;; ++i) {
                if (i >= whole.size())
                    return NotAnAddress(whole, "a quote (\") is not closed");
                if (whole[i] == '"')
                    break;
                if (whole[i] == '\\' && i + 1 < whole.size())
                    ++i;
                name += whole[i];
            }
        } else if (c == '>') {
            return NotAnAddress(whole, "a \">\" has no \"<\" before it");
        } else if (c == ',' || c == ';') {
            return NotAnAddress(whole, kTwoAddresses);
        } else {
            bareAt = bareAt || c == '@';
            name += c;
        }
    }
    if (i == whole.size())
        return NotAnAddress(whole, "after a name the address stands between \"<\" and \">\"");
    if (bareAt)
        return NotAnAddress(whole, kTwoAddresses);
    const size_t close = whole.find('>', i + 1);
    if (close == std::string_view::npos)
        return NotAnAddress(whole, "a \"<\" is not closed");
    const std::string_view inside = whole.substr(i + 1, close - i - 1);
    if (inside.find('<') != std::string_view::npos)
        return NotAnAddress(whole, "it holds a second \"<\"");
    const std::string_view rest = TrimView(whole.substr(close + 1));
    if (!rest.empty())
        return NotAnAddress(whole, rest.front() == ',' || rest.front() == ';' || rest.find('@') != std::string_view::npos
                                       ? kTwoAddresses
                                       : "there is text after the \">\"");
    Result<std::string> address = BareAddress(whole, inside);
    if (!address)
        return Failure{address.error()};
    return TEma{Trim(name), std::move(*address)};
}

} // namespace velmar
