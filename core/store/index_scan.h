#pragma once
// The two readers of index.xml: the general one over a parsed XML document
// (folder_index.cpp) and a quick one that reads the layout this program
// writes straight from the text and gives up on anything else. Both turn an
// entry's child elements into fields the same way, through what is here.
#include "core/store/folder_index.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::index_read {

enum Child : unsigned {
    kAccount, kFrom, kPdsChecksum, kPdsStatus, kTo, kSubject, kDate, kMark, kReaded, kEncrypted, kPriority, kStatus,
    kChildCount
};

// The child named `name`, or -1. `expected` (the one after the previous
// child) is tried first, as children nearly always come in written order.
int ChildIndex(std::string_view name, unsigned expected);

// One load reads every date against the same moment, so dates written
// without an offset read the same throughout it.
using TimeBase = TLocalTime;

// Sets the field of child `which` from the element's text; `name` is its
// Name attribute (From and To). Numbers and dates that do not read leave
// the field as it was.
void SetField(TFileInfo& e, Child which, std::string_view text, std::string_view name, const TimeBase& time);
// Id and the FilePath derived from it; `dirPrefix` ends with '/' or is empty.
void SetId(TFileInfo& e, std::string_view id, const std::string& dirPrefix);

// Called after each entry with the bytes of the part read so far.
using ScanProgress = std::function<void(size_t entries, size_t bytesRead, size_t partBytes)>;

// Reads the entries of text[from, to) in the layout FolderIndexXml writes
// (any blanks between tags, attributes in any order, the escapes it uses).
// A part starting at 0 holds the prologue and the opening of the document
// element; one ending at text.size() holds its end; a part cut elsewhere
// must start at an "<Entry" and end just before one. False on anything else
// (comments, CDATA, other escapes, raw CR, nested elements, ...): the caller
// then reads the document with the XML parser, which gives the same entries
// for every text this accepts.
bool ScanIndexPart(std::string_view text, size_t from, size_t to, const std::string& dirPrefix,
                   const TimeBase& time, std::vector<std::unique_ptr<TFileInfo>>& out,
                   const ScanProgress* progress);

// From this size on (some 2,000 entries) ScanIndex reads with two threads.
inline constexpr size_t kSplitScanBytes = 1u << 20;

// Reads a whole index with ScanIndexPart: one of `splitFrom` bytes or more
// in two halves on two threads, cut before an "<Entry" near its middle (the
// first half reports the progress). False, with nothing added to `out`,
// when the text is not in the program's layout.
bool ScanIndex(std::string_view text, const std::string& dirPrefix, const TimeBase& time,
               std::vector<std::unique_ptr<TFileInfo>>& out, const ScanProgress* progress,
               size_t splitFrom = kSplitScanBytes);

} // namespace velmar::index_read
