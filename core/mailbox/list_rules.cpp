#include "core/mailbox/list_rules.h"

#include <algorithm>

namespace velmar {

TSelectionActions ActionsForSelection(const TFolderNode* current, uint8_t listClass, bool anySelected, bool anyRead)
{
    TSelectionActions a;
    if (!current || current->IsRoot() || listClass == kClassNone || !anySelected)
        return a;
    const uint8_t cls = current->Info.Owner;
    a.Rows = true;
    // Outbox and Draft hold the user's own messages, not ones to answer.
    a.Reply = cls == kClassInbox || cls == kClassSent || cls == kClassTrash;
    a.MarkUnread = anyRead;
    return a;
}

bool AnyRead(const std::vector<TFileInfo*>& entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const TFileInfo* e) { return e && e->Readed; });
}

size_t InboxUnreadCount(const FolderTree& tree)
{
    size_t unread = 0;
    for (const auto& root : tree.roots())
        for (const auto& child : root->Children)
            if (child->Info.Kind == kKindInbox)
                unread += CountEntries(child->Info).Unread;
    return unread;
}

} // namespace velmar
