/*
 * Converts a THead to and from its UTF-8 XML document with pugixml, in memory or on disk. Writing
 * builds a DOM in HeaderXmlText, serialises it and runs the text through EscapeCarriageReturns
 * before WriteHeaderXml stores it. Reading parses the text, checks the root and lets ReadDocument
 * fill the head section by section through small helpers for text, numbers, booleans and stamps.
 * Absent elements get defaults, while an unreadable number or stamp fails the whole read and
 * leaves the head reset.
 */
#include "core/container/head.h"

#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/common/text_util.h"

#include <pugixml.hpp>

#include <optional>
#include <sstream>

namespace velmar {

namespace {

// Header files are a few kilobytes; anything near this is not a header.
constexpr uint64_t kMaxHeaderFileSize = 64u << 20;

// pcdata only: a whitespace-only value such as a subject of blanks must come
// back as written. Line ends inside text are normalised as every XML reader
// does; the writer escapes CR so that only CDATA content (the card) is
// affected by that.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single;

bool IsTextNode(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The text of an element whose only content is text; nullopt when the
// element is missing, empty or holds anything but text.
std::optional<std::string> TextOf(const pugi::xml_node& element)
{
    // A missing element is a null handle in pugixml, which tests as false here, so callers pass
    // child(...) results straight in without checking them first.
    if (!element || !element.first_child())
        return std::nullopt;
    std::string text;
    // One value can arrive as several nodes: text "a" followed by a CDATA section "b" gives two
    // children and the value "ab".
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (!IsTextNode(child))
            return std::nullopt;
        text += child.value();
    }
    // An empty CDATA section is a child without text; it counts as missing, like an element with
    // no children.
    if (text.empty())
        return std::nullopt;
    return text;
}

// The fallback also replaces an element that is present but empty or holds nested elements,
// because TextOf reports all these cases alike.
std::string TextOr(const pugi::xml_node& element, std::string_view fallback)
{
    auto text = TextOf(element);
    return text ? std::move(*text) : std::string(fallback);
}

// All text below an element in document order, as a DOM's text content; the
// writer may split a card into several CDATA sections.
std::string TextContent(const pugi::xml_node& element)
{
    std::string text;
    // Walks the subtree depth first without recursion, so deep nesting uses no stack. For text
    // "a", an element holding "c", then text "d", the result is "acd".
    pugi::xml_node node = element.first_child();
    while (node) {
        if (IsTextNode(node))
            text += node.value();
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        // Climbs out of a finished branch to the nearest ancestor with a next sibling. Stopping at
        // `element` keeps the walk from running on into that element's own siblings.
        while (node && node != element && !node.next_sibling())
            node = node.parent();
        if (!node || node == element)
            break;
        node = node.next_sibling();
    }
    return text;
}

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal integer with an optional sign and surrounding blanks, reduced to
// its low 32 bits (two's complement for negatives) however many digits it has.
std::optional<uint32_t> ParseLow32(std::string_view text)
{
    while (!text.empty() && IsXmlBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsXmlBlank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Blanks alone or a sign without digits is an error, not zero.
    if (text.empty())
        return std::nullopt;
    uint32_t value = 0; // arithmetic modulo 2^32 keeps exactly the low bits
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Unsigned wrap-around does the reduction: "4294967297" ends as 1.
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    // "-1" becomes 4294967295, which a caller that keeps only 16 bits turns into 65535.
    return negative ? 0u - value : value;
}

// "true"/"false" in any case, or an integer that is non-zero; anything else
// (including absent) is false.
bool ParseBoolean(std::optional<std::string> text)
{
    if (!text)
        return false;
    std::string_view value = *text;
    while (!value.empty() && IsXmlBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && IsXmlBlank(value.back()))
        value.remove_suffix(1);
    if (EqualsIgnoreCase(value, "true"))
        return true;
    if (EqualsIgnoreCase(value, "false"))
        return false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-'))
        value.remove_prefix(1);
    if (value.empty())
        return false;
    // The digits are only tested for being non-zero and never summed, so length cannot overflow:
    // "4294967296" is true here although ParseLow32 reduces it to 0. "-0" gives false, and so does
    // "12x", since one foreign character decides the result.
    bool nonZero = false;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        nonZero = nonZero || c != '0';
    }
    return nonZero;
}

// An absent stamp is not valid; nullopt is the zone error that fails the read.
std::optional<TIsoTime> StampOf(const pugi::xml_node& element)
{
    auto text = TextOf(element);
    if (!text)
        return TIsoTime{};
    return IsoFromText(*text);
}

void ReadEma(const pugi::xml_node& element, TEma& ema)
{
    auto text = TextOf(element);
    // Without an address the Name attribute is not read either, so both fields keep the values
    // they had on entry.
    if (!text)
        return;
    ema.Email = std::move(*text);
    ema.Name = element.attribute("Name").value();
}

// May return false with `head` partly filled; ReadHeaderXmlText does the reset. A section that is
// absent leaves its fields at the THead defaults, so texts such as "Deflate" or "Normal" are
// supplied only when their parent section exists.
bool ReadDocument(const pugi::xml_node& root, THead& head)
{
    head.Version = root.attribute("Version").value();

    if (pugi::xml_node masters = root.child("PostMasters")) {
        for (pugi::xml_node entry : masters.children()) {
            // Entries are taken whatever their element name; only nodes that are not elements are
            // passed over.
            if (entry.type() != pugi::node_element)
                continue;
            THpm pm;
            pm.Name = entry.attribute("Name").value();
            pm.Address = TextOr(entry.child("Address"), "");
            pm.Host = TextOr(entry.child("Host"), "");
            auto arrival = StampOf(entry.child("ArrivalTime"));
            if (!arrival)
                return false;
            pm.ArrivalTime = *arrival;
            pm.Verified = ParseBoolean(TextOf(entry.child("Verified")));
            head.PostMasters.push_back(std::move(pm));
        }
    }

    if (pugi::xml_node sender = root.child("Sender")) {
        head.SenderAddress = TextOr(sender.child("Address"), "");
        head.Mailer = TextOr(sender.child("Mailer"), "");
        head.LanguageCode = TextOr(sender.child("LanguageCode"), "");
        head.CountryCode = TextOr(sender.child("CountryCode"), "");
    }

    if (pugi::xml_node user = root.child("User")) {
        ReadEma(user.child("From"), head.From);
        ReadEma(user.child("Return"), head.Return);
        ReadEma(user.child("Reply"), head.Reply);
        if (pugi::xml_node card = user.child("Card"))
            head.Card = TextContent(card);
    }

    if (pugi::xml_node addressee = root.child("Addressee")) {
        for (pugi::xml_node child : addressee.children()) {
            if (child.type() != pugi::node_element)
                continue;
            // Case is ignored for this name and for the root only; the other element names must
            // match exactly.
            if (EqualsIgnoreCase(child.name(), "to")) {
                if (auto address = TextOf(child))
                    head.Addressees.push_back(std::move(*address));
            }
        }
        // An absent or empty count falls back to the number of addressees just read, so this has
        // to follow the loop. A count that is present but not numeric fails the read.
        if (auto text = TextOf(addressee.child("OriginalCount"))) {
            auto value = ParseLow32(*text);
            if (!value)
                return false;
            // Keeps the low 16 bits: "65537" is stored as 1.
            head.OriginalCount = static_cast<uint16_t>(*value);
        } else {
            head.OriginalCount = static_cast<uint16_t>(head.Addressees.size());
        }
    }

    if (pugi::xml_node message = root.child("Message")) {
        head.Id = TextOr(message.child("Id"), "");
        head.Subject = TextOr(message.child("Subject"), "");
        auto created = StampOf(message.child("Created"));
        if (!created)
            return false;
        head.Created = *created;
        // Both sizes follow the same rule: a missing or empty element leaves 0, and text that is
        // not a number fails the read.
        for (auto [name, field] : {std::pair{"BodiesSize", &head.BodiesSize},
                                   std::pair{"AttachmentsSize", &head.AttachmentsSize}}) {
            if (auto text = TextOf(message.child(name))) {
                auto value = ParseLow32(*text);
                if (!value)
                    return false;
                *field = *value;
            }
        }
        head.PDSchecksum = TextOr(message.child("PDSchecksum"), "");
        head.Compression = TextOr(message.child("Compression"), "Deflate");
        head.Encryption = TextOr(message.child("Encryption"), "None");
        head.Password = TextOr(message.child("Password"), "External");
    }

    if (pugi::xml_node flags = root.child("Flags")) {
        head.Priority = TextOr(flags.child("Priority"), "Normal");
        head.Status = TextOr(flags.child("Status"), "Correct");
    }
    return true;
}

// An empty value still writes its element, so the document keeps its shape. TextOf reads such an
// element as missing, so a field with a default comes back as that default: an empty Priority
// returns as "Normal".
void AddText(pugi::xml_node parent, const char* name, const std::string& value)
{
    pugi::xml_node element = parent.append_child(name);
    if (!value.empty())
        element.text().set(value.c_str());
}

void AddEma(pugi::xml_node parent, const char* name, const TEma& ema)
{
    pugi::xml_node element = parent.append_child(name);
    element.append_attribute("Name").set_value(ema.Name.c_str());
    if (!ema.Email.empty())
        element.text().set(ema.Email.c_str());
}

// pugixml writes CR inside text as it is, and every reader turns it into LF;
// as a character reference it survives. CDATA cannot hold references, so a
// card keeps its raw line ends there.
std::string EscapeCarriageReturns(const std::string& xml)
{
    static constexpr std::string_view kOpen = "<![CDATA[";
    static constexpr std::string_view kClose = "]]>";
    std::string out;
    out.reserve(xml.size());
    size_t pos = 0;
    while (pos < xml.size()) {
        // pugixml writes "<" inside text and attribute values as an entity, so a match here is a
        // real CDATA opening and not part of a value.
        size_t open = xml.find(kOpen, pos);
        size_t plainEnd = open == std::string::npos ? xml.size() : open;
        // Outside CDATA, a, CR, b becomes a, the reference, b, and the parser restores the CR on
        // reading.
        for (size_t i = pos; i < plainEnd; ++i) {
            if (xml[i] == '\r')
                out += "&#13;";
            else
                out += xml[i];
        }
        if (open == std::string::npos)
            break;
        size_t close = xml.find(kClose, open + kOpen.size());
        // Without a closing mark the rest of the text is copied unchanged, which also ends the
        // loop.
        size_t cdataEnd = close == std::string::npos ? xml.size() : close + kClose.size();
        out.append(xml, open, cdataEnd - open);
        pos = cdataEnd;
    }
    return out;
}

} // namespace

std::string HeaderXmlText(const THead& head)
{
    pugi::xml_document doc;
    // With a declaration node in the tree, save() does not put its own default one in front, which
    // would lack the encoding.
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version").set_value("1.0");
    decl.append_attribute("encoding").set_value("UTF-8");

    pugi::xml_node root = doc.append_child("Header");
    root.append_attribute("Version").set_value(head.Version.c_str());

    pugi::xml_node masters = root.append_child("PostMasters");
    for (const THpm& pm : head.PostMasters) {
        pugi::xml_node entry = masters.append_child("PostMaster");
        entry.append_attribute("Name").set_value(pm.Name.c_str());
        AddText(entry, "Address", pm.Address);
        AddText(entry, "Host", pm.Host);
        AddText(entry, "ArrivalTime", IsoToText(pm.ArrivalTime));
        AddText(entry, "Verified", pm.Verified ? "true" : "false");
    }

    pugi::xml_node sender = root.append_child("Sender");
    AddText(sender, "Address", head.SenderAddress);
    AddText(sender, "Mailer", head.Mailer);
    AddText(sender, "LanguageCode", head.LanguageCode);
    AddText(sender, "CountryCode", head.CountryCode);

    pugi::xml_node user = root.append_child("User");
    AddEma(user, "From", head.From);
    AddEma(user, "Return", head.Return);
    AddEma(user, "Reply", head.Reply);
    pugi::xml_node card = user.append_child("Card");
    // CDATA keeps the card's lines as they are, and reading goes through TextContent, which joins
    // the sections again.
    if (!head.Card.empty())
        card.append_child(pugi::node_cdata).set_value(head.Card.c_str());

    pugi::xml_node addressee = root.append_child("Addressee");
    for (const std::string& address : head.Addressees)
        AddText(addressee, "To", address);
    AddText(addressee, "OriginalCount", std::to_string(head.OriginalCount));

    pugi::xml_node message = root.append_child("Message");
    AddText(message, "Id", head.Id);
    AddText(message, "Subject", head.Subject);
    AddText(message, "Created", IsoToText(head.Created));
    AddText(message, "BodiesSize", std::to_string(head.BodiesSize));
    AddText(message, "AttachmentsSize", std::to_string(head.AttachmentsSize));
    AddText(message, "PDSchecksum", head.PDSchecksum);
    AddText(message, "Compression", head.Compression);
    AddText(message, "Encryption", head.Encryption);
    AddText(message, "Password", head.Password);

    pugi::xml_node flags = root.append_child("Flags");
    AddText(flags, "Priority", head.Priority);
    AddText(flags, "Status", head.Status);

    std::ostringstream out;
    doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
    // Escaping has to follow serialisation: a reference placed in the DOM would have its ampersand
    // escaped and would come back as literal text.
    return EscapeCarriageReturns(out.str());
}

bool WriteHeaderXml(const THead& head, const std::filesystem::path& path)
{
    return WriteFileAtomically(path, HeaderXmlText(head));
}

bool ReadHeaderXmlText(std::string_view xml, THead& head)
{
    // The reset also clears HeaderStoredSize and HeaderPlainSize, which the document does not
    // carry, so a caller that needs them must set them after this call. `xml` must not view a
    // string inside `head`.
    head = THead{};
    pugi::xml_document doc;
    // load_buffer parses a private copy, so `xml` stays unchanged; the helpers copy texts into
    // std::string, and nothing in `head` refers to `doc` once it is destroyed.
    pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kParseFlags, pugi::encoding_auto);
    if (!parsed)
        return false;
    pugi::xml_node root = doc.document_element();
    if (!root || !EqualsIgnoreCase(root.name(), "header"))
        return false;
    if (!ReadDocument(root, head)) {
        head = THead{};
        return false;
    }
    return true;
}

bool ReadHeaderXml(const std::filesystem::path& path, THead& head)
{
    // Resetting before the file is read means that an unreadable file leaves no values from an
    // earlier message behind.
    head = THead{};
    auto xml = ReadFileText(path, kMaxHeaderFileSize);
    if (!xml)
        return false;
    return ReadHeaderXmlText(*xml, head);
}

// Swapping with a temporary releases the storage of the two lists, where clear() would keep the
// capacity. The other fields are not touched.
void FreeHeader(THead& head)
{
    std::vector<THpm>().swap(head.PostMasters);
    std::vector<std::string>().swap(head.Addressees);
}

bool HeadIsProtected(const THead& head)
{
    // An empty value counts as protected. That is the state of a default THead and of one read
    // from a document without a Message section; a Message section without Encryption gives "None"
    // and so false.
    return !EqualsIgnoreCase(head.Encryption, "none");
}

} // namespace velmar
