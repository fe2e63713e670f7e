#include "core/mailbox/list_rules.h"

#include <algorithm>
#include <unordered_set>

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

std::vector<TFileInfo*> InRowOrder(const TFolderInfo& folder, const std::vector<TFileInfo*>& selected,
                                   std::optional<size_t>& first)
{
    std::vector<TFileInfo*> rows;
    if (!folder.Entries || selected.empty())
        return rows;
    // A selection read from the view is in row order already: one pass side
    // by side tells, without a set of every selected address.
    const auto& items = folder.Entries->Items;
    size_t next = 0;
    std::optional<size_t> at;
    for (size_t i = 0; i < items.size() && next < selected.size(); ++i)
        if (items[i].get() == selected[next]) {
            if (!at)
                at = i;
            ++next;
        }
    if (next == selected.size()) {
        if (!first)
            first = at;
        return selected;
    }
    const std::unordered_set<const TFileInfo*> wanted(selected.begin(), selected.end());
    for (size_t i = 0; i < folder.Entries->Items.size(); ++i) {
        TFileInfo* e = folder.Entries->Items[i].get();
        if (wanted.count(e)) {
            if (!first)
                first = i;
            rows.push_back(e);
        }
    }
    return rows;
}

std::optional<size_t> FocusAfter(const TFolderInfo& folder, std::optional<size_t> first)
{
    const size_t remaining = folder.Entries ? folder.Entries->Items.size() : 0;
    if (remaining == 0 || !first)
        return std::nullopt;
    return std::min(*first, remaining - 1);
}

} // namespace velmar
