/*
 * Turns a folder's index file into a list of entries and back, keeps that list sorted, and gives
 * the texts and pictures its rows show. A load tries the direct scan first and falls back to a
 * pugixml document; a save builds the whole text from the entries before anything is written.
 * Loading and text building share one busy flag per thread, so a nested call gives up at once.
 * Sorting and display both depend on the folder class and the column order. Searches use a lookup
 * map that is checked against the live list and rebuilt when it no longer fits.
 */
#include "core/store/folder_index.h"

#include "core/accounts/accounts.h"
#include "core/common/atomic_file.h"
#include "core/common/file_util.h"
#include "core/common/text_util.h"
#include "core/common/comma_text.h"
#include "core/container/container.h"
#include "core/store/index_scan.h"
#include "core/store/store_layout.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace velmar {

namespace fs = std::filesystem;

namespace {

using index_read::TimeBase;

// Loads and saves share one document in the GUI; a request that arrives
// while another runs (events processed under a progress bar) is dropped.
// Per thread: a load on a worker never turns a save on the GUI thread away.
thread_local bool g_indexBusy = false;

// A text of blanks alone (a subject of spaces) is kept. Text that opens an
// element is kept as the element's value rather than as a node of its own:
// a third fewer nodes to build and walk in a large index.
constexpr unsigned kIndexParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

// The flag is read before it is set, so a nested guard sees true and has `acquired` false. Only
// the guard that found the flag clear resets it; otherwise the inner one would open the way while
// the outer load still runs.
struct BusyGuard {
    bool acquired;
    BusyGuard() : acquired(!g_indexBusy) { g_indexBusy = true; }
    ~BusyGuard()
    {
        if (acquired)
            g_indexBusy = false;
    }
};

// Writes a decimal reference of at least two digits: byte 1 becomes "&#01;", byte 31 "&#31;". Even
// the largest byte, "&#255;", fits the buffer with its terminator.
void AppendCharRef(std::string& out, unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "&#%02u;", unsigned(c));
    out += buf;
}

// Character data as the XML writer of the other documents escapes it, except
// that CR is kept as a reference so it survives the reader's line-end folding.
void AppendText(std::string& out, std::string_view s)
{
    // `plain` is the start of the run not yet copied. For "a<b" the loop copies "a" at i = 1, adds
    // "&lt;" and sets `plain` to 2; the append after the loop brings the "b".
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '&' && c != '<' && c != '>')
            continue;
        // Line feeds and tabs stay in the current run unescaped; CR does not match here and goes
        // on to the switch.
        if (c == '\n' || c == '\t')
            continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\r': out += "&#13;"; break;
        default: AppendCharRef(out, c);
        }
    }
    out.append(s.data() + plain, s.size() - plain);
}

// Works in runs like AppendText, but for a value in double quotes: the quote is escaped and '>' is
// not. Tab and line feed become references too, because an XML reader turns bare ones in an
// attribute into spaces.
void AppendAttribute(std::string& out, std::string_view s)
{
    size_t plain = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '&' && c != '<' && c != '"')
            continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#09;"; break;
        default: AppendCharRef(out, c);
        }
    }
    out.append(s.data() + plain, s.size() - plain);
}

void AppendElement(std::string& out, std::string_view name, std::string_view text)
{
    out += "    <";
    out += name;
    // An empty text gives a self-closed element, which ElementText reads back as an empty text
    // rather than as a missing one.
    if (text.empty()) {
        out += " />\n";
        return;
    }
    out += '>';
    AppendText(out, text);
    out += "</";
    out += name;
    out += ">\n";
}

// The name goes into the Name attribute and the address into the element's text. The attribute is
// written even when empty, and without an address the element closes itself, so a name alone still
// survives a save and load.
void AppendEma(std::string& out, std::string_view name, const TEma& ema)
{
    out += "    <";
    out += name;
    out += " Name=\"";
    AppendAttribute(out, ema.Name);
    if (ema.Email.empty()) {
        out += "\" />\n";
        return;
    }
    out += "\">";
    AppendText(out, ema.Email);
    out += "</";
    out += name;
    out += ">\n";
}

// The longest 64-bit value, with its sign, takes 20 characters, so 24 bytes hold it and the
// terminator.
void AppendNumber(std::string& out, std::string_view name, int64_t value)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
    AppendElement(out, name, buf);
}

// The text of an element holding nothing but character data (an empty
// element counts, holding an empty text); nullopt for anything else. Text
// at the start of an element is its value (embedded when parsing).
std::optional<std::string_view> ElementText(const pugi::xml_node& node, std::string& scratch)
{
    pugi::xml_node child = node.first_child();
    // Without child nodes, everything the element holds is its embedded value.
    if (!child)
        return std::string_view(node.value());
    const char* lead = node.value();
    // A single piece of character data, such as one CDATA section, is returned as a view into the
    // document without copying.
    if (!*lead && !child.next_sibling()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
            return std::nullopt;
        return std::string_view(child.value());
    }
    // Mixed pieces are joined: a<![CDATA[b]]>c has the value "a" and two children, giving "abc".
    // The returned view then points into `scratch`, so it must be used before the next call that
    // shares it.
    scratch.assign(lead);
    for (; child; child = child.next_sibling()) {
        if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
            return std::nullopt;
        scratch += child.value();
    }
    return std::string_view(scratch);
}

// Fills one entry from its element and reports no failure: a field that is missing or has an
// unusable form keeps the value the new TFileInfo had. `scratch` is lent by the caller so that its
// storage serves the whole list.
void ReadEntry(const pugi::xml_node& node, const std::string& dirPrefix, const TimeBase& time, std::string& scratch,
               TFileInfo& e)
{
    std::string_view id;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        if (std::strcmp(a.name(), "Id") == 0) {
            id = a.value();
            break;
        }
    // Called even when there is no Id attribute; `id` is then an empty view.
    index_read::SetId(e, id, dirPrefix);
    // `seen` has one bit for each field already met, and `expected` is the index after the last
    // one, passed to ChildIndex as a hint. After field 4, bit 16 is set and `expected` is 5.
    unsigned seen = 0, expected = 0;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const int which = index_read::ChildIndex(child.name(), expected);
        // Unknown names are skipped, and of repeated elements the first wins. The bit is set
        // before the text is examined, so a first element with an unusable text still shuts out a
        // later good one.
        if (which < 0 || (seen & (1u << which)))
            continue;
        seen |= 1u << which;
        expected = unsigned(which) + 1;
        const auto field = index_read::Child(which);
        switch (field) {
        case index_read::kAccount:
        case index_read::kPdsChecksum:
        case index_read::kSubject:
        case index_read::kDate:
            // An element with another element inside gives no text, and the field is left as it
            // was.
            if (const auto text = ElementText(child, scratch))
                index_read::SetField(e, field, *text, {}, time);
            break;
        case index_read::kFrom:
        case index_read::kTo:
            // A missing Name attribute reads as an empty string. When the address text is
            // unusable, the name is not taken either.
            if (const auto text = ElementText(child, scratch))
                index_read::SetField(e, field, *text, child.attribute("Name").value(), time);
            break;
        // Numbers and booleans read the first character data, whatever else
        // the element holds.
        default: index_read::SetField(e, field, child.text().get(), {}, time); break;
        }
    }
}

// An empty directory stays empty instead of becoming "/", which would point at the file system
// root.
std::string DirectoryPrefix(const fs::path& folderDir)
{
    std::string dir = folderDir.empty() ? std::string() : folderDir.string();
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

// Appends the entries of a parsed index to `out`; false when the document
// is not an index. A long list shows its progress, passed on only when the
// position moves.
bool IndexFromDocument(const pugi::xml_document& doc, const std::string& dir, const TimeBase& time,
                       std::vector<std::unique_ptr<TFileInfo>>& out, const IndexProgressFn& report)
{
    const pugi::xml_node root = doc.document_element();
    if (!root || !EqualsIgnoreCase(root.name(), "index"))
        return false;
    // Text that opens the document element was one of its children.
    size_t children = *root.value() ? 1 : 0;
    // Counting takes a pass of its own over the children, so it is made only when someone wants
    // the progress.
    if (report)
        for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling())
            ++children;
    // The threshold also keeps the divisor `children - 1` below well above zero.
    const bool progress = report && children > 50;
    int shown = -1;
    std::string scratch;
    // Starts at 1 when opening text was counted as a child, so the last node has i = children - 1
    // and reaches exactly 100. With 101 children, i = 50 gives 50.
    size_t i = *root.value() ? 1 : 0;
    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling(), ++i) {
        if (node.type() == pugi::node_element && EqualsIgnoreCase(node.name(), "entry")) {
            auto entry = std::make_unique<TFileInfo>();
            ReadEntry(node, dir, time, scratch, *entry);
            out.push_back(std::move(entry));
        }
        if (progress) {
            const int position = int(std::min<size_t>(100, i * 100 / (children - 1)));
            if (position != shown)
                report(shown = position);
        }
    }
    // The closing -1 is sent once after the last position, and only if progress was being shown.
    if (progress)
        report(-1);
    return true;
}

// Reads an index in the program's own layout without building a document.
// Its progress goes by bytes read and shows, as the parser's does, once the
// list is known to be longer than 50 entries.
bool ScanIndex(std::string_view text, const std::string& dir, const TimeBase& time,
               std::vector<std::unique_ptr<TFileInfo>>& out, const IndexProgressFn& progress)
{
    if (!progress)
        return index_read::ScanIndex(text, dir, time, out, nullptr);
    // -1 means nothing has been reported yet; it also tells the code after the scan whether there
    // is a progress display to close.
    int shown = -1;
    const index_read::ScanProgress report = [&shown, &progress](size_t entries, size_t read, size_t part) {
        if (entries <= 50)
            return;
        // The first report is 0, so the display opens at its start even if much of the text has
        // been read by then.
        if (shown < 0)
            progress(shown = 0);
        // Reading 5000 of 20000 bytes gives 25. Positions that do not advance are held back, so
        // the display never moves backwards.
        const int position = int(std::min<size_t>(100, read * 100 / part));
        if (position > shown)
            progress(shown = position);
    };
    const bool read = index_read::ScanIndex(text, dir, time, out, &report);
    // A display that was opened is closed with -1 whether the scan succeeded or not; the jump to
    // 100 is kept for success, since after a failure the document parser may start its own
    // progress.
    if (shown >= 0) {
        if (read && shown < 100)
            progress(100);
        progress(-1);
    }
    return read;
}

// A parse that went through to the end of one document element. The parser
// takes elements after the first as more top-level nodes: their entries
// would be left out silently, so such a file is not read at all.
bool Parsed(const pugi::xml_parse_result& result, const pugi::xml_document& doc)
{
    if (!result)
        return false;
    // Only elements are counted, so other kinds of top-level node do not matter. Two Index
    // elements side by side give 2, and the file is refused.
    int elements = 0;
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling())
        elements += node.type() == pugi::node_element ? 1 : 0;
    return elements == 1;
}

} // namespace

// The Id becomes a file name in EntryFilePath, so path separators, control characters and the two
// directory names are refused. Bytes from 0x80 up are allowed; without the cast a signed char
// would make them negative and fail the first test.
bool IsPlainMessageId(std::string_view id)
{
    if (id.empty() || id == "." || id == "..")
        return false;
    for (const char c : id)
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7f)
            return false;
    return true;
}

// Exactly 32 hex digits in either case. This is stricter than IsPlainMessageId and is what
// EntryFromMessageFile asks of files it finds on disk.
bool IsHexMessageId(std::string_view id)
{
    if (id.size() != 32)
        return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// A folder path that cannot be mapped gives an empty path, which the callers must test for before
// they append a file name.
fs::path FolderDirectory(const fs::path& accountsDir, const TFolderInfo& folder)
{
    return FolderFsPath(accountsDir, folder.Path).value_or(fs::path());
}

// Returns an empty string when there is no directory or the Id is unfit as a name. The extension
// is appended, not replaced, so an Id "a.b" gives "a.b.dat".
std::string EntryFilePath(const fs::path& folderDir, std::string_view id)
{
    if (folderDir.empty() || !IsPlainMessageId(id))
        return {};
    return (folderDir / (std::string(id) + ".dat")).string();
}

// Writes the entries in list order, so a sorted list is stored sorted. FilePath is not written.
// The element order and spacing are the layout that ReadFolderIndexFile first tries to scan, so a
// change here has to be matched by the scanner.
std::string FolderIndexXml(const TFolderEntries& entries)
{
    std::string out;
    // Only a reservation, with 420 bytes for the tags and short fields of each entry. Escaping can
    // make the text longer, in which case the string simply grows.
    size_t estimate = 64;
    for (const auto& e : entries.Items)
        estimate += 420 + e->Account.size() + e->From.Name.size() + e->From.Email.size() + e->To.Name.size() +
                    e->To.Email.size() + e->Subject.size() + e->Id.size() + e->PDSchecksum.size();
    out.reserve(estimate);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Index Version=\"1.0\">\n";
    for (const auto& p : entries.Items) {
        const TFileInfo& e = *p;
        out += "  <Entry Id=\"";
        AppendAttribute(out, e.Id);
        out += "\">\n";
        AppendElement(out, "Account", e.Account);
        AppendEma(out, "From", e.From);
        AppendElement(out, "PDSchecksum", e.PDSchecksum);
        AppendNumber(out, "PDSstatus", e.PDSstatus);
        AppendEma(out, "To", e.To);
        AppendElement(out, "Subject", e.Subject);
        AppendElement(out, "Date", IsoToText(e.Date));
        AppendNumber(out, "Mark", e.Mark);
        AppendElement(out, "Readed", e.Readed ? "true" : "false");
        AppendElement(out, "Encrypted", e.Encrypted ? "true" : "false");
        AppendNumber(out, "Priority", e.Priority);
        AppendNumber(out, "Status", e.Status);
        out += "  </Entry>\n";
    }
    out += "</Index>\n";
    return out;
}

// Always goes through the document parser and appends to `entries` without clearing it first. The
// text is copied by load_buffer, so the caller's buffer stays unchanged.
bool FolderIndexFromXml(std::string_view xml, const fs::path& folderDir, TFolderEntries& entries,
                        const TLocalTime& time)
{
    pugi::xml_document doc;
    if (!Parsed(doc.load_buffer(xml.data(), xml.size(), kIndexParseOptions, pugi::encoding_utf8), doc))
        return false;
    return IndexFromDocument(doc, DirectoryPrefix(folderDir), time, entries.Items, {});
}

// Skipped and Missing leave the present list alone; after those checks the old entries are gone,
// and Unreadable ends with an empty list. Callers can therefore tell "no index yet" from "an index
// that could not be read".
IndexLoad ReadFolderIndexFile(const fs::path& accountsDir, TFolderInfo& folder, const TLocalTime& time,
                              const IndexProgressFn& progress)
{
    BusyGuard busy;
    if (!busy.acquired || !folder.Entries)
        return IndexLoad::Skipped;
    const fs::path dir = FolderDirectory(accountsDir, folder);
    if (dir.empty())
        return IndexLoad::Skipped;
    const fs::path file = dir / kIndexFileName;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone is not Missing; it
    // fails the file test below and counts as Unreadable.
    const fs::file_status status = fs::symlink_status(file, ec);
    if (status.type() == fs::file_type::not_found)
        return IndexLoad::Missing;
    // Clearing destroys entries that the lookup map may still point to, so Dropped follows at
    // once.
    folder.Entries->Items.clear();
    folder.Entries->Dropped();
    // A link is read through; anything but a file (a directory, a pipe that
    // would block the read) is no index.
    if (ec || !fs::is_regular_file(fs::is_symlink(status) ? fs::status(file, ec) : status))
        return IndexLoad::Unreadable;
    std::optional<std::string> text = ReadFileText(file, kMaxIndexFileBytes);
    if (!text)
        return IndexLoad::Unreadable;
    const std::string prefix = DirectoryPrefix(dir);
    // The scan only views the text. It has to come before load_buffer_inplace, which rewrites the
    // buffer as it parses.
    if (ScanIndex(*text, prefix, time, folder.Entries->Items, progress))
        return IndexLoad::Loaded;
    // The document's strings lie inside `text`, which is declared earlier and so outlives it.
    pugi::xml_document doc;
    if (!Parsed(doc.load_buffer_inplace(text->data(), text->size(), kIndexParseOptions, pugi::encoding_utf8), doc) ||
        !IndexFromDocument(doc, prefix, time, folder.Entries->Items, progress)) {
        folder.Entries->Items.clear();
        return IndexLoad::Unreadable;
    }
    return IndexLoad::Loaded;
}

// True only when entries were read from a file; a missing index gives false just as an unreadable
// one does.
bool LoadFolderIndex(const fs::path& accountsDir, TFolderInfo& folder, const TLocalTime& time,
                     const IndexProgressFn& progress)
{
    return ReadFolderIndexFile(accountsDir, folder, time, progress) == IndexLoad::Loaded;
}

// nullopt means that no index can be made now: another index call is running, the folder has no
// list, or its path does not map. A result without Text means the folder is known to be empty. The
// text is complete on return, so writing it no longer needs the entries.
std::optional<IndexFile> FolderIndexFile(const fs::path& accountsDir, const TFolderInfo& folder)
{
    BusyGuard busy;
    if (!busy.acquired || !folder.Entries)
        return std::nullopt;
    const fs::path dir = FolderDirectory(accountsDir, folder);
    if (dir.empty())
        return std::nullopt;
    IndexFile file{dir / kIndexFileName, std::nullopt};
    if (!folder.Entries->Items.empty())
        file.Text = FolderIndexXml(*folder.Entries);
    return file;
}

// The busy flag is already free again when the write starts, because the guard ends with
// FolderIndexFile. Success means that the one file handed over was counted as written.
bool SaveFolderIndex(const fs::path& accountsDir, const TFolderInfo& folder)
{
    std::optional<IndexFile> file = FolderIndexFile(accountsDir, folder);
    return file && WriteIndexFiles({std::move(*file)}) == 1;
}

// Builds an entry for a message file from its header. It is put at the end of the list, so sorting
// is left to the caller. The list owns the entry, and the returned pointer holds only while the
// entry stays there.
TFileInfo* EntryFromMessageFile(TFolderInfo& folder, const fs::path& filePath)
{
    std::error_code ec;
    if (!folder.Entries || !fs::is_regular_file(filePath, ec) || filePath.extension() != ".dat")
        return nullptr;
    const std::string name = filePath.stem().string();
    THead head;
    // The cheap name test comes first, so files with other names are never opened. The header's Id
    // must also be hex, but the entry takes its Id from the file name, which is what leads back to
    // the file.
    if (!IsHexMessageId(name) || !ReadContainerHeader(filePath, head) || !IsHexMessageId(head.Id))
        return nullptr;
    auto entry = std::make_unique<TFileInfo>();
    entry->Account = folder.Account ? folder.Account->AccName : std::string();
    SetHeaderColumns(*entry, head);
    // 255 makes RowStatePicture return -1.
    entry->PDSstatus = 255;
    entry->Id = name;
    entry->FilePath = filePath.string();
    folder.Entries->Items.push_back(std::move(entry));
    return folder.Entries->Items.back().get();
}

// Sets only what the header can tell. Account, Id, FilePath, PDSstatus and Readed keep their
// values, so it can also be used on an existing entry.
void SetHeaderColumns(TFileInfo& entry, const THead& head)
{
    entry.From = head.From;
    entry.PDSchecksum = head.PDSchecksum;
    // All addressees go into the one address field as comma text, with no name; the To column
    // shows and sorts by that text.
    entry.To = {std::string(), CommaText(head.Addressees)};
    entry.Subject = head.Subject;
    entry.Date = head.Created;
    // Anything but the exact text "None" counts as encrypted, an empty text included.
    entry.Encrypted = head.Encryption != "None";
    // The comparison is exact, and an unknown or empty text gives the middle value 1, which
    // PriorityText shows as "Normal". An unknown status likewise gives 0, "Correct".
    entry.Priority = head.Priority == "Low" ? 0 : head.Priority == "High" ? 2 : 1;
    entry.Status = head.Status == "Warning" ? 1 : head.Status == "Error" ? 2 : 0;
}

TEntryCounts CountEntries(const TFolderInfo& folder)
{
    TEntryCounts c;
    if (!folder.Entries)
        return c;
    c.Total = folder.Entries->Items.size();
    for (const auto& e : folder.Entries->Items)
        c.Unread += e->Readed ? 0 : 1;
    return c;
}

namespace {

// strcoll needs terminated strings, which a view does not promise, so both texts are copied; the
// thread_local buffers keep their storage between calls. Only A to Z are lowered here, and other
// letters are left to the locale. A NUL inside a text ends the comparison there.
int CompareText(std::string_view a, std::string_view b)
{
    thread_local std::string la, lb;
    la.assign(a);
    lb.assign(b);
    for (char& c : la)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    for (char& c : lb)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    const int r = std::strcoll(la.c_str(), lb.c_str());
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Which field a class's column sorts by.
enum class Key { None, FromEmail, ToEmail, Subject, Date };

// The column numbers are positions in the ListColumns table, so the two must change together.
// Column 2 is the date in an inbox but the subject in the trash. Key::None means the list is not
// sorted by that column.
Key KeyOf(uint8_t folderClass, int column)
{
    switch (folderClass) {
    case kClassInbox:
        return column == 0 ? Key::FromEmail : column == 1 ? Key::Subject : column == 2 ? Key::Date : Key::None;
    case kClassOutbox:
    case kClassSent:
    case kClassDraft:
        return column == 0 ? Key::ToEmail : column == 1 ? Key::Subject : column == 2 ? Key::Date : Key::None;
    case kClassTrash:
        return column == 0   ? Key::FromEmail
               : column == 1 ? Key::ToEmail
               : column == 2 ? Key::Subject
               : column == 3 ? Key::Date
                             : Key::None;
    default: return Key::None;
    }
}

// Local times are doubles counted in days, so this is one millisecond in that unit.
constexpr double kMillisecondDays = 1.0 / 86400000.0;

struct EntryOrder {
    Key key;
    TimeBase time;

    double Local(const TIsoTime& t) const { return IsoToLocal(t, time.Offset, time.Now); }
    int operator()(const TFileInfo& a, const TFileInfo& b) const
    {
        switch (key) {
        case Key::FromEmail: return CompareText(a.From.Email, b.From.Email);
        case Key::ToEmail: return CompareText(a.To.Email, b.To.Email);
        case Key::Subject: return CompareText(a.Subject, b.Subject);
        case Key::Date: {
            // Times less than a millisecond apart count as equal, so rounding in the conversion
            // cannot reorder entries with the same time.
            const double d = Local(a.Date) - Local(b.Date);
            return std::fabs(d) < kMillisecondDays ? 0 : d < 0 ? -1 : 1;
        }
        default: return 0;
        }
    }
};

// std::stable_sort of [first, last) by `order`; by date, each entry's local
// time is worked out once instead of twice per comparison, which took most
// of a sort of 50,000 entries. The same comparison either way.
using EntryIt = std::vector<std::unique_ptr<TFileInfo>>::iterator;
// By text, each entry's text is lowered and transformed for the locale
// once (strcoll compares as strcmp of the strxfrm forms).
std::string CollationKey(std::string_view text)
{
    // Cut at the first NUL, as CompareText does through c_str, so that both ways of comparing
    // agree.
    std::string lowered(text.substr(0, text.find('\0')));
    for (char& c : lowered)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    // The first size is a guess. strxfrm returns the length it needs without the terminator, so n
    // equal to the size is already too long. A text of 10 bytes gets 21; if 30 are needed, the
    // second call runs with 31.
    std::string key(lowered.size() * 2 + 1, '\0');
    size_t n = std::strxfrm(key.data(), lowered.c_str(), key.size());
    if (n >= key.size()) {
        key.assign(n + 1, '\0');
        n = std::strxfrm(key.data(), lowered.c_str(), key.size());
    }
    key.resize(n);
    return key;
}

// The pointers are moved out beside their keys, sorted, and moved back into the same range. In
// between the range holds null pointers, so nothing may read the list during the sort.
void StableSortEntries(EntryIt first, EntryIt last, const EntryOrder& order, bool ascending)
{
    if (order.key == Key::FromEmail || order.key == Key::ToEmail || order.key == Key::Subject) {
        std::vector<std::pair<std::string, std::unique_ptr<TFileInfo>>> keyed;
        keyed.reserve(static_cast<size_t>(last - first));
        for (EntryIt it = first; it != last; ++it) {
            const TFileInfo& e = **it;
            keyed.emplace_back(CollationKey(order.key == Key::FromEmail ? e.From.Email
                                            : order.key == Key::ToEmail ? e.To.Email
                                                                        : e.Subject),
                               std::move(*it));
        }
        // Descending order asks for c > 0 instead of reversing a finished list, so equal entries
        // keep their earlier order in both directions.
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
            const int c = a.first.compare(b.first);
            return ascending ? c < 0 : c > 0;
        });
        for (auto& [key, entry] : keyed)
            *first++ = std::move(entry);
        return;
    }
    if (order.key != Key::Date) {
        std::stable_sort(first, last, [&](const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
            const int c = order(*a, *b);
            return ascending ? c < 0 : c > 0;
        });
        return;
    }
    std::vector<std::pair<double, std::unique_ptr<TFileInfo>>> keyed;
    keyed.reserve(static_cast<size_t>(last - first));
    for (EntryIt it = first; it != last; ++it)
        keyed.emplace_back(order.Local((*it)->Date), std::move(*it));
    // The same millisecond tolerance as in EntryOrder, so this order agrees with the comparison
    // that the callers use to test and merge.
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        const double d = a.first - b.first;
        const int c = std::fabs(d) < kMillisecondDays ? 0 : d < 0 ? -1 : 1;
        return ascending ? c < 0 : c > 0;
    });
    for (auto& [key, entry] : keyed)
        *first++ = std::move(entry);
}

} // namespace

// Always compares in ascending sense; the caller applies the direction. A column without a sort
// key gives 0 for every pair.
int CompareEntries(const TFileInfo& a, const TFileInfo& b, uint8_t folderClass, int column, const TLocalTime& time)
{
    return EntryOrder{KeyOf(folderClass, column), time}(a, b);
}

void SortEntryList(TFolderInfo& folder, const TSortSettings& sort, const TLocalTime& time)
{
    // Owner serves both as the index into the sort settings and as the folder class for KeyOf, so
    // a value beyond the settings leaves the list as it is.
    if (!folder.Entries || folder.Owner >= sort.size())
        return;
    const TSortSetting& s = sort[folder.Owner];
    const EntryOrder order{KeyOf(folder.Owner, s.Column), time};
    if (order.key == Key::None)
        return;
    const bool ascending = s.Ascending;
    const auto less = [&](const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
        const int c = order(*a, *b);
        return ascending ? c < 0 : c > 0;
    };
    auto& items = folder.Entries->Items;
    // The usual case is a sorted list with one entry appended: insert it
    // in place instead of sorting the whole list again.
    const auto unsorted = std::is_sorted_until(items.begin(), items.end(), less);
    if (unsorted == items.end())
        return;
    // Only the last entry is out of place. upper_bound finds the spot after its equals, as a
    // stable sort would: for 1, 3, 5, 2 it finds the 3, and the rotation gives 1, 2, 3, 5.
    if (unsorted + 1 == items.end()) {
        const auto at = std::upper_bound(items.begin(), unsorted, *unsorted, less);
        std::rotate(at, unsorted, items.end());
        return;
    }
    StableSortEntries(items.begin(), items.end(), order, ascending);
}

// For a batch of entries added from position `from` on: only the new tail is sorted and then
// merged into the front. With `from` = 3, the list 1, 4, 6, 5, 2 gets the tail 2, 5 and merges to
// 1, 2, 4, 5, 6.
void SortAppendedEntries(TFolderInfo& folder, size_t from, const TSortSettings& sort, const TLocalTime& time)
{
    if (!folder.Entries || folder.Owner >= sort.size())
        return;
    const TSortSetting& s = sort[folder.Owner];
    const EntryOrder order{KeyOf(folder.Owner, s.Column), time};
    if (order.key == Key::None)
        return;
    const bool ascending = s.Ascending;
    const auto less = [&](const std::unique_ptr<TFileInfo>& a, const std::unique_ptr<TFileInfo>& b) {
        const int c = order(*a, *b);
        return ascending ? c < 0 : c > 0;
    };
    auto& items = folder.Entries->Items;
    // A `from` past the end is clamped, which leaves an empty tail.
    const auto mid = items.begin() + static_cast<ptrdiff_t>(std::min(from, items.size()));
    // Merging needs a sorted front. If it is not, for example after a change of sort column, the
    // whole list is sorted instead.
    if (!std::is_sorted(items.begin(), mid, less)) {
        StableSortEntries(items.begin(), items.end(), order, ascending);
        return;
    }
    StableSortEntries(mid, items.end(), order, ascending);
    // The merge is stable, so older entries stay ahead of new ones that compare equal.
    std::inplace_merge(items.begin(), mid, items.end(), less);
}

// A snapshot by pointer and by Id. It does not own the entries or notice later changes to the
// list, so TFolderEntries checks its answers.
TEntryLookup::TEntryLookup(const std::vector<std::unique_ptr<TFileInfo>>& items)
{
    positions_.reserve(items.size());
    ids_.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        positions_.emplace(items[i].get(), i);
        ids_.emplace(items[i]->Id, Place{i, items[i].get()}); // the first of an Id stays
    }
}

std::optional<size_t> TEntryLookup::PositionOf(const TFileInfo* entry) const
{
    const auto it = positions_.find(entry);
    return it == positions_.end() ? std::nullopt : std::optional<size_t>(it->second);
}

std::optional<size_t> TEntryLookup::PositionOfId(std::string_view id) const
{
    const auto it = ids_.find(id);
    return it == ids_.end() ? std::nullopt : std::optional<size_t>(it->second.At);
}

// Returns the pointer stored when the entry was added. It may be followed only when that entry is
// known to be still alive, as FindByIdInRun makes sure first.
TFileInfo* TEntryLookup::EntryOfId(std::string_view id) const
{
    const auto it = ids_.find(id);
    return it == ids_.end() ? nullptr : it->second.Entry;
}

// emplace does not overwrite, so a later entry with an Id already present is found by pointer,
// while the Id still leads to the earlier one.
void TEntryLookup::Add(TFileInfo* entry, size_t at)
{
    positions_.emplace(entry, at);
    ids_.emplace(entry->Id, Place{at, entry});
}

namespace {
// splitmix64: spreads the pointers' bits so that a sum of them stands for
// the set.
uint64_t Mixed(const void* p)
{
    uint64_t x = reinterpret_cast<uintptr_t>(p) + 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}
} // namespace

// A sum does not depend on order, so sorting leaves it unchanged, while adding or removing an
// entry shifts it. It says nothing about positions or about Ids changed inside an entry. Overflow
// wraps, which is well defined for unsigned values.
uint64_t TFolderEntries::Fingerprint() const
{
    uint64_t sum = 0;
    for (const auto& e : Items)
        sum += Mixed(e.get());
    return sum;
}

// Rebuilds on every call; the finders therefore try the existing map first. The size and the
// fingerprint record which entries the map was made from.
const TEntryLookup& TFolderEntries::Lookup() const
{
    lookup_ = TEntryLookup(Items);
    looked_ = true;
    lookedSize_ = Items.size();
    lookedPrint_ = Fingerprint();
    return lookup_;
}

// To be called right after the entry is put at the end. The map is extended only if the list is
// the mapped one plus this entry: with 10 mapped entries it must now have 11, and the sum must
// have grown by just this pointer's value. Otherwise the map is marked stale and the next search
// rebuilds it.
void TFolderEntries::Appended(TFileInfo* entry)
{
    if (!looked_ || Items.empty() || Items.back().get() != entry || lookedSize_ + 1 != Items.size() ||
        lookedPrint_ + Mixed(entry) != Fingerprint()) {
        looked_ = false;
        return;
    }
    lookup_.Add(entry, Items.size() - 1);
    lookedSize_ = Items.size();
    lookedPrint_ += Mixed(entry);
}

// The pointer is only compared, never followed, so an entry already gone can be asked about.
std::optional<size_t> TFolderEntries::PositionOf(const TFileInfo* entry) const
{
    if (!entry)
        return std::nullopt;
    // A mapped position can be out of date after a sort or a removal, so it counts only if the
    // live list has this entry there.
    const auto fits = [&](std::optional<size_t> at) { return at && *at < Items.size() && Items[*at].get() == entry; };
    if (looked_)
        if (const auto at = lookup_.PositionOf(entry); fits(at))
            return at;
    const auto at = Lookup().PositionOf(entry);
    return fits(at) ? at : std::nullopt;
}

// Each hit is checked against the live entry's Id. A miss in the map proves nothing about a
// changed list, so it leads to one rebuild and a second try; searching for many absent Ids this
// way rebuilds each time.
TFileInfo* TFolderEntries::FindById(std::string_view id) const
{
    const auto fits = [&](std::optional<size_t> at) { return at && *at < Items.size() && Items[*at]->Id == id; };
    if (looked_)
        if (const auto at = lookup_.PositionOfId(id); fits(at))
            return Items[*at].get();
    const auto at = Lookup().PositionOfId(id);
    return fits(at) ? Items[*at].get() : nullptr;
}

// Meant for many searches in a row: while the list holds the same entries, a miss is answered from
// the map without a rebuild. Each call still walks the list once for the fingerprint.
TFileInfo* TFolderEntries::FindByIdInRun(std::string_view id) const
{
    // The same entries as when the map was made: every pointer in it is
    // alive, and an Id it lacks is in none of them.
    if (looked_ && lookedSize_ == Items.size() && lookedPrint_ == Fingerprint()) {
        // Asks for the entry rather than its position, because a sort keeps the fingerprint but
        // moves the positions. An Id changed since the map was made falls through to the rebuild.
        TFileInfo* e = lookup_.EntryOfId(id);
        if (!e || e->Id == id)
            return e;
    }
    TFileInfo* e = Lookup().EntryOfId(id);
    return e && e->Id == id ? e : nullptr;
}

// The order of these columns is the one KeyOf and RowCells follow. The date heading carries the
// format in brackets, and an unknown class has no columns.
std::vector<TListColumn> ListColumns(uint8_t folderClass, std::string_view dateTimeFormat)
{
    const std::string date = "Date (" + std::string(dateTimeFormat) + ")";
    switch (folderClass) {
    case kClassAccount: return {{"Folder", 220}, {"Unread", 130}, {"Total", 130}};
    case kClassInbox: return {{"From", 170}, {"Subject", 180}, {date, 160}};
    case kClassOutbox:
    case kClassSent:
    case kClassDraft: return {{"To", 170}, {"Subject", 180}, {date, 160}};
    case kClassTrash: return {{"From", 130}, {"To", 130}, {"Subject", 130}, {date, 120}};
    default: return {};
    }
}

std::string RowDateText(const TIsoTime& date, const TLocalTime& time)
{
    if (!date.Valid)
        return {};
    // The stored date is turned into local time with the offset and current time given, as the
    // date sort does, so the rows read in the order they are sorted.
    const auto c = DaysToCivil(IsoToLocal(date, time.Offset, time.Now));
    if (!c)
        return {};
    const std::tm tm = CivilToTm(*c);
    char buf[128];
    // strftime returns 0 when the text does not fit, and the buffer's content is then unspecified,
    // so an empty text is used.
    std::string out = std::strftime(buf, sizeof buf, "%x", &tm) ? buf : "";
    // A time of exactly midnight is left out: 00:00:00 shows the date alone, 00:00:05 shows both.
    if (c->hour || c->minute || c->second)
        out += std::string(" ") + (std::strftime(buf, sizeof buf, "%X", &tm) ? buf : "");
    return out;
}

// One cell for each column of ListColumns, in the same order. The people columns show the address,
// not the name, which is also what they sort by.
std::vector<std::string> RowCells(const TFileInfo& e, uint8_t folderClass, const TLocalTime& time)
{
    switch (folderClass) {
    case kClassInbox: return {e.From.Email, e.Subject, RowDateText(e.Date, time)};
    case kClassOutbox:
    case kClassSent:
    case kClassDraft: return {e.To.Email, e.Subject, RowDateText(e.Date, time)};
    case kClassTrash: return {e.From.Email, e.To.Email, e.Subject, RowDateText(e.Date, time)};
    default: return {};
    }
}

// Combines two flags into 0 to 3: an unread encrypted message gives 2, a read one 3.
int RowPicture(const TFileInfo& e) { return (e.Readed ? 1 : 0) + (e.Encrypted ? 2 : 0); }

int RowStatePicture(const TFileInfo& e) { return e.PDSstatus == 255 ? -1 : e.PDSstatus; }

// The reverse of the mapping in SetHeaderColumns; any value other than 0 and 2 reads as "Normal".
std::string_view PriorityText(uint8_t priority)
{
    return priority == 0 ? "Low" : priority == 2 ? "High" : "Normal";
}

// Any value other than 1 and 2 reads as "Correct", so an unexpected number in an index still gives
// a text.
std::string_view StatusText(uint8_t status)
{
    return status == 1 ? "Warning" : status == 2 ? "Error" : "Correct";
}

} // namespace velmar
