/*
 * Carries out the actions of the message list: adding, moving, deleting and marking entries, with
 * the files and indexes behind them. A folder's list owns its entries through unique pointers, and
 * the raw pointers callers pass in are looked up there by address before the entry is touched. The
 * single-entry helpers change the list and the file; their callers then save the indexes and
 * refresh view, counts and captions. Index saves put off while messages are added are remembered
 * by folder path in deferred_ until a save succeeds. The free functions at the top hold the
 * wording and the rules for what is offered.
 */
#include "core/store/list_operations.h"

#include "core/common/text_util.h"

#include <algorithm>

namespace velmar {

namespace fs = std::filesystem;

// The caption is matched without regard to case and the first match wins. No value means the
// caption is not in the table, which differs from a mark whose value is 0.
std::optional<int32_t> ColourMarkValue(std::string_view caption)
{
    for (const TColourMark& m : kColourMarks)
        if (EqualsIgnoreCase(m.Caption, caption))
            return m.Value;
    return std::nullopt;
}

// Empty for no folder and for an empty one. With 3 entries, 1 of them unread, it gives "3
// messages, 1 unread"; with none unread the second part is left out.
std::string ShowCountsText(const TFolderInfo* folder)
{
    if (!folder)
        return {};
    const TEntryCounts c = CountEntries(*folder);
    if (c.Total == 0)
        return {};
    std::string out = c.Total == 1 ? "1 message" : std::to_string(c.Total) + " messages";
    if (c.Unread == 1)
        out += ", 1 unread";
    else if (c.Unread > 1)
        out += ", " + std::to_string(c.Unread) + " unread";
    return out;
}

std::string FolderCaptionText(const TFolderInfo& folder)
{
    const TEntryCounts c = CountEntries(folder);
    return c.Unread > 0 ? folder.Name + " (" + std::to_string(c.Unread) + ")" : folder.Name;
}

std::string OutboxReminderText(size_t total)
{
    if (total == 0)
        return {};
    return (total == 1 ? std::string("1 message") : std::to_string(total) + " messages") +
           " in Outbox, click Send / Receive to send it...";
}

// Zero takes the plural form, so the caller decides whether to ask at all when nothing is
// selected.
std::string DeleteQuestionText(size_t selected)
{
    return selected == 1 ? "The selected e-mail will be deleted" : std::to_string(selected) + " e-mails will be deleted";
}

// DeleteSelection relies on this same test to choose between removing for good and moving to
// Trash, so changing it changes what deleting does.
bool DeleteAsksFirst(uint8_t folderClass) { return folderClass == kClassTrash; }

bool EmptyFolderOffered(uint8_t folderClass) { return folderClass == kClassTrash || folderClass == kClassSent; }

// Tells whether entries of `current` may be dropped on `target`. Both must belong to one account,
// and an account node is neither source nor target. Inbox takes entries from Inbox or Trash,
// Outbox and Draft exchange with each other and take from Trash, Sent takes only from Sent, and
// Trash takes from any folder class but the account.
bool DropAccepted(const TFolderNode* current, const TFolderNode* target)
{
    if (!current || !target || current == target)
        return false;
    if (MessageStore::AccountOf(current->Info) != MessageStore::AccountOf(target->Info))
        return false;
    const uint8_t from = current->Info.Owner;
    if (from == kClassAccount)
        return false;
    switch (target->Info.Owner) {
    case kClassInbox: return from == kClassInbox || from == kClassTrash;
    case kClassOutbox:
    case kClassDraft: return from == kClassOutbox || from == kClassDraft || from == kClassTrash;
    case kClassSent: return from == kClassSent;
    case kClassTrash: return true;
    default: return false;
    }
}

// The part of the path from the first backslash on, as TargetOf expects it: "Work\Inbox\" gives
// "\Inbox\". A path without a backslash has no suffix.
std::string TargetSuffix(const TFolderInfo& folder)
{
    const size_t cut = folder.Path.find('\\');
    return cut == std::string::npos ? std::string() : folder.Path.substr(cut);
}

std::string MessageStore::AccountOf(const TFolderInfo& folder)
{
    if (folder.Account)
        return folder.Account->AccName;
    // Without an Account link the name is the path up to its first backslash; when there is none,
    // find returns npos and the whole path is taken.
    return folder.Path.substr(0, folder.Path.find('\\'));
}

// Compares addresses and never reads through `entry`, so it can also be asked about a pointer that
// is no longer in the list.
std::optional<size_t> MessageStore::IndexOf(const TFolderInfo& folder, const TFileInfo* entry)
{
    if (!folder.Entries || !entry)
        return std::nullopt;
    const auto& items = folder.Entries->Items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == entry)
            return i;
    return std::nullopt;
}

TFileInfo* MessageStore::FindEntryById(const TFolderInfo& folder, std::string_view id)
{
    if (!folder.Entries)
        return nullptr;
    for (const auto& e : folder.Entries->Items)
        if (e->Id == id)
            return e.get();
    return nullptr;
}

// A message file is touched only where it belongs: a plain name directly in
// the folder's directory. Ids come from index.xml and headers, which could
// otherwise name a file anywhere.
bool MessageStore::InFolder(const TFolderInfo& folder, const std::string& path) const
{
    if (path.empty())
        return false;
    // Normalising works on the text alone, so the file need not exist. A path such as "dir/../x"
    // is reduced first and then fails the parent comparison, since its parent is no longer the
    // folder's directory.
    const fs::path dir = FolderDirectory(accountsDir(), folder);
    if (dir.empty())
        return false;
    const fs::path p = fs::path(path).lexically_normal();
    const std::string name = p.filename().string();
    return IsPlainMessageId(name) && p.parent_path() == dir.lexically_normal();
}

// Takes the entry out of the list and hands ownership to the caller, or gives null when it is not
// there. Dropping the result destroys the entry.
std::unique_ptr<TFileInfo> MessageStore::Detach(TFolderInfo& folder, TFileInfo* entry)
{
    const auto at = IndexOf(folder, entry);
    if (!at)
        return nullptr;
    auto& items = folder.Entries->Items;
    std::unique_ptr<TFileInfo> owned = std::move(items[*at]);
    items.erase(items.begin() + static_cast<ptrdiff_t>(*at));
    return owned;
}

// The suffix starts with a backslash, so account "Work" and "\Trash\" look up "Work\Trash\".
TFolderInfo* MessageStore::TargetOf(std::string_view accountName, std::string_view targetSuffix) const
{
    return tree_.FindFolder(accountName, std::string(accountName) + std::string(targetSuffix));
}

void MessageStore::ShowCounts(TFolderInfo& folder)
{
    if (view_ && Shows(folder))
        view_->CountsChanged(ShowCountsText(&folder));
}

void MessageStore::ShowFolder(TFolderNode* node)
{
    // Set before the null check, so passing null records that no folder is shown.
    shown_ = node;
    if (!node)
        return;
    TFolderInfo& folder = node->Info;
    if (!folder.Entries) {
        folder.Entries = std::make_shared<TFolderEntries>();
        LoadFolderIndex(accountsDir(), folder);
    }
    if (!view_)
        return;
    view_->EntriesChanged(folder);
    view_->CountsChanged(ShowCountsText(&folder));
    const auto& items = folder.Entries->Items;
    // 255 marks a status still to be computed; the timer is started only if at least one entry
    // waits for it.
    if (std::any_of(items.begin(), items.end(), [](const auto& e) { return e->PDSstatus == 255; }))
        view_->StartPdsTimer();
}

void MessageStore::EnsureFolderLoaded(TFolderInfo& folder)
{
    if (!folder.Entries) {
        folder.Entries = std::make_shared<TFolderEntries>();
        LoadFolderIndex(accountsDir(), folder);
    }
    RefreshFolderCaption(folder);
}

// Returns the entry for the file, which may be one already listed, or null when the folder is
// unknown or no entry could be made. With `deferSave` the index is left unsaved and the folder
// noted, so that a run of additions can end in one SaveDeferredIndex call.
TFileInfo* MessageStore::AddMessageFile(std::string_view accountName, std::string_view folderPath,
                                        const fs::path& filePath, bool deferSave)
{
    TFolderInfo* folder = tree_.FindFolder(accountName, folderPath);
    if (!folder)
        return nullptr; // the file itself is checked when its header is read
    if (!folder->Entries) {
        folder->Entries = std::make_shared<TFolderEntries>();
        LoadFolderIndex(accountsDir(), *folder);
    }
    // The same message delivered again lands on its own file: keep the one entry.
    // Entry paths are built in normal form, so plain text comparison suffices.
    const std::string given = filePath.string(), wanted = filePath.lexically_normal().string();
    // Entries without a file have an empty path and must not count as a match for one another.
    for (const auto& e : folder->Entries->Items)
        if (!e->FilePath.empty() && (e->FilePath == wanted || e->FilePath == given))
            return e.get();
    TFileInfo* entry = EntryFromMessageFile(*folder, filePath);
    SortEntryList(*folder, sort_);
    if (entry && view_ && Shows(*folder)) {
        view_->EntriesChanged(*folder);
        ShowCounts(*folder);
        view_->StartPdsTimer();
    }
    // A deferred folder is noted once however many messages arrive, and not at all when no entry
    // was made.
    if (!deferSave)
        Save(*folder);
    else if (entry && std::find(deferred_.begin(), deferred_.end(), folder->Path) == deferred_.end())
        deferred_.push_back(folder->Path);
    RefreshFolderCaption(accountName, folderPath);
    return entry;
}

// True also when the folder is unknown or has nothing put off. After a failed save the folder
// stays noted, so calling again tries once more.
bool MessageStore::SaveDeferredIndex(std::string_view accountName, std::string_view folderPath)
{
    TFolderInfo* folder = tree_.FindFolder(accountName, folderPath);
    if (!folder || std::find(deferred_.begin(), deferred_.end(), folder->Path) == deferred_.end())
        return true;
    return Save(*folder);
}

bool MessageStore::Save(TFolderInfo& folder)
{
    if (!SaveFolderIndex(accountsDir(), folder))
        return false;
    // Any successful save covers the additions put off earlier, so the folder is dropped from the
    // deferred list here whichever action caused the save.
    std::erase(deferred_, folder.Path);
    return true;
}

// Searches from the end, so the last of several entries with the same path is found. It does not
// load the list: a folder not yet loaded gives null.
TFileInfo* MessageStore::FindEntryByPath(std::string_view accountName, std::string_view folderPath,
                                         const fs::path& filePath) const
{
    TFolderNode* node = tree_.FindFolderNode(accountName, folderPath);
    if (!node || !node->Info.Entries)
        return nullptr;
    const std::string wanted = filePath.string();
    const auto& items = node->Info.Entries->Items;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->FilePath == wanted)
            return it->get();
    return nullptr;
}

// Moves one entry and its file, leaving sorting, saving and the view to the caller, so that a
// selection needs these only once. False does not mean that nothing changed: an entry without a
// file on disk still changes lists.
bool MessageStore::MoveEntryFile(TFileInfo* entry, TFolderInfo& source, TFolderInfo& target)
{
    if (&source == &target || !IndexOf(source, entry))
        return false;
    // A copy is needed because the entry's FilePath is overwritten below, before the rename uses
    // the old one. It stays empty for a file outside the source folder, which is then left alone.
    const std::string oldPath = InFolder(source, entry->FilePath) ? entry->FilePath : std::string();
    const fs::path targetDir = FolderDirectory(accountsDir(), target);
    const std::string newPath =
        oldPath.empty() || targetDir.empty() ? std::string() : (targetDir / fs::path(oldPath).filename()).string();
    std::unique_ptr<TFileInfo> owned = Detach(source, entry);
    if (!target.Entries) {
        target.Entries = std::make_shared<TFolderEntries>();
        LoadFolderIndex(accountsDir(), target);
    }
    auto& items = target.Entries->Items;
    // A file of the same name in the target is replaced, and so is its entry.
    if (!newPath.empty())
        std::erase_if(items, [&](const auto& e) { return e->FilePath == newPath; });
    owned->FilePath = newPath;
    items.push_back(std::move(owned));
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is renamed like a file.
    if (oldPath.empty() || newPath.empty() || !fs::exists(fs::symlink_status(oldPath, ec)))
        return false;
    fs::rename(oldPath, newPath, ec);
    return !ec;
}

bool MessageStore::DeleteEntryFile(TFileInfo* entry, TFolderInfo& folder)
{
    if (!IndexOf(folder, entry))
        return false;
    // The path must be copied before Detach, whose discarded result destroys the entry; `entry`
    // dangles from the next line on.
    const std::string path = InFolder(folder, entry->FilePath) ? entry->FilePath : std::string();
    Detach(folder, entry);
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec)))
        return false;
    return fs::remove(path, ec) && !ec;
}

// Does nothing, not even a save, when the target is unknown or is the source itself.
void MessageStore::MoveEntry(TFolderInfo& source, TFileInfo* entry, std::string_view accountName,
                             std::string_view targetSuffix)
{
    TFolderInfo* target = TargetOf(accountName, targetSuffix);
    if (!target || target == &source)
        return;
    MoveEntryFile(entry, source, *target);
    SortEntryList(*target, sort_);
    if (view_ && Shows(source)) {
        view_->EntriesChanged(source);
        ShowCounts(source);
        view_->StartPdsTimer();
    } else if (view_ && Shows(*target)) {
        view_->EntriesChanged(*target);
        ShowCounts(*target);
        view_->StartPdsTimer();
    }
    Save(source);
    Save(*target);
    RefreshFolderCaption(source);
    RefreshFolderCaption(*target);
}

// The result speaks of the file only: the entry is gone from the list even if its file was missing
// and this returns false. The caller must not use `entry` afterwards.
bool MessageStore::DeleteEntry(TFolderInfo& folder, TFileInfo* entry)
{
    const bool deleted = DeleteEntryFile(entry, folder);
    Save(folder);
    if (view_ && Shows(folder)) {
        view_->EntriesChanged(folder);
        view_->StartPdsTimer();
        ShowCounts(folder);
    }
    RefreshFolderCaption(folder);
    return deleted;
}

namespace {

// The selected entries of a folder in row order, with the first row's index.
std::vector<TFileInfo*> InRowOrder(const TFolderInfo& folder, const std::vector<TFileInfo*>& selected,
                                   std::optional<size_t>& first)
{
    // Walking the folder rather than the selection gives row order, and drops duplicates and
    // pointers that are not in this folder. The result is a separate list, so callers may erase
    // from Items while looping over it.
    std::vector<TFileInfo*> rows;
    if (!folder.Entries)
        return rows;
    for (size_t i = 0; i < folder.Entries->Items.size(); ++i) {
        TFileInfo* e = folder.Entries->Items[i].get();
        if (std::find(selected.begin(), selected.end(), e) != selected.end()) {
            if (!first)
                first = i;
            rows.push_back(e);
        }
    }
    return rows;
}

// The row to focus once the selection is gone: the one that moved up into the first removed row,
// or the last row left. With rows 3 and 4 of five removed, `first` is 3 and three remain, so row 2
// is chosen. No value when the folder is empty or nothing was selected.
std::optional<size_t> FocusAfter(const TFolderInfo& folder, std::optional<size_t> first)
{
    const size_t remaining = folder.Entries ? folder.Entries->Items.size() : 0;
    if (remaining == 0 || !first)
        return std::nullopt;
    return std::min(*first, remaining - 1);
}

} // namespace

SelectionResult MessageStore::MoveSelectedEntries(TFolderInfo& current, const std::vector<TFileInfo*>& selected,
                                                  std::string_view accountName, std::string_view targetSuffix)
{
    SelectionResult result;
    TFolderInfo* target = TargetOf(accountName, targetSuffix);
    if (!target || target == &current) {
        result.Ok = false;
        return result;
    }
    std::optional<size_t> first;
    // InRowOrder sets `first` before the loop starts, so it is the index in the list as it was
    // before any entry left.
    for (TFileInfo* e : InRowOrder(current, selected, first))
        if (!MoveEntryFile(e, current, *target))
            result.Ok = false;
    // Sorting and saving come after the loop, once for the whole selection. One failed file does
    // not stop the rest; it only clears Ok.
    SortEntryList(*target, sort_);
    Save(current);
    Save(*target);
    if (view_ && Shows(current))
        view_->EntriesChanged(current);
    ShowCounts(current);
    RefreshFolderCaption(current);
    RefreshFolderCaption(*target);
    result.Focus = FocusAfter(current, first);
    return result;
}

SelectionResult MessageStore::DeleteSelectedEntries(TFolderInfo& current, const std::vector<TFileInfo*>& selected)
{
    SelectionResult result;
    std::optional<size_t> first;
    for (TFileInfo* e : InRowOrder(current, selected, first))
        if (!DeleteEntryFile(e, current))
            result.Ok = false;
    Save(current);
    if (view_ && Shows(current))
        view_->EntriesChanged(current);
    ShowCounts(current);
    RefreshFolderCaption(current);
    result.Focus = FocusAfter(current, first);
    return result;
}

// Deletes for good from Trash and moves to the account's Trash from any other folder. An account
// node or a list not yet loaded is refused with Ok false.
SelectionResult MessageStore::DeleteSelection(TFolderNode& current, const std::vector<TFileInfo*>& selected)
{
    if (!current.Info.Entries || current.Info.Owner == kClassAccount)
        return {false, std::nullopt};
    if (DeleteAsksFirst(current.Info.Owner))
        return DeleteSelectedEntries(current.Info, selected);
    return MoveSelectedEntries(current.Info, selected, AccountOf(current.Info), "\\Trash\\");
}

// Goes through DeleteSelection, so emptying Trash removes the files while emptying Sent moves its
// messages to Trash.
SelectionResult MessageStore::EmptyFolder(TFolderNode& current)
{
    if (!EmptyFolderOffered(current.Info.Owner))
        return {false, std::nullopt};
    // The list must be loaded first: DeleteSelection refuses a folder without one, and the loop
    // below reads Items directly.
    EnsureFolderLoaded(current.Info);
    std::vector<TFileInfo*> all;
    for (const auto& e : current.Info.Entries->Items)
        all.push_back(e.get());
    return DeleteSelection(current, all);
}

// A mark changes neither the total nor the unread count, so counts and caption are not refreshed
// here, unlike in MarkUnread and MarkRead.
void MessageStore::SetMark(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, int32_t mark)
{
    for (TFileInfo* e : selected)
        if (IndexOf(folder, e))
            e->Mark = mark;
    Save(folder);
    if (view_ && Shows(folder))
        view_->EntriesChanged(folder);
}

void MessageStore::MarkUnread(TFolderInfo& folder, const std::vector<TFileInfo*>& selected)
{
    for (TFileInfo* e : selected)
        if (IndexOf(folder, e))
            e->Readed = false;
    Save(folder);
    if (view_ && Shows(folder))
        view_->EntriesChanged(folder);
    ShowCounts(folder);
    RefreshFolderCaption(folder);
}

void MessageStore::MarkRead(TFolderInfo& folder, const std::vector<TFileInfo*>& selected)
{
    for (TFileInfo* e : selected)
        if (IndexOf(folder, e))
            e->Readed = true;
    Save(folder);
    if (view_ && Shows(folder))
        view_->EntriesChanged(folder);
    ShowCounts(folder);
    RefreshFolderCaption(folder);
}

// Only sets the statuses back to pending; ComputePendingPdsStatuses does the work and saves the
// folder. The timer is started only for the folder on show.
void MessageStore::RecalculatePds(TFolderInfo& folder, const std::vector<TFileInfo*>& selected)
{
    for (TFileInfo* e : selected)
        if (IndexOf(folder, e))
            e->PDSstatus = 255;
    if (view_ && Shows(folder)) {
        view_->EntriesChanged(folder);
        view_->StartPdsTimer();
    }
}

// Returns how many pending entries got a status. Those still at 255 are taken up again by the next
// call.
size_t MessageStore::ComputePendingPdsStatuses(TFolderInfo& folder)
{
    if (!folder.Entries)
        return 0;
    size_t computed = 0;
    for (const auto& e : folder.Entries->Items) {
        if (e->PDSstatus != 255)
            continue;
        // A message file outside its folder is not opened: its status stays pending.
        const fs::path file = InFolder(folder, e->FilePath) ? fs::path(e->FilePath) : fs::path();
        // An entry with a checksum is passed on only if its file lies in the folder; one without a
        // checksum is passed on either way, with an empty path if need be.
        if (e->PDSchecksum.empty() || !file.empty())
            PdsStatusOf(pds_, e->PDSchecksum, e->From.Email, file, e->PDSstatus);
        computed += e->PDSstatus != 255 ? 1 : 0;
    }
    // Nothing is written or redrawn when every pending entry stayed pending, so repeated calls do
    // not rewrite the index.
    if (computed) {
        Save(folder);
        if (view_ && Shows(folder))
            view_->EntriesChanged(folder);
    }
    return computed;
}

void MessageStore::RefreshFolderCaption(std::string_view accountName, std::string_view folderPath)
{
    TFolderNode* node = tree_.FindFolderNode(accountName, folderPath);
    if (!node)
        return;
    if (view_)
        view_->CaptionChanged(*node, FolderCaptionText(node->Info));
    if (view_ && node->Info.Owner == kClassOutbox)
        view_->OutboxReminderChanged(OutboxReminderText(CountEntries(node->Info).Total));
    // The account summary is refreshed only while that account's own root node is on show.
    if (view_ && shown_ && shown_->IsRoot() && shown_->Info.Name == accountName)
        view_->AccountSummaryChanged(*shown_);
}

} // namespace velmar
