// The list operations of large folders as jobs of the index writer. The
// store's thread changes the lists and packs what the indexes will hold
// (a copy of their texts into one buffer, no XML); the job serialises,
// writes the indexes and moves or deletes the files on the writer's thread,
// and reads nothing the store's thread may change meanwhile.
#include "core/mailbox/message_store.h"
#include "core/mailbox/list_rules.h"
#include "core/mailbox/target_name.h"

#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/common/text_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace velmar {

namespace fs = std::filesystem;

namespace {

// The stored columns of entries, their texts side by side in one buffer.
class PackedEntries {
public:
    void Reserve(size_t n, size_t chars = 0)
    {
        recs_.reserve(n);
        slot_.reserve(n);
        chars_.reserve(chars);
    }
    // Added in another order than the list's: entry `i` of the list is the
    // record added as `slot[i]`.
    void SetOrder(std::vector<size_t> slot) { slot_ = std::move(slot); }
    static size_t TextSize(const TFileInfo& e)
    {
        return e.Account.size() + e.From.Name.size() + e.From.Email.size() + e.PDSchecksum.size() + e.To.Name.size() +
               e.To.Email.size() + e.Subject.size() + e.Id.size();
    }
    void Add(const TFileInfo& e)
    {
        Rec r;
        const std::string* texts[kTexts] = {&e.Account, &e.From.Name, &e.From.Email, &e.PDSchecksum,
                                            &e.To.Name,  &e.To.Email,  &e.Subject,    &e.Id};
        r.Off = chars_.size();
        for (int i = 0; i < kTexts; ++i) {
            r.Len[i] = static_cast<uint32_t>(std::min<size_t>(texts[i]->size(), UINT32_MAX));
            chars_.append(texts[i]->data(), r.Len[i]);
        }
        r.Date = e.Date;
        r.Mark = e.Mark;
        r.PDSstatus = e.PDSstatus;
        r.Priority = e.Priority;
        r.Status = e.Status;
        r.Readed = e.Readed;
        r.Encrypted = e.Encrypted;
        slot_.push_back(recs_.size());
        recs_.push_back(r);
    }
    size_t size() const { return recs_.size(); }
    std::string_view Id(size_t i) const { return Text(i, kTexts - 1); }
    // Entry `i` as an index entry again, under `id` when one is given.
    std::unique_ptr<TFileInfo> Entry(size_t i, const std::string* id = nullptr) const
    {
        const Rec& r = recs_[slot_[i]];
        auto e = std::make_unique<TFileInfo>();
        e->Account = Text(i, 0);
        e->From = {std::string(Text(i, 1)), std::string(Text(i, 2))};
        e->PDSchecksum = Text(i, 3);
        e->To = {std::string(Text(i, 4)), std::string(Text(i, 5))};
        e->Subject = Text(i, 6);
        e->Id = id ? *id : std::string(Id(i));
        e->Date = r.Date;
        e->Mark = r.Mark;
        e->PDSstatus = r.PDSstatus;
        e->Priority = r.Priority;
        e->Status = r.Status;
        e->Readed = r.Readed;
        e->Encrypted = r.Encrypted;
        return e;
    }

private:
    static constexpr int kTexts = 8;
    // The texts of a record lie one after another from Off.
    struct Rec {
        size_t Off;
        uint32_t Len[kTexts];
        TIsoTime Date;
        int32_t Mark;
        uint8_t PDSstatus, Priority, Status;
        bool Readed, Encrypted;
    };
    std::string_view Text(size_t i, int field) const
    {
        const Rec& r = recs_[slot_[i]];
        size_t at = r.Off;
        for (int f = 0; f < field; ++f)
            at += r.Len[f];
        return std::string_view(chars_).substr(at, r.Len[field]);
    }
    std::vector<Rec> recs_;
    std::vector<size_t> slot_;
    std::string chars_;
};

// One entry of an index to write: a packed entry, under another Id when given.
struct EntryRef {
    const PackedEntries* From;
    size_t At;
    const std::string* Id = nullptr;
};

// The index file of `dir` holding `refs` in this order; without entries the file goes.
IndexFile IndexFileOf(const fs::path& dir, const std::vector<EntryRef>& refs)
{
    IndexFile file{dir / kIndexFileName, std::nullopt};
    if (refs.empty())
        return file;
    TFolderEntries entries;
    entries.Items.reserve(refs.size());
    for (const EntryRef& r : refs)
        entries.Items.push_back(r.From->Entry(r.At, r.Id));
    file.Text = FolderIndexXml(entries);
    return file;
}

std::vector<EntryRef> AllOf(const PackedEntries& packed)
{
    std::vector<EntryRef> refs;
    refs.reserve(packed.size());
    for (size_t i = 0; i < packed.size(); ++i)
        refs.push_back({&packed, i});
    return refs;
}

bool Written(const IndexFile& file) { return WriteIndexFiles({file}) == 1; }

// A message file is touched only as a plain name directly in its folder's
// directory (`dir` in normal form).
bool PathInFolder(const fs::path& dir, const std::string& path)
{
    if (path.empty() || dir.empty())
        return false;
    const fs::path p = fs::path(path).lexically_normal();
    return IsPlainMessageId(p.filename().string()) && p.parent_path() == dir;
}

// Tells whole percents only, each once.
class Percent {
public:
    Percent(const JobProgress& progress, size_t total) : progress_(progress), total_(std::max<size_t>(total, 1)) {}
    void At(size_t done)
    {
        const int p = static_cast<int>(std::min<size_t>(done * 100 / total_, 100));
        if (p != last_)
            progress_(last_ = p);
    }

private:
    const JobProgress& progress_;
    size_t total_;
    int last_ = -1;
};

// `<dir>/<id>.dat` as EntryFilePath makes it, without a path object per entry.
std::string FilePathIn(const std::string& dir, std::string_view id)
{
    if (dir.empty() || !IsPlainMessageId(id))
        return {};
    std::string path;
    path.reserve(dir.size() + id.size() + 5);
    path += dir;
    if (path.back() != '/')
        path += '/';
    path += id;
    path += ".dat";
    return path;
}

// The folder's index on disk is the job's: nothing it held waits any more.
template <class Writes>
void NoteWritten(Writes& writes, std::vector<std::string>& deferred, const std::string& path, uint64_t number)
{
    writes[path].Written = std::max(writes[path].Written, number);
    std::erase(deferred, path);
}

// The end of the next run from `at` towards `total` that `budget` allows,
// taken off the budget.
size_t RunEnd(size_t at, size_t total, size_t& budget)
{
    const size_t end = total - at > budget ? at + budget : total;
    budget -= end - at;
    return end;
}

// The list's entries in this order, told from their addresses alone: a
// change of the list between two slices shows without reading an entry.
uint64_t OrderPrint(const TFolderEntries& entries)
{
    uint64_t h = 1469598103934665603ull ^ entries.Items.size();
    for (const auto& e : entries.Items) {
        h ^= reinterpret_cast<uintptr_t>(e.get());
        h *= 1099511628211ull;
    }
    return h;
}

// Packs a list a slice at a time; a list changed between two slices is
// packed anew, so what is packed is the list as one slice saw it whole.
class PackInSlices {
public:
    // Packs up to `budget` more entries (taking them off it); true once the
    // whole list is packed as it stands now.
    bool Step(const TFolderEntries& entries, size_t& budget)
    {
        const uint64_t print = OrderPrint(entries);
        if (!started_ || print != print_ || entries.Items.size() != byAddress_.size()) {
            Start(entries);
            print_ = print;
        }
        // A list that keeps changing under the slices is packed in one go.
        size_t allowed = starts > kMaxStarts ? SIZE_MAX : budget;
        const size_t end = RunEnd(next_, byAddress_.size(), allowed);
        budget -= std::min(budget, end - next_);
        for (; next_ < end; ++next_) {
            slot_[byAddress_[next_].second] = next_;
            Packed->Add(*byAddress_[next_].first);
        }
        if (next_ < byAddress_.size())
            return false;
        Packed->SetOrder(slot_);
        return true;
    }
    const std::shared_ptr<PackedEntries> Packed = std::make_shared<PackedEntries>();
    int starts = 0;

private:
    static constexpr int kMaxStarts = 3;
    void Start(const TFolderEntries& entries)
    {
        ++starts;
        started_ = true;
        next_ = 0;
        *Packed = PackedEntries();
        const auto& items = entries.Items;
        // One buffer of the right size: growing it copied everything again and again.
        size_t chars = 0;
        for (const auto& e : items)
            chars += PackedEntries::TextSize(*e);
        Packed->Reserve(items.size(), chars);
        // Read in the order of their addresses, which is about the order they
        // were made in: after a sort the list's order jumps all over the heap,
        // and reading 50,000 entries that way took most of the pause.
        byAddress_.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i)
            byAddress_[i] = {items[i].get(), i};
        std::sort(byAddress_.begin(), byAddress_.end(), [](const auto& a, const auto& b) {
            return std::less<const TFileInfo*>()(a.first, b.first);
        });
        slot_.assign(items.size(), 0);
    }
    bool started_ = false;
    uint64_t print_ = 0;
    size_t next_ = 0;
    std::vector<std::pair<const TFileInfo*, size_t>> byAddress_;
    std::vector<size_t> slot_;
};

enum PrepStep { kMore, kReady, kGone };

// A batch step packing one folder's list; kGone once the folder or its list
// is no longer the one the batch was made for.
std::function<int(size_t&)> PackFolderStep(FolderTree& tree, std::shared_ptr<PackInSlices> pack, std::string account,
                                           const TFolderInfo& folder)
{
    return [&tree, pack = std::move(pack), account = std::move(account), path = folder.Path,
            list = std::weak_ptr<TFolderEntries>(folder.Entries)](size_t& budget) -> int {
        TFolderInfo* f = tree.FindFolder(account, path);
        if (!f || !f->Entries || f->Entries != list.lock())
            return kGone;
        return pack->Step(*f->Entries, budget) ? kReady : kMore;
    };
}

} // namespace

// A batch whose copies are made on the store's thread a slice at a time:
// its folders are held from the first slice (no other batch takes them,
// and any write hands the job over first, so it keeps its place among the
// writes), and the job goes to the writer once the copies are whole.
struct MessageStore::Preparation {
    std::vector<std::string> Folders;
    uint64_t Number = 0;
    // A slice of the work, taken off the budget; kGone when the folders are
    // no longer what it was made for (nothing was written yet).
    std::function<int(size_t& budget)> Step;
    IndexJob Job;
    std::function<void(uint64_t number)> Done;
    // After the folders are let go, instead of Done.
    std::function<void()> GiveUp;
    bool Over = false;
};

bool MessageStore::Busy(const TFolderInfo& folder) const
{
    const auto it = batches_.find(folder.Path);
    return it != batches_.end() && it->second > 0;
}

std::string MessageStore::BusyText(const TFolderInfo& folder)
{
    return "the messages of " + folder.Path + " are still being saved; try again when that is done";
}

uint64_t MessageStore::Hold(const std::vector<std::string>& folders)
{
    const uint64_t number = ++writeCount_;
    for (const std::string& path : folders) {
        ++batches_[path];
        // Every other save of the folder waits for the job.
        ++writes_[path].Queued;
    }
    Tell([](StoreListener& l) { l.IndexProgress(0); });
    return number;
}

void MessageStore::Release(const std::vector<std::string>& folders)
{
    for (const std::string& path : folders) {
        if (--batches_[path] <= 0)
            batches_.erase(path);
        IndexWrites& writes = writes_[path];
        writes.Queued = std::max(writes.Queued - 1, 0);
    }
    Tell([](StoreListener& l) { l.IndexProgress(-1); });
}

void MessageStore::RunBatch(const std::vector<std::string>& folders, IndexJob job,
                            std::function<void(uint64_t number)> done)
{
    auto prep = std::make_shared<Preparation>();
    prep->Folders = folders;
    prep->Number = Hold(folders);
    prep->Step = [](size_t&) { return int(kReady); };
    prep->Job = std::move(job);
    prep->Done = std::move(done);
    Prepare(std::move(prep));
}

void MessageStore::Prepare(std::shared_ptr<Preparation> prep)
{
    preps_.push_back(prep);
    // Even the first slice waits for a turn: the change itself was work enough.
    if (!RawWriter().Later([this, alive = std::weak_ptr<char>(alive_), prep] {
            if (!alive.expired())
                Continue(prep);
        }))
        Continue(prep);
}

void MessageStore::Continue(const std::shared_ptr<Preparation>& prep)
{
    if (prep->Over)
        return;
    for (;;) {
        size_t budget = sliceEntries_;
        const int step = prep->Step(budget);
        if (step != kMore)
            return Finish(prep, step, RawWriter());
        // The next slice after the event loop has turned; a writer without
        // a loop of its own has it done at once.
        if (RawWriter().Later([this, alive = std::weak_ptr<char>(alive_), prep] {
                if (!alive.expired())
                    Continue(prep);
            }))
            return;
    }
}

void MessageStore::HandOverPreparations(IndexWriter& via)
{
    while (!preps_.empty()) {
        const std::shared_ptr<Preparation> prep = preps_.front();
        int step = kMore;
        while (step == kMore) {
            size_t budget = SIZE_MAX;
            step = prep->Step(budget);
        }
        Finish(prep, step, via);
    }
}

void MessageStore::Finish(const std::shared_ptr<Preparation>& prep, int step, IndexWriter& via)
{
    std::erase(preps_, prep);
    prep->Over = true;
    if (step == kGone) {
        Release(prep->Folders);
        prep->GiveUp();
        return;
    }
    const std::weak_ptr<char> alive = alive_;
    // Progress that arrives after the job's answer is old news.
    auto over = std::make_shared<bool>(false);
    via.Run(
        std::move(prep->Job),
        [this, alive, over, folders = prep->Folders, number = prep->Number, done = std::move(prep->Done)] {
            *over = true;
            if (alive.expired())
                return;
            Release(folders);
            done(number);
        },
        [this, alive, over](int position) {
            if (!alive.expired() && !*over)
                Tell([position](StoreListener& l) { l.IndexProgress(position); });
        });
}

SelectionResult MessageStore::MoveSelectedEntriesAsync(TFolderInfo& current, const std::vector<TFileInfo*>& selected,
                                                       std::string_view accountName, std::string_view targetSuffix,
                                                       std::function<void(StoreResult)> done)
{
    SelectionResult result;
    TFolderInfo* target = TargetForMove(current, accountName, targetSuffix, result.Error);
    if (!target) {
        result.Ok = false;
        return result;
    }
    for (const TFolderInfo* f : {static_cast<const TFolderInfo*>(&current), static_cast<const TFolderInfo*>(target)})
        if (Busy(*f))
            return {false, std::nullopt, BusyText(*f)};
    if (!target->Entries) {
        target->Entries = std::make_shared<TFolderEntries>();
        LoadIndex(*target);
    }
    std::optional<size_t> first;
    const std::vector<TFileInfo*> rows = InRowOrder(current, selected, first);
    if (rows.empty()) {
        done({});
        return result;
    }

    // Each message by row. Read by the job and, once it answered, by the
    // store's thread; Entry is for the store's thread only.
    struct Mover {
        TFileInfo* Entry;
        size_t SourceAt = 0, PackedAt = 0;
        std::string OldPath, OldId, Provisional; // the path it shows until the job tells
        std::string_view Chosen;                 // into OldId or a fresh name
    };
    auto movers = std::make_shared<std::vector<Mover>>();
    movers->reserve(rows.size());
    // The entries go over now; their names follow in slices.
    {
        auto fromSource = TakeEntries(current, rows);
        const size_t appendedAt = target->Entries->Items.size();
        for (auto& [at, owned] : fromSource) {
            movers->push_back(Mover{owned.get(), at, 0, {}, {}, {}, {}});
            target->Entries->Items.push_back(std::move(owned));
        }
        SortAppendedEntries(*target, appendedAt, sort_, clock_());
    }

    // Back in the source, at their places, those movers still in the target
    // that `returning` names; the first `named` of them had their names changed.
    const auto returnMovers = [](TFolderInfo& s, TFolderInfo& t, const std::vector<Mover>& all,
                                 const std::vector<bool>& returning, size_t named) {
        std::vector<TFileInfo*> back;
        for (size_t j = 0; j < all.size(); ++j)
            if (returning[j])
                back.push_back(all[j].Entry);
        auto out = TakeEntries(t, back);
        std::unordered_map<const TFileInfo*, std::unique_ptr<TFileInfo>> owned;
        for (auto& [at, e] : out)
            owned.emplace(e.get(), std::move(e));
        // A place counts only the entries that stay away before it.
        std::vector<size_t> order(all.size());
        for (size_t j = 0; j < order.size(); ++j)
            order[j] = j;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return all[a].SourceAt < all[b].SourceAt; });
        std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> places;
        size_t away = 0;
        for (size_t j : order) {
            const Mover& m = all[j];
            const auto it = returning[j] ? owned.find(m.Entry) : owned.end();
            if (it == owned.end()) {
                ++away;
                continue;
            }
            if (j < named) {
                it->second->FilePath = m.OldPath;
                it->second->Id = m.OldId;
            }
            places.emplace_back(m.SourceAt - away, std::move(it->second));
        }
        PutBack(s, std::move(places));
    };

    // The preparation's own state, on the store's thread only.
    struct Plan {
        int Phase = 0;
        size_t At = 0, Named = 0;
        int Restarts = 0;
        uint64_t TargetPrint = 0;
        std::unordered_map<const TFileInfo*, size_t> MoverOf;
        std::unordered_set<std::string_view> UsedIds; // into target entries, OldIds or Fresh
        std::deque<std::string> Fresh;
        PackInSlices Target, Source;
        std::weak_ptr<TFolderEntries> SourceList, TargetList;
    };
    auto plan = std::make_shared<Plan>();
    plan->TargetPrint = OrderPrint(*target->Entries);
    plan->SourceList = current.Entries;
    plan->TargetList = target->Entries;
    plan->MoverOf.reserve(movers->size());
    plan->UsedIds.reserve(movers->size() + target->Entries->Items.size() - movers->size());
    auto isMover = std::make_shared<std::vector<bool>>();
    const std::string targetDir = FolderDirectory(accountsDir(), *target).string();
    const std::string account(accountName);

    auto prep = std::make_shared<Preparation>();
    prep->Folders = {current.Path, target->Path};
    prep->Number = Hold(prep->Folders);
    prep->Step = [this, plan, movers, isMover, targetDir, account, sourcePath = current.Path,
                  targetPath = target->Path](size_t& budget) -> int {
        TFolderInfo* s = tree_.FindFolder(account, sourcePath);
        TFolderInfo* t = tree_.FindFolder(account, targetPath);
        if (!s || !t || !s->Entries || !t->Entries || s->Entries != plan->SourceList.lock() ||
            t->Entries != plan->TargetList.lock())
            return kGone;
        auto& items = t->Entries->Items;
        const size_t k = movers->size();
        if (plan->Phase < 3) {
            // Until the target is packed the movers are read from its list:
            // after a change there, each must still be in it.
            if (const uint64_t print = OrderPrint(*t->Entries); print != plan->TargetPrint) {
                std::unordered_set<const TFileInfo*> there;
                there.reserve(items.size());
                for (const auto& e : items)
                    there.insert(e.get());
                for (const Mover& m : *movers)
                    if (!there.count(m.Entry))
                        return kGone;
                plan->TargetPrint = print;
                // A target that keeps changing under the slices: the rest in one go.
                if (++plan->Restarts > 3)
                    budget = SIZE_MAX;
                if (plan->Phase >= 1) {
                    // The names taken there are read again.
                    plan->Phase = 1;
                    plan->At = 0;
                    plan->UsedIds.clear();
                    for (size_t j = 0; j < plan->Named; ++j)
                        plan->UsedIds.insert((*movers)[j].Chosen);
                }
            }
        }
        while (budget > 0) {
            switch (plan->Phase) {
            case 0: { // the movers by address, with their Ids
                for (const size_t end = RunEnd(plan->At, k, budget); plan->At < end; ++plan->At) {
                    Mover& m = (*movers)[plan->At];
                    plan->MoverOf.emplace(m.Entry, plan->At);
                    m.OldId = m.Entry->Id;
                }
                if (plan->At == k)
                    plan->Phase = 1, plan->At = 0;
                break;
            }
            case 1: { // names taken in the target by its other entries
                for (const size_t end = RunEnd(plan->At, items.size(), budget); plan->At < end; ++plan->At)
                    if (!plan->MoverOf.count(items[plan->At].get()))
                        plan->UsedIds.insert(items[plan->At]->Id);
                if (plan->At == items.size())
                    plan->Phase = 2;
                break;
            }
            case 2: { // each mover under the name it will most likely have
                for (const size_t end = RunEnd(plan->Named, k, budget); plan->Named < end; ++plan->Named) {
                    Mover& m = (*movers)[plan->Named];
                    std::string_view id = m.OldId;
                    for (int n = 1; n < kMaxFreshNames && plan->UsedIds.count(id); ++n)
                        id = plan->Fresh.emplace_back(RandomId());
                    plan->UsedIds.insert(id);
                    m.Chosen = id;
                    m.Provisional = FilePathIn(targetDir, id);
                    // Its own path goes with the mover; the entry shows the new one.
                    m.OldPath = std::move(m.Entry->FilePath);
                    m.Entry->FilePath = m.Provisional;
                    // Its Id follows its file's name.
                    if (!m.Provisional.empty() && id != m.Entry->Id)
                        m.Entry->Id = std::string(id);
                }
                if (plan->Named == k)
                    plan->Phase = 3;
                break;
            }
            case 3: // the target as it will be written, the movers found in it
                if (!plan->Target.Step(*t->Entries, budget))
                    break;
                isMover->assign(items.size(), false);
                {
                    size_t found = 0;
                    for (size_t i = 0; i < items.size(); ++i)
                        if (const auto it = plan->MoverOf.find(items[i].get()); it != plan->MoverOf.end()) {
                            (*movers)[it->second].PackedAt = i;
                            (*isMover)[i] = true;
                            ++found;
                        }
                    if (found != k)
                        return kGone;
                }
                plan->Phase = 4;
                break;
            case 4: // the source as it stays
                if (plan->Source.Step(*s->Entries, budget))
                    return kReady;
                break;
            }
        }
        return kMore;
    };

    struct Outcome {
        bool TargetWritten = false, TargetRewritten = true, SourceWritten = false;
        bool NothingMoves = false; // every file stays: nothing is written
        std::vector<std::string> FinalPath, FinalId; // by mover
        std::vector<bool> Stuck;
        std::vector<std::string> Failures;
    };
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<const std::vector<Mover>> plain = movers;
    const fs::path sourceDir = FolderDirectory(accountsDir(), current);

    prep->Job = [outcome, plainPtr = std::move(plain), isMover, targetPacked = plan->Target.Packed,
                 sourcePacked = plan->Source.Packed, sourceDir, targetDirPath = fs::path(targetDir),
                 targetPath = target->Path](const JobProgress& progress) {
        Outcome& o = *outcome;
        const std::vector<Mover>& plain = *plainPtr;
        const size_t k = plain.size();
        o.FinalPath.resize(k);
        o.FinalId.resize(k);
        o.Stuck.assign(k, false);
        Percent percent(progress, 2 * k + 2);
        const fs::path sourceNormal = sourceDir.lexically_normal();
        std::error_code ec;
        const bool targetThere = !targetDirPath.empty() && fs::is_directory(targetDirPath, ec);
        const std::string targetDirText = targetDirPath.string();
        std::unordered_set<std::string> taken;
        taken.reserve(targetPacked->size());
        for (size_t i = 0; i < targetPacked->size(); ++i)
            if (!(*isMover)[i])
                taken.insert(std::string(targetPacked->Id(i)));
        std::vector<bool> fileThere(k, false);
        // Names first: the target's index names each message where it will lie.
        for (size_t j = 0; j < k; ++j) {
            const Mover& p = plain[j];
            const bool inFolder = PathInFolder(sourceNormal, p.OldPath);
            fileThere[j] = inFolder && fs::exists(fs::symlink_status(p.OldPath, ec));
            const std::string what = inFolder ? "the message file " + fs::path(p.OldPath).filename().string()
                                              : std::string("a message file");
            o.FinalId[j] = p.OldId;
            if (fileThere[j] && !targetThere) {
                o.Failures.push_back(what + " could not be moved to " + targetPath + ": " +
                                     std::generic_category().message(ENOENT));
                o.Stuck[j] = true;
                continue;
            }
            if (inFolder) {
                TargetName name = ChooseTargetName(
                    fs::path(p.OldPath).stem().string(),
                    [&](const std::string& id) { return FilePathIn(targetDirText, id); },
                    [&](const std::string& id, const std::string& candidate) {
                        return taken.count(id) || NameOnDisk(candidate) ? EEXIST : 0;
                    });
                if (!name.Path.empty()) {
                    o.FinalPath[j] = std::move(name.Path);
                    o.FinalId[j] = std::move(name.Id);
                }
                if (fileThere[j] && o.FinalPath[j].empty()) {
                    o.Failures.push_back(what + " could not be moved to " + targetPath + ": no free file name");
                    o.Stuck[j] = true;
                    continue;
                }
            }
            if (!fileThere[j])
                o.Failures.push_back(what + " is missing");
            taken.insert(o.FinalId[j]);
            percent.At(j);
        }
        if (std::all_of(o.Stuck.begin(), o.Stuck.end(), [](bool stuck) { return stuck; })) {
            o.NothingMoves = o.TargetWritten = o.SourceWritten = true;
            return;
        }
        const auto targetRefs = [&] {
            std::vector<EntryRef> refs;
            refs.reserve(targetPacked->size());
            std::vector<size_t> moverAt(targetPacked->size(), k);
            for (size_t j = 0; j < k; ++j)
                moverAt[plain[j].PackedAt] = j;
            for (size_t i = 0; i < targetPacked->size(); ++i) {
                const size_t j = moverAt[i];
                if (j == k)
                    refs.push_back({targetPacked.get(), i});
                else if (!o.Stuck[j])
                    refs.push_back({targetPacked.get(), i, &o.FinalId[j]});
            }
            return refs;
        };
        if (!(o.TargetWritten = Written(IndexFileOf(targetDirPath, targetRefs()))))
            return; // nothing has moved
        percent.At(k + 1);
        bool late = false;
        for (size_t j = 0; j < k; ++j) {
            percent.At(k + 1 + j);
            if (o.Stuck[j] || !fileThere[j])
                continue;
            if (const int error = RenameNoReplace(plain[j].OldPath, o.FinalPath[j]); error != 0) {
                o.Failures.push_back("the message file " + fs::path(plain[j].OldPath).filename().string() +
                                     " could not be moved to " + targetPath + ": " +
                                     std::generic_category().message(error));
                o.Stuck[j] = late = true;
            }
        }
        // Those files stayed: the target's index stops naming them (until
        // then it names a missing file, never loses one).
        if (late)
            o.TargetRewritten = Written(IndexFileOf(targetDirPath, targetRefs()));
        // The source as it stays, with the messages that did not move back
        // at their places (the source may have changed while it was packed).
        size_t sourceBefore = sourcePacked->size() + k;
        for (const Mover& m : plain)
            sourceBefore = std::max(sourceBefore, m.SourceAt + 1);
        std::vector<EntryRef> sourceRefs;
        sourceRefs.reserve(sourcePacked->size() + k);
        std::vector<size_t> moverAtSource(sourceBefore, k);
        for (size_t j = 0; j < k; ++j)
            moverAtSource[plain[j].SourceAt] = j;
        size_t stay = 0;
        for (size_t at = 0; at < sourceBefore; ++at) {
            const size_t j = moverAtSource[at];
            if (j == k) {
                if (stay < sourcePacked->size())
                    sourceRefs.push_back({sourcePacked.get(), stay++});
            } else if (o.Stuck[j]) {
                sourceRefs.push_back({targetPacked.get(), plain[j].PackedAt, &plain[j].OldId});
            }
        }
        while (stay < sourcePacked->size())
            sourceRefs.push_back({sourcePacked.get(), stay++});
        o.SourceWritten = Written(IndexFileOf(sourceDir, sourceRefs));
        percent.At(2 * k + 2);
    };

    // Nothing was written: the movers still in the target go back.
    prep->GiveUp = [this, movers, plan, returnMovers, account, sourcePath = current.Path, targetPath = target->Path,
                    done] {
        TFolderInfo* s = tree_.FindFolder(account, sourcePath);
        TFolderInfo* t = tree_.FindFolder(account, targetPath);
        const bool there = s && t && s->Entries && t->Entries && t->Entries == plan->TargetList.lock();
        if (there) {
            returnMovers(*s, *t, *movers, std::vector<bool>(movers->size(), true), plan->Named);
            ShowMoved(*s, *t);
        } else if (t && t->Entries && t->Entries == plan->TargetList.lock()) {
            // Their source went with its list: they go too, as its index still names them.
            std::vector<TFileInfo*> gone;
            for (const Mover& m : *movers)
                gone.push_back(m.Entry);
            TakeEntries(*t, gone);
            if (Shows(*t))
                Tell([&](StoreListener& l) { l.EntriesChanged(*t); });
            RefreshFolderCaption(*t);
        }
        StoreResult r;
        r.Ok = false;
        AppendClause(r.Error, "the folder " + sourcePath + " or " + targetPath +
                                  " changed while the move was prepared; nothing was moved");
        done(r);
    };

    prep->Done = [this, outcome, movers, returnMovers, account, sourcePath = current.Path, targetPath = target->Path,
                  done = std::move(done)](uint64_t number) {
        const Outcome& o = *outcome;
        StoreResult r;
        TFolderInfo* s = tree_.FindFolder(account, sourcePath);
        TFolderInfo* t = tree_.FindFolder(account, targetPath);
        if (!s || !t || !s->Entries || !t->Entries) {
            r.Ok = false;
            AppendClause(r.Error, "the folder " + (s ? targetPath : sourcePath) + " is gone");
            done(r);
            return;
        }
        // The movers still where the job left them; the lists may have
        // changed meanwhile by other ways than these forms.
        std::unordered_set<const TFileInfo*> inTarget;
        inTarget.reserve(t->Entries->Items.size());
        for (const auto& e : t->Entries->Items)
            inTarget.insert(e.get());
        std::vector<bool> returning(movers->size(), false);
        bool anyBack = false;
        for (size_t j = 0; j < movers->size(); ++j) {
            const Mover& m = (*movers)[j];
            if (!inTarget.count(m.Entry) || m.Entry->FilePath != m.Provisional)
                continue;
            if (!o.TargetWritten || o.Stuck[j]) {
                returning[j] = anyBack = true;
            } else {
                m.Entry->FilePath = o.FinalPath[j];
                m.Entry->Id = o.FinalId[j];
            }
        }
        if (anyBack)
            returnMovers(*s, *t, *movers, returning, movers->size());
        if (!o.TargetWritten) {
            ReportUnsaved(targetPath, r.Error, "the messages stay in " + sourcePath);
            r.Ok = false;
        } else {
            if (!o.NothingMoves)
                NoteWritten(writes_, deferred_, targetPath, number);
            if (!o.TargetRewritten) {
                ReportUnsaved(targetPath, r.Error, {});
                MarkDeferred(targetPath);
            }
            if (o.SourceWritten && !o.NothingMoves) {
                NoteWritten(writes_, deferred_, sourcePath, number);
            } else if (!o.SourceWritten) {
                ReportUnsaved(sourcePath, r.Error, {});
                MarkDeferred(sourcePath);
            }
            if (!o.Failures.empty() || !o.TargetRewritten || !o.SourceWritten)
                r.Ok = false;
            AppendClause(r.Error, FirstFailureText(o.Failures));
        }
        ShowMoved(*s, *t);
        done(r);
    };
    Prepare(prep);

    if (Shows(current))
        Tell([&](StoreListener& l) { l.EntriesChanged(current); });
    else if (Shows(*target))
        Tell([&](StoreListener& l) { l.EntriesChanged(*target); });
    ShowCounts(current);
    ShowCounts(*target);
    RefreshFolderCaption(current);
    RefreshFolderCaption(*target);
    result.Focus = FocusAfter(current, first);
    return result;
}

// Takes the entries out, and the job writes the index before it deletes
// their files: an index that cannot be written puts them back and deletes
// nothing.
SelectionResult MessageStore::DeleteSelectedEntriesAsync(TFolderInfo& current, const std::vector<TFileInfo*>& selected,
                                                         std::function<void(StoreResult)> done)
{
    SelectionResult result;
    if (Busy(current))
        return {false, std::nullopt, BusyText(current)};
    std::optional<size_t> first;
    const std::vector<TFileInfo*> rows = InRowOrder(current, selected, first);
    if (rows.empty()) {
        done({});
        return result;
    }
    struct Held {
        // Out of every list while the job runs: only the job reads them.
        std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> Taken;
        bool Written = false;
        std::vector<std::string> Failures;
    };
    auto held = std::make_shared<Held>();
    held->Taken = TakeEntries(current, rows);
    auto pack = std::make_shared<PackInSlices>();
    const fs::path dir = FolderDirectory(accountsDir(), current);
    auto prep = std::make_shared<Preparation>();
    prep->Folders = {current.Path};
    prep->Number = Hold(prep->Folders);
    prep->Step = PackFolderStep(tree_, pack, AccountOf(current), current);
    prep->Job = [held, packed = pack->Packed, dir](const JobProgress& progress) {
        if (!(held->Written = Written(IndexFileOf(dir, AllOf(*packed)))))
            return;
        const fs::path normal = dir.lexically_normal();
        Percent percent(progress, held->Taken.size());
        size_t n = 0;
        for (const auto& [at, entry] : held->Taken) {
            percent.At(n++);
            const bool inFolder = PathInFolder(normal, entry->FilePath);
            const std::string what = inFolder
                                         ? "the message file " + fs::path(entry->FilePath).filename().string()
                                         : std::string("a message file");
            // One call per file: remove says whether there was one to remove.
            std::error_code ec;
            if (!inFolder)
                held->Failures.push_back(what + " is missing");
            else if (!fs::remove(entry->FilePath, ec))
                held->Failures.push_back(ec ? what + " could not be deleted: " + ec.message() : what + " is missing");
        }
        // Gone for good: freed here rather than on the store's thread.
        held->Taken.clear();
    };
    // The folder's list was dropped or read anew before anything was
    // written: its index on disk still names the messages, as their files are.
    prep->GiveUp = [held, path = current.Path, done] {
        held->Taken.clear();
        done({false, "the folder " + path + " changed before its messages were deleted; nothing was deleted"});
    };
    prep->Done = [this, held, account = AccountOf(current), path = current.Path,
                  done = std::move(done)](uint64_t number) {
        StoreResult r;
        TFolderInfo* folder = tree_.FindFolder(account, path);
        if (!held->Written) {
            if (folder && folder->Entries)
                PutBack(*folder, std::move(held->Taken));
            ReportUnsaved(path, r.Error, "nothing was deleted");
            r.Ok = false;
        } else {
            NoteWritten(writes_, deferred_, path, number);
            if (!held->Failures.empty())
                r.Ok = false;
            AppendClause(r.Error, FirstFailureText(held->Failures));
        }
        if (folder) {
            if (Shows(*folder)) {
                Tell([&](StoreListener& l) { l.EntriesChanged(*folder); });
                ShowCounts(*folder);
            }
            RefreshFolderCaption(*folder);
        }
        done(r);
    };
    Prepare(prep);
    if (Shows(current))
        Tell([&](StoreListener& l) { l.EntriesChanged(current); });
    ShowCounts(current);
    RefreshFolderCaption(current);
    result.Focus = FocusAfter(current, first);
    return result;
}

SelectionResult MessageStore::DeleteSelectionAsync(TFolderNode& current, const std::vector<TFileInfo*>& selected,
                                                   std::function<void(StoreResult)> done)
{
    if (!current.Info.Entries || current.Info.Owner == kClassAccount)
        return {false, std::nullopt, {}};
    if (DeleteAsksFirst(current.Info.Owner))
        return DeleteSelectedEntriesAsync(current.Info, selected, std::move(done));
    return MoveSelectedEntriesAsync(current.Info, selected, AccountOf(current.Info), "\\Trash\\", std::move(done));
}

SelectionResult MessageStore::EmptyFolderAsync(TFolderNode& current, std::function<void(StoreResult)> done)
{
    if (!EmptyFolderOffered(current.Info.Owner))
        return {false, std::nullopt, {}};
    EnsureFolderLoaded(current.Info);
    std::vector<TFileInfo*> all;
    all.reserve(current.Info.Entries->Items.size());
    for (const auto& e : current.Info.Entries->Items)
        all.push_back(e.get());
    return DeleteSelectionAsync(current, all, std::move(done));
}

// The folder's index written by a job from what it holds now; `undo(false)`
// when it could not be written (on the store's thread, the folder still there).
StoreResult MessageStore::SaveAsyncPacked(TFolderInfo& folder, std::string_view consequence,
                                          std::function<void(bool)> undo, std::function<void(StoreResult)> done)
{
    auto pack = std::make_shared<PackInSlices>();
    auto written = std::make_shared<bool>(false);
    const fs::path dir = FolderDirectory(accountsDir(), folder);
    auto prep = std::make_shared<Preparation>();
    prep->Folders = {folder.Path};
    prep->Number = Hold(prep->Folders);
    prep->Step = PackFolderStep(tree_, pack, AccountOf(folder), folder);
    prep->Job = [packed = pack->Packed, written, dir](const JobProgress& progress) {
        *written = !dir.empty() && Written(IndexFileOf(dir, AllOf(*packed)));
        progress(100);
    };
    // The list went before it was packed: what it held is not known any more.
    prep->GiveUp = [this, path = folder.Path, consequence = std::string(consequence), done] {
        StoreResult r;
        r.Ok = false;
        ReportUnsaved(path, r.Error, consequence);
        MarkDeferred(path);
        done(r);
    };
    prep->Done = [this, written, account = AccountOf(folder), path = folder.Path,
                  consequence = std::string(consequence), undo = std::move(undo),
                  done = std::move(done)](uint64_t number) {
        StoreResult r;
        TFolderInfo* f = tree_.FindFolder(account, path);
        if (*written) {
            NoteWritten(writes_, deferred_, path, number);
        } else {
            r.Ok = false;
            ReportUnsaved(path, r.Error, consequence);
            if (f && f->Entries)
                undo(false);
            else
                MarkDeferred(path);
        }
        done(r);
    };
    Prepare(prep);
    return {};
}

namespace {

// Sets a field of the selected entries (each once), remembering what was
// there; an entry is known again by its address and Id.
template <typename Value>
struct OldValue {
    TFileInfo* Entry;
    std::string Id;
    Value Was, Set;
};

template <typename Field, typename Value>
std::vector<OldValue<Value>> SetFieldOf(const TFolderInfo& folder, const std::vector<TFileInfo*>& selected,
                                        Field field, Value value)
{
    std::vector<OldValue<Value>> old;
    std::unordered_set<const TFileInfo*> seen;
    for (TFileInfo* e : selected)
        if (seen.insert(e).second && MessageStore::IndexOf(folder, e)) {
            old.push_back({e, e->Id, e->*field, value});
            e->*field = value;
        }
    return old;
}

template <typename Field, typename Value>
void PutOldValues(const TFolderInfo& folder, const std::vector<OldValue<Value>>& old, Field field)
{
    for (const OldValue<Value>& o : old)
        if (MessageStore::IndexOf(folder, o.Entry) && o.Entry->Id == o.Id && o.Entry->*field == o.Set)
            o.Entry->*field = o.Was;
}

} // namespace

StoreResult MessageStore::SetMarkAsync(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, int32_t mark,
                                       std::function<void(StoreResult)> done)
{
    if (Busy(folder))
        return {false, BusyText(folder)};
    auto old = std::make_shared<std::vector<OldValue<int32_t>>>(SetFieldOf(folder, selected, &TFileInfo::Mark, mark));
    SaveAsyncPacked(
        folder, "the mark was not changed",
        [this, old, account = AccountOf(folder), path = folder.Path](bool) {
            TFolderInfo* f = tree_.FindFolder(account, path);
            PutOldValues(*f, *old, &TFileInfo::Mark);
            if (Shows(*f))
                Tell([&](StoreListener& l) { l.EntriesChanged(*f); });
        },
        std::move(done));
    if (Shows(folder))
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    return {};
}

StoreResult MessageStore::MarkReadedAsync(TFolderInfo& folder, const std::vector<TFileInfo*>& selected, bool readed,
                                          std::function<void(StoreResult)> done)
{
    if (Busy(folder))
        return {false, BusyText(folder)};
    auto old =
        std::make_shared<std::vector<OldValue<bool>>>(SetFieldOf(folder, selected, &TFileInfo::Readed, readed));
    SaveAsyncPacked(
        folder, readed ? "the message stays unread" : "the message stays read",
        [this, old, account = AccountOf(folder), path = folder.Path](bool) {
            TFolderInfo* f = tree_.FindFolder(account, path);
            PutOldValues(*f, *old, &TFileInfo::Readed);
            if (Shows(*f))
                Tell([&](StoreListener& l) { l.EntriesChanged(*f); });
            ShowCounts(*f);
            RefreshFolderCaption(*f);
        },
        std::move(done));
    if (Shows(folder))
        Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    ShowCounts(folder);
    RefreshFolderCaption(folder);
    return {};
}

StoreResult MessageStore::SortFolderAsync(TFolderInfo& folder, std::function<void(StoreResult)> done)
{
    if (!folder.Entries) {
        done({});
        return {};
    }
    if (Busy(folder))
        return {false, BusyText(folder)};
    SortEntryList(folder, sort_, clock_());
    Tell([&](StoreListener& l) { l.EntriesChanged(folder); });
    // The order stays shown; the next save of the folder writes it.
    return SaveAsyncPacked(
        folder, "the new order is shown but not saved",
        [this, path = folder.Path](bool) { MarkDeferred(path); }, std::move(done));
}

} // namespace velmar
