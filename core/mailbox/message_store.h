#pragma once
#include "core/common/result.h"
#include "core/mailbox/list_rules.h"
#include "core/pds/pds_status.h"
#include "core/store/folder_index.h"
#include "core/store/folder_repair.h"
#include "core/store/folder_tree.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// A view of the store (the main window, a mail window, ...); every hook is
// optional.
class StoreListener {
public:
    virtual ~StoreListener() = default;
    // The shown folder's entries changed (added, removed, re-sorted, marked).
    virtual void EntriesChanged(TFolderInfo&) {}
    // Pending PDS statuses wait for ComputePendingPdsStatuses (a 500 ms one-shot timer).
    virtual void StartPdsTimer() {}
    virtual void CaptionChanged(TFolderNode&, const std::string& /*caption*/) {}
    virtual void OutboxReminderChanged(const std::string&) {}
    virtual void CountsChanged(const std::string&) {}
    // The shown account root's summary rows need filling again.
    virtual void AccountSummaryChanged(TFolderNode&) {}
    // A folder's unreadable or missing index was rebuilt: TakeRepairNotices
    // has news for the user. Comes in the middle of store work, so the user
    // is told later, not from here.
    virtual void FolderRepaired() {}
    // A change could not be saved (an index could not be written); the text
    // says what stayed as it was.
    virtual void StoreFailed(const std::string& /*text*/) {}
    // A long index load or rebuild: the position 0..100 each time it moves,
    // then -1 when it is over.
    virtual void IndexProgress(int /*position*/) {}
};

// The listeners of one store. Listeners come and go while they are being
// told (a window closing from inside a notification): a removed one is
// never called again, one added is told from the next notification on.
class StoreListeners {
public:
    uint64_t Add(StoreListener* listener);
    void Remove(uint64_t id);
    template <class F>
    void Tell(F&& tell)
    {
        ++telling_;
        // By index: an Add during the loop may grow the vector.
        const size_t count = slots_.size();
        for (size_t i = 0; i < count; ++i)
            if (StoreListener* l = slots_[i].Listener)
                tell(*l);
        if (--telling_ == 0)
            std::erase_if(slots_, [](const Slot& s) { return s.Listener == nullptr; });
    }
    size_t size() const;

private:
    struct Slot {
        uint64_t Id;
        StoreListener* Listener; // null once removed while telling
    };
    std::vector<Slot> slots_;
    uint64_t nextId_ = 1;
    int telling_ = 0;
};

// Keeps a listener subscribed while it lives; its destruction (or Reset)
// unsubscribes. Safe to outlive the store.
class StoreSubscription {
public:
    StoreSubscription() = default;
    StoreSubscription(std::weak_ptr<StoreListeners> listeners, uint64_t id)
        : listeners_(std::move(listeners)), id_(id) {}
    StoreSubscription(StoreSubscription&& other) noexcept
        : listeners_(std::move(other.listeners_)), id_(std::exchange(other.id_, 0)) {}
    StoreSubscription& operator=(StoreSubscription&& other) noexcept
    {
        if (this != &other) {
            Reset();
            listeners_ = std::move(other.listeners_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    StoreSubscription(const StoreSubscription&) = delete;
    StoreSubscription& operator=(const StoreSubscription&) = delete;
    ~StoreSubscription() { Reset(); }
    void Reset();
    bool Active() const { return id_ != 0 && !listeners_.expired(); }

private:
    std::weak_ptr<StoreListeners> listeners_;
    uint64_t id_ = 0;
};

// The outcome of a store operation: Ok, or the text that tells the user
// what went wrong.
struct StoreResult {
    bool Ok = true;
    std::string Error;
    explicit operator bool() const { return Ok; }
};

// Colour marks of the highlight menu (0x00BBGGRR).
struct TColourMark {
    std::string_view Caption;
    int32_t Value;
};
inline constexpr TColourMark kColourMarks[] = {{"[None]", 0},         {"Red", 255},        {"Orange", 4227327},
                                               {"Green", 32768},      {"Blue", 16711680}, {"Fuchsia", 16711935}};
// The mark of a menu caption or of a name ColourMarkName gives, ignoring
// letter case.
std::optional<int32_t> ColourMarkValue(std::string_view caption);
// The colour a row is shown in, by name: "None" for no mark, the menu's
// caption for its marks, "#rrggbb" for any other colour an index holds.
std::string ColourMarkName(int32_t mark);

// "" without entries; "1 message", "N messages", then ", 1 unread" / ", N unread".
std::string ShowCountsText(const TFolderInfo* folder);
// Name, plus " (N)" while N entries are unread.
std::string FolderCaptionText(const TFolderInfo& folder);
// The status-bar reminder of an Outbox-class folder holding `total` messages.
std::string OutboxReminderText(size_t total);
// The main text of the question before deleting for good.
std::string DeleteQuestionText(size_t selected);
inline constexpr std::string_view kDeleteQuestionCaption = "Delete e-mail...";
inline constexpr std::string_view kDeleteQuestionDetail = "Would you like to continue?";

// After removing rows: the row to focus, none when the list is empty.
struct SelectionResult {
    bool Ok = true;
    std::optional<size_t> Focus;
    std::string Error; // what failed when not Ok
};

// One folder index read away from the store's thread. The store makes it
// with its own copy of the folder's record and a fresh entry list, so Run
// reads nothing the store's thread touches meanwhile; the store takes the
// entries over in FinishLoad, or earlier when an operation needs them.
class IndexLoadJob {
public:
    // Reads the index, on any thread; nothing when the store ran it already.
    void Run();
    // Told the position 0..100 on the thread of Run; set before Run.
    std::function<void(int)> progress;

private:
    friend class MessageStore;
    enum class State { Queued, Running, Done };
    // Queued -> Running for whoever gets there first.
    bool Claim();
    void RunClaimed();
    void WaitDone();

    TFolderInfo* target_ = nullptr; // the store's record: used on the store's thread only
    uint64_t generation_ = 0;       // of the tree when the job was made
    TFolderInfo copy_;
    TLocalTime time_;
    std::filesystem::path accountsDir_;
    IndexLoad result_ = IndexLoad::Skipped;
    std::mutex mutex_;
    std::condition_variable done_;
    State state_ = State::Queued;
};

// Runs index loads off the store's thread (a thread pool in the window).
class IndexLoadRunner {
public:
    virtual ~IndexLoadRunner() = default;
    // Runs job->Run() on another thread, then MessageStore::FinishLoad(job)
    // back on the store's thread. A job never finished is simply forgotten.
    virtual void Start(std::shared_ptr<IndexLoadJob> job) = 0;
};

// An index this large is read by the runner: at about 350 bytes an entry,
// some 1,500 entries, which a release build reads in about 10 ms.
inline constexpr uintmax_t kBackgroundLoadBytes = 512u << 10;

// The store's operations on folders and their entries. Owns no data: the
// tree holds the folders and their entry lists.
class MessageStore {
public:
    // `clock` gives the moment against which loads read dates and sorts
    // place entries without a valid date.
    MessageStore(FolderTree& tree, const TSortSettings& sort, PdsSources pds, LocalClock clock);
    ~MessageStore();
    MessageStore(const MessageStore&) = delete;
    MessageStore& operator=(const MessageStore&) = delete;

    // The listener is told of every change until the subscription ends.
    [[nodiscard]] StoreSubscription Subscribe(StoreListener& listener);

    FolderTree& tree() const { return tree_; }
    const std::filesystem::path& accountsDir() const { return tree_.accountsDir(); }
    TFolderNode* shown() const { return shown_; }
    const PdsSources& pds() const { return pds_; }

    // Makes the folder the one shown and loads it; starts the PDS timer when
    // a status is pending.
    void ShowFolder(TFolderNode* node);
    void EnsureFolderLoaded(TFolderInfo& folder);
    // Where large indexes are read (null: every load reads at once, as the
    // command line does). An index.xml of at least `minBytes` is read by the
    // runner when the folder is shown or its load is asked for; until the
    // entries arrive the folder has none, and an operation that needs them
    // waits for that load instead of reading the index again. A load whose
    // folder was released meanwhile (the tree rebuilt or cleared) is dropped.
    // An index that cannot be read is rebuilt at once when the load comes
    // back, as a plain load does.
    void SetIndexLoader(IndexLoadRunner* runner, uintmax_t minBytes = kBackgroundLoadBytes);
    // EnsureFolderLoaded for a folder whose entries can come later (its
    // caption, the first account's folders at start-up).
    void RequestFolderLoad(TFolderInfo& folder);
    bool LoadPending(const TFolderInfo& folder) const;
    // The runner's hand-back, on the store's thread.
    void FinishLoad(const std::shared_ptr<IndexLoadJob>& job);
    void LoadProgress(const IndexLoadJob& job, int position);
    // Registers a file lying in the folder's directory. With `deferSave` the
    // index is saved only by SaveDeferredIndex (or by any later save of the
    // folder), so that a run filing many messages writes it once.
    TFileInfo* AddMessageFile(std::string_view accountName, std::string_view folderPath,
                              const std::filesystem::path& filePath, bool deferSave = false);
    // Saves the folder's index when a save was deferred; true when nothing
    // is left unsaved.
    bool SaveDeferredIndex(std::string_view accountName, std::string_view folderPath);

    // Where the saves of the *Async operations go (a queued writer: the
    // Send / Receive worker); null: written at once. Every other save
    // writes at once, after the queued writes of its folder. Waits for the
    // writes asked of the writer before; the folders of results still to
    // come are saved again by their next save.
    void SetIndexWriter(IndexWriter* writer);
    // SaveDeferredIndex through the index writer: `done(true)` once nothing
    // the folder holds is left unwritten.
    void SaveDeferredIndexAsync(std::string_view accountName, std::string_view folderPath,
                                std::function<void(bool)> done);
    // MoveEntry through the index writer: the entry and its file move now
    // (`markRead`: marked read on the way), the target's index and then the
    // source's are written in one job, and `done` gets the outcome. A target
    // index that cannot be written puts the message back where it was, file
    // and entry as they were, unless a later save of the target has written
    // it meanwhile.
    void MoveEntryAsync(TFolderInfo& source, TFileInfo* entry, std::string_view accountName,
                        std::string_view targetSuffix, bool markRead, std::function<void(StoreResult)> done);
    TFileInfo* FindEntryByPath(std::string_view accountName, std::string_view folderPath,
                               const std::filesystem::path& filePath) const;

    // A message a mail window placed: the file lies in the folder's
    // directory; its entry gets `mark` and the index is saved. When the index
    // cannot be saved the entry is taken out again and the file is left to
    // the caller.
    Result<TFileInfo*> AddPlacedMessage(std::string_view accountName, std::string_view folderPath,
                                        const std::filesystem::path& filePath, int32_t mark);
    // The entry of a file about to be replaced by a newer build of the same
    // message: its columns from `head`, its PDS status computed again, the
    // index saved. When it cannot be saved the entry keeps its old values.
    StoreResult RefreshEntry(TFolderInfo& folder, TFileInfo* entry, const THead& head);

    // "Repair folder": the folder's index rebuilt from its message files,
    // keeping what the entries of files still there know.
    TFolderRepair RepairFolder(TFolderInfo& folder);
    // The folders whose index was rebuilt at loading since the last call;
    // the caller tells the user once for each.
    std::vector<TFolderRepair> TakeRepairNotices() { return std::exchange(repairs_, {}); }

    // A move whose target index cannot be saved is undone; one whose
    // source index cannot be saved leaves a stale entry there, never a
    // message that no index names.
    StoreResult MoveEntry(TFolderInfo& source, TFileInfo* entry, std::string_view accountName,
                          std::string_view targetSuffix);
    // The index is saved before the file goes: when it cannot be, nothing is deleted.
    StoreResult DeleteEntry(TFolderInfo& folder, TFileInfo* entry);
    // True when the file moved. A file that cannot be moved keeps its entry
    // in the source; a name taken in the target gives the file a fresh one.
    bool MoveEntryFile(TFileInfo* entry, TFolderInfo& source, TFolderInfo& target);
    bool DeleteEntryFile(TFileInfo* entry, TFolderInfo& folder);

    // `selected` are entries of `current`, in any order; rows are handled
    // top to bottom.
    SelectionResult MoveSelectedEntries(TFolderInfo& current, const std::vector<TFileInfo*>& selected,
                                        std::string_view accountName, std::string_view targetSuffix);
    SelectionResult DeleteSelectedEntries(TFolderInfo& current, const std::vector<TFileInfo*>& selected);
    // Delete as the button does, after the caller asked when DeleteAsksFirst.
    SelectionResult DeleteSelection(TFolderNode& current, const std::vector<TFileInfo*>& selected);
    // Every entry of the folder, as "Empty folder" does.
    SelectionResult EmptyFolder(TFolderNode& current);

    // When the index cannot be saved the entries keep their old values.
    StoreResult SetMark(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, int32_t mark);
    StoreResult MarkUnread(TFolderInfo& folder, const std::vector<TFileInfo*>& selected);
    // Marks read as opening a message does.
    StoreResult MarkRead(TFolderInfo& folder, const std::vector<TFileInfo*>& selected);
    void RecalculatePds(TFolderInfo& folder, const std::vector<TFileInfo*>& selected);
    // The PDS timer's work: computes every pending status of the folder and
    // saves its index when one changed. Returns how many were computed.
    size_t ComputePendingPdsStatuses(TFolderInfo& folder);
    // A click on a column header: the folder's entries sorted by its class's
    // sort setting, as the caller has just set it, and saved in that order.
    StoreResult SortFolder(TFolderInfo& folder);

    // The forms of the list operations for large folders in the window
    // (message_store_batch.cpp). The lists change at once; the file moves
    // and deletes and the index writes run as one job of the index writer,
    // in the order the forms above keep, and `done` gets the outcome later
    // (IndexProgress tells the progress meanwhile). `done` comes only when
    // the result returned is Ok. The folders of a job are Busy until its
    // `done`: these forms refuse them with a text saying so, and any other
    // save of them waits for the job.
    SelectionResult MoveSelectedEntriesAsync(TFolderInfo& current, const std::vector<TFileInfo*>& selected,
                                             std::string_view accountName, std::string_view targetSuffix,
                                             std::function<void(StoreResult)> done);
    SelectionResult DeleteSelectionAsync(TFolderNode& current, const std::vector<TFileInfo*>& selected,
                                         std::function<void(StoreResult)> done);
    SelectionResult EmptyFolderAsync(TFolderNode& current, std::function<void(StoreResult)> done);
    StoreResult SetMarkAsync(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, int32_t mark,
                             std::function<void(StoreResult)> done);
    StoreResult MarkReadedAsync(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, bool readed,
                                std::function<void(StoreResult)> done);
    // SortFolder with the save in a job: the new order is shown at once.
    StoreResult SortFolderAsync(TFolderInfo& folder, std::function<void(StoreResult)> done);
    bool Busy(const TFolderInfo& folder) const;
    static std::string BusyText(const TFolderInfo& folder);
    // How many entries these forms copy or plan per turn of the event loop
    // when the writer can come back later (IndexWriter::Later); the folders
    // are held from the first turn.
    void SetBatchSlice(size_t entries) { sliceEntries_ = std::max<size_t>(entries, 1); }
    // A folder of this many entries is changed through the forms above.
    static constexpr size_t kBatchJobEntries = 2000;
    static bool WantsBatchJob(const TFolderInfo& folder)
    {
        return folder.Entries && folder.Entries->Items.size() >= kBatchJobEntries;
    }

    void RefreshFolderCaption(std::string_view accountName, std::string_view folderPath);
    void RefreshFolderCaption(const TFolderInfo& folder) { RefreshFolderCaption(AccountOf(folder), folder.Path); }

    // Entry lookups on a folder.
    static std::optional<size_t> IndexOf(const TFolderInfo& folder, const TFileInfo* entry);
    static TFileInfo* FindEntryById(const TFolderInfo& folder, std::string_view id);
    static std::string AccountOf(const TFolderInfo& folder);

private:
    template <class F>
    void Tell(F&& tell) { listeners_->Tell(std::forward<F>(tell)); }
    bool Shows(const TFolderInfo& folder) const { return shown_ && &shown_->Info == &folder; }
    // Fills a new entry list from the folder's index, rebuilding an index
    // that cannot be read from the message files. `arriving` is a file that
    // is being filed, not one a lost index left unlisted.
    void LoadIndex(TFolderInfo& folder, const std::filesystem::path& arriving = {});
    // A load through the runner for a folder without entries; true when
    // one is on its way.
    bool StartLoad(TFolderInfo& folder);
    // The entries of a load on its way, waiting for it (or running it here
    // when no thread took it yet): true when they are in the folder's list.
    bool TakePendingLoad(TFolderInfo& folder);
    // Forgets the loads of records a rebuild released.
    void DropStaleLoads();
    bool Save(TFolderInfo& folder);
    // Any write goes after the jobs of the batches still being prepared.
    IndexWriter& Writer()
    {
        HandOverPreparations(RawWriter());
        return RawWriter();
    }
    IndexWriter& RawWriter() { return writer_ ? *writer_ : syncWriter_; }
    // Writes the indexes of `folders` in this order as one job of the
    // writer; `done` gets how many leading ones are on disk, counting one
    // that a later save wrote meanwhile. One not written waits for the
    // folder's next save.
    void SaveAsync(const std::vector<TFolderInfo*>& folders, std::function<void(size_t onDisk)> done);
    // The same with the index files already made (null: not to be made);
    // `done` also gets how many of these files were written.
    void WriteAsync(const std::vector<TFolderInfo*>& folders, std::vector<std::optional<IndexFile>> made,
                    std::function<void(size_t onDisk, size_t written)> done);
    void MarkDeferred(const std::string& folderPath);
    // Notes in both folders while a move between them is half done, and the
    // read that drops what such a move, cut short, left listed twice.
    void MarkMoving(const TFolderInfo& source, const TFolderInfo& target, bool on);
    void ReconcileCutMove(TFolderInfo& folder);
    // Before the tree releases its lists: the saves put off are made now,
    // and the batches still being prepared go to the writer.
    void SaveBeforeRelease();
    // Tells the views that the index of `folderPath` could not be saved and
    // adds the text to `error`.
    void ReportUnsaved(const std::string& folderPath, std::string& error, std::string_view consequence);
    // The views after entries moved from `source` to `target`.
    void ShowMoved(TFolderInfo& source, TFolderInfo& target);
    void ShowCounts(TFolderInfo& folder);
    // The folder a move from `source` goes to; null, with `refusal` set, when
    // there is none other than the source.
    TFolderInfo* TargetForMove(const TFolderInfo& source, std::string_view accountName, std::string_view targetSuffix,
                               std::string& refusal) const;
    std::unique_ptr<TFileInfo> Detach(TFolderInfo& folder, TFileInfo* entry);
    // One entry taken out of the source by a move, to put it back.
    struct MovedEntry {
        TFileInfo* Entry;
        size_t SourceIndex;
        std::string OldFilePath, OldId;
        bool FileMoved;
    };
    bool MoveOne(TFileInfo* entry, TFolderInfo& source, TFolderInfo& target, std::vector<MovedEntry>& moved,
                 std::string& failure);
    void UndoMoves(const std::vector<MovedEntry>& moved, TFolderInfo& source, TFolderInfo& target);
    StoreResult MoveEntries(TFolderInfo& source, const std::vector<TFileInfo*>& rows, TFolderInfo& target);
    StoreResult RemoveEntries(TFolderInfo& folder, const std::vector<TFileInfo*>& rows);
    static std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> TakeEntries(TFolderInfo& folder,
                                                                                  const std::vector<TFileInfo*>& rows);
    static void PutBack(TFolderInfo& folder, std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> taken);
    // Saves the folder's index; on failure tells the view and gives the text.
    bool SaveOrReport(TFolderInfo& folder, std::string& error, std::string_view consequence);
    StoreResult MarkReaded(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, bool readed);
    bool InFolder(const TFolderInfo& folder, const std::string& path) const;
    IndexProgressFn ProgressToListeners();

    FolderTree& tree_;
    const TSortSettings& sort_;
    PdsSources pds_;
    LocalClock clock_;
    std::shared_ptr<StoreListeners> listeners_ = std::make_shared<StoreListeners>();
    TFolderNode* shown_ = nullptr;
    std::vector<std::string> deferred_; // Paths of folders whose index waits
    std::vector<TFolderRepair> repairs_; // not yet taken by the caller
    // Index writes of a folder (by Path): how many jobs of the writer name
    // it, and the number of the last write known on disk. Writes are
    // numbered in the order they were asked for.
    struct IndexWrites {
        int Queued = 0;
        uint64_t Written = 0;
    };
    std::map<std::string, IndexWrites> writes_;
    uint64_t writeCount_ = 0;
    IndexLoadRunner* loader_ = nullptr;
    uintmax_t loadBytes_ = kBackgroundLoadBytes;
    std::map<const TFolderInfo*, std::shared_ptr<IndexLoadJob>> loads_;
    uint64_t loadsGeneration_ = 0;
    SyncIndexWriter syncWriter_;
    IndexWriter* writer_ = nullptr;
    // Results of the writer that come after the store (or the writer) is
    // gone are dropped.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    // Batch jobs: the folders (by Path) a job of the writer still holds.
    std::map<std::string, int> batches_;
    // Runs `job` through the writer holding `folders`; `done` gets the
    // number of its write, on the store's thread, unless the store is gone.
    void RunBatch(const std::vector<std::string>& folders, IndexJob job, std::function<void(uint64_t number)> done);
    // A batch whose copies are made in slices before its job goes to the
    // writer (message_store_batch.cpp).
    struct Preparation;
    std::vector<std::shared_ptr<Preparation>> preps_;
    size_t sliceEntries_ = 6000;
    uint64_t Hold(const std::vector<std::string>& folders);
    void Release(const std::vector<std::string>& folders);
    void Prepare(std::shared_ptr<Preparation> prep);
    void Continue(const std::shared_ptr<Preparation>& prep);
    void Finish(const std::shared_ptr<Preparation>& prep, int step, IndexWriter& via);
    // Every batch still being prepared is finished at once and its job
    // handed to `via`.
    void HandOverPreparations(IndexWriter& via);
    SelectionResult DeleteSelectedEntriesAsync(TFolderInfo& current, const std::vector<TFileInfo*>& selected,
                                               std::function<void(StoreResult)> done);
    StoreResult SaveAsyncPacked(TFolderInfo& folder, std::string_view consequence,
                                std::function<void(bool written)> undo, std::function<void(StoreResult)> done);
};

} // namespace velmar
