#include "core/contacts/contacts_scan.h"

#include "core/common/text_util.h"
#include "core/common/xml_escape.h"

#include <array>
#include <memory>
#include <cstring>
#include <span>
#include <ctime>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmar::contacts_read {

Dates::Dates()
{
    const auto now = static_cast<int64_t>(std::time(nullptr));
    time_.Offset = LocalOffsetMinutes(now);
    time_.Now = LocalNowDays();
}

int32_t ColorFromText(std::string_view text)
{
    // Plain digits, as this program writes them, read directly.
    if (!text.empty() && text.size() <= 9) {
        uint32_t plain = 0;
        size_t i = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            plain = plain * 10 + static_cast<uint32_t>(text[i] - '0');
        if (i == text.size())
            return static_cast<int32_t>(plain);
    }
    const std::optional<int64_t> value = ParseLeadingInteger(text);
    if (!value || *value < INT32_MIN || *value > UINT32_MAX)
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(*value));
}

namespace {

enum Field : unsigned { kName, kColor, kId, kMainEmail, kFullName, kPds, kEmailList, kNameList, kDate };
constexpr unsigned kFirstCardField = kId;
constexpr std::string_view kFieldNames[] = {"Name", "Color",      "Id",        "MainEmail", "FullName",
                                            "Pds",  "_EmailList", "_NameList", "Date"};

// The attribute named `name`, or -1.
int FieldOf(std::string_view name)
{
    Field field;
    switch (name.size()) {
    case 2: field = kId; break;
    case 3: field = kPds; break;
    case 4: field = name[0] == 'N' ? kName : kDate; break;
    case 5: field = kColor; break;
    case 8: field = kFullName; break;
    case 9: field = name[0] == 'M' ? kMainEmail : kNameList; break;
    case 10: field = kEmailList; break;
    default: return -1;
    }
    return name == kFieldNames[field] ? int(field) : -1;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

constexpr std::array<bool, 256> MakeNameChars()
{
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == ':' || c == '-' || c == '.';
    return t;
}
constexpr std::array<bool, 256> kNameChars = MakeNameChars();

// Ends a plain run of an attribute value: its quote, an escape, and what
// the parser would refuse or change: '<', and control characters (NUL, and
// tabs and line ends, which it turns into spaces; the writer escapes them
// all).
inline bool IsValueStop(char c, char quote)
{
    return c == quote || c == '&' || c == '<' || static_cast<unsigned char>(c) < 0x20;
}

// The first value stop in [p, end), or end; sixteen bytes at a time where
// the machine has SSE2 (addresses and ids are longer than that).
inline const char* FindValueStop(const char* p, const char* end, char quote)
{
#if defined(__SSE2__)
    const __m128i q = _mm_set1_epi8(quote), amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'),
                  control = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // v <= 0x1F unsigned: the minimum of the two is v.
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, amp)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, lt), low));
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !IsValueStop(*p, quote))
        ++p;
    return p;
}

template <typename Word> inline Word Load(const char* p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Whether the n bytes at p (n from 4 to 16, all readable) are those of s:
// two overlapping word loads each side instead of a library call.
inline bool SameShort(const char* p, const char* s, size_t n)
{
    if (n >= 8)
        return Load<uint64_t>(p) == Load<uint64_t>(s) && Load<uint64_t>(p + n - 8) == Load<uint64_t>(s + n - 8);
    return Load<uint32_t>(p) == Load<uint32_t>(s) && Load<uint32_t>(p + n - 4) == Load<uint32_t>(s + n - 4);
}

// The attributes in the order the writer puts them, each with the blank
// before it and the opening quote: one compare takes all of that.
struct Written {
    std::string_view text;
    Field field;
};
constexpr Written kCardOrder[] = {
    {" Name=\"", kName},   {" Id=\"", kId},   {" MainEmail=\"", kMainEmail}, {" FullName=\"", kFullName},
    {" Pds=\"", kPds},     {" _EmailList=\"", kEmailList}, {" _NameList=\"", kNameList}, {" Date=\"", kDate},
    {" Color=\"", kColor}};
constexpr Written kFolderOrder[] = {{" Name=\"", kName}, {" Color=\"", kColor}};

// A card tag exactly as the writer makes it (every attribute in its order,
// double quotes, no escape, then blanks and "/>" or ">"), checked in one
// pass that marks its quotes and the bytes a value may not hold, instead
// of value by value: the lengths of the values no longer steer branches.
// The end of the tag (past its '>') and `empty`, or null for anything else
// or a tag near the end of the text, which the general reader then takes.
inline const char* QuickCardTag(const char* p, const char* end, bool& empty)
{
#if defined(__SSE2__)
    constexpr size_t kBlocks = 16; // tags of up to 1 KiB
    uint64_t quotes[kBlocks];
    uint64_t bad = 0;
    size_t close = SIZE_MAX; // the tag's '>'
    size_t blocks = 0;
    const __m128i dq = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'),
                  gt = _mm_set1_epi8('>'), control = _mm_set1_epi8(0x1F);
    while (close == SIZE_MAX) {
        if (blocks == kBlocks || end - p < std::ptrdiff_t((blocks + 1) * 64))
            return nullptr;
        uint64_t q = 0, b = 0, g = 0;
        for (unsigned i = 0; i < 4; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + blocks * 64 + i * 16));
            const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, control), v);
            const unsigned shift = i * 16;
            q |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, dq)))) << shift;
            b |= uint64_t(unsigned(_mm_movemask_epi8(
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)), low))))
                 << shift;
            g |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, gt)))) << shift;
        }
        if (g) {
            const unsigned at = unsigned(__builtin_ctzll(g));
            close = blocks * 64 + at;
            // Only what lies before the '>' counts.
            const uint64_t before = at == 0 ? 0 : (~uint64_t(0) >> (64 - at));
            q &= before;
            b &= before;
        }
        quotes[blocks++] = q;
        bad |= b;
    }
    if (bad)
        return nullptr;
    // The first quote at or after `from`, or SIZE_MAX.
    const auto nextQuote = [&](size_t from) -> size_t {
        for (size_t block = from / 64; block < blocks; ++block) {
            uint64_t q = quotes[block];
            if (block == from / 64)
                q &= ~uint64_t(0) << (from % 64);
            if (q)
                return block * 64 + size_t(__builtin_ctzll(q));
        }
        return SIZE_MAX;
    };
    size_t at = 0;
    for (const Written& written : kCardOrder) {
        // The name ends with the value's opening quote, the only one in it.
        const size_t open = at + written.text.size() - 1;
        if (open >= close || !SameShort(p + at, written.text.data(), written.text.size()))
            return nullptr;
        const size_t shut = nextQuote(open + 1);
        if (shut >= close)
            return nullptr;
        at = shut + 1;
    }
    size_t last = close;
    empty = p[close - 1] == '/';
    if (empty)
        --last;
    for (; at < last; ++at) {
        if (!IsBlank(p[at]))
            return nullptr;
    }
    return p + close + 1;
#else
    (void)p;
    (void)end;
    (void)empty;
    return nullptr;
#endif
}

class Scanner {
public:
    Scanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    // Where the scan is, from the start of the text.
    size_t Offset() const { return size_t(p_ - begin_); }

    // A card tag only checked: at once when it is as written, else
    // attribute by attribute.
    bool CheckCard(const Dates& dates, bool& empty)
    {
        if (const char* after = QuickCardTag(p_, end_, empty)) {
            p_ = after;
            return true;
        }
        return Entry<false>(true, dates, nullptr, empty);
    }

    bool AtEnd() const { return p_ == end_; }
    // The next byte, or NUL at the end (which no caller takes for a match).
    char Peek(size_t ahead = 0) const { return size_t(end_ - p_) > ahead ? p_[ahead] : '\0'; }

    // The loops work on a local copy of the position: the member would be
    // written back to memory on every byte.
    void SkipBlanks()
    {
        const char* p = p_;
        while (p < end_ && IsBlank(*p))
            ++p;
        p_ = p;
    }

    bool Take(std::string_view s)
    {
        if (size_t(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0)
            return false;
        p_ += s.size();
        return true;
    }

    // "</name" blanks ">".
    bool EndTag(std::string_view name)
    {
        if (size_t(end_ - p_) < name.size() + 3 || p_[0] != '<' || p_[1] != '/' ||
            std::memcmp(p_ + 2, name.data(), name.size()) != 0)
            return false;
        p_ += name.size() + 2;
        SkipBlanks();
        return Take(">");
    }

    // The attributes of a Folder or Card start tag up to its '>' or "/>",
    // filled into `node` (a fresh one), or only checked without kFill.
    // `empty` tells "/>".
    template <bool kFill>
    bool Entry(bool card, const Dates& dates, ContactsTree::Node* node, bool& empty)
    {
        const std::span<const Written> order = card ? std::span<const Written>(kCardOrder) : kFolderOrder;
        size_t next = 0;
        unsigned seen = 0;
        for (;;) {
            int field;
            char quote = '"';
            const Written* written = next < order.size() ? &order[next] : nullptr;
            if (written && size_t(end_ - p_) >= written->text.size() &&
                SameShort(p_, written->text.data(), written->text.size())) {
                p_ += written->text.size();
                field = written->field;
                ++next;
            } else {
                const char* before = p_;
                SkipBlanks();
                if (p_ == end_)
                    return false;
                if (*p_ == '>') {
                    ++p_;
                    empty = false;
                    break;
                }
                if (*p_ == '/') {
                    if (!Take("/>"))
                        return false;
                    empty = true;
                    break;
                }
                if (p_ == before) // attributes are parted by blanks
                    return false;
                const char* name = p_;
                while (p_ < end_ && kNameChars[static_cast<unsigned char>(*p_)])
                    ++p_;
                field = FieldOf(std::string_view(name, size_t(p_ - name)));
                SkipBlanks();
                if (!Take("="))
                    return false;
                SkipBlanks();
                if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
                    return false;
                quote = *p_++;
            }
            // Anything this program does not write is for the parser, a
            // repeated attribute too.
            if (field < 0 || (!card && unsigned(field) >= kFirstCardField) || (seen & (1u << field)))
                return false;
            seen |= 1u << field;
            std::string_view value;
            if (!Value(quote, value))
                return false;
            if constexpr (kFill)
                Fill(Field(field), value, dates, *node);
        }
        if constexpr (kFill)
            Finish(card, seen, dates, *node);
        return true;
    }

private:
    static void Fill(Field field, std::string_view value, const Dates& dates, ContactsTree::Node& node)
    {
        TContInfo& info = node.Info;
        switch (field) {
        case kName: node.Caption.assign(value); break;
        case kColor: info.Color = ColorFromText(value); break;
        case kId: info.Id.assign(value); break;
        case kMainEmail: info.MainEmail.assign(value); break;
        case kFullName: info.FullName.assign(value); break;
        case kPds: info.Pds.assign(value); break;
        case kEmailList: info.EmailList.assign(value); break;
        case kNameList: info.NameList.assign(value); break;
        case kDate:
            // One bad date must not cost the whole contacts tree: it reads as no date.
            if (const std::optional<TIsoTime> date = dates.Read(value))
                info.Date = *date;
            break;
        }
    }

    static void Finish(bool card, unsigned seen, const Dates& dates, ContactsTree::Node& node)
    {
        if (!(seen & (1u << kName)))
            node.Caption.assign(kNoCaption);
        if (card) {
            node.Info.Kind = kContactCard;
            if (!(seen & (1u << kDate))) {
                if (const std::optional<TIsoTime> date = dates.Read({}))
                    node.Info.Date = *date;
            }
        }
    }

    // An attribute value up to its closing quote, which is taken; escapes
    // undone in scratch_ when it has any.
    [[gnu::always_inline]] bool Value(char quote, std::string_view& out)
    {
        const char* start = p_;
        const char* piece = p_;
        bool escaped = false;
        for (;;) {
            const char* p = FindValueStop(p_, end_, quote);
            p_ = p;
            if (p == end_)
                return false;
            const char c = *p;
            if (c == quote) {
                ++p_;
                if (!escaped) {
                    out = std::string_view(start, size_t(p - start));
                } else {
                    scratch_.append(piece, size_t(p - piece));
                    out = scratch_;
                }
                return true;
            }
            if (c != '&')
                return false;
            if (!escaped) {
                scratch_.clear();
                escaped = true;
            }
            scratch_.append(piece, size_t(p - piece));
            if (!Escape())
                return false;
            piece = p_;
        }
    }

    bool Escape() { return TakeXmlEscape(p_, end_, scratch_); }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::string scratch_;
};

// The cards of a file kept as its bytes, decoded as the tree asks.
class KeptCards final : public ContactsTree::EntrySource {
public:
    KeptCards(FileBytes bytes, const Dates& dates) : bytes_(std::move(bytes)), dates_(dates) {}

    void Decode(uint32_t offset, uint32_t length, ContactsTree::Node& node) const override
    {
        Scanner s(std::string_view(bytes_.Data.get() + offset, length));
        bool empty = false;
        // Checked when the card was kept, so it reads.
        s.Entry<true>(true, dates_, &node, empty);
    }

private:
    FileBytes bytes_;
    Dates dates_;
};

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Takes back what a refused read appended: a tree that was empty is cleared
// (its chunks go too), otherwise the new top-level nodes are removed.
void Undo(ContactsTree& tree, bool wasEmpty, size_t topBefore)
{
    if (wasEmpty) {
        tree.Clear();
        return;
    }
    const std::vector<ContactsTree::NodeId>& top = tree.Children(ContactsTree::kRoot);
    while (top.size() > topBefore)
        tree.Remove(top.back());
}

// With `keep`, cards are only checked and added as their spans of the text.
bool ScanInto(Scanner& s, const Dates& dates, bool keep, ContactsTree& tree)
{
    // Anything but UTF-8 without a byte order mark is converted by the
    // parser, and only its declaration is written.
    s.Take(kDeclaration);
    s.SkipBlanks();
    if (!s.Take("<Contacts"))
        return false;
    s.SkipBlanks();
    if (s.Take("/>")) {
        s.SkipBlanks();
        return s.AtEnd();
    }
    if (!s.Take(">"))
        return false;
    std::vector<ContactsTree::NodeId> open; // the folders entered
    ContactsTree::NodeId parent = ContactsTree::kRoot;
    uint64_t indent = 0;
    for (;;) {
        s.SkipBlanks();
        if (s.Peek() != '<')
            return false;
        const char next = s.Peek(1);
        if (next == '/') {
            if (open.empty()) {
                if (!s.EndTag("Contacts"))
                    return false;
                break;
            }
            if (!s.EndTag("Folder"))
                return false;
            open.pop_back();
            parent = open.empty() ? ContactsTree::kRoot : open.back();
            continue;
        }
        bool card;
        if (next == 'C' && s.Take("<Card"))
            card = true;
        else if (next == 'F' && s.Take("<Folder"))
            card = false;
        else
            return false;
        indent += open.size() + 1;
        if (indent > kMaxIndentLevels)
            return false;
        bool empty = false;
        ContactsTree::NodeId id;
        if (card && keep) {
            const size_t start = s.Offset();
            if (!s.CheckCard(dates, empty))
                return false;
            id = tree.AddKept(parent, uint32_t(start), uint32_t(s.Offset() - start));
        } else {
            // Filled where the node lies: no entry is moved on the way.
            id = tree.AddEmpty(parent);
            if (!s.Entry<true>(card, dates, tree.Find(id), empty))
                return false;
        }
        if (empty)
            continue;
        if (card) { // a card holds nothing but blanks
            s.SkipBlanks();
            if (!s.EndTag("Card"))
                return false;
            continue;
        }
        open.push_back(id);
        parent = id;
    }
    s.SkipBlanks();
    return s.AtEnd();
}

} // namespace

bool ScanContacts(std::string_view xml, const Dates& dates, ContactsTree& tree)
{
    const bool wasEmpty = tree.Empty();
    const size_t topBefore = tree.Children(ContactsTree::kRoot).size();
    Scanner s(xml);
    if (ScanInto(s, dates, false, tree))
        return true;
    Undo(tree, wasEmpty, topBefore);
    return false;
}

bool ScanContactsFile(FileBytes& bytes, const Dates& dates, ContactsTree& tree)
{
    const std::string_view xml(bytes.Data.get(), bytes.Size);
    // The spans are 32 bits; and one tree keeps the cards of one file.
    if (bytes.Size > UINT32_MAX)
        return ScanContacts(xml, dates, tree);
    tree.DecodeAll();
    const bool wasEmpty = tree.Empty();
    const size_t topBefore = tree.Children(ContactsTree::kRoot).size();
    Scanner s(xml);
    if (!ScanInto(s, dates, true, tree)) {
        Undo(tree, wasEmpty, topBefore);
        return false;
    }
    if (tree.HasKeptEntries())
        tree.SetEntrySource(std::make_shared<KeptCards>(std::move(bytes), dates));
    return true;
}

} // namespace velmar::contacts_read
