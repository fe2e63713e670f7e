// The list operations of large folders as jobs of the index writer. The
// store's thread changes the lists and packs what the indexes will hold
// (a copy of their texts into one buffer, no XML); the job serialises,
// writes the indexes and moves or deletes the files on the writer's thread,
// and reads nothing the store's thread may change meanwhile.
#include "core/mailbox/message_store.h"
#include "core/mailbox/list_rules.h"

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

PackedEntries Pack(const TFolderInfo& folder)
{
    PackedEntries packed;
    if (!folder.Entries)
        return packed;
    // One buffer of the right size: growing it copied everything again and again.
    size_t chars = 0;
    for (const auto& e : folder.Entries->Items)
        chars += PackedEntries::TextSize(*e);
    packed.Reserve(folder.Entries->Items.size(), chars);
    // Read in the order of their addresses, which is about the order they
    // were made in: after a sort the list's order jumps all over the heap,
    // and reading 50,000 entries that way took most of the pause.
    const auto& items = folder.Entries->Items;
    std::vector<std::pair<const TFileInfo*, size_t>> byAddress(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        byAddress[i] = {items[i].get(), i};
    std::sort(byAddress.begin(), byAddress.end(), [](const auto& a, const auto& b) {
        return std::less<const TFileInfo*>()(a.first, b.first);
    });
    std::vector<size_t> slot(items.size());
    for (size_t n = 0; n < byAddress.size(); ++n) {
        slot[byAddress[n].second] = n;
        packed.Add(*byAddress[n].first);
    }
    packed.SetOrder(std::move(slot));
    return packed;
}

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

constexpr int kMaxFreshNames = 8;

// The folder's index on disk is the job's: nothing it held waits any more.
template <class Writes>
void NoteWritten(Writes& writes, std::vector<std::string>& deferred, const std::string& path, uint64_t number)
{
    writes[path].Written = std::max(writes[path].Written, number);
    std::erase(deferred, path);
}

} // namespace

bool MessageStore::Busy(const TFolderInfo& folder) const
{
    const auto it = batches_.find(folder.Path);
    return it != batches_.end() && it->second > 0;
}

std::string MessageStore::BusyText(const TFolderInfo& folder)
{
    return "the messages of " + folder.Path + " are still being saved; try again when that is done";
}

void MessageStore::RunBatch(const std::vector<std::string>& folders, IndexJob job,
                            std::function<void(uint64_t number)> done)
{
    const uint64_t number = ++writeCount_;
    for (const std::string& path : folders) {
        ++batches_[path];
        // Every other save of the folder waits for the job.
        ++writes_[path].Queued;
    }
    const std::weak_ptr<char> alive = alive_;
    // Progress that arrives after the job's answer is old news.
    auto over = std::make_shared<bool>(false);
    Tell([](StoreListener& l) { l.IndexProgress(0); });
    Writer().Run(
        std::move(job),
        [this, alive, over, folders, number, done = std::move(done)] {
            *over = true;
            if (alive.expired())
                return;
            for (const std::string& path : folders) {
                if (--batches_[path] <= 0)
                    batches_.erase(path);
                IndexWrites& writes = writes_[path];
                writes.Queued = std::max(writes.Queued - 1, 0);
            }
            Tell([](StoreListener& l) { l.IndexProgress(-1); });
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
    TFolderInfo* target = TargetOf(accountName, targetSuffix);
    if (!target || target == &current) {
        result.Ok = false;
        result.Error = "there is no folder " + std::string(accountName) + std::string(targetSuffix);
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
    };
    auto movers = std::make_shared<std::vector<Mover>>();
    movers->reserve(rows.size());
    const std::string targetDir = FolderDirectory(accountsDir(), *target).string();
    // Names taken in the target by its entries; the job also looks at its
    // files. The views point into the movers' OldId (the vector never grows
    // past its reserve, so they stay put) or into `fresh`.
    std::unordered_set<std::string_view> usedIds;
    usedIds.reserve(rows.size());
    std::deque<std::string> fresh;
    std::unordered_map<const TFileInfo*, size_t> moverOf;
    moverOf.reserve(rows.size());
    for (TFileInfo* e : rows) {
        moverOf.emplace(e, movers->size());
        Mover& m = movers->emplace_back(Mover{e, 0, 0, {}, e->Id, {}});
        std::string_view id = m.OldId;
        for (int n = 1; n < kMaxFreshNames && (usedIds.count(id) || target->Entries->FindById(id)); ++n)
            id = fresh.emplace_back(RandomId());
        usedIds.insert(id);
        m.Provisional = FilePathIn(targetDir, id);
    }
    // The entries go over now, under the names they will most likely have.
    {
        auto fromSource = TakeEntries(current, rows);
        const size_t appendedAt = target->Entries->Items.size();
        for (auto& [at, owned] : fromSource) {
            Mover& m = (*movers)[moverOf.at(owned.get())];
            m.SourceAt = at;
            // Its own path goes with the mover; the entry shows the new one.
            m.OldPath = std::move(owned->FilePath);
            owned->FilePath = m.Provisional;
            if (!m.Provisional.empty()) {
                // Out of every list here: its Id follows its file's name.
                std::string_view name = std::string_view(m.Provisional).substr(m.Provisional.rfind('/') + 1);
                name.remove_suffix(4); // ".dat"
                if (name != owned->Id)
                    owned->Id = std::string(name);
            }
            target->Entries->Items.push_back(std::move(owned));
        }
        SortAppendedEntries(*target, appendedAt, sort_, clock_());
    }
    auto targetPacked = std::make_shared<PackedEntries>();
    size_t targetChars = 0;
    for (const auto& e : target->Entries->Items)
        targetChars += PackedEntries::TextSize(*e);
    targetPacked->Reserve(target->Entries->Items.size(), targetChars);
    std::vector<bool> isMover(target->Entries->Items.size(), false);
    for (size_t i = 0; i < target->Entries->Items.size(); ++i) {
        const TFileInfo* e = target->Entries->Items[i].get();
        if (const auto it = moverOf.find(e); it != moverOf.end()) {
            (*movers)[it->second].PackedAt = i;
            isMover[i] = true;
        }
        targetPacked->Add(*e);
    }
    auto sourcePacked = std::make_shared<PackedEntries>(Pack(current));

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
    const size_t sourceBefore = sourcePacked->size() + movers->size();

    IndexJob job = [outcome, plainPtr = std::move(plain), isMover = std::move(isMover), targetPacked, sourcePacked,
                    sourceDir, targetDirPath = fs::path(targetDir), targetPath = target->Path, sourceBefore](
                       const JobProgress& progress) {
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
        std::unordered_set<std::string> taken;
        taken.reserve(targetPacked->size());
        for (size_t i = 0; i < targetPacked->size(); ++i)
            if (!isMover[i])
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
                const std::string stem = fs::path(p.OldPath).stem().string();
                for (int n = 0; n < kMaxFreshNames; ++n) {
                    const std::string id = n == 0 ? stem : RandomId();
                    const std::string candidate = FilePathIn(targetDirPath.string(), id);
                    if (candidate.empty())
                        break;
                    if (taken.count(id) || fs::exists(fs::symlink_status(candidate, ec)))
                        continue;
                    o.FinalPath[j] = candidate;
                    o.FinalId[j] = id;
                    break;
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
        // at their places.
        std::vector<EntryRef> sourceRefs;
        sourceRefs.reserve(sourcePacked->size());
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
        o.SourceWritten = Written(IndexFileOf(sourceDir, sourceRefs));
        percent.At(2 * k + 2);
    };

    RunBatch(
        {current.Path, target->Path}, std::move(job),
        [this, outcome, movers, account = std::string(accountName), sourcePath = current.Path,
         targetPath = target->Path, done = std::move(done)](uint64_t number) {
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
            std::vector<size_t> back;
            std::vector<TFileInfo*> backEntries;
            for (size_t j = 0; j < movers->size(); ++j) {
                const Mover& m = (*movers)[j];
                if (!t->Entries->PositionOf(m.Entry) || m.Entry->FilePath != m.Provisional)
                    continue;
                if (!o.TargetWritten || o.Stuck[j]) {
                    back.push_back(j);
                    backEntries.push_back(m.Entry);
                } else {
                    m.Entry->FilePath = o.FinalPath[j];
                    m.Entry->Id = o.FinalId[j];
                }
            }
            if (!backEntries.empty()) {
                // A place counts only the entries that stay away before it.
                std::vector<bool> returning(movers->size(), false);
                for (size_t j : back)
                    returning[j] = true;
                std::vector<size_t> order(movers->size());
                for (size_t j = 0; j < order.size(); ++j)
                    order[j] = j;
                std::sort(order.begin(), order.end(),
                          [&](size_t a, size_t b) { return (*movers)[a].SourceAt < (*movers)[b].SourceAt; });
                auto out = TakeEntries(*t, backEntries);
                std::unordered_map<const TFileInfo*, std::unique_ptr<TFileInfo>> owned;
                for (auto& [at, e] : out)
                    owned.emplace(e.get(), std::move(e));
                std::vector<std::pair<size_t, std::unique_ptr<TFileInfo>>> places;
                size_t away = 0;
                for (size_t j : order) {
                    if (!returning[j]) {
                        ++away;
                        continue;
                    }
                    const Mover& m = (*movers)[j];
                    auto it = owned.find(m.Entry);
                    if (it == owned.end())
                        continue;
                    it->second->FilePath = m.OldPath;
                    it->second->Id = m.OldId;
                    places.emplace_back(m.SourceAt - away, std::move(it->second));
                }
                PutBack(*s, std::move(places));
            }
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
        });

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
    auto packed = std::make_shared<PackedEntries>(Pack(current));
    const fs::path dir = FolderDirectory(accountsDir(), current);
    IndexJob job = [held, packed, dir](const JobProgress& progress) {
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
    RunBatch({current.Path}, std::move(job),
             [this, held, account = AccountOf(current), path = current.Path,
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
             });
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
    auto packed = std::make_shared<PackedEntries>(Pack(folder));
    auto written = std::make_shared<bool>(false);
    const fs::path dir = FolderDirectory(accountsDir(), folder);
    RunBatch({folder.Path},
             [packed, written, dir](const JobProgress& progress) {
                 *written = !dir.empty() && Written(IndexFileOf(dir, AllOf(*packed)));
                 progress(100);
             },
             [this, written, account = AccountOf(folder), path = folder.Path, consequence = std::string(consequence),
              undo = std::move(undo), done = std::move(done)](uint64_t number) {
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
             });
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
