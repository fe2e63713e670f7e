/*
 * Decides what may be done with messages and folders in a message list: moving, emptying,
 * replying, and where the focus goes after rows leave. CheckMove is the single judge of a move;
 * DropAccepted reduces its verdict to yes or no, while MoveAllowed words the refusal, so the two
 * cannot disagree. The rest are small queries over the folder tree and its entries that keep no
 * state.
 */
#include "core/mailbox/list_rules.h"

#include "core/mailbox/message_store.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace velmar {

namespace {

// Which current-folder classes a target class takes (the drop table).
bool ClassTakes(uint8_t target, uint8_t from)
{
    // The table is not symmetric: Trash takes Sent messages, but Sent takes nothing back from
    // Trash. Trash also takes classes that have no case here, as long as the source is not an
    // account.
    switch (target) {
    case kClassInbox: return from == kClassInbox || from == kClassTrash;
    case kClassOutbox:
    case kClassDraft: return from == kClassOutbox || from == kClassDraft || from == kClassTrash;
    case kClassSent: return from == kClassSent;
    case kClassTrash: return from != kClassAccount;
    default: return false;
    }
}

std::string_view ClassName(uint8_t cls)
{
    switch (cls) {
    case kClassInbox: return "Inbox";
    case kClassOutbox: return "Outbox";
    case kClassSent: return "Sent";
    case kClassDraft: return "Draft";
    case kClassTrash: return "Trash";
    default: return {};
    }
}

bool IsAccount(const TFolderNode& folder) { return folder.IsRoot() || folder.Info.Owner == kClassAccount; }

enum class MoveCheck { Ok, FromAccount, SameFolder, OtherAccount, ClassRefused };

MoveCheck CheckMove(const TFolderNode& current, const TFolderNode& target)
{
    // The order of the checks picks the reason reported: a Sent message dropped on another
    // account's Inbox fails on the account, not on the class.
    if (IsAccount(current))
        return MoveCheck::FromAccount;
    if (&current == &target)
        return MoveCheck::SameFolder;
    if (MessageStore::AccountOf(current.Info) != MessageStore::AccountOf(target.Info))
        return MoveCheck::OtherAccount;
    // An account root holds no messages, whatever its folder.ini says.
    if (target.IsRoot() || !ClassTakes(target.Info.Owner, current.Info.Owner))
        return MoveCheck::ClassRefused;
    return MoveCheck::Ok;
}

// "Inbox or Trash folders": the classes that take messages of `from`.
std::string TakersText(uint8_t from)
{
    std::vector<std::string_view> takers;
    // Counts through the class constants, so they must stay consecutive from Inbox to Trash. The
    // list is never empty for a refused move, because CheckMove has already ruled out accounts and
    // Trash takes everything else.
    for (uint8_t cls = kClassInbox; cls <= kClassTrash; ++cls)
        if (ClassTakes(cls, from))
            takers.push_back(ClassName(cls));
    std::string text;
    for (size_t i = 0; i < takers.size(); ++i) {
        // Only the last name is joined with "or": three takers read "A, B or C".
        if (i > 0)
            text += i + 1 == takers.size() ? " or " : ", ";
        text += takers[i];
    }
    return text + " folders";
}

std::string KindText(uint8_t cls)
{
    if (const std::string_view name = ClassName(cls); !name.empty())
        return std::string(name) + " folders";
    return "folders outside the system folders";
}

} // namespace

bool DeleteAsksFirst(uint8_t folderClass) { return folderClass == kClassTrash; }

bool EmptyFolderOffered(uint8_t folderClass) { return folderClass == kClassTrash || folderClass == kClassSent; }

bool DropAccepted(const TFolderNode* current, const TFolderNode* target)
{
    return current && target && CheckMove(*current, *target) == MoveCheck::Ok;
}

Result<void> RowActionsAllowed(const TFolderNode& folder)
{
    if (IsAccount(folder))
        return Failure{folder.Info.Path + " is an account; give one of its folders"};
    return {};
}

Result<void> MoveAllowed(const TFolderNode& current, const TFolderNode& target)
{
    switch (CheckMove(current, target)) {
    case MoveCheck::Ok: return {};
    // CheckMove and RowActionsAllowed both rely on IsAccount, so this call is certain to return
    // the failure and its text.
    case MoveCheck::FromAccount: return RowActionsAllowed(current);
    case MoveCheck::SameFolder: return Failure{"the messages are already in " + target.Info.Path};
    case MoveCheck::OtherAccount:
        return Failure{target.Info.Path + " belongs to the account " + MessageStore::AccountOf(target.Info) +
                       "; messages move only between the folders of their own account, " +
                       MessageStore::AccountOf(current.Info)};
    case MoveCheck::ClassRefused: break;
    }
    return Failure{target.Info.Path + " does not take messages from " + current.Info.Path + ": messages of " +
                   KindText(current.Info.Owner) + " move only to " + TakersText(current.Info.Owner)};
}

Result<void> EmptyAllowed(const TFolderNode& folder)
{
    if (IsAccount(folder))
        return RowActionsAllowed(folder);
    if (!EmptyFolderOffered(folder.Info.Owner))
        return Failure{folder.Info.Path + " is not a Sent or Trash folder; only those can be emptied"};
    return {};
}

std::string TargetSuffix(const TFolderInfo& folder)
{
    // Cuts the account name off: "acc\Inbox\" gives "\Inbox\", with the leading backslash kept. A
    // path without a backslash gives an empty suffix.
    const size_t cut = folder.Path.find('\\');
    return cut == std::string::npos ? std::string() : folder.Path.substr(cut);
}

TSelectionActions ActionsForSelection(const TFolderNode* current, uint8_t listClass, bool anySelected, bool anyRead)
{
    TSelectionActions a;
    // listClass only serves as a gate here; the choice of actions below follows the current
    // folder's own class.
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
    // For rows A, B, C, D and the selection B, D, next reaches 2 and at is 1, so the selection is
    // returned as it is. For D, B only D is matched, and the slower pass below takes over.
    size_t next = 0;
    std::optional<size_t> at;
    for (size_t i = 0; i < items.size() && next < selected.size(); ++i)
        if (items[i].get() == selected[next]) {
            if (!at)
                at = i;
            ++next;
        }
    if (next == selected.size()) {
        // A value the caller already holds in first is kept, here and in the slower pass.
        if (!first)
            first = at;
        return selected;
    }
    // Walking the rows instead of the selection restores row order, drops entries that are not in
    // this folder and lists a repeated one once. Entries are compared by address and never
    // dereferenced.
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
    // Meant for use after the rows have gone, as it counts what is left: if rows 3 and 4 of five
    // were removed, first is 3, three remain, and min(3, 2) focuses row 2, the new last one.
    return std::min(*first, remaining - 1);
}

} // namespace velmar
