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
        // Read as a file, with its cards kept as bytes until looked at.
        ContactsTree kept;
        if (held)
            kept.Add(ContactsTree::kRoot, "held", {});
        velmar::FileBytes bytes;
        bytes.Data = std::make_unique<char[]>(size);
        std::copy(xml.begin(), xml.end(), bytes.Data.get());
        bytes.Size = size;
        const bool keeps = read::ScanContactsFile(bytes, dates, kept);
        if (!read::ScanContacts(xml, dates, quick)) {
            if (keeps || ContactsTreeText(quick) != before || ContactsTreeText(kept) != before ||
                std::string_view(bytes.Data.get(), bytes.Size) != xml)
                std::abort();
            continue;
        }
        if (!parses || !keeps || ContactsTreeText(quick) != ContactsTreeText(parsed) ||
            ContactsTreeText(kept) != ContactsTreeText(parsed))
            std::abort();
    }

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
