// contacts.xml is read at every search and by the contacts manager; a damaged
// or hostile file must never crash, and a tree that loads must save to a
// document that loads to the same tree.
#include "core/common/comma_text.h"
#include "core/contacts/contacts.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view xml(reinterpret_cast<const char*>(data), size);
    velmar::ContactsTree tree;
    if (!velmar::ContactsTreeFromXml(xml, tree))
        return 0;

    for (const velmar::ContactsTree::NodeId id : tree.DepthFirst()) {
        const velmar::TContInfo& info = tree.Find(id)->Info;
        const std::vector<std::string> items = velmar::CommaTextItems(info.EmailList);
        if (velmar::CommaTextItems(velmar::CommaText(items)) != items)
            std::abort();
        velmar::EmailListHasAddress(info.EmailList, info.MainEmail);
    }

    const std::string saved = velmar::ContactsXmlText(tree);
    velmar::ContactsTree again;
    if (!velmar::ContactsTreeFromXml(saved, again) || again.Size() != tree.Size())
        std::abort();
    if (velmar::ContactsXmlText(again) != saved)
        std::abort();
    return 0;
}
