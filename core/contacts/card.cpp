/*
 * Converts a personal card between its struct, an XML document, a zlib-compressed file and base64
 * text. Writing runs from CardXmlText through DeflateBest to an atomic file replacement; reading
 * runs from a file or base64 text into ReadCardData, which inflates within fixed bounds and hands
 * the XML to ReadCardXml. Field tables drive both directions, so a field's element name is given
 * once. Each reader resets the card first, and a damaged card can return an error and still carry
 * the fields that were recovered.
 */
#include "core/contacts/card.h"

#include "core/common/atomic_file.h"
#include "core/common/codecs.h"
#include "core/common/file_util.h"
#include "core/common/random.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <array>
#include <system_error>
#include <utility>

namespace velmar {

namespace {

// Pairs an element name with the string member it fills. WriteGroup follows the table's order,
// while ReadGroup looks children up by name; changing a name here makes the field read as empty
// from existing files.
template <typename Group>
using FieldTable = std::initializer_list<std::pair<const char*, std::string Group::*>>;

// Document order of the fields; the photo is handled on its own because it
// goes into a CDATA section.
const FieldTable<TCarPers> kPersonalFields = {
    {"FirstName", &TCarPers::FirstName}, {"MiddleName", &TCarPers::MiddleName},
    {"LastName", &TCarPers::LastName},   {"FullName", &TCarPers::FullName},
    {"Gender", &TCarPers::Gender},       {"PersonalTitle", &TCarPers::PersonalTitle},
    {"MainEmail", &TCarPers::MainEmail}, {"EmailList", &TCarPers::EmailList},
    {"Birthday", &TCarPers::Birthday},
};

// Home and Work share many element names, which do not clash because each group is read from its
// own parent element.
const FieldTable<TCarHome> kHomeFields = {
    {"Street", &TCarHome::Street},       {"City", &TCarHome::City},
    {"State", &TCarHome::State},         {"PostalCode", &TCarHome::PostalCode},
    {"Country", &TCarHome::Country},     {"CountryCode", &TCarHome::CountryCode},
    {"Phone", &TCarHome::Phone},         {"Fax", &TCarHome::Fax},
    {"Cell", &TCarHome::Cell},           {"Website", &TCarHome::Website},
};

// The member pointers are typed by group, so a TCarHome field cannot slip into this table.
const FieldTable<TCarWork> kWorkFields = {
    {"Street", &TCarWork::Street},         {"City", &TCarWork::City},
    {"State", &TCarWork::State},           {"PostalCode", &TCarWork::PostalCode},
    {"Country", &TCarWork::Country},       {"CountryCode", &TCarWork::CountryCode},
    {"Company", &TCarWork::Company},       {"JobTitle", &TCarWork::JobTitle},
    {"Department", &TCarWork::Department}, {"Office", &TCarWork::Office},
    {"Phone", &TCarWork::Phone},           {"Fax", &TCarWork::Fax},
    {"Cell", &TCarWork::Cell},             {"Website", &TCarWork::Website},
};

// A field of blanks alone is kept, so such values survive a round trip.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single;

// CDATA counts as text because the photo is written that way.
bool IsText(const pugi::xml_node& node)
{
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Layout whitespace is not content: "<Card>\n</Card>" holds nothing.
bool HasContent(const pugi::xml_node& element)
{
    for (const pugi::xml_node& child : element.children()) {
        // A child element or a CDATA section counts as content even when it is empty itself.
        if (child.type() != pugi::node_pcdata)
            return true;
        for (const char* p = child.value(); *p; ++p) {
            if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                return true;
        }
    }
    return false;
}

// Cards keep CR LF between lines; the XML reader has turned raw line breaks
// into LF, and character references may still hold a CR alone.
std::string WithCrLf(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n') {
            out += "\r\n";
            // A CR LF pair is one line break, so it is consumed together: "a\r\nb" stays as it is,
            // and "a\rb" becomes "a\r\nb".
            if (p[0] == '\r' && p[1] == '\n')
                ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// A field counts only when its element holds exactly one text node.
std::string FieldText(const pugi::xml_node& element)
{
    const pugi::xml_node first = element.first_child();
    // A missing element arrives here as a null node, has no first child and so reads as empty, as
    // does text followed by a CDATA section.
    if (!first || first.next_sibling() || !IsText(first))
        return {};
    return WithCrLf(first.value());
}

// Unlike FieldText, this joins all text and CDATA children. A photo over the bound is dropped
// whole, since a cut image would be useless, and the rest of the card is still read.
std::string PhotoText(const pugi::xml_node& element)
{
    std::string joined;
    for (const pugi::xml_node& child : element.children()) {
        if (!IsText(child))
            continue;
        joined += child.value();
        if (joined.size() > kMaxCardPhotoTextBytes)
            return {};
    }
    return WithCrLf(joined.c_str());
}

template <typename Group>
void ReadGroup(const pugi::xml_node& element, Group& group, const FieldTable<Group>& fields)
{
    // An element without content leaves the group as it was, which is empty because ReadCardXml
    // has just reset the card.
    if (!HasContent(element))
        return;
    for (const auto& [name, member] : fields)
        group.*member = FieldText(element.child(name));
}

// An empty field still gets its element, so a written card lists all the fields in its tables.
void AddField(pugi::xml_node parent, const char* name, const std::string& text)
{
    pugi::xml_node element = parent.append_child(name);
    if (!text.empty())
        element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

template <typename Group>
void WriteGroup(pugi::xml_node element, const Group& group, const FieldTable<Group>& fields)
{
    for (const auto& [name, member] : fields)
        AddField(element, name, group.*member);
}

// pugixml hands its output over in pieces, which are collected here in order.
struct StringWriter final : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

// Inflates one zlib stream; false when it is broken, truncated or would
// grow past the card bound (what came out so far stays in `out`).
bool InflateBounded(std::string_view in, std::string& out)
{
    out.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    std::array<unsigned char, 16384> buffer{};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    // The cast cannot cut the size: ReadCardData refuses input over kMaxCardFileBytes before
    // calling.
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = buffer.size() - z.avail_out;
        // Checked before appending, so `out` never passes the bound however far a small input
        // would expand.
        if (out.size() + produced > kMaxCardXmlBytes) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), produced);
        if (rc == Z_OK && produced == 0 && z.avail_in == 0)
            rc = Z_BUF_ERROR; // input ended before the stream did
    }
    inflateEnd(&z);
    // Only a stream that reached its own end and checksum counts; bytes after that end are
    // ignored.
    return rc == Z_STREAM_END;
}

bool DeflateBest(std::string_view in, std::string& out)
{
    // compressBound is the largest size the result can take, so compress2 has room enough; it then
    // sets `size` to the real length and the text is cut to it.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    out.resize(size);
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                  static_cast<uLong>(in.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    out.resize(size);
    return true;
}

// Both kinds of slash are refused whatever the platform. A name starting with "/" would otherwise
// replace the directory it is joined to.
bool IsPlainName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            return false;
    }
    return true;
}

} // namespace

// Filled is not written either; ReadCardXml sets it again when the document has content.
std::string CardXmlText(const TCar& card)
{
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("Card");
    root.append_attribute("Version") = "1.0";

    pugi::xml_node personal = root.append_child("Personal");
    WriteGroup(personal, card.Personal, kPersonalFields);
    pugi::xml_node photo = personal.append_child("Photo");
    if (!card.Personal.Photo.empty())
        photo.append_child(pugi::node_cdata).set_value(card.Personal.Photo.c_str());
    WriteGroup(root.append_child("Home"), card.Home, kHomeFields);
    WriteGroup(root.append_child("Work"), card.Work, kWorkFields);
    AddField(root, "Notes", card.Notes);

    StringWriter writer;
    doc.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
    return std::move(writer.text);
}

bool ReadCardXml(std::string_view xml, TCar& card)
{
    card = TCar{};
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), kParseFlags);
    // A document that breaks off still yields what came before the fault.
    const pugi::xml_node root = doc.document_element();
    // Without content the card stays reset with Filled at 0. "<Card/>" still returns true, because
    // the result speaks of well-formedness only.
    if (!root || !HasContent(root))
        return static_cast<bool>(parsed);
    card.Filled = 1;

    const pugi::xml_node personal = root.child("Personal");
    ReadGroup(personal, card.Personal, kPersonalFields);
    if (HasContent(personal))
        card.Personal.Photo = PhotoText(personal.child("Photo"));
    ReadGroup(root.child("Home"), card.Home, kHomeFields);
    ReadGroup(root.child("Work"), card.Work, kWorkFields);
    card.Notes = FieldText(root.child("Notes"));
    return static_cast<bool>(parsed);
}

int ReadCardData(std::string_view compressed, TCar& card)
{
    card = TCar{};
    std::string xml;
    // The size test comes first, so an oversized input is not inflated at all.
    const bool inflated = compressed.size() <= kMaxCardFileBytes && InflateBounded(compressed, xml);
    // A complete stream of zero bytes is an empty card and counts as read; the XML parser would
    // report it as an error. An empty input is no stream and gives kCardCannotDecompress.
    if (xml.empty())
        return inflated ? kCardRead : kCardCannotDecompress;
    // Parsed even after a failed inflate, so that the part recovered reaches `card`; folding this
    // call into the condition below would skip it.
    const bool wellFormed = ReadCardXml(xml, card);
    return inflated && wellFormed ? kCardRead : kCardCannotDecompress;
}

int ReadCardFile(const std::filesystem::path& path, TCar& card)
{
    card = TCar{};
    if (path.empty())
        return kCardCannotOpen;
    const FilePtr file = OpenFile(path, "rb");
    if (!file)
        return kCardCannotOpen;
    const std::optional<uint64_t> size = FileSize(file.get());
    if (!size)
        return kCardCannotOpen;
    if (*size > kMaxCardFileBytes)
        return kCardCannotDecompress;
    std::string bytes(static_cast<size_t>(*size), '\0');
    // A short read counts as a file that cannot be read, not as a damaged card.
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return kCardCannotOpen;
    return ReadCardData(bytes, card);
}

// The compressed bytes are complete in memory before the file is touched, so a failed compression
// leaves the old card in place.
bool WriteCardFile(const std::filesystem::path& path, const TCar& card)
{
    if (path.empty())
        return false;
    std::string compressed;
    if (!DeflateBest(CardXmlText(card), compressed))
        return false;
    return WriteFileAtomically(path, compressed);
}

// The length bound has slack: 8 MiB take 11,184,812 base64 characters and 294,338 for line ends,
// 11,479,150 in all, against a limit of 11,626,321.
int ReadCardText(std::string_view text, TCar& card)
{
    card = TCar{};
    // Base64 takes 4 characters for 3 bytes, plus CR LF every 76.
    if (text.size() > kMaxCardFileBytes / 3 * 4 + kMaxCardFileBytes / 19 + 8)
        return kCardCannotDecompress;
    // Decoded in memory: the bytes never need to exist as a file.
    const std::string bytes = Base64DecodeLines(SplitLines(text));
    return ReadCardData(bytes, card);
}

// Encodes the file's bytes as they are, without inflating them; ReadCardText reverses this.
std::string CardFileText(const std::filesystem::path& path)
{
    if (path.empty())
        return {};
    const std::optional<std::string> bytes = ReadFileText(path, kMaxCardFileBytes);
    if (!bytes || bytes->empty())
        return {};
    return JoinLinesCrLf(Base64EncodeLines(*bytes));
}

// Draws names until one is free. Nothing is created here, so the id is taken only once a card file
// is written under it.
std::string NewCardId(const std::filesystem::path& contactsDir)
{
    for (;;) {
        std::string id = RandomNameText(32);
        std::error_code ec;
        if (!std::filesystem::exists(CardFilePath(contactsDir, id), ec))
            return id;
    }
}

// Id "abc" gives "abc.dat" in the directory. The empty path for a refused id makes ReadCardFile,
// WriteCardFile and CardFileText give up before opening anything.
std::filesystem::path CardFilePath(const std::filesystem::path& contactsDir, std::string_view id)
{
    // Ids come from contacts.xml and from account files: never let one
    // name a file outside the contacts directory.
    if (!IsPlainName(id))
        return {};
    return contactsDir / (std::string(id) + ".dat");
}

} // namespace velmar
