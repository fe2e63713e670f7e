#include "core/mailbox/message_store.h"
#include "core/mailbox/list_rules.h"
#include "core/mailbox/target_name.h"

#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/common/text_util.h"
#include "core/store/store_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

namespace velmar {

namespace fs = std::filesystem;

uint64_t StoreListeners::Add(StoreListener* listener)
{
    const uint64_t id = nextId_++;
    slots_.push_back({id, listener});
    return id;
}

void StoreListeners::Remove(uint64_t id)
{
    const auto it = std::find_if(slots_.begin(), slots_.end(), [id](const Slot& s) { return s.Id == id; });
    if (it == slots_.end())
        return;
    if (telling_ > 0)
        it->Listener = nullptr; // the loop telling the listeners still counts on its slot
    else
        slots_.erase(it);
}

size_t StoreListeners::size() const
{
    return static_cast<size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.Listener != nullptr; }));
}

void StoreSubscription::Reset()
{
    if (const std::shared_ptr<StoreListeners> listeners = listeners_.lock())
        listeners->Remove(id_);
    listeners_.reset();
    id_ = 0;
}

IndexProgressFn MessageStore::ProgressToListeners()
{
    if (listeners_->size() == 0)
        return {}; // nobody to tell: the load need not count its children
    return [this](int position) { Tell([position](StoreListener& l) { l.IndexProgress(position); }); };
}

StoreSubscription MessageStore::Subscribe(StoreListener& listener)
{
    return StoreSubscription(listeners_, listeners_->Add(&listener));
}

std::optional<int32_t> ColourMarkValue(std::string_view caption)
{
    for (const TColourMark& m : kColourMarks)
        if (EqualsIgnoreCase(m.Caption, caption) || EqualsIgnoreCase(ColourMarkName(m.Value), caption))
            return m.Value;
    return std::nullopt;
}

std::string ColourMarkName(int32_t mark)
{
    // The window paints a row in its mark only when the value is positive.
    if (mark <= 0)
        return "None";
    for (const TColourMark& m : kColourMarks)
        if (m.Value == mark)
            return std::string(m.Caption);
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", mark & 0xff, (mark >> 8) & 0xff, (mark >> 16) & 0xff);
    return text;
}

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

std::string DeleteQuestionText(size_t selected)
{
    return selected == 1 ? "The selected e-mail will be deleted" : std::to_string(selected) + " e-mails will be deleted";
}

std::string MessageStore::AccountOf(const TFolderInfo& folder)
{
    if (folder.Account)
        return folder.Account->AccName;
    return folder.Path.substr(0, folder.Path.find('\\'));
}

std::optional<size_t> MessageStore::IndexOf(const TFolderInfo& folder, const TFileInfo* entry)
{
    if (!folder.Entries || !entry)
        return std::nullopt;
    return folder.Entries->PositionOf(entry);
}

TFileInfo* MessageStore::FindEntryById(const TFolderInfo& folder, std::string_view id)
{
    if (!folder.Entries)
        return nullptr;
    return folder.Entries->FindById(id);
}

// A message file is touched only where it belongs: a plain name directly in
// the folder's directory. Ids come from index.xml and headers, which could
// otherwise name a file anywhere.
bool MessageStore::InFolder(const TFolderInfo& folder, const std::string& path) const
{
    if (path.empty())
        return false;
    const fs::path dir = FolderDirectory(accountsDir(), folder);
    if (dir.empty())
        return false;
    const fs::path p = fs::path(path).lexically_normal();
    const std::string name = p.filename().string();
    return IsPlainMessageId(name) && p.parent_path() == dir.lexically_normal();
}

std::unique_ptr<TFileInfo> MessageStore::Detach(TFolderInfo& folder, TFileInfo* entry)
{
    const auto at = IndexOf(folder, entry);
    if (!at)
        return nullptr;
    auto& items = folder.Entries->Items;
    std::unique_ptr<TFileInfo> owned = std::move(items[*at]);
    items.erase(items.begin() + static_cast<ptrdiff_t>(*at));
    folder.Entries->Dropped();
    return owned;
}

TFolderInfo* MessageStore::TargetForMove(const TFolderInfo& source, std::string_view accountName,
                                         std::string_view targetSuffix, std::string& refusal) const
{
    const std::string path = std::string(accountName) + std::string(targetSuffix);
    TFolderInfo* target = tree_.FindFolder(accountName, path);
    if (target && target != &source)
        return target;
    refusal = "there is no folder " + path;
    return nullptr;
}

void MessageStore::ShowCounts(TFolderInfo& folder)
{
    if (Shows(folder))
        Tell([&](StoreListener& l) { l.CountsChanged(ShowCountsText(&folder)); });
}

void MessageStore::ShowFolder(TFolderNode* node)
{
    shown_ = node;
    if (!node)
        return;
    TFolderInfo& folder = node->Info;
    if (StartLoad(folder)) {
        // No rows until FinishLoad brings them.
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
        Tell([&](StoreListener& l) { l.CountsChanged({}); });
        return;
    }
    if (!folder.Entries) {
        folder.Entries = std::make_shared<TFolderEntries>();
        LoadIndex(folder);
    }
    Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    Tell([&](StoreListener& l) { l.CountsChanged(ShowCountsText(&folder)); });
    const auto& items = folder.Entries->Items;
    if (std::any_of(items.begin(), items.end(), [](const auto& e) { return e->PDSstatus == 255; }))
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
}

void MessageStore::EnsureFolderLoaded(TFolderInfo& folder)
{
    if (!folder.Entries) {
        folder.Entries = std::make_shared<TFolderEntries>();
        LoadIndex(folder);
    }
    RefreshFolderCaption(folder);
}

namespace {
// A move of several messages writes the target's index, moves the files,
// then writes the source's. Cut short between, both folders list the moved
// messages (one of the two without its file). The folders carry these notes
// for that time, naming the other folder, so the next read of either drops
// the entries whose file went over.
constexpr std::string_view kMovingTo = ".moving-to";     // in the source
constexpr std::string_view kMovingFrom = ".moving-from"; // in the target

} // namespace

void MessageStore::MarkMoving(const TFolderInfo& source, const TFolderInfo& target, bool on)
{
    const auto from = FolderFsPath(accountsDir(), source.Path);
    const auto to = FolderFsPath(accountsDir(), target.Path);
    if (!from || !to)
        return;
    std::error_code ec;
    if (!on) {
        fs::remove(*from / kMovingTo, ec);
        fs::remove(*to / kMovingFrom, ec);
        return;
    }
    // Only an aid for a move cut short, not synced: the move goes on without it.
    const auto note = [](const fs::path& file, const std::string& text) {
        if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    };
    note(*from / kMovingTo, target.Path);
    note(*to / kMovingFrom, source.Path);
}

void MessageStore::ReconcileCutMove(TFolderInfo& folder)
{
    const auto dir = FolderFsPath(accountsDir(), folder.Path);
    if (!dir || !folder.Entries)
        return;
    for (const std::string_view note : {kMovingTo, kMovingFrom}) {
        std::error_code ec;
        if (!fs::exists(*dir / note, ec))
            continue;
        const auto other = ReadFileText(*dir / note, 4096);
        const auto otherDir = other ? FolderFsPath(accountsDir(), *other) : std::nullopt;
        std::vector<TFileInfo*> gone;
        for (const auto& e : folder.Entries->Items) {
            if (!otherDir || e->FilePath.empty() || NameOnDisk(e->FilePath))
                continue;
            // Its file lies in the other folder under the same name: moved.
            if (NameOnDisk((*otherDir / fs::path(e->FilePath).filename()).string()))
                gone.push_back(e.get());
        }
        // The note stays until the index without those entries is on disk.
        if (!gone.empty())
            TakeEntries(folder, gone);
        if (gone.empty() || Save(folder))
            fs::remove(*dir / note, ec);
    }
}

void MessageStore::LoadIndex(TFolderInfo& folder, const fs::path& arriving)
{
    if (TakePendingLoad(folder)) {
        ReconcileCutMove(folder);
        return;
    }
    // A list released by a re-read while a write of it was queued: read
    // what that write leaves, not the index before it.
    if (const auto w = writes_.find(folder.Path); w != writes_.end() && w->second.Queued > 0)
        Writer().Drain();
    std::optional<TFolderRepair> repair = LoadFolderIndexOrRebuild(accountsDir(), folder, sort_, clock_(), arriving,
                                                                    ProgressToListeners());
    ReconcileCutMove(folder);
    if (!repair)
        return;
    repairs_.push_back(std::move(*repair));
    Tell([&](StoreListener& l) { l.FolderRepaired(); });
}

TFolderRepair MessageStore::RepairFolder(TFolderInfo& folder)
{
    if (!folder.Entries) {
        folder.Entries = std::make_shared<TFolderEntries>();
        LoadIndex(folder);
    }
    IndexWrites& writes = writes_[folder.Path];
    if (writes.Queued > 0)
        Writer().Drain();
    TFolderRepair repair = RepairFolderIndex(accountsDir(), folder, sort_, clock_(), ProgressToListeners());
    if (repair.Saved) {
        writes.Written = ++writeCount_;
        std::erase(deferred_, folder.Path);
    }
    if (Shows(folder)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
        ShowCounts(folder);
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
    }
    RefreshFolderCaption(folder);
    return repair;
}

namespace {

// The entry whose file is `file` (its path as `given` or `wanted`), found by
// the file's name: an entry's file is named after its Id, so an Id no entry
// has is a file no entry names. Only two entries of one Id cost a pass.
TFileInfo* EntryNaming(const TFolderEntries& entries, const fs::path& file, const std::string& given,
                       const std::string& wanted)
{
    const auto names = [&](const TFileInfo& e) {
        return !e.FilePath.empty() && (e.FilePath == wanted || e.FilePath == given);
    };
    TFileInfo* first = entries.FindByIdInRun(file.stem().string());
    if (!first || names(*first))
        return first;
    for (const auto& e : entries.Items)
        if (names(*e))
            return e.get();
    return nullptr;
}

} // namespace

TFileInfo* MessageStore::AddMessageFile(std::string_view accountName, std::string_view folderPath,
                                        const fs::path& filePath, bool deferSave)
{
    TFolderInfo* folder = tree_.FindFolder(accountName, folderPath);
    if (!folder)
        return nullptr; // the file itself is checked when its header is read
    if (!folder->Entries) {
        folder->Entries = std::make_shared<TFolderEntries>();
        LoadIndex(*folder, filePath);
    }
    // The same message delivered again lands on its own file: keep the one entry.
    // Entry paths are built in normal form, so plain text comparison suffices.
    const std::string given = filePath.string(), wanted = filePath.lexically_normal().string();
    if (TFileInfo* e = EntryNaming(*folder->Entries, filePath, given, wanted))
        return e;
    TFileInfo* entry = EntryFromMessageFile(*folder, filePath);
    if (entry)
        folder->Entries->Appended(entry); // a run filing many messages makes the map once
    SortEntryList(*folder, sort_, clock_());
    if (entry && Shows(*folder)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(*folder); });
        ShowCounts(*folder);
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
    }
    if (!deferSave)
        Save(*folder);
    else if (entry && std::find(deferred_.begin(), deferred_.end(), folder->Path) == deferred_.end())
        deferred_.push_back(folder->Path);
    RefreshFolderCaption(accountName, folderPath);
    return entry;
}

Result<TFileInfo*> MessageStore::AddPlacedMessage(std::string_view accountName, std::string_view folderPath,
                                                  const fs::path& filePath, int32_t mark)
{
    TFolderInfo* folder = tree_.FindFolder(accountName, folderPath);
    if (!folder)
        return Failure{"there is no folder " + std::string(folderPath)};
    if (!folder->Entries) {
        folder->Entries = std::make_shared<TFolderEntries>();
        LoadIndex(*folder, filePath);
    }
    const std::string wanted = filePath.lexically_normal().string();
    TFileInfo* entry = nullptr;
    for (const auto& e : folder->Entries->Items)
        if (e->FilePath == wanted || e->FilePath == filePath.string())
            entry = e.get();
    const bool added = entry == nullptr;
    if (added)
        entry = EntryFromMessageFile(*folder, filePath);
    if (!entry)
        return Failure{"the message file " + filePath.filename().string() + " cannot be read"};
    const int32_t oldMark = entry->Mark;
    entry->Mark = mark;
    SortEntryList(*folder, sort_, clock_());
    std::string error;
    if (!SaveOrReport(*folder, error, "the message was not placed")) {
        if (added)
            Detach(*folder, entry);
        else
            entry->Mark = oldMark;
        return Failure{error};
    }
    if (Shows(*folder)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(*folder); });
        ShowCounts(*folder);
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
    }
    RefreshFolderCaption(accountName, folderPath);
    return entry;
}

StoreResult MessageStore::RefreshEntry(TFolderInfo& folder, TFileInfo* entry, const THead& head)
{
    StoreResult result;
    if (!IndexOf(folder, entry)) {
        result.Ok = false;
        result.Error = "the message is no longer in " + folder.Path;
        return result;
    }
    const TFileInfo old = *entry;
    SetHeaderColumns(*entry, head);
    entry->PDSstatus = 255;
    SortEntryList(folder, sort_, clock_());
    if (!SaveOrReport(folder, result.Error, "the message was not replaced")) {
        result.Ok = false;
        *entry = old;
        SortEntryList(folder, sort_, clock_());
        return result;
    }
    if (Shows(folder)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
    }
    RefreshFolderCaption(folder);
    return result;
}

bool MessageStore::SaveDeferredIndex(std::string_view accountName, std::string_view folderPath)
{
    TFolderInfo* folder = tree_.FindFolder(accountName, folderPath);
    // A write of the folder still queued may fail: this one tells.
    if (!folder || (std::find(deferred_.begin(), deferred_.end(), folder->Path) == deferred_.end() &&
                    writes_[folder->Path].Queued == 0))
        return true;
    return Save(*folder);
}

bool MessageStore::Save(TFolderInfo& folder)
{
    IndexWrites& writes = writes_[folder.Path];
    // After the writes queued for the folder, never before one of them.
    if (writes.Queued > 0)
        Writer().Drain();
    if (!SaveFolderIndex(accountsDir(), folder))
        return false;
    writes.Written = ++writeCount_;
    std::erase(deferred_, folder.Path);
    return true;
}

MessageStore::MessageStore(FolderTree& tree, const TSortSettings& sort, PdsSources pds, LocalClock clock)
    : tree_(tree), sort_(sort), pds_(std::move(pds)), clock_(std::move(clock))
{
    tree_.beforeRelease = [this] { SaveBeforeRelease(); };
}

MessageStore::~MessageStore() { tree_.beforeRelease = nullptr; }

void MessageStore::SaveBeforeRelease()
{
    HandOverPreparations(RawWriter());
    for (const std::string& path : std::vector<std::string>(deferred_)) {
        TFolderInfo* folder = tree_.FindFolder(path.substr(0, path.find('\\')), path);
        if (!folder || !folder->Entries)
            continue;
        if (!Save(*folder)) {
            std::string error;
            ReportUnsaved(path, error, "the messages received into it are not listed until it is repaired");
        }
    }
}

void MessageStore::MarkDeferred(const std::string& folderPath)
{
    if (std::find(deferred_.begin(), deferred_.end(), folderPath) == deferred_.end())
        deferred_.push_back(folderPath);
}

void MessageStore::SetIndexWriter(IndexWriter* writer)
{
    RawWriter().Drain();
    // A batch still being prepared is not left to a writer that may go:
    // its job runs here, after the writes before it.
    HandOverPreparations(syncWriter_);
    // Results still to come are dropped: their folders are saved again.
    for (auto& [path, writes] : writes_) {
        if (writes.Queued > 0)
            MarkDeferred(path);
        writes.Queued = 0;
    }
    alive_ = std::make_shared<char>();
    writer_ = writer;
}

void MessageStore::SaveAsync(const std::vector<TFolderInfo*>& folders, std::function<void(size_t onDisk)> done)
{
    std::vector<std::optional<IndexFile>> files;
    for (TFolderInfo* folder : folders)
        files.push_back(FolderIndexFile(accountsDir(), *folder));
    WriteAsync(folders, std::move(files), [done = std::move(done)](size_t onDisk, size_t) { done(onDisk); });
}

void MessageStore::WriteAsync(const std::vector<TFolderInfo*>& folders, std::vector<std::optional<IndexFile>> made,
                              std::function<void(size_t onDisk, size_t written)> done)
{
    struct Named {
        std::string Account, Path;
    };
    std::vector<IndexFile> files;
    std::vector<Named> named;
    bool stopped = false;
    for (size_t i = 0; i < folders.size(); ++i) {
        TFolderInfo* folder = folders[i];
        if (stopped || !made[i]) {
            // Neither this folder nor those after it, to keep the order.
            stopped = true;
            MarkDeferred(folder->Path);
            continue;
        }
        files.push_back(std::move(*made[i]));
        named.push_back({AccountOf(*folder), folder->Path});
    }
    const uint64_t job = ++writeCount_;
    for (const Named& n : named) {
        ++writes_[n.Path].Queued;
        std::erase(deferred_, n.Path);
    }
    Writer().Write(std::move(files), [this, alive = std::weak_ptr<char>(alive_), named = std::move(named), job,
                                      done = std::move(done)](size_t written) {
        if (alive.expired())
            return;
        size_t onDisk = 0;
        for (size_t i = 0; i < named.size(); ++i) {
            IndexWrites& writes = writes_[named[i].Path];
            writes.Queued = std::max(writes.Queued - 1, 0);
            if (i < written)
                writes.Written = std::max(writes.Written, job);
            const bool there = i < written || writes.Written > job;
            if (there && onDisk == i)
                ++onDisk;
            else if (!there && tree_.FindFolder(named[i].Account, named[i].Path))
                MarkDeferred(named[i].Path);
        }
        done(onDisk, written);
    });
}

void MessageStore::SaveDeferredIndexAsync(std::string_view accountName, std::string_view folderPath,
                                          std::function<void(bool)> done)
{
    TFolderInfo* folder = tree_.FindFolder(accountName, folderPath);
    // A write of the folder still queued may fail: this one tells.
    if (!folder || (std::find(deferred_.begin(), deferred_.end(), folder->Path) == deferred_.end() &&
                    writes_[folder->Path].Queued == 0)) {
        done(true);
        return;
    }
    SaveAsync({folder}, [done = std::move(done)](size_t onDisk) { done(onDisk == 1); });
}

TFileInfo* MessageStore::FindEntryByPath(std::string_view accountName, std::string_view folderPath,
                                         const fs::path& filePath) const
{
    TFolderNode* node = tree_.FindFolderNode(accountName, folderPath);
    if (!node || !node->Info.Entries)
        return nullptr;
    const std::string wanted = filePath.string();
    return EntryNaming(*node->Info.Entries, filePath, wanted, wanted);
}

namespace {

bool NamedByEntry(const TFolderInfo& folder, const std::string& path)
{
    if (!folder.Entries)
        return false;
    const auto& items = folder.Entries->Items;
    return std::any_of(items.begin(), items.end(), [&](const auto& e) { return e->FilePath == path; });
}

} // namespace

bool MessageStore::MoveOne(TFileInfo* entry, TFolderInfo& source, TFolderInfo& target, std::vector<MovedEntry>& moved,
                           std::string& failure)
{
    const auto at = IndexOf(source, entry);
    if (&source == &target || !at)
        return false;
    const std::string oldPath = InFolder(source, entry->FilePath) ? entry->FilePath : std::string();
    const fs::path targetDir = FolderDirectory(accountsDir(), target);
    if (!target.Entries) {
        target.Entries = std::make_shared<TFolderEntries>();
        LoadIndex(target);
    }
    std::error_code ec;
    const bool fileThere = !oldPath.empty() && fs::exists(fs::symlink_status(oldPath, ec));
    const std::string what =
        oldPath.empty() ? std::string("a message file") : "the message file " + fs::path(oldPath).filename().string();
    if (fileThere && targetDir.empty()) {
        failure = what + " could not be moved to " + target.Path;
        return false;
    }

    // A name taken in the target, by a file or by an entry, is never reused:
    // the message gets a fresh Id instead.
    std::string newPath, newId = entry->Id;
    bool fileMoved = false;
    if (!oldPath.empty()) {
        // The file's rename claims its name; without a file, a name is free
        // when nothing lies there.
        TargetName name = ChooseTargetName(
            fs::path(oldPath).stem().string(), [&](const std::string& id) { return EntryFilePath(targetDir, id); },
            [&](const std::string&, const std::string& candidate) {
                if (NamedByEntry(target, candidate))
                    return EEXIST;
                if (fileThere)
                    return RenameNoReplace(oldPath, candidate);
                return NameOnDisk(candidate) ? EEXIST : 0;
            });
        if (name.Error != 0) {
            failure = what + " could not be moved to " + target.Path + ": " + std::generic_category().message(name.Error);
            return false; // entry and file stay where they were
        }
        if (!name.Path.empty()) {
            newPath = std::move(name.Path);
            newId = std::move(name.Id);
            fileMoved = fileThere;
        }
        if (fileThere && !fileMoved) {
            failure = what + " could not be moved to " + target.Path + ": no free file name";
            return false;
        }
    }
    // Without a file there is nothing to lose: the entry goes to the target
    // as the user asked, and the move is reported as failed.
    if (!fileMoved)
        failure = what + " is missing";
    moved.push_back({entry, *at, entry->FilePath, entry->Id, fileMoved});
    std::unique_ptr<TFileInfo> owned = Detach(source, entry);
    owned->FilePath = newPath;
    owned->Id = newId;
    target.Entries->Items.push_back(std::move(owned));
    return fileMoved;
}

void MessageStore::UndoMoves(const std::vector<MovedEntry>& moved, TFolderInfo& source, TFolderInfo& target)
{
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        // A file that cannot go back keeps its entry beside it in the target.
        if (it->FileMoved && RenameNoReplace(it->Entry->FilePath, it->OldFilePath) != 0)
            continue;
        std::unique_ptr<TFileInfo> owned = Detach(target, it->Entry);
        if (!owned)
            continue;
        owned->FilePath = it->OldFilePath;
        owned->Id = it->OldId;
        auto& items = source.Entries->Items;
        items.insert(items.begin() + static_cast<ptrdiff_t>(std::min(it->SourceIndex, items.size())), std::move(owned));
    }
}

bool MessageStore::SaveOrReport(TFolderInfo& folder, std::string& error, std::string_view consequence)
{
    if (Save(folder))
        return true;
    ReportUnsaved(folder.Path, error, consequence);
    return false;
}

void MessageStore::ReportUnsaved(const std::string& folderPath, std::string& error, std::string_view consequence)
{
    const auto dir = FolderFsPath(accountsDir(), folderPath);
    const std::string text = "the index of " + folderPath + " could not be saved" +
                             DiskFullNote(dir ? *dir : accountsDir()) +
                             (consequence.empty() ? std::string() : "; " + std::string(consequence));
    AppendClause(error, text);
    Tell([&](StoreListener& l) { l.StoreFailed(text); });
}

// Takes `rows` out of the folder in one pass, with the position each had;
// an entry named twice or not in the folder is left alone.
std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> MessageStore::TakeEntries(
    TFolderInfo& folder, const std::vector<TFileInfo*>& rows)
{
    std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> taken;
    if (!folder.Entries || rows.empty())
        return taken;
    auto& items = folder.Entries->Items;
    // Rows in list order, each once (as a selection put in row order is):
    // one pass side by side, without a set of 50,000 addresses.
    size_t next = 0;
    for (size_t i = 0; i < items.size() && next < rows.size(); ++i)
        if (items[i].get() == rows[next])
            ++next;
    if (next == rows.size()) {
        size_t kept = 0;
        next = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (next < rows.size() && items[i].get() == rows[next]) {
                ++next;
                taken.emplace_back(i, std::move(items[i]));
            } else {
                items[kept++] = std::move(items[i]);
            }
        }
        items.resize(kept);
        folder.Entries->Dropped();
        return taken;
    }
    const std::unordered_set<const TFileInfo*> wanted(rows.begin(), rows.end());
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (wanted.count(items[i].get()))
            taken.emplace_back(i, std::move(items[i]));
        else
            items[kept++] = std::move(items[i]);
    }
    items.resize(kept);
    folder.Entries->Dropped();
    return taken;
}

// The entries TakeEntries took, back at their places.
void MessageStore::PutBack(TFolderInfo& folder, std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> taken)
{
    if (taken.empty())
        return;
    auto& items = folder.Entries->Items;
    std::vector<std::unique_ptr<TFileInfo>> merged;
    merged.reserve(items.size() + taken.size());
    size_t from = 0;
    for (auto& [at, entry] : taken) {
        while (merged.size() < at && from < items.size())
            merged.push_back(std::move(items[from++]));
        merged.push_back(std::move(entry));
    }
    while (from < items.size())
        merged.push_back(std::move(items[from++]));
    items = std::move(merged);
}

// The target's index is saved first, naming the messages at their new
// places, and only then do the files move; the source's index follows. At
// every step each message file lies where a saved index names it, so a
// crash or a failing disk never leaves a message that no index lists.
StoreResult MessageStore::MoveEntries(TFolderInfo& source, const std::vector<TFileInfo*>& rows, TFolderInfo& target)
{
    StoreResult result;
    std::vector<std::string> failures;
    if (!target.Entries) {
        target.Entries = std::make_shared<TFolderEntries>();
        LoadIndex(target);
    }
    if (!source.Entries || &source == &target)
        return result;
    const fs::path targetDir = FolderDirectory(accountsDir(), target);
    std::error_code ec;
    const bool targetThere = !targetDir.empty() && fs::is_directory(targetDir, ec);
    // Names the target already uses, by its entries or by new arrivals.
    std::unordered_set<std::string> taken;
    taken.reserve(target.Entries->Items.size() + rows.size());
    for (const auto& e : target.Entries->Items)
        if (!e->FilePath.empty())
            taken.insert(e->FilePath);

    struct Planned {
        TFileInfo* Entry;
        std::string OldPath, OldId, NewPath, NewId;
        bool FileThere;
    };
    std::vector<Planned> plan;
    std::vector<TFileInfo*> going;
    plan.reserve(rows.size());
    const std::unordered_set<const TFileInfo*> inSource = [&] {
        std::unordered_set<const TFileInfo*> set;
        set.reserve(source.Entries->Items.size());
        for (const auto& e : source.Entries->Items)
            set.insert(e.get());
        return set;
    }();
    std::unordered_set<const TFileInfo*> seen;
    for (TFileInfo* e : rows) {
        if (!inSource.count(e) || !seen.insert(e).second)
            continue;
        const std::string oldPath = InFolder(source, e->FilePath) ? e->FilePath : std::string();
        const bool fileThere = !oldPath.empty() && fs::exists(fs::symlink_status(oldPath, ec));
        const std::string what =
            oldPath.empty() ? std::string("a message file") : "the message file " + fs::path(oldPath).filename().string();
        if (fileThere && !targetThere) {
            failures.push_back(what + " could not be moved to " + target.Path + ": " +
                               std::generic_category().message(ENOENT));
            continue; // entry and file stay where they were
        }
        // A move cut short left the file in the target under its own name:
        // a retry finishes that move instead of listing the message twice.
        if (!fileThere && !oldPath.empty() && targetThere) {
            const std::string stem = fs::path(oldPath).stem().string();
            const std::string already = EntryFilePath(targetDir, stem);
            if (NameOnDisk(already)) {
                if (!taken.count(already)) {
                    taken.insert(already);
                    plan.push_back({e, e->FilePath, e->Id, already, stem, false});
                }
                going.push_back(e);
                continue;
            }
        }
        // A name taken in the target, by a file or by an entry, is never
        // reused: the message gets a fresh Id instead.
        std::string newPath, newId = e->Id;
        if (!oldPath.empty()) {
            TargetName name = ChooseTargetName(
                fs::path(oldPath).stem().string(), [&](const std::string& id) { return EntryFilePath(targetDir, id); },
                [&](const std::string&, const std::string& candidate) {
                    return taken.count(candidate) || NameOnDisk(candidate) ? EEXIST : 0;
                });
            if (!name.Path.empty()) {
                newPath = std::move(name.Path);
                newId = std::move(name.Id);
            }
            if (fileThere && newPath.empty()) {
                failures.push_back(what + " could not be moved to " + target.Path + ": no free file name");
                continue;
            }
        }
        // Without a file there is nothing to lose: the entry goes to the
        // target as the user asked, and the move is reported as failed.
        if (!fileThere)
            failures.push_back(what + " is missing");
        if (!newPath.empty())
            taken.insert(newPath);
        plan.push_back({e, e->FilePath, e->Id, newPath, newId, fileThere});
        going.push_back(e);
    }
    if (plan.empty()) {
        if (!failures.empty())
            result.Ok = false;
        AppendClause(result.Error, FirstFailureText(failures));
        return result;
    }

    // The entries go over in row order with their new names.
    std::vector<size_t> sourceAt; // by plan index: where each stood in the source
    {
        std::unordered_map<const TFileInfo*, size_t> planOf;
        for (size_t i = 0; i < plan.size(); ++i)
            planOf.emplace(plan[i].Entry, i);
        auto fromSource = TakeEntries(source, going);
        sourceAt.assign(plan.size(), 0);
        const size_t appendedAt = target.Entries->Items.size();
        for (auto& [at, owned] : fromSource) {
            const Planned& p = plan[planOf.at(owned.get())];
            sourceAt[planOf.at(owned.get())] = at;
            owned->FilePath = p.NewPath;
            owned->Id = p.NewId;
            target.Entries->Items.push_back(std::move(owned));
        }
        SortAppendedEntries(target, appendedAt, sort_, clock_());
    }
    // Puts the planned entries `back` (plan indexes) out of the target into
    // the source again, at their places and with their old names.
    const auto giveBack = [&](std::vector<size_t> back) {
        std::vector<TFileInfo*> entries;
        for (size_t i : back)
            entries.push_back(plan[i].Entry);
        auto out = TakeEntries(target, entries);
        std::unordered_map<const TFileInfo*, std::unique_ptr<TFileInfo>> owned;
        for (auto& [at, e] : out)
            owned.emplace(e.get(), std::move(e));
        // A place counts only the entries that stay away before it.
        std::vector<bool> returning(plan.size(), false);
        for (size_t i : back)
            returning[i] = true;
        std::vector<size_t> order(plan.size());
        for (size_t i = 0; i < plan.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sourceAt[a] < sourceAt[b]; });
        std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> places;
        size_t away = 0;
        for (size_t i : order) {
            if (!returning[i]) {
                ++away;
                continue;
            }
            auto it = owned.find(plan[i].Entry);
            if (it == owned.end())
                continue;
            it->second->FilePath = plan[i].OldPath;
            it->second->Id = plan[i].OldId;
            places.emplace_back(sourceAt[i] - away, std::move(it->second));
        }
        PutBack(source, std::move(places));
    };
    std::vector<size_t> all(plan.size());
    for (size_t i = 0; i < plan.size(); ++i)
        all[i] = i;

    const bool marked = std::any_of(plan.begin(), plan.end(), [](const Planned& p) { return p.FileThere; });
    if (marked)
        MarkMoving(source, target, true);
    if (!SaveOrReport(target, result.Error, "the messages stay in " + source.Path)) {
        giveBack(all); // no file has moved yet
        if (marked)
            MarkMoving(source, target, false);
        result.Ok = false;
        return result;
    }
    std::vector<size_t> stuck;
    for (size_t i = 0; i < plan.size(); ++i) {
        const Planned& p = plan[i];
        if (!p.FileThere)
            continue;
        if (const int error = RenameNoReplace(p.OldPath, p.NewPath); error != 0) {
            failures.push_back("the message file " + fs::path(p.OldPath).filename().string() +
                               " could not be moved to " + target.Path + ": " + std::generic_category().message(error));
            stuck.push_back(i);
        }
    }
    if (!stuck.empty()) {
        // Those files stayed: their entries go back, and the target's index
        // stops naming them (until it is written, it names a missing file,
        // never loses one).
        giveBack(stuck);
        SaveOrReport(target, result.Error, {});
    }
    if (!SaveOrReport(source, result.Error, {}))
        result.Ok = false;
    else if (marked)
        MarkMoving(source, target, false);
    if (!failures.empty())
        result.Ok = false;
    AppendClause(result.Error, FirstFailureText(failures));
    return result;
}

bool MessageStore::MoveEntryFile(TFileInfo* entry, TFolderInfo& source, TFolderInfo& target)
{
    std::vector<MovedEntry> moved;
    std::string failure;
    return MoveOne(entry, source, target, moved, failure);
}

bool MessageStore::DeleteEntryFile(TFileInfo* entry, TFolderInfo& folder)
{
    if (!IndexOf(folder, entry))
        return false;
    const std::string path = InFolder(folder, entry->FilePath) ? entry->FilePath : std::string();
    Detach(folder, entry);
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec)))
        return false;
    return fs::remove(path, ec) && !ec;
}

StoreResult MessageStore::MoveEntry(TFolderInfo& source, TFileInfo* entry, std::string_view accountName,
                                    std::string_view targetSuffix)
{
    std::string refusal;
    TFolderInfo* target = TargetForMove(source, accountName, targetSuffix, refusal);
    if (!target)
        return {false, refusal};
    StoreResult result = MoveEntries(source, {entry}, *target);
    ShowMoved(source, *target);
    return result;
}

void MessageStore::ShowMoved(TFolderInfo& source, TFolderInfo& target)
{
    if (Shows(source)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(source); });
        ShowCounts(source);
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
    } else if (Shows(target)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(target); });
        ShowCounts(target);
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
    }
    RefreshFolderCaption(source);
    RefreshFolderCaption(target);
}

// As MoveEntries, in the same order: the target's index names the message at
// its new place before its file moves, and the source's follows. Until the
// target's index is on disk the message stays in the source, in the list and
// on disk, so a write that fails moves nothing.
void MessageStore::MoveEntryAsync(TFolderInfo& source, TFileInfo* entry, std::string_view accountName,
                                  std::string_view targetSuffix, bool markRead, std::function<void(StoreResult)> done)
{
    std::string refusal;
    TFolderInfo* target = TargetForMove(source, accountName, targetSuffix, refusal);
    if (!target) {
        done({false, refusal});
        return;
    }
    if (!target->Entries) {
        target->Entries = std::make_shared<TFolderEntries>();
        LoadIndex(*target);
    }
    if (!IndexOf(source, entry)) {
        done({false, "the message is no longer in " + source.Path});
        return;
    }
    const std::string oldPath = InFolder(source, entry->FilePath) ? entry->FilePath : std::string();
    const std::string oldId = entry->Id;
    const fs::path targetDir = FolderDirectory(accountsDir(), *target);
    std::error_code ec;
    const bool fileThere = !oldPath.empty() && fs::exists(fs::symlink_status(oldPath, ec));
    const std::string what =
        oldPath.empty() ? std::string("a message file") : "the message file " + fs::path(oldPath).filename().string();
    if (fileThere && (targetDir.empty() || !fs::is_directory(targetDir, ec))) {
        done({false, what + " could not be moved to " + target->Path + ": " + std::generic_category().message(ENOENT)});
        return;
    }
    // A name taken in the target, by a file or by an entry, is never reused:
    // the message gets a fresh Id instead.
    std::string newPath, newId = oldId;
    if (!oldPath.empty()) {
        TargetName name = ChooseTargetName(
            fs::path(oldPath).stem().string(), [&](const std::string& id) { return EntryFilePath(targetDir, id); },
            [&](const std::string&, const std::string& candidate) {
                return NamedByEntry(*target, candidate) || NameOnDisk(candidate) ? EEXIST : 0;
            });
        if (!name.Path.empty()) {
            newPath = std::move(name.Path);
            newId = std::move(name.Id);
        }
        if (fileThere && newPath.empty()) {
            done({false, what + " could not be moved to " + target->Path + ": no free file name"});
            return;
        }
    }
    // The target's index as it will be, written from a copy of the entry
    // that leaves the list again at once.
    std::optional<IndexFile> named;
    {
        auto copy = std::make_unique<TFileInfo>(*entry);
        copy->FilePath = newPath;
        copy->Id = newId;
        copy->Readed = copy->Readed || markRead;
        copy->OpenWindow = {};
        TFileInfo* shown = copy.get();
        const size_t appendedAt = target->Entries->Items.size();
        target->Entries->Items.push_back(std::move(copy));
        SortAppendedEntries(*target, appendedAt, sort_, clock_());
        named = FolderIndexFile(accountsDir(), *target);
        TakeEntries(*target, {shown});
    }
    const uint64_t firstJob = writeCount_ + 1;
    WriteAsync({target}, {std::move(named)},
               [this, account = std::string(accountName), sourcePath = source.Path, targetPath = target->Path, oldPath,
                oldId, newPath, newId, fileThere, what, markRead, firstJob,
                done = std::move(done)](size_t, size_t written) {
                   StoreResult result;
                   TFolderInfo* s = tree_.FindFolder(account, sourcePath);
                   TFolderInfo* t = tree_.FindFolder(account, targetPath);
                   if (written == 0) {
                       result.Ok = false;
                       ReportUnsaved(targetPath, result.Error, "the messages stay in " + sourcePath);
                       done(result);
                       return;
                   }
                   // Found again by what it is now: it may have been moved on
                   // or deleted meanwhile.
                   TFileInfo* e = nullptr;
                   if (s && s->Entries)
                       e = oldPath.empty() ? FindEntryById(*s, oldId)
                                           : FindEntryByPath(account, sourcePath, fs::path(oldPath));
                   int error = 0;
                   if (e && fileThere)
                       error = RenameNoReplace(oldPath, newPath);
                   if (!e || !t || !t->Entries || error != 0) {
                       // The file stayed: the target's index stops naming it
                       // (until then it names a missing file, never loses one).
                       result.Ok = false;
                       result.Error = !e ? "the message is no longer in " + sourcePath
                                         : what + " could not be moved to " + targetPath + ": " +
                                               std::generic_category().message(error ? error : ENOENT);
                       if (t && t->Entries) {
                           MarkDeferred(t->Path);
                           SaveAsync({t}, [](size_t) {});
                       }
                       done(result);
                       return;
                   }
                   auto taken = TakeEntries(*s, {e});
                   std::unique_ptr<TFileInfo> owned = std::move(taken.front().second);
                   owned->FilePath = newPath;
                   owned->Id = newId;
                   owned->Readed = owned->Readed || markRead;
                   const size_t appendedAt = t->Entries->Items.size();
                   t->Entries->Items.push_back(std::move(owned));
                   SortAppendedEntries(*t, appendedAt, sort_, clock_());
                   ShowMoved(*s, *t);
                   if (!fileThere) {
                       result.Ok = false;
                       result.Error = what + " is missing";
                   }
                   // A save of the target since the first write did not name
                   // the message: the target is written again, before the source.
                   const IndexWrites& writes = writes_[t->Path];
                   std::vector<TFolderInfo*> next{s};
                   if (writes.Queued > 0 || writes.Written > firstJob)
                       next.insert(next.begin(), t);
                   const bool withTarget = next.size() == 2;
                   SaveAsync(next, [this, result, sourcePath, targetPath, withTarget,
                                    done](size_t onDisk) mutable {
                       if (withTarget && onDisk == 0)
                           ReportUnsaved(targetPath, result.Error, {});
                       else if (onDisk < (withTarget ? 2u : 1u))
                           ReportUnsaved(sourcePath, result.Error, {});
                       if (onDisk < (withTarget ? 2u : 1u))
                           result.Ok = false;
                       done(result);
                   });
               });
}

// Takes the entries out, saves the index, and only then deletes their files:
// an index that cannot be saved puts the entries back and deletes nothing.
StoreResult MessageStore::RemoveEntries(TFolderInfo& folder, const std::vector<TFileInfo*>& rows)
{
    StoreResult result;
    std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> taken = TakeEntries(folder, rows);
    if (taken.size() != rows.size()) {
        result.Ok = false;
        AppendClause(result.Error, "a message is no longer in " + folder.Path);
    }
    if (!Save(folder)) {
        // On a full disk a delete for good is how the user makes room: the
        // files go first, and the index is written in the room they leave.
        // Until it is, the index names files that are gone, never the reverse.
        const auto dir = FolderFsPath(accountsDir(), folder.Path);
        if (!dir || !NoRoomLeft(*dir)) {
            ReportUnsaved(folder.Path, result.Error, "nothing was deleted");
            PutBack(folder, std::move(taken));
            result.Ok = false;
            return result;
        }
        for (const auto& [at, entry] : taken)
            if (InFolder(folder, entry->FilePath)) {
                std::error_code ec;
                fs::remove(entry->FilePath, ec);
            }
        if (!Save(folder)) {
            MarkDeferred(folder.Path);
            ReportUnsaved(folder.Path, result.Error, "the messages were deleted; it is written at its next save");
            result.Ok = false;
            return result;
        }
        return result;
    }
    std::vector<std::string> failures;
    for (const auto& [at, entry] : taken) {
        const std::string path = InFolder(folder, entry->FilePath) ? entry->FilePath : std::string();
        const std::string what =
            path.empty() ? std::string("a message file") : "the message file " + fs::path(path).filename().string();
        // One call per file: remove says whether there was one to remove.
        std::error_code ec;
        if (path.empty())
            failures.push_back(what + " is missing");
        else if (!fs::remove(path, ec))
            failures.push_back(ec ? what + " could not be deleted: " + ec.message() : what + " is missing");
    }
    if (!failures.empty())
        result.Ok = false;
    AppendClause(result.Error, FirstFailureText(failures));
    return result;
}

StoreResult MessageStore::DeleteEntry(TFolderInfo& folder, TFileInfo* entry)
{
    StoreResult result = RemoveEntries(folder, {entry});
    if (Shows(folder)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
        ShowCounts(folder);
    }
    RefreshFolderCaption(folder);
    return result;
}

SelectionResult MessageStore::MoveSelectedEntries(TFolderInfo& current, const std::vector<TFileInfo*>& selected,
                                                  std::string_view accountName, std::string_view targetSuffix)
{
    SelectionResult result;
    TFolderInfo* target = TargetForMove(current, accountName, targetSuffix, result.Error);
    if (!target) {
        result.Ok = false;
        return result;
    }
    std::optional<size_t> first;
    const StoreResult moved = MoveEntries(current, InRowOrder(current, selected, first), *target);
    result.Ok = moved.Ok;
    result.Error = moved.Error;
    if (Shows(current))
        Tell([&](StoreListener& l) { l.EntriesChanged(current); });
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
    const StoreResult removed = RemoveEntries(current, InRowOrder(current, selected, first));
    result.Ok = removed.Ok;
    result.Error = removed.Error;
    if (Shows(current))
        Tell([&](StoreListener& l) { l.EntriesChanged(current); });
    ShowCounts(current);
    RefreshFolderCaption(current);
    result.Focus = FocusAfter(current, first);
    return result;
}

SelectionResult MessageStore::DeleteSelection(TFolderNode& current, const std::vector<TFileInfo*>& selected)
{
    if (!current.Info.Entries || current.Info.Owner == kClassAccount)
        return {false, std::nullopt, {}};
    if (DeleteAsksFirst(current.Info.Owner))
        return DeleteSelectedEntries(current.Info, selected);
    return MoveSelectedEntries(current.Info, selected, AccountOf(current.Info), "\\Trash\\");
}

SelectionResult MessageStore::EmptyFolder(TFolderNode& current)
{
    if (!EmptyFolderOffered(current.Info.Owner))
        return {false, std::nullopt, {}};
    EnsureFolderLoaded(current.Info);
    std::vector<TFileInfo*> all;
    for (const auto& e : current.Info.Entries->Items)
        all.push_back(e.get());
    return DeleteSelection(current, all);
}

namespace {

// Sets a field of the folder's selected entries, remembering the old values.
template <typename Field, typename Value>
std::vector<std::pair<TFileInfo*, Value>> SetField(const TFolderInfo& folder, const std::vector<TFileInfo*>& selected,
                                                   Field field, Value value)
{
    std::vector<std::pair<TFileInfo*, Value>> old;
    // An entry selected twice keeps its first old value, so that putting
    // the old values back restores what the saved index holds.
    std::unordered_set<const TFileInfo*> seen;
    for (TFileInfo* e : selected)
        if (seen.insert(e).second && MessageStore::IndexOf(folder, e)) {
            old.emplace_back(e, e->*field);
            e->*field = value;
        }
    return old;
}

} // namespace

StoreResult MessageStore::SetMark(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, int32_t mark)
{
    StoreResult result;
    const auto old = SetField(folder, selected, &TFileInfo::Mark, mark);
    if (!SaveOrReport(folder, result.Error, "the mark was not changed")) {
        result.Ok = false;
        for (const auto& [e, value] : old)
            e->Mark = value;
    }
    if (Shows(folder))
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    return result;
}

StoreResult MessageStore::MarkUnread(TFolderInfo& folder, const std::vector<TFileInfo*>& selected)
{
    return MarkReaded(folder, selected, false);
}

StoreResult MessageStore::MarkRead(TFolderInfo& folder, const std::vector<TFileInfo*>& selected)
{
    return MarkReaded(folder, selected, true);
}

StoreResult MessageStore::MarkReaded(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, bool readed)
{
    StoreResult result;
    const auto old = SetField(folder, selected, &TFileInfo::Readed, readed);
    if (!SaveOrReport(folder, result.Error, readed ? "the message stays unread" : "the message stays read")) {
        result.Ok = false;
        for (const auto& [e, value] : old)
            e->Readed = value;
    }
    if (Shows(folder))
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    ShowCounts(folder);
    RefreshFolderCaption(folder);
    return result;
}

void MessageStore::RecalculatePds(TFolderInfo& folder, const std::vector<TFileInfo*>& selected)
{
    for (TFileInfo* e : selected)
        if (IndexOf(folder, e))
            e->PDSstatus = 255;
    if (Shows(folder)) {
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
        Tell([&](StoreListener& l) { l.StartPdsTimer(); });
    }
}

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
        if (e->PDSchecksum.empty() || !file.empty())
            PdsStatusOf(pds_, e->PDSchecksum, e->From.Email, file, e->PDSstatus);
        computed += e->PDSstatus != 255 ? 1 : 0;
    }
    if (computed) {
        Save(folder);
        if (Shows(folder))
            Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    }
    return computed;
}

StoreResult MessageStore::SortFolder(TFolderInfo& folder)
{
    StoreResult result;
    if (!folder.Entries)
        return result;
    SortEntryList(folder, sort_, clock_());
    Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    result.Ok = SaveOrReport(folder, result.Error, "the new order is shown but not saved");
    return result;
}

void MessageStore::RefreshFolderCaption(std::string_view accountName, std::string_view folderPath)
{
    TFolderNode* node = tree_.FindFolderNode(accountName, folderPath);
    if (!node)
        return;
    Tell([&](StoreListener& l) { l.CaptionChanged(*node, FolderCaptionText(node->Info)); });
    if (node->Info.Owner == kClassOutbox)
        Tell([&](StoreListener& l) { l.OutboxReminderChanged(OutboxReminderText(CountEntries(node->Info).Total)); });
    if (shown_ && shown_->IsRoot() && shown_->Info.Name == accountName)
        Tell([&](StoreListener& l) { l.AccountSummaryChanged(*shown_); });
}

} // namespace velmar
