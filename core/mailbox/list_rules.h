#pragma once
// Rules of the main window's message list that need no widget.
#include "core/store/folder_index.h"
#include "core/store/folder_tree.h"

#include <cstddef>
#include <optional>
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

// The unread messages of every account's Inbox, for the tray's hint; folders
// not loaded yet count nothing.
size_t InboxUnreadCount(const FolderTree& tree);

} // namespace velmar
