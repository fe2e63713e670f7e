/*
 * Writes cards as vCard 3.0 or 4.0 text and reads 2.1, 3.0 and 4.0 text back into cards. Writing
 * escapes a card's values, then folds the finished lines. Reading runs in a fixed order: physical
 * lines are joined into logical ones, each is split into name, parameters and raw value, the value
 * is decoded to UTF-8, and escapes are resolved last, when a CardBuilder takes it. One builder
 * lives from BEGIN:VCARD to END:VCARD and settles defaults at the end. Broken card structure ends
 * the read without cards; unreadable text inside a card becomes a warning.
 */
#include "core/contacts/vcard.h"

#include "core/common/codecs.h"
#include "core/common/comma_text.h"
#include "core/common/iso_time.h"
#include "core/common/text_util.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace velmar {

namespace {

// ---------------------------------------------------------------- text

// The length of the valid UTF-8 sequence at `i`, or 0.
size_t Utf8SequenceAt(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80)
        return 1;
    size_t n = 0;
    // The smallest code point that needs a sequence of n bytes; the check after the loop uses it
    // to refuse overlong forms.
    unsigned int min = 0;
    unsigned int code = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, code = c & 0x07;
    } else {
        return 0;
    }
    // Tested before the loop reads the following bytes, so a sequence cut off by the end of the
    // text gives 0 instead of a read past it.
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. For example C0 AF
    // decodes to 0x2F, which is below the two-byte minimum 0x80, so it counts as invalid.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceAt(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Text that is not valid UTF-8 was written in a single-byte character set
// (a card read by an older version kept such bytes): each stray byte is read
// as Latin-1, so the text stays legible and becomes UTF-8.
std::string AsUtf8(std::string_view text)
{
    if (IsUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceAt(text, i);
        if (n != 0) {
            // Valid sequences are copied whole even in a mixed text, so characters that are UTF-8
            // already are not encoded a second time.
            out.append(text, i, n);
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        // Bytes below 0x80 are valid sequences of length 1, so what arrives here is 0x80 or above
        // and needs two bytes. E9 becomes C0|3 = C3 and 80|29 = A9, the UTF-8 form of é.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// ---------------------------------------------------------------- writing

// Text value escapes: backslash, line breaks, and the separators of
// structured values.
std::string Escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case ',': out += "\\,"; break;
        case ';': out += "\\;"; break;
        // CR LF, a lone CR and a lone LF each give one escaped line break. Components turns that
        // into CR LF when reading, so a text that goes out and comes back has its line breaks in
        // that one form.
        case '\r':
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\\n";
            break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

// A link is written unescaped, as readers take it; a line break in it would
// end the property.
std::string OneLine(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

// Empty parts still get their separator, because readers find a part by its position: "A", "", "B"
// gives "A;;B". Escaping each part before joining keeps a ';' inside a part from shifting the ones
// after it.
std::string Structured(std::initializer_list<std::string_view> parts)
{
    std::string out;
    bool first = true;
    for (std::string_view p : parts) {
        if (!first)
            out += ';';
        first = false;
        out += Escape(p);
    }
    return out;
}

// Folds a content line at 75 bytes without splitting a UTF-8 sequence.
void AppendFolded(std::string& out, const std::string& text)
{
    // Converted before measuring, so the widths count the bytes really written and the search for
    // a cut meets well-formed sequences.
    const std::string line = AsUtf8(text);
    constexpr size_t kWidth = 75;
    size_t start = 0;
    size_t width = kWidth;
    // The start never passes the end of the line, so the unsigned subtraction cannot wrap. A line
    // of 200 ASCII bytes is written as pieces of 75, 74 and 51 bytes.
    while (line.size() - start > width) {
        size_t cut = start + width;
        // Steps back while the byte after the cut continues a character, so that character moves
        // whole to the next line. The lower bound leaves at least one byte per piece, which keeps
        // the loop advancing.
        while (cut > start + 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        out.append(line, start, cut - start);
        out += "\r\n ";
        start = cut;
        width = kWidth - 1; // the leading blank counts
    }
    out.append(line, start, std::string::npos);
    out += "\r\n";
}

// Gives "19850304" for version 4 and "1985-03-04" otherwise. An empty, unreadable or out-of-range
// date gives an empty text, on which WriteCard leaves the BDAY line out.
std::string BirthdayValue(std::string_view iso, VCardVersion version)
{
    if (iso.empty())
        return {};
    const auto stamp = IsoFromText(iso);
    if (!stamp || !stamp->Valid)
        return {};
    // Limiting the year to 1 to 9999 keeps it at four digits, so the result is at most ten
    // characters and fits the buffer.
    const auto civil = DaysToCivil(stamp->Time);
    if (!civil || civil->year < 1 || civil->year > 9999)
        return {};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, version == VCardVersion::V4 ? "%04d%02d%02d" : "%04d-%02d-%02d", civil->year,
                  civil->month, civil->day);
    return buffer;
}

// The card's text is base64 broken into lines. The breaks must go before it becomes a property
// value, since a raw one would end the property; AppendFolded then puts in its own folds.
std::string PhotoBase64(std::string_view photoText)
{
    std::string b64;
    b64.reserve(photoText.size());
    for (char c : photoText) {
        if (c != '\r' && c != '\n' && c != ' ')
            b64 += c;
    }
    return b64;
}

void WriteCard(std::string& out, const TCar& card, VCardVersion version)
{
    const bool v4 = version == VCardVersion::V4;
    auto line = [&out](const std::string& text) { AppendFolded(out, text); };
    const TCarPers& p = card.Personal;
    line("BEGIN:VCARD");
    line(v4 ? "VERSION:4.0" : "VERSION:3.0");
    line("FN:" + Escape(p.FullName));
    // N has five places: family name, given name, further names, prefixes and suffixes. The title
    // goes to the prefixes, and the suffix place stays empty.
    line("N:" + Structured({p.LastName, p.FirstName, p.MiddleName, p.PersonalTitle, ""}));
    // Any other gender text is left out, as is every gender in version 3.0. When such a card is
    // read back, Finish sets "Unspecified".
    if (v4 && (p.Gender == "Female" || p.Gender == "Male"))
        line(std::string("GENDER:") + (p.Gender == "Female" ? "F" : "M"));

    // The preferred address first, then the others in the user's order.
    std::vector<std::string> emails = CommaTextItems(p.EmailList);
    // Erasing before inserting brings the main address to the front without doubling it, whether
    // or not the list holds it. A list of a, b with main address b is written as b, a.
    if (!p.MainEmail.empty()) {
        emails.erase(std::remove(emails.begin(), emails.end(), p.MainEmail), emails.end());
        emails.insert(emails.begin(), p.MainEmail);
    }
    for (size_t i = 0; i < emails.size(); ++i) {
        if (emails[i].empty())
            continue;
        // Without a main address no line is marked as preferred, although a first address exists;
        // a reader such as Finish then picks one itself.
        const bool pref = i == 0 && !p.MainEmail.empty();
        if (v4)
            line(std::string(pref ? "EMAIL;PREF=1:" : "EMAIL:") + Escape(emails[i]));
        else
            line(std::string(pref ? "EMAIL;TYPE=INTERNET,PREF:" : "EMAIL;TYPE=INTERNET:") + Escape(emails[i]));
    }
    if (const std::string bday = BirthdayValue(p.Birthday, version); !bday.empty())
        line("BDAY:" + bday);

    // Take looks for "work", "cell" and "fax" among the types and treats the rest as a home voice
    // number, so these type lists lead each number back to the field it came from.
    auto tel = [&](std::string_view types, const std::string& value) {
        if (!value.empty())
            line("TEL;TYPE=" + std::string(types) + ":" + Escape(value));
    };
    tel("home,voice", card.Home.Phone);
    tel("home,fax", card.Home.Fax);
    tel("home,cell", card.Home.Cell);
    tel("work,voice", card.Work.Phone);
    tel("work,fax", card.Work.Fax);
    tel("work,cell", card.Work.Cell);

    const TCarHome& h = card.Home;
    // The parts are joined just to see whether one of them holds text; one filled part is enough
    // for the line. ADR has seven places: post box, extended address, street, city, region, postal
    // code and country. Take reads the same positions.
    if (!(h.Street + h.City + h.State + h.PostalCode + h.Country).empty())
        line("ADR;TYPE=home:" + Structured({"", "", h.Street, h.City, h.State, h.PostalCode, h.Country}));
    const TCarWork& w = card.Work;
    // The office goes into the extended address, the second place, and Take fetches it from there.
    if (!(w.Office + w.Street + w.City + w.State + w.PostalCode + w.Country).empty())
        line("ADR;TYPE=work:" + Structured({"", w.Office, w.Street, w.City, w.State, w.PostalCode, w.Country}));
    if (!w.Company.empty() || !w.Department.empty())
        line("ORG:" + Structured({w.Company, w.Department}));
    if (!w.JobTitle.empty())
        line("TITLE:" + Escape(w.JobTitle));
    if (!h.Website.empty())
        line("URL;TYPE=home:" + OneLine(h.Website));
    if (!w.Website.empty())
        line("URL;TYPE=work:" + OneLine(w.Website));
    if (!card.Notes.empty())
        line("NOTE:" + Escape(card.Notes));
    // Written without Escape, because the ';' and ',' of the data URI are part of its syntax;
    // PhotoFrom looks for ";base64" and the comma as they stand.
    if (const std::string photo = PhotoBase64(p.Photo); !photo.empty())
        line(v4 ? "PHOTO:data:image/jpeg;base64," + photo : "PHOTO;ENCODING=b;TYPE=JPEG:" + photo);
    line("END:VCARD");
}

// ---------------------------------------------------------------- reading

struct Property {
    std::string name;                 // upper case, group removed
    std::set<std::string> types;      // lower case, TYPE values and bare parameters
    std::map<std::string, std::string> params; // upper-case names
    std::string value;                // raw
    bool pref = false;
};

std::string Upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Splits at `sep` outside double quotes.
std::vector<std::string> SplitOutsideQuotes(std::string_view text, char sep)
{
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        else if (c == sep && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// Splits one logical line into its parts and leaves the value raw, for DecodedValue and then
// Components to work on. Gives nothing for a line without a colon outside quotes or without a
// name.
std::optional<Property> ParseProperty(std::string_view line)
{
    bool quoted = false;
    size_t colon = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        // A quoted parameter may hold a colon: in ADR;LABEL="a:b":value the value starts after the
        // second colon, not inside the label.
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    Property prop;
    prop.value = std::string(line.substr(colon + 1));
    std::vector<std::string> head = SplitOutsideQuotes(line.substr(0, colon), ';');
    std::string name = head[0];
    // Drops a group prefix, so "item1.EMAIL" is handled as EMAIL.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name = name.substr(dot + 1);
    if (name.empty())
        return std::nullopt;
    prop.name = Upper(name);
    for (size_t i = 1; i < head.size(); ++i) {
        const std::string& param = head[i];
        const size_t eq = param.find('=');
        if (eq == std::string::npos) {
            prop.types.insert(ToLowerAscii(param)); // version 2.1: bare types
            continue;
        }
        const std::string key = Upper(param.substr(0, eq));
        std::string value = param.substr(eq + 1);
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        if (key == "TYPE") {
            // SplitOutsideQuotes has already dropped the quotes, so TYPE="work,cell" splits at the
            // comma just as TYPE=work,cell does. Repeated TYPE parameters add up in the set,
            // whereas for other parameters the last value wins.
            for (const std::string& t : SplitOutsideQuotes(value, ','))
                prop.types.insert(ToLowerAscii(t));
        } else {
            prop.params[key] = value;
        }
        if (key == "PREF")
            prop.pref = true;
    }
    // Together with the PREF parameter this covers the three ways to mark a preferred value:
    // PREF=1 in version 4, TYPE=PREF in version 3 and a bare PREF in version 2.1. The last two
    // both end up in the types.
    if (prop.types.count("pref"))
        prop.pref = true;
    return prop;
}

bool IsQuotedPrintable(const Property& prop)
{
    const auto enc = prop.params.find("ENCODING");
    return (enc != prop.params.end() && Upper(enc->second) == "QUOTED-PRINTABLE") ||
           prop.types.count("quoted-printable");
}

// The value of a hex digit in either letter case, or -1 for another character, which makes the
// decoder keep the '=' as written.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Soft line breaks are joined before this; one left at the very end (the
// file ended there) is dropped, any other '=' not followed by two hex digits
// is kept as written.
std::string QuotedPrintableDecode(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // "=E9" becomes 14 * 16 + 9 = 233, the byte E9. A value ending in "=4" has too few
        // characters left for a code, so both are kept.
        if (value[i] == '=' && i + 2 < value.size()) {
            const int hi = HexDigit(value[i + 1]);
            const int lo = HexDigit(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        if (value[i] != '=' || i + 1 < value.size())
            out += value[i];
    }
    return out;
}

// Tells DecodedValue which warning to give: Partial means bytes were left out, UnknownCharset that
// nothing was converted and the output is empty.
enum class Conversion : uint8_t { Clean, Partial, UnknownCharset };

// Converts to UTF-8 what converts.
Conversion ConvertToUtf8(std::string_view bytes, const std::string& charset, std::string& out)
{
    out.clear();
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return Conversion::UnknownCharset;
    bool clean = true;
    // iconv takes a pointer to writable characters and moves it along, so it works on a copy of
    // the bytes.
    std::string in(bytes);
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        // Appended before the result is looked at, because a call that stops with an error may
        // have converted characters up to that point.
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1))
            break;
        // The buffer was full, not the input bad: iconv has moved the input pointer past what it
        // converted, and the next round goes on from there with an empty buffer.
        if (errno == E2BIG)
            continue;
        // An invalid or cut-off byte: left out, the rest still converted.
        clean = false;
        ++inPtr;
        --inLeft;
        // Puts the converter back into its initial state, so that the bytes after the bad one are
        // not read in a state left over from it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // A call without input writes out what the converter still holds back, which would otherwise
    // be missing at the end of the text.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<size_t>(outPtr - buffer));
    iconv_close(cd);
    return clean ? Conversion::Clean : Conversion::Partial;
}

// The value as UTF-8 text still carrying its escapes: quoted-printable
// decoded, then converted from its character set. What could not be read is
// reported in `warning`.
std::string DecodedValue(const Property& prop, std::string& warning)
{
    // Quoted-printable comes first because it yields the bytes that the CHARSET parameter
    // describes. "Ren=E9" with CHARSET=ISO-8859-1 becomes a byte E9 and then é.
    std::string value = IsQuotedPrintable(prop) ? QuotedPrintableDecode(prop.value) : prop.value;
    std::string charset;
    if (const auto it = prop.params.find("CHARSET"); it != prop.params.end())
        charset = Upper(Trim(it->second));
    if (charset.empty() || charset == "UTF-8" || charset == "UTF8") {
        if (IsUtf8(value))
            return value;
        // Older writers put their local character set here unnamed; Latin-1
        // keeps such names legible.
        warning = "text that is not UTF-8 is read as ISO-8859-1";
        return AsUtf8(value);
    }
    std::string converted;
    const Conversion conversion = ConvertToUtf8(value, charset, converted);
    if (conversion == Conversion::Clean)
        return converted;
    if (conversion == Conversion::UnknownCharset) {
        // iconv does not know the character set: the ASCII part still reads.
        std::string ascii;
        for (char c : value) {
            if (static_cast<unsigned char>(c) < 0x80)
                ascii += c;
        }
        warning = "character set " + charset + " is unknown; only its ASCII characters are kept";
        return ascii;
    }
    warning = "some bytes are not valid " + charset + " and are left out";
    return converted;
}

// The components of a text value split at unescaped `sep` (';' for
// structured values), each unescaped; line breaks become CR LF.
std::vector<std::string> Components(std::string_view value, char sep)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // The escaped character is consumed together with its backslash, so "\;" does not split:
        // "Doe;Jane\;Ann;" gives "Doe", "Jane;Ann" and an empty third part. A backslash at the
        // very end has nothing to escape and is kept.
        if (c == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            if (n == 'n' || n == 'N')
                parts.back() += "\r\n";
            else if (n == '\\' || n == ',' || n == ';' || n == ':')
                parts.back() += n;
            else
                parts.back() += {'\\', n}; // no escape: version 2.1 paths such as C:\Temp
        } else if (c == sep) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// With NUL as the separator, an unescaped ';' or ',' stays in the text, which is what plain values
// need. Components returns at least one part even for an empty value, so front() has something to
// refer to.
std::string Text(std::string_view value) { return Components(value, '\0').front(); }

// Writers may leave off trailing parts; a missing one reads as empty.
std::string Part(const std::vector<std::string>& parts, size_t i) { return i < parts.size() ? parts[i] : std::string(); }

std::string BirthdayFrom(std::string_view value)
{
    std::string digits;
    // The time of day is cut off at 'T', and hyphens are passed over: "19850304T120000Z" and
    // "1985-03-04" both leave 19850304. Another character, such as a slash, gives no birthday.
    for (char c : value.substr(0, value.find('T'))) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != '-')
            return {};
    }
    // Eight digits are a full date. Forms without a year ("--0304") or without a day ("1985-03")
    // are refused, since the card stores a complete date. From here the conversions to int get
    // digits alone and cannot throw.
    if (digits.size() != 8 || value.substr(0, 2) == "--")
        return {};
    CivilTime civil;
    civil.year = std::stoi(digits.substr(0, 4));
    civil.month = std::stoi(digits.substr(4, 2));
    civil.day = std::stoi(digits.substr(6, 2));
    if (civil.year < 1 || civil.month < 1 || civil.month > 12 || civil.day < 1 || civil.day > 31)
        return {};
    TIsoTime stamp;
    stamp.Time = CivilToDays(civil);
    stamp.Offset = 0;
    stamp.Valid = 1;
    // The range test above lets 31 pass for every month; converting the day number back and
    // comparing finds days their month does not have.
    const auto back = DaysToCivil(stamp.Time);
    if (!back || back->month != civil.month || back->day != civil.day)
        return {}; // 31 February and the like
    return IsoToText(stamp);
}

// Takes a data URI or a value marked as base64 and returns the picture in the line layout cards
// use. An empty result leaves the field open, so a later PHOTO line can still fill it.
std::string PhotoFrom(const Property& prop)
{
    std::string_view data = prop.value;
    if (data.substr(0, 5) == "data:") {
        const size_t comma = data.find(',');
        if (comma == std::string_view::npos || data.substr(0, comma).find(";base64") == std::string_view::npos)
            return {};
        data = data.substr(comma + 1);
    } else {
        const auto enc = prop.params.find("ENCODING");
        const bool base64 = (enc != prop.params.end() && (Upper(enc->second) == "B" || Upper(enc->second) == "BASE64")) ||
                            prop.types.count("base64") || prop.types.count("encoding=b");
        if (!base64)
            return {}; // a link to a picture somewhere else
    }
    // Checked on the encoded text, before the copying and decoding, so an oversized picture costs
    // no further work.
    if (data.size() > kMaxCardPhotoTextBytes)
        return {};
    std::string compact;
    for (char c : data) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            compact += c;
    }
    const std::string bytes = Base64DecodeLines({compact});
    // Only a JPEG picture can stand in a card.
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return {};
    return JoinLinesCrLf(Base64EncodeLines(bytes));
}

// The first value that is not empty wins. An empty one does not take the place, so a later
// property may still fill the field.
void SetOnce(std::string& field, const std::string& value)
{
    if (field.empty())
        field = value;
}

// Gathers the properties of one card. The addresses are kept apart from the card until Finish,
// because their order depends on which one turns out to be preferred.
struct CardBuilder {
    TCar card;
    std::vector<std::string> emails;
    std::string preferred;
    bool fullNameSeen = false;
    bool fullNamePreferred = false;

    void Take(const Property& prop)
    {
        TCarPers& p = card.Personal;
        const bool work = prop.types.count("work") != 0;
        if (prop.name == "FN") {
            // The preferred name, else the first: a later one is often a
            // phonetic or older form.
            if (fullNameSeen && (fullNamePreferred || !prop.pref))
                return;
            p.FullName = Trim(Text(prop.value));
            fullNameSeen = true;
            // Remembered so that a preferred name replaces a plain one once: after plain A,
            // preferred B and preferred C, the card keeps B.
            fullNamePreferred = prop.pref;
        } else if (prop.name == "N") {
            const auto parts = Components(prop.value, ';');
            p.LastName = Part(parts, 0);
            p.FirstName = Part(parts, 1);
            p.MiddleName = Part(parts, 2);
            p.PersonalTitle = Part(parts, 3);
        } else if (prop.name == "GENDER") {
            // Version 4 allows text after the letter, as in "F;text", so the first character
            // decides. An empty value or another letter gives "Unspecified".
            const std::string g = Upper(Text(prop.value).substr(0, 1));
            p.Gender = g == "F" ? "Female" : g == "M" ? "Male" : "Unspecified";
        } else if (prop.name == "EMAIL") {
            // Lower case comes first, so "MAILTO:" is recognised too and addresses that differ in
            // case alone count as duplicates.
            std::string address = ToLowerAscii(Trim(Text(prop.value)));
            if (address.rfind("mailto:", 0) == 0)
                address.erase(0, 7);
            if (address.empty() || std::find(emails.begin(), emails.end(), address) != emails.end())
                return;
            emails.push_back(address);
            if (prop.pref && preferred.empty())
                preferred = address;
        } else if (prop.name == "BDAY") {
            p.Birthday = BirthdayFrom(Trim(prop.value));
        } else if (prop.name == "TEL") {
            std::string number = Trim(Text(prop.value));
            if (number.rfind("tel:", 0) == 0)
                number.erase(0, 4);
            // Cell is tested before fax, so a number marked as both goes to the cell field.
            // Without the work type a number counts as a home number.
            if (prop.types.count("cell"))
                SetOnce(work ? card.Work.Cell : card.Home.Cell, number);
            else if (prop.types.count("fax"))
                SetOnce(work ? card.Work.Fax : card.Home.Fax, number);
            else
                SetOnce(work ? card.Work.Phone : card.Home.Phone, number);
        } else if (prop.name == "ADR") {
            const auto parts = Components(prop.value, ';');
            if (work) {
                SetOnce(card.Work.Office, Part(parts, 1));
                SetOnce(card.Work.Street, Part(parts, 2));
                SetOnce(card.Work.City, Part(parts, 3));
                SetOnce(card.Work.State, Part(parts, 4));
                SetOnce(card.Work.PostalCode, Part(parts, 5));
                SetOnce(card.Work.Country, Part(parts, 6));
            } else {
                // The home address has no office field, so the extended address becomes a line
                // above the street: "Apt 4" and "1 High St" give two lines in Street.
                std::string street = Part(parts, 2);
                if (!Part(parts, 1).empty())
                    street = Part(parts, 1) + (street.empty() ? "" : "\r\n" + street);
                SetOnce(card.Home.Street, street);
                SetOnce(card.Home.City, Part(parts, 3));
                SetOnce(card.Home.State, Part(parts, 4));
                SetOnce(card.Home.PostalCode, Part(parts, 5));
                SetOnce(card.Home.Country, Part(parts, 6));
            }
        } else if (prop.name == "ORG") {
            const auto parts = Components(prop.value, ';');
            card.Work.Company = Part(parts, 0);
            card.Work.Department = Part(parts, 1);
        } else if (prop.name == "TITLE") {
            card.Work.JobTitle = Text(prop.value);
        } else if (prop.name == "URL") {
            // Unescaping can bring line breaks into the link; OneLine takes them out so that the
            // field stays a single line.
            SetOnce(work ? card.Work.Website : card.Home.Website, OneLine(Trim(Text(prop.value))));
        } else if (prop.name == "NOTE") {
            card.Notes = card.Notes.empty() ? Text(prop.value) : card.Notes + "\r\n" + Text(prop.value);
        } else if (prop.name == "PHOTO") {
            SetOnce(p.Photo, PhotoFrom(prop));
        }
    }

    // Call once, after the last property: it moves the card out of the builder, which the caller
    // then discards.
    TCar Finish()
    {
        TCarPers& p = card.Personal;
        card.Filled = 1;
        if (p.Gender.empty())
            p.Gender = "Unspecified";
        // A card with addresses gets a main address even when none was marked: the first one in
        // the file. It is then put at the front of the list as well.
        if (preferred.empty() && !emails.empty())
            preferred = emails.front();
        if (!preferred.empty()) {
            emails.erase(std::remove(emails.begin(), emails.end(), preferred), emails.end());
            emails.insert(emails.begin(), preferred);
        }
        p.MainEmail = preferred;
        p.EmailList = CommaText(emails);
        // FN was missing or blank, so the name is built from N; empty parts are skipped, so no
        // double blanks appear.
        if (p.FullName.empty()) {
            std::string joined;
            for (const std::string* part : {&p.FirstName, &p.MiddleName, &p.LastName}) {
                if (!part->empty())
                    joined += (joined.empty() ? "" : " ") + *part;
            }
            p.FullName = joined;
        }
        return std::move(card);
    }
};

// For faults that end the whole read; the warn helper in CardsFromVCard words those that are
// skipped in the same way.
Failure LineFault(size_t line, const std::string& what)
{
    return Failure{"line " + std::to_string(line) + ": " + what};
}

} // namespace

// An empty list gives an empty text, which CardsFromVCard refuses as holding no vCard.
std::string CardsToVCard(const std::vector<TCar>& cards, VCardVersion version)
{
    std::string out;
    for (const TCar& card : cards)
        WriteCard(out, card, version);
    return out;
}

Result<std::vector<TCar>> CardsFromVCard(std::string_view text, std::vector<std::string>* warnings)
{
    if (text.size() > kMaxVCardBytes)
        return Failure{"the file is larger than a contacts file can be"};
    // A byte order mark would otherwise become part of the first property name, and BEGIN would
    // not be recognised.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<std::string> skipped;
    const auto warn = [&skipped](size_t line, const std::string& what) {
        skipped.push_back("line " + std::to_string(line) + ": " + what);
    };

    // Physical lines; LF, CR LF, CR CR LF and a lone CR all end one.
    std::vector<std::string_view> physical;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            physical.push_back(text.substr(pos));
            break;
        }
        physical.push_back(text.substr(pos, end - pos));
        const std::string_view ending = text.substr(end, 3);
        // The longest ending is tested first. Taken as a lone CR, the first character of CR CR LF
        // would leave an empty line behind, and that would stand between a soft line break and the
        // text that continues it.
        pos = end + (ending.substr(0, 3) == "\r\r\n" ? 3 : ending.substr(0, 2) == "\r\n" ? 2 : 1);
    }

    // Logical lines with the number of their first line: folded lines,
    // quoted-printable soft line breaks and a line ending in a lone
    // backslash (an escaped line break) joined.
    const auto quotedPrintableHead = [](std::string_view line) {
        const size_t colon = line.find(':');
        return colon != std::string_view::npos && Upper(line.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
    };
    // Backslashes pair up, so an odd number at the end leaves one unpaired: "a\" is continued,
    // while "a\\" ends in an escaped backslash and is complete.
    const auto endsInLoneBackslash = [](std::string_view line) {
        size_t n = 0;
        while (n < line.size() && line[line.size() - 1 - n] == '\\')
            ++n;
        return n % 2 == 1;
    };
    // A name, then ';' or ':'. Version 2.1 leaves backslashes in values
    // unescaped ("C:\Temp\"), so such a line is the next property, not the
    // rest of the value.
    const auto startsProperty = [](std::string_view line) {
        size_t i = 0;
        while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '-' || line[i] == '.'))
            ++i;
        return i > 0 && i < line.size() && (line[i] == ';' || line[i] == ':');
    };
    std::vector<std::pair<size_t, std::string>> lines;
    for (size_t i = 0; i < physical.size(); ++i) {
        std::string_view raw = physical[i];
        const size_t number = i + 1;
        // Folding adds one blank, so one is removed and further blanks belong to the value. This
        // comes before the test for blank lines, because a folded piece may consist of blanks
        // alone.
        if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t') && !lines.empty()) {
            lines.back().second.append(raw.substr(1));
            continue;
        }
        if (TrimView(raw).empty())
            continue;
        std::string content(raw);
        // Decided on the first line alone, so joining stays linear.
        const bool quotedPrintable = quotedPrintableHead(raw);
        // A line without a colon cannot be a property and takes in no further lines. The colon
        // also keeps the content from becoming empty when a trailing '=' is removed below.
        const bool property = raw.find(':') != std::string_view::npos;
        while (property && i + 1 < physical.size()) {
            const std::string_view next = physical[i + 1];
            if (EqualsIgnoreCase(TrimView(next), "END:VCARD"))
                break; // a broken last line does not swallow the card's end
            if (quotedPrintable && content.back() == '=') {
                content.pop_back();
                content.append(next);
            } else if (!quotedPrintable && endsInLoneBackslash(content) && !startsProperty(next)) {
                // Completes the backslash already there to the escape for a line break:
                // "NOTE:one\" followed by "two" becomes "NOTE:one\ntwo", which Components later
                // reads as two lines.
                content += 'n';
                content.append(next);
            } else {
                break;
            }
            ++i;
        }
        lines.emplace_back(number, std::move(content));
    }

    std::vector<TCar> cards;
    std::optional<CardBuilder> current;
    size_t begun = 0;
    size_t nested = 0;      // depth of a nested card being skipped
    size_t nestedLine = 0;
    // Set by an AGENT line without a value and good for the next property alone: if that is
    // BEGIN:VCARD, a nested card is skipped, otherwise the flag is cleared and reading goes on as
    // usual.
    bool agentPending = false;
    for (const auto& [line, content] : lines) {
        if (content[0] == '#') {
            warn(line, "a comment line is skipped");
            continue;
        }
        const auto prop = ParseProperty(content);
        if (!prop) {
            // Outside a card a stray line means this is not a vCard file, so the read fails;
            // inside one the line is dropped and the rest of the card kept.
            if (!current)
                return LineFault(line, "not a vCard line");
            warn(line, "not a vCard line; skipped");
            continue;
        }
        const bool begin = prop->name == "BEGIN" && Upper(Trim(prop->value)) == "VCARD";
        const bool end = prop->name == "END" && Upper(Trim(prop->value)) == "VCARD";
        // While a nested card is skipped, its properties are ignored and just BEGIN and END are
        // counted. The END that brings the depth to 0 closes the nested card, and the outer one
        // goes on.
        if (nested > 0) {
            nested += begin ? 1 : 0;
            nested -= end ? 1 : 0;
            continue;
        }
        if (begin && current && agentPending) {
            agentPending = false;
            nested = 1;
            nestedLine = line;
            warn(line, "a nested card (AGENT) is skipped");
            continue;
        }
        agentPending = false;
        if (prop->name == "BEGIN") {
            if (!begin || current)
                return LineFault(line, current ? "a card begins inside another" : "BEGIN:VCARD expected");
            if (cards.size() >= kMaxVCardCards)
                return LineFault(line, "too many cards in one file");
            current.emplace();
            begun = line;
            continue;
        }
        if (!current)
            return LineFault(line, "BEGIN:VCARD expected");
        if (prop->name == "END") {
            if (!end)
                return LineFault(line, "END:VCARD expected");
            cards.push_back(current->Finish());
            current.reset();
            continue;
        }
        // The version is checked but not stored: the reading code recognises the forms of all
        // three versions wherever they appear.
        if (prop->name == "VERSION") {
            const std::string v = Trim(prop->value);
            if (v != "4.0" && v != "3.0" && v != "2.1")
                return LineFault(line, "vCard version " + v + " cannot be read");
            continue;
        }
        if (prop->name == "AGENT") {
            // Version 2.1 writes the agent's card on the lines that follow;
            // a card of its own, not part of this one.
            const std::string value = Upper(Trim(prop->value));
            if (value == "BEGIN:VCARD") {
                nested = 1;
                nestedLine = line;
                warn(line, "a nested card (AGENT) is skipped");
            } else {
                agentPending = value.empty();
            }
            continue;
        }
        std::string warning;
        // Decoding works on a copy, as the parsed property is const. A warning does not drop the
        // property; the builder takes what could be read.
        Property decoded = *prop;
        decoded.value = DecodedValue(*prop, warning);
        if (!warning.empty())
            warn(line, warning);
        current->Take(decoded);
    }
    // Checked before the outer card, which is still open as well at this point, so that the
    // message names the line where the unclosed nested card began.
    if (nested > 0)
        return LineFault(nestedLine, "the nested card has no END:VCARD");
    if (current)
        return LineFault(begun, "the card has no END:VCARD");
    if (cards.empty())
        return Failure{"the file holds no vCard"};
    // Handed over on success alone; after a failure the caller's list is as it was before the
    // call.
    if (warnings)
        *warnings = std::move(skipped);
    return cards;
}

} // namespace velmar
