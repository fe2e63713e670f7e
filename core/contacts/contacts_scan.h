#pragma once
// The two readers of contacts.xml: the general one over a parsed XML
// document (contacts.cpp) and a quick one that reads the layout this program
// writes straight from the text and gives up on anything else. Both fill an
// entry's fields the same way, through what is here.
#include "core/common/file_util.h"
#include "core/common/iso_time.h"
#include "core/contacts/contacts.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmar::contacts_read {

// The caption of an entry written without a Name.
inline constexpr std::string_view kNoCaption = "noname";

// Written back with two spaces per level, a deeply nested document grows
// with the square of its depth; both readers refuse documents whose
// indentation alone (the sum of every element's depth, the document element
// at 0) would pass this many levels.
inline constexpr uint64_t kMaxIndentLevels = 16u << 20;

// Card dates read against the reader's zone and day taken once per load
// rather than once per card.
class Dates {
public:
    Dates(); // the system's zone and day now
    explicit Dates(const TLocalTime& time) : time_(time) {}
    std::optional<TIsoTime> Read(std::string_view text) const { return IsoFromText(text, time_.Offset, time_.Now); }

private:
    TLocalTime time_;
};

// A Color value: plain digits as written, else a leading integer (blanks and
// a sign allowed) taken as 32 bits; 0 when there is none or it is too large.
int32_t ColorFromText(std::string_view text);

// Both append the folders and cards of a contacts document to the top level
// of `tree` and return false, leaving the tree as it was, when they do not
// read the text.
//
// The general reader: any well-formed document; true with nothing added when
// there is no document element. What ContactsTreeFromXml falls back on.
bool ParseContacts(std::string_view xml, const Dates& dates, ContactsTree& tree);
// The quick reader: the layout ContactsXmlText writes (an optional UTF-8
// declaration, blanks between tags, attributes in any order each at most
// once, either quote, the five named escapes and character references of
// ASCII other than NUL). False on anything else (comments, CDATA, a DOCTYPE,
// other elements or attributes, text, raw tabs or line ends in values,
// other escapes, ...); the general reader gives the same tree for every
// text this one reads.
bool ScanContacts(std::string_view xml, const Dates& dates, ContactsTree& tree);
// As ScanContacts over a whole file, whose cards are only checked: the tree
// takes the bytes (when it reads them) and decodes each card the first time
// it is looked at. Cards kept earlier in the tree are decoded first.
bool ScanContactsFile(FileBytes& bytes, const Dates& dates, ContactsTree& tree);

} // namespace velmar::contacts_read
