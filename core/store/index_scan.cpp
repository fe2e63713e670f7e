/*
 * Turns the XML text of a folder index into TFileInfo records with a strict scanner that takes a
 * narrow form of XML. Text outside that form makes the scan return false, with `out` cut back to
 * its former length. ScanIndex may split a long text at an "<Entry" and read the second part in a
 * helper thread; ScanIndexPart walks the entries of one part, Scanner yields tags and values as
 * views, and SetField stores them. The parts have their own Scanner, scratch strings and output
 * vector, so the threads share just read-only input.
 */
#include "core/store/index_scan.h"

#include "core/common/text_util.h"
#include "core/common/xml_escape.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmar::index_read {

namespace {

// A position here is used as a Child value and as an index into kOpenTags, so both tables and the
// enum have to keep one order.
constexpr std::string_view kChildNames[kChildCount] = {"Account", "From",      "PDSchecksum", "PDSstatus",
                                                       "To",      "Subject",   "Date",        "Mark",
                                                       "Readed",  "Encrypted", "Priority",    "Status"};
constexpr std::string_view kOpenTags[kChildCount] = {"<Account>", "<From>",      "<PDSchecksum>", "<PDSstatus>",
                                                     "<To>",      "<Subject>",   "<Date>",        "<Mark>",
                                                     "<Readed>",  "<Encrypted>", "<Priority>",    "<Status>"};

std::optional<int64_t> ParseInteger(std::string_view text)
{
    text = TrimView(text);
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    if (i == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        // The bound is tested before the next digit goes in: value is at most 2^40 here, so the
        // result stays within 10 * 2^40 + 9 and int64_t cannot overflow.
        if (text[i] < '0' || text[i] > '9' || value > (int64_t(1) << 40))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

bool ParseBool(std::string_view text)
{
    text = TrimView(text);
    if (EqualsIgnoreCase(text, "true"))
        return true;
    if (EqualsIgnoreCase(text, "false"))
        return false;
    // Numbers other than 0 count as true, "-1" too; text that is no number counts as false.
    const auto n = ParseInteger(text);
    return n && *n != 0;
}

int Digits(const char* p, int n)
{
    // The caller guarantees `n` readable bytes. A sign or blank gives -1, a value that no run of
    // digits has.
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The form the program writes, "2011-05-07T14:03:22+02:00" or "...Z", read
// without the general parser's copy; anything else goes to IsoFromText,
// which gives the same stamp for these texts.
std::optional<TIsoTime> StampFromText(std::string_view s, const TimeBase& time)
{
    if ((s.size() == 20 && s[19] == 'Z') || (s.size() == 25 && (s[19] == '+' || s[19] == '-') && s[22] == ':')) {
        const char* p = s.data();
        const int y = Digits(p, 4), mo = Digits(p + 5, 2), d = Digits(p + 8, 2);
        const int h = Digits(p + 11, 2), mi = Digits(p + 14, 2), se = Digits(p + 17, 2);
        static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        // The lower bounds also refuse the -1 of Digits. The month is tested before kDays[mo - 1]
        // is read. For February 2012 the last day is 28 + 1 = 29.
        if (p[4] == '-' && p[7] == '-' && p[10] == 'T' && p[13] == ':' && p[16] == ':' && y >= 1 && mo >= 1 &&
            mo <= 12 && d >= 1 && d <= kDays[mo - 1] + (mo == 2 && IsLeapYear(y)) && h >= 0 && h <= 23 && mi >= 0 &&
            mi <= 59 && se >= 0 && se <= 59) {
            int offset = 0;
            if (s.size() == 25) {
                const int zh = Digits(p + 20, 2), zm = Digits(p + 23, 2);
                if (zh < 0 || zm < 0)
                    return IsoFromText(s, time.Offset, time.Now);
                // In minutes: "+02:00" gives 120 and "-05:30" gives -330; a text ending in Z keeps
                // 0.
                offset = (zh * 60 + zm) * (p[19] == '-' ? -1 : 1);
            }
            TIsoTime stamp;
            stamp.Time = CivilToDays(CivilTime{y, mo, d, h, mi, se});
            stamp.Offset = static_cast<int16_t>(offset);
            stamp.Valid = 1;
            return stamp;
        }
    }
    return IsoFromText(s, time.Offset, time.Now);
}

// Character classes of the scanner.
enum : uint8_t {
    kBlank = 1,     // XML white space
    kNameStart = 2, // the ASCII subset of name characters; anything else sends the text to the parser
    kNameChar = 4,
    kTextStop = 8,  // ends a plain run of character data
    kValueStop = 16 // ends a plain run of an attribute value (with either quote)
};

constexpr std::array<uint8_t, 256> MakeClasses()
{
    std::array<uint8_t, 256> t{};
    for (int c : {' ', '\t', '\n', '\r'})
        t[size_t(c)] |= kBlank;
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (letter || c == '_' || c == ':')
            t[size_t(c)] |= kNameStart | kNameChar;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.')
            t[size_t(c)] |= kNameChar;
    }
    // Raw CR is folded by the parser, raw tab and line ends in values are
    // turned into spaces: those texts are left to it.
    for (int c : {'<', '&', '\r', '\0'})
        t[size_t(c)] |= kTextStop;
    // Both quotes stop a value because the table does not know which one opened it; Run passes
    // over the other. FindStop spells out these two sets again, so a byte added here has to be
    // added there.
    for (int c : {'<', '&', '\r', '\0', '\t', '\n', '"', '\''})
        t[size_t(c)] |= kValueStop;
    return t;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// The cast matters where char is signed: a byte from 0x80 up would otherwise be a negative index.
// Such bytes have no class, so they pass as text but end a name.
inline uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

template <typename Word> inline Word Load(const char* p)
{
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Tag names are short: two overlapping word loads each side instead of a
// library call.
inline bool SameBytes(const char* p, std::string_view s)
{
    // The caller has checked that `p` has s.size() bytes. For "<PDSchecksum>" (13 bytes) the two
    // 8-byte loads cover bytes 0 to 7 and 5 to 12, so nothing beyond the end is read.
    const char* q = s.data();
    const size_t n = s.size();
    if (n > 16)
        return std::memcmp(p, q, n) == 0;
    if (n >= 8)
        return Load<uint64_t>(p) == Load<uint64_t>(q) && Load<uint64_t>(p + n - 8) == Load<uint64_t>(q + n - 8);
    if (n >= 4)
        return Load<uint32_t>(p) == Load<uint32_t>(q) && Load<uint32_t>(p + n - 4) == Load<uint32_t>(q + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (p[i] != q[i])
            return false;
    return true;
}

// The first byte of [p, end) of class `stop`, or end. Sixteen bytes at a time
// where the machine has SSE2; text between tags is often that long.
inline const char* FindStop(const char* p, const char* end, uint8_t stop)
{
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    const bool value = stop == kValueStop;
    const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), dq = _mm_set1_epi8('"'),
                  sq = _mm_set1_epi8('\'');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul)));
        if (value)
            hit = _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                                 _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq))));
        // Bit i of the mask stands for byte i, so the count of trailing zeros is the offset of the
        // first hit: a lone '<' at byte 5 gives mask 32 and p + 5.
        if (const int mask = _mm_movemask_epi8(hit))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    while (p < end && !(ClassOf(*p) & stop))
        ++p;
    return p;
}

// A cursor over [begin, end). Take, Name and EndTag leave the position alone when they fail,
// whereas Attributes and Text may have moved it, so the scan is given up after those. Views it
// gives out point into the text or into the scratch string passed in, and the latter are good
// until that string is used again.
class Scanner {
public:
    Scanner(const char* begin, const char* end) : p_(begin), end_(end) {}

    const char* pos() const { return p_; }
    bool AtEnd() const { return p_ == end_; }

    // The loops work on a local copy of the position: the member would be
    // written back to memory on every byte.
    void SkipBlanks()
    {
        const char* p = p_;
        while (p < end_ && (ClassOf(*p) & kBlank))
            ++p;
        p_ = p;
    }

    bool Take(char c)
    {
        if (p_ == end_ || *p_ != c)
            return false;
        ++p_;
        return true;
    }

    bool Take(std::string_view s)
    {
        if (size_t(end_ - p_) < s.size() || !SameBytes(p_, s))
            return false;
        p_ += s.size();
        return true;
    }

    bool Name(std::string_view& name)
    {
        const char* p = p_;
        if (p == end_ || !(ClassOf(*p) & kNameStart))
            return false;
        while (++p < end_ && (ClassOf(*p) & kNameChar)) {
        }
        name = std::string_view(p_, size_t(p - p_));
        p_ = p;
        return true;
    }

    // The end tag of element `name`; nothing is taken when it is not there.
    bool EndTag(std::string_view name)
    {
        if (size_t(end_ - p_) < name.size() + 3 || p_[0] != '<' || p_[1] != '/' || !SameBytes(p_ + 2, name))
            return false;
        const char* start = p_;
        p_ += name.size() + 2;
        if (*p_ == '>') { // the usual form, without blanks
            ++p_;
            return true;
        }
        SkipBlanks();
        if (p_ != start + name.size() + 2 && Take('>'))
            return true;
        // Back to the '<', so that the caller can try to read a child element from here.
        p_ = start;
        return false;
    }

    // The attributes of a start tag up to its '>' or "/>". `found` gets the
    // first value of the attribute `wanted`, escapes undone (in `scratch`
    // when it has any); it stays null when there is none.
    bool Attributes(std::string_view wanted, std::string_view& found, std::string& scratch, bool& empty)
    {
        for (;;) {
            // Remembers whether blanks were skipped: an attribute that follows the tag name or
            // another value without one is refused.
            const char* before = p_;
            SkipBlanks();
            if (p_ == end_)
                return false;
            if (*p_ == '>') {
                ++p_;
                empty = false;
                return true;
            }
            if (*p_ == '/') {
                empty = true;
                return ++p_ < end_ && *p_++ == '>';
            }
            std::string_view name;
            if (p_ == before || !Name(name))
                return false;
            SkipBlanks();
            if (!Take('='))
                return false;
            SkipBlanks();
            if (p_ == end_ || (*p_ != '"' && *p_ != '\''))
                return false;
            const char quote = *p_++;
            // The first match is kept, told by found.data() being null, so callers have to reset
            // `found` before the call. Unwanted values go to junk_ so that they cannot overwrite
            // the scratch that `found` may point into.
            const bool keep = found.data() == nullptr && name == wanted;
            std::string_view value;
            if (!Run(quote, value, keep ? scratch : junk_))
                return false;
            ++p_;
            if (keep)
                found = value;
        }
    }

    // Character data up to the next '<', escapes undone (in `scratch` when
    // it has any).
    bool Text(std::string_view& text, std::string& scratch) { return Run(0, text, scratch); }

private:
    // A run of character data (quote 0) or of an attribute value up to its
    // closing quote, which is left unread.
    bool Run(char quote, std::string_view& out, std::string& scratch)
    {
        const uint8_t stop = quote ? kValueStop : kTextStop;
        const char* start = p_;
        const char* piece = p_;
        bool escaped = false;
        for (;;) {
            const char* p = FindStop(p_, end_, stop);
            p_ = p;
            if (p == end_)
                return false;
            const char c = *p;
            if (quote ? c == quote : c == '<') {
                if (!escaped) {
                    out = std::string_view(start, size_t(p - start));
                } else {
                    scratch.append(piece, size_t(p - piece));
                    out = scratch;
                }
                return true;
            }
            if (quote && (c == '"' || c == '\'')) { // the other quote is plain text
                ++p_;
                continue;
            }
            if (c != '&')
                return false;
            if (!escaped) {
                scratch.clear();
                escaped = true;
            }
            // Adds the plain stretch before the '&', then the character the escape stands for. "A
            // &amp; B" is built from "A ", "&" and " B".
            scratch.append(piece, size_t(p - piece));
            if (!Escape(scratch))
                return false;
            piece = p_;
        }
    }

    bool Escape(std::string& out) { return TakeXmlEscape(p_, end_, out); }

    const char* p_;
    const char* end_;
    std::string junk_;
};

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

} // namespace

int ChildIndex(std::string_view name, unsigned expected)
{
    // Children in written order are found with one comparison. `expected` may equal kChildCount
    // after the last child, so it is tested before use.
    if (expected < kChildCount && name == kChildNames[expected])
        return int(expected);
    for (unsigned i = 0; i < kChildCount; ++i)
        if (name == kChildNames[i])
            return int(i);
    return -1;
}

void SetField(TFileInfo& e, Child which, std::string_view text, std::string_view name, const TimeBase& time)
{
    // For From and To `text` is the address and `name` the Name attribute; the other fields ignore
    // `name`. A number or date that cannot be read leaves its field untouched.
    switch (which) {
    case kAccount: e.Account.assign(text); break;
    case kPdsChecksum: e.PDSchecksum.assign(text); break;
    case kSubject: e.Subject.assign(text); break;
    case kFrom:
    case kTo: {
        TEma& ema = which == kFrom ? e.From : e.To;
        ema.Name.assign(name);
        ema.Email.assign(text);
        break;
    }
    case kDate:
        if (const auto stamp = StampFromText(text, time))
            e.Date = *stamp;
        break;
    case kPdsStatus:
        if (const auto n = ParseInteger(text))
            e.PDSstatus = static_cast<uint8_t>(*n);
        break;
    case kMark:
        // The low 32 bits are kept, so 4294967295 is stored as -1.
        if (const auto n = ParseInteger(text))
            e.Mark = static_cast<int32_t>(static_cast<uint32_t>(*n));
        break;
    case kPriority:
    case kStatus:
        if (const auto n = ParseInteger(text))
            (which == kPriority ? e.Priority : e.Status) = static_cast<uint8_t>(*n);
        break;
    case kReaded: e.Readed = ParseBool(text); break;
    case kEncrypted: e.Encrypted = ParseBool(text); break;
    case kChildCount: break;
    }
}

void SetId(TFileInfo& e, std::string_view id, const std::string& dirPrefix)
{
    e.Id.assign(id);
    // The id becomes a file name here, so one that is not plain gives no path and the record keeps
    // the FilePath it had.
    if (IsPlainMessageId(id) && !dirPrefix.empty()) {
        e.FilePath.reserve(dirPrefix.size() + id.size() + 4);
        e.FilePath.append(dirPrefix).append(id).append(".dat");
    }
}

bool ScanIndexPart(std::string_view text, size_t from, size_t to, const std::string& dirPrefix,
                   const TimeBase& time, std::vector<std::unique_ptr<TFileInfo>>& out,
                   const ScanProgress* progress)
{
    if (from > to || to > text.size())
        return false;
    const size_t kept = out.size();
    const bool last = to == text.size();
    Scanner s(text.data() + from, text.data() + to);
    std::string textScratch, attrScratch;
    std::string_view attr;
    bool empty = false;
    auto fail = [&] {
        out.resize(kept);
        return false;
    };
    // Only the part at the start of the text holds the declaration and the Index tag; a later part
    // has to begin at an entry. An Index element closed with "/>" is refused.
    if (from == 0) {
        if (s.Take(kDeclaration))
            s.SkipBlanks();
        if (!s.Take("<Index") || !s.Attributes({}, attr, attrScratch, empty) || empty)
            return fail();
    }
    for (;;) {
        s.SkipBlanks();
        // Running out of text between entries is right for a part that is followed by another, but
        // not for the last.
        if (s.AtEnd()) {
            if (last)
                return fail(); // the document element is not closed
            return true;
        }
        if (s.Take("</Index")) {
            s.SkipBlanks();
            if (!s.Take('>'))
                return fail();
            s.SkipBlanks();
            return last && s.AtEnd() ? true : fail();
        }
        attr = {};
        if (!s.Take("<Entry") || !s.Attributes("Id", attr, attrScratch, empty))
            return fail();
        out.push_back(std::make_unique<TFileInfo>());
        TFileInfo& e = *out.back();
        // `attr` may point into attrScratch, which the children reuse, so the Id is copied now.
        SetId(e, attr, dirPrefix);
        // `seen` has a bit for each child already stored, and `expected` is the index after the
        // last one stored. After Date (6) the next guess is Mark (7).
        unsigned seen = 0, expected = 0;
        while (!empty) {
            s.SkipBlanks();
            if (s.EndTag("Entry"))
                break;
            std::string_view name;
            int which;
            bool childEmpty = false;
            attr = {};
            // A child in written order without attributes: its whole tag at once.
            if (expected < kChildCount && s.Take(kOpenTags[expected])) {
                name = kChildNames[expected];
                which = int(expected);
            } else {
                if (!s.Take('<') || !s.Name(name) || !s.Attributes("Name", attr, attrScratch, childEmpty))
                    return fail();
                which = ChildIndex(name, expected);
            }
            std::string_view value;
            // After the text the child's own end tag must follow, so nested elements are refused.
            // A child closed with "/>" gives an empty value.
            if (!childEmpty && (!s.Text(value, textScratch) || !s.EndTag(name)))
                return fail();
            // Unknown children are read past, and of repeated ones the first counts.
            if (which < 0 || (seen & (1u << which)))
                continue;
            seen |= 1u << which;
            expected = unsigned(which) + 1;
            SetField(e, Child(which), value, attr, time);
        }
        if (progress)
            (*progress)(out.size() - kept, size_t(s.pos() - text.data()) - from, to - from);
    }
}

bool ScanIndex(std::string_view text, const std::string& dirPrefix, const TimeBase& time,
               std::vector<std::unique_ptr<TFileInfo>>& out, const ScanProgress* progress, size_t splitFrom)
{
    // Looks for the first entry from the middle on. A raw '<' is refused in text and values, so an
    // "<Entry" that is not the start of an entry makes a part fail and is not misread.
    const size_t cut = text.size() >= splitFrom ? text.find("<Entry", text.size() / 2) : std::string_view::npos;
    if (cut == std::string_view::npos || cut == 0)
        return ScanIndexPart(text, 0, text.size(), dirPrefix, time, out, progress);
    // The helper's own results; this thread may read them only after join().
    std::vector<std::unique_ptr<TFileInfo>> tail;
    bool tailRead = false;
    std::thread helper;
    try {
        // The helper gets no progress callback, so that is called from this thread alone and
        // covers just the first part.
        helper = std::thread([&] { tailRead = ScanIndexPart(text, cut, text.size(), dirPrefix, time, tail, nullptr); });
    } catch (const std::system_error&) {
        return ScanIndexPart(text, 0, text.size(), dirPrefix, time, out, progress);
    }
    const size_t kept = out.size();
    const bool headRead = ScanIndexPart(text, 0, cut, dirPrefix, time, out, progress);
    // Joined even if the first part failed, because the helper still uses this function's locals.
    helper.join();
    if (!headRead || !tailRead) {
        // A part takes back just its own entries, so those of a good first part are removed here.
        out.resize(kept);
        return false;
    }
    out.insert(out.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
    return true;
}

} // namespace velmar::index_read
