/*
 * Rebuilds a folder's entry list from the headers of its .dat files, either because loading the
 * index failed or because it was asked for. Both ways list the directory, turn files into entries,
 * sort, save and return a record of counts that can be put into a sentence for the user. A rebuild
 * on load starts from an empty list, while a requested one first matches the present entries to
 * files and keeps those objects. The list must be told through Dropped() whenever entries leave
 * it, before lookups are made again.
 */
#include "core/store/folder_repair.h"

#include "core/accounts/accounts.h"
#include "core/common/file_util.h"
#include "core/container/container.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

namespace velmar {

namespace fs = std::filesystem;

namespace {

// A "*.dat" directly in the folder; only plain files are ever opened (a
// pipe would block the read, a link could lead out of the folder).
struct TMessageFile {
    fs::path Path;
    bool Plain = true;
};

std::vector<TMessageFile> MessageFilesIn(const fs::path& dir, const fs::path& arriving)
{
    std::vector<TMessageFile> files;
    std::error_code ec;
    // A directory that cannot be opened or read on sets `ec`, which ends the loop without an
    // exception; the files found so far are returned.
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (path.extension() != ".dat")
            continue;
        std::error_code sec;
        // The link itself is examined, not its target, so a link named like a message is listed
        // with Plain false and later counted as unreadable, never opened.
        const fs::file_status status = it->symlink_status(sec);
        if (fs::is_directory(status))
            continue;
        // The names are compared first, so the file system is asked about identity only for the
        // one file that could match.
        if (!arriving.empty() && path.filename() == arriving.filename() && fs::equivalent(path, arriving, sec))
            continue;
        files.push_back({path, fs::is_regular_file(status)});
    }
    // Directory order is unspecified. Sorting by path makes a rebuild repeatable, since
    // SortEntryList leaves entries with equal keys in the order they were added.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    return files;
}

// Sets index.xml aside under the first free damaged name; nullopt when it
// cannot be moved.
std::optional<std::string> KeepDamagedIndex(const fs::path& dir)
{
    const fs::path index = dir / kIndexFileName;
    // Tries the bare name, then ".1" up to ".999". The rename itself detects a taken name, so
    // there is no gap between a check and the move.
    for (unsigned n = 0; n < 1000; ++n) {
        std::string name(kDamagedIndexName);
        if (n > 0)
            name += "." + std::to_string(n);
        const int error = RenameNoReplace(index, dir / name);
        if (error == 0)
            return name;
        // Only a taken name is worth another try; any other error would meet the next name as
        // well.
        if (error != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// Reading thousands of headers takes a while: the index progress shows it.
class HeaderProgress {
public:
    // `report` is held by reference, so the function must outlive this object.
    HeaderProgress(size_t total, const IndexProgressFn& report) : total_(total), report_(report) {}
    ~HeaderProgress()
    {
        // The closing -1 is sent on every way out of the caller, but only if a position was ever
        // shown.
        if (shown_ >= 0)
            report_(-1);
    }
    void Done(size_t i)
    {
        if (total_ <= 50 || !report_)
            return;
        // `i` counts from 0, so the last item gives exactly 100: with 201 items, i = 50 gives 5000
        // / 200 = 25. More than 50 items are certain here, so the divisor is never 0.
        const int position = int(std::min<size_t>(100, i * 100 / (total_ - 1)));
        if (position != shown_)
            report_(shown_ = position);
    }

private:
    size_t total_;
    const IndexProgressFn& report_;
    int shown_ = -1;
};

std::string Count(size_t n, std::string_view one, std::string_view many)
{
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace

std::string RepairNoticeText(const TFolderRepair& r)
{
    std::string text = r.FolderPath + ": ";
    const std::string listed = Count(r.Listed, "e-mail", "e-mails") + " listed";
    switch (r.Why) {
    case TFolderRepair::Cause::Unreadable:
        if (r.KeepFailed)
            text += "the message index could not be read and could not be set aside; " + listed +
                    " from the message files";
        else
            text += "the message index could not be read (kept as " + r.KeptAs +
                    "); rebuilt from the message files: " + listed;
        break;
    case TFolderRepair::Cause::Missing:
        text += "the message index was missing; rebuilt from the message files: " + listed;
        break;
    case TFolderRepair::Cause::Requested:
        text += listed + ", " + std::to_string(r.Added) + " added, " + std::to_string(r.Dropped) + " dropped";
        break;
    }
    // A requested repair names this count even when it is 0; the other causes mention it only when
    // files were left alone.
    if (r.Unreadable > 0 || r.Why == TFolderRepair::Cause::Requested)
        text += ", " + Count(r.Unreadable, "unreadable message file", "unreadable message files") + " left alone";
    // Saved is false after KeepFailed too, so this case is tested first to give the actual reason.
    if (r.KeepFailed)
        text += "; the index was not rewritten";
    else if (!r.Saved)
        text += "; the index could not be saved";
    return text;
}

std::optional<TFolderRepair> LoadFolderIndexOrRebuild(const fs::path& accountsDir, TFolderInfo& folder,
                                                      const TSortSettings& sort, const TLocalTime& time,
                                                      const fs::path& arriving, const IndexProgressFn& report)
{
    const IndexLoad load = ReadFolderIndexFile(accountsDir, folder, time, report);
    // Skipped must not lead to a rebuild: there may be no list or directory to work on, or another
    // load or save is under way.
    if (load == IndexLoad::Loaded || load == IndexLoad::Skipped)
        return std::nullopt;
    // Only now, with no index to go by, is the folder's directory listed.
    const fs::path dir = FolderDirectory(accountsDir, folder);
    const std::vector<TMessageFile> files = MessageFilesIn(dir, arriving);
    TFolderRepair r;
    r.FolderPath = folder.Path;
    if (load == IndexLoad::Missing) {
        if (files.empty())
            return std::nullopt; // an empty folder
        r.Why = TFolderRepair::Cause::Missing;
    } else {
        r.Why = TFolderRepair::Cause::Unreadable;
        if (const auto kept = KeepDamagedIndex(dir))
            r.KeptAs = *kept;
        else
            r.KeepFailed = true;
    }
    auto& items = folder.Entries->Items;
    // A missing index leaves the list as it was, so old entries are removed before the files are
    // added, or messages would appear twice.
    items.clear();
    folder.Entries->Dropped();
    HeaderProgress progress(files.size(), report);
    for (size_t i = 0; i < files.size(); ++i) {
        // EntryFromMessageFile appends the entry itself; the result only tells whether it did.
        // Plain is tested first so that nothing else is opened.
        if (files[i].Plain && EntryFromMessageFile(folder, files[i].Path))
            ++r.Added;
        else
            ++r.Unreadable;
        progress.Done(i);
    }
    // Files that cannot be listed beside a missing index: nothing to tell
    // that would change at the next load either.
    if (r.Why == TFolderRepair::Cause::Missing && items.empty())
        return std::nullopt;
    SortEntryList(folder, sort, time);
    r.Listed = items.size();
    // A damaged index that could not be set aside is not written over.
    r.Saved = !r.KeepFailed && SaveFolderIndex(accountsDir, folder);
    return r;
}

TFolderRepair RepairFolderIndex(const fs::path& accountsDir, TFolderInfo& folder, const TSortSettings& sort,
                                const TLocalTime& time, const IndexProgressFn& report)
{
    TFolderRepair r;
    r.FolderPath = folder.Path;
    const fs::path dir = FolderDirectory(accountsDir, folder);
    // The record goes back with zero counts and Saved false.
    if (!folder.Entries || dir.empty())
        return r;
    const std::vector<TMessageFile> files = MessageFilesIn(dir, {});
    // File name -> index in `files`, and whether an entry names it already.
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < files.size(); ++i)
        byName.emplace(files[i].Path.filename().string(), i);
    // Runs parallel to `files`: true once an entry has claimed the file, which exposes duplicates
    // in the first loop and unlisted files in the second.
    std::vector<bool> named(files.size(), false);
    const fs::path normalDir = dir.lexically_normal();

    auto& items = folder.Entries->Items;
    std::vector<std::unique_ptr<TFileInfo>> kept;
    kept.reserve(items.size());
    HeaderProgress progress(items.size() + files.size(), report);
    size_t done = 0;
    for (auto& entry : items) {
        progress.Done(done++);
        const fs::path file = fs::path(entry->FilePath).lexically_normal();
        const auto at = entry->FilePath.empty() || file.parent_path() != normalDir
                            ? byName.end()
                            : byName.find(file.filename().string());
        // The first entry in list order keeps the file. An entry with no path, or one pointing
        // into another directory, is dropped as well.
        if (at == byName.end() || named[at->second]) {
            ++r.Dropped;
            continue;
        }
        named[at->second] = true;
        // The header's columns again; what the user did to the entry stays.
        THead head;
        // When the header cannot be read, the entry stays with its old columns and is not counted
        // in Unreadable, because its file is already claimed.
        if (files[at->second].Plain && ReadContainerHeader(files[at->second].Path, head)) {
            // Copied before SetHeaderColumns overwrites both. A changed checksum or sender puts
            // PDSstatus back to 255, the value of a new entry, as the old result belonged to other
            // data.
            const std::string checksum = entry->PDSchecksum, sender = entry->From.Email;
            SetHeaderColumns(*entry, head);
            if (entry->PDSchecksum != checksum || entry->From.Email != sender)
                entry->PDSstatus = 255;
        }
        if (folder.Account)
            entry->Account = folder.Account->AccName;
        // Only the pointer moves, so rows and windows that refer to the entry stay valid.
        kept.push_back(std::move(entry));
    }
    // Dropped entries are freed here. The loop below allocates new ones that may land on the same
    // addresses, hence the Dropped() call before it.
    items = std::move(kept);
    folder.Entries->Dropped();
    for (size_t i = 0; i < files.size(); ++i) {
        progress.Done(done++);
        if (named[i])
            continue;
        if (files[i].Plain && EntryFromMessageFile(folder, files[i].Path))
            ++r.Added;
        else
            ++r.Unreadable;
    }
    SortEntryList(folder, sort, time);
    // Equals the kept entries plus Added: 5 entries with 1 file gone and 2 files unlisted give
    // Dropped 1, Added 2, Listed 6.
    r.Listed = items.size();
    r.Saved = SaveFolderIndex(accountsDir, folder);
    return r;
}

} // namespace velmar
