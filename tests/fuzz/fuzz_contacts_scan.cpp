// The quick contacts reader against the XML parser: whatever text it
// accepts must give exactly the tree the parser gives, appended after what
// the tree held, also with its cards kept as bytes until looked at; what
// it refuses leaves the tree (and a file's bytes) as it was; and every
// document the writer makes must be one it accepts.
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_scan.h"
#include "tests/support/contacts_tree_text.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <string>
#include <string_view>

using velmar::ContactsTree;
using velmar::testing::ContactsTreeText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace read = velmar::contacts_read;
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    // A fixed moment, so that a run repeats.
    static const read::Dates dates(velmar::TLocalTime{60, 40000.5});

    // Into an empty tree and into one that already holds an entry.
    for (const bool held : {false, true}) {
        ContactsTree parsed, quick;
        if (held) {
            parsed.Add(ContactsTree::kRoot, "held", {});
            quick.Add(ContactsTree::kRoot, "held", {});
        }
        const std::string before = ContactsTreeText(quick);
        const bool parses = read::ParseContacts(xml, dates, parsed);
        if (!read::ScanContacts(xml, dates, quick)) {
            if (ContactsTreeText(quick) != before)
                std::abort();
            continue;
        }
        if (!parses || ContactsTreeText(quick) != ContactsTreeText(parsed))
            std::abort();
    }

    // Read as a file, its cards kept as bytes until looked at. Blanks after
    // the text leave room for the whole-tag check of a card, which a tag
    // near the end of a file is not given.
    const std::string padded = std::string(xml) + std::string(128, ' ');
    velmar::FileBytes bytes;
    bytes.Data = std::make_unique<char[]>(padded.size());
    std::copy(padded.begin(), padded.end(), bytes.Data.get());
    bytes.Size = padded.size();
    ContactsTree kept, keptParsed, keptQuick;
    const bool keeps = read::ScanContactsFile(bytes, dates, kept);
    if (keeps != read::ScanContacts(padded, dates, keptQuick))
        std::abort();
    if (!keeps && (!kept.Empty() || std::string_view(bytes.Data.get(), bytes.Size) != padded))
        std::abort();
    if (keeps && (!read::ParseContacts(padded, dates, keptParsed) || ContactsTreeText(kept) != ContactsTreeText(keptParsed)))
        std::abort();

    ContactsTree parsed;
    if (!read::ParseContacts(xml, dates, parsed))
        return 0;
    const std::string written = velmar::ContactsXmlText(parsed);
    ContactsTree again, quick;
    if (!read::ParseContacts(written, dates, again) || !read::ScanContacts(written, dates, quick) ||
        ContactsTreeText(quick) != ContactsTreeText(again))
        std::abort();
    return 0;
}
