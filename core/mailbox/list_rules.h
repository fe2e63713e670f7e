#pragma once
// Rules of the main window's message list that need no widget; the command
// line's list commands follow the same ones.
#include "core/common/result.h"
#include "core/store/folder_index.h"
#include "core/store/folder_tree.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmar {

// Which of the list's actions a selection allows.
struct TSelectionActions {
    bool Reply = false;      // Reply and Forward
    bool Rows = false;       // Delete, Add sender, Highlight, Mark as unread, PDS, Structure
    bool MarkUnread = false; // offered in the context menu: some selected message is read
};
// `current` is the folder shown (null: none), `listClass` the class its list
// shows; `anyRead`: some selected message is read (looked at only for the
// context menu, as finding it walks the whole selection).
TSelectionActions ActionsForSelection(const TFolderNode* current, uint8_t listClass, bool anySelected, bool anyRead);
// Whether some of the entries is read.
bool AnyRead(const std::vector<TFileInfo*>& entries);

// The selected entries of a folder in row order, each once, and the index
// of the first of them in `first`.
std::vector<TFileInfo*> InRowOrder(const TFolderInfo& folder, const std::vector<TFileInfo*>& selected,
                                   std::optional<size_t>& first);
// After rows were taken out: the row to focus (the first one taken, or the
// last one left), none when the list is empty.
std::optional<size_t> FocusAfter(const TFolderInfo& folder, std::optional<size_t> first);

// Delete asks first in Trash-class folders, where it deletes for good;
// elsewhere it moves the messages to the account's Trash without asking.
bool DeleteAsksFirst(uint8_t folderClass);
// "Empty folder" is offered on Sent and Trash classes.
bool EmptyFolderOffered(uint8_t folderClass);
// Whether rows of the current folder may be dropped on `target` (or chosen
// in "Move to").
bool DropAccepted(const TFolderNode* current, const TFolderNode* target);

// The same rules with the text that tells the user why not.
// Delete, move and the marks act on the messages of a folder, never on an
// account root.
Result<void> RowActionsAllowed(const TFolderNode& folder);
// Moving messages of `current` to `target`, as DropAccepted.
Result<void> MoveAllowed(const TFolderNode& current, const TFolderNode& target);
// "Empty folder" on `folder`, as EmptyFolderOffered.
Result<void> EmptyAllowed(const TFolderNode& folder);

// The target suffix of a folder: its Path without the account name ("\Inbox\Work\").
std::string TargetSuffix(const TFolderInfo& folder);

// The unread messages of every account's Inbox, for the tray's hint; folders
// not loaded yet count nothing.
size_t InboxUnreadCount(const FolderTree& tree);

} // namespace velmar
