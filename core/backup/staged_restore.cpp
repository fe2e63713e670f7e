#include "core/backup/staged_restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace velmar {

namespace fs = std::filesystem;

namespace {

// A fresh, empty directory beside `near`, named from `stem`.
std::optional<fs::path> FreshSibling(const fs::path& near, const std::string& stem)
{
    std::string pattern = (near.parent_path() / (stem + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return std::nullopt;
    return fs::path(pattern);
}

fs::path WithoutTrailingSeparator(fs::path dir)
{
    while (dir.has_relative_path() && dir.filename().empty())
        dir = dir.parent_path();
    return dir;
}

void RemoveTree(const fs::path& dir)
{
    std::error_code ec;
    fs::remove_all(dir, ec); // links inside are removed, never followed
}

std::string StagePrefix(const std::string& dirName) { return "." + dirName + ".restore-"; }
std::string AsidePrefix(const std::string& dirName) { return "." + dirName + ".old-"; }
std::string BackupNotePrefix(const std::string& dirName) { return "." + dirName + ".backup-"; }

// A fresh, empty directory beside `target` to move it into: ".<name>.old-"
// and the stage's own suffix.
std::optional<fs::path> PairedAside(const fs::path& target, const fs::path& staging)
{
    const std::string dirName = target.filename().string();
    const std::string stage = staging.filename().string();
    const std::string prefix = StagePrefix(dirName);
    if (stage.size() <= prefix.size() || stage.compare(0, prefix.size(), prefix) != 0)
        return FreshSibling(target, AsidePrefix(dirName));
    const fs::path aside = target.parent_path() / (AsidePrefix(dirName) + stage.substr(prefix.size()));
    std::error_code ec;
    if (!fs::create_directory(aside, ec) || ec)
        return std::nullopt;
    return aside;
}

std::atomic<StagedSwapHook> g_hook{nullptr};

// rename(2), unless a test asked for this step to fail.
bool Rename(const char* step, const fs::path& from, const fs::path& to)
{
    if (const auto hook = g_hook.load(); hook && !hook(step, from, to))
        return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// The stage's note, written before an exchange, naming the unpacked folder
// by device and inode: a start after a crash finds that folder in place
// exactly when the exchange happened, whatever the stage holds by then.
std::string ExchangeNoteName(const std::string& dirName) { return dirName + ".exchange"; }

std::optional<std::pair<dev_t, ino_t>> FolderIdentity(const fs::path& dir)
{
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}

bool WriteExchangeNote(const fs::path& note, const fs::path& unpacked)
{
    const auto id = FolderIdentity(unpacked);
    if (!id)
        return false;
    const std::string text = std::to_string(id->first) + " " + std::to_string(id->second) + "\n";
    const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // On disk before the exchange, so a power cut cannot keep the one without the other.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    return written;
}

// Whether the folder the stage's note names stands at `target`.
bool ExchangedIn(const fs::path& note, const fs::path& target)
{
    std::ifstream in(note);
    unsigned long long dev = 0, ino = 0;
    if (!(in >> dev >> ino))
        return false;
    const auto id = FolderIdentity(target);
    return id && static_cast<unsigned long long>(id->first) == dev &&
           static_cast<unsigned long long>(id->second) == ino;
}

enum class Exchange { Done, Unsupported, Failed };

// Exchanges two folders in one step: renameat2 with RENAME_EXCHANGE,
// called directly where the C library has no wrapper.
Exchange ExchangeFolders(const fs::path& a, const fs::path& b)
{
    if (const auto hook = g_hook.load(); hook && !hook("exchange", a, b))
        return Exchange::Unsupported;
    if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return Exchange::Done;
    // Older kernels, and file systems that cannot exchange.
    return errno == EINVAL || errno == ENOSYS ? Exchange::Unsupported : Exchange::Failed;
}

} // namespace

void SetStagedSwapHook(StagedSwapHook hook) { g_hook.store(hook); }

TStagedFolder::TStagedFolder(TStagedFolder&& other) noexcept
    : staging_(std::exchange(other.staging_, {})), unpacked_(std::exchange(other.unpacked_, {})),
      summary_(std::move(other.summary_))
{
}

TStagedFolder& TStagedFolder::operator=(TStagedFolder&& other) noexcept
{
    if (this != &other) {
        Drop();
        staging_ = std::exchange(other.staging_, {});
        unpacked_ = std::exchange(other.unpacked_, {});
        summary_ = std::move(other.summary_);
    }
    return *this;
}

TStagedFolder::~TStagedFolder() { Drop(); }

void TStagedFolder::Drop()
{
    if (!staging_.empty())
        RemoveTree(staging_);
    staging_.clear();
    unpacked_.clear();
}

Result<TStagedFolder> StageFolderRestore(const fs::path& dir, const fs::path& archive, const BackupCallbacks& callbacks,
                                         std::string_view anchorFile, DamagedFiles damaged)
{
    const fs::path target = WithoutTrailingSeparator(dir);
    const std::string dirName = target.filename().string();
    const auto staging = FreshSibling(target, "." + dirName + ".restore-");
    if (!staging)
        return Failure{"cannot create a folder beside " + target.string() + " to unpack into"};
    // Removed on every early return.
    struct Guard {
        fs::path dir;
        ~Guard()
        {
            if (!dir.empty())
                RemoveTree(dir);
        }
    } guard{*staging};

    // Every record is read, so that every damaged one can be named; a fault
    // of the archive's layout or of the file system ends the unpacking.
    TRestoreOptions options;
    options.stopOnFileProblem = true;
    options.skipDamaged = true;
    options.onlyBelow = dirName;
    auto restored = RestoreBackup(archive, *staging, callbacks, options);
    if (!restored)
        return Failure{restored.error()};
    const fs::path unpacked = *staging / dirName;
    const std::vector<TDamagedFile>& spoilt = restored->damaged;
    std::error_code ec;
    if (!anchorFile.empty()) {
        const std::string anchorText = dirName + "\\" + std::string(anchorFile);
        const fs::path anchorPlace = fs::path(dirName) / anchorFile;
        for (const TDamagedFile& d : spoilt)
            if (d.place == anchorPlace)
                return Failure{"the archive's " + anchorText +
                               " is damaged (CRC error), so nothing can be restored from it"};
        if (!fs::is_regular_file(unpacked / anchorFile, ec))
            return Failure{"the archive holds no " + anchorText + ", so it is not a backup of this folder"};
    }
    if (!fs::is_directory(unpacked, ec))
        return Failure{std::string(spoilt.empty() ? kNoFilesToRestoreText : DamagedFilesText(spoilt))};
    if (!spoilt.empty() && damaged == DamagedFiles::Refuse)
        return Failure{DamagedFilesText(spoilt)};
    guard.dir.clear();
    return TStagedFolder(*staging, unpacked, std::move(*restored));
}

Result<void> SwapInStagedFolder(const fs::path& dir, TStagedFolder& staged, std::string_view what)
{
    const fs::path target = WithoutTrailingSeparator(dir);
    const std::string dirName = target.filename().string();
    const fs::path& unpacked = staged.unpacked();
    std::error_code ec;
    if (unpacked.empty() || !fs::is_directory(unpacked, ec))
        return Failure{std::string(kNoFilesToRestoreText)};
    const std::string unchanged = ": the " + std::string(what) + " were not changed";
    const fs::path replaced = staged.staging() / (dirName + ".replaced");
    if (fs::exists(target, ec)) {
        const fs::path note = staged.staging() / ExchangeNoteName(dirName);
        if (WriteExchangeNote(note, unpacked)) {
            switch (ExchangeFolders(unpacked, target)) {
            case Exchange::Done:
                // The replaced folder stands where the unpacked one stood and
                // goes with the stage; renamed, it tells a start after a crash
                // what the note tells too.
                (void)Rename("discard", unpacked, replaced);
                return {};
            case Exchange::Failed:
                fs::remove(note, ec);
                return Failure{"cannot move the restored files to " + target.string() + unchanged};
            case Exchange::Unsupported:
                fs::remove(note, ec);
                break;
            }
        }
    }
    std::optional<fs::path> aside;
    if (fs::exists(target, ec)) {
        // Named after the stage, so a start after a crash knows which stage
        // the folder set aside belongs to.
        aside = PairedAside(target, staged.staging());
        if (!aside || !Rename("aside", target, *aside)) {
            if (aside)
                fs::remove(*aside, ec);
            return Failure{"cannot move " + target.string() + " aside" + unchanged};
        }
        if (const auto hook = g_hook.load())
            hook("moved aside", target, *aside);
    }
    if (!Rename("in", unpacked, target)) {
        if (!aside || Rename("back", *aside, target))
            return Failure{"cannot move the restored files to " + target.string() + unchanged};
        // Not "unchanged": the folder is only where it was moved aside, and
        // nothing else would point the user there.
        return Failure{"cannot move the restored files to " + target.string() + ", nor the " + std::string(what) +
                       " back from " + aside->string() + ": they are kept there"};
    }
    // The replaced folder goes with the stage; where that cannot take it, it goes now.
    // Under another name than the unpacked folder had, so a start after a
    // crash can tell a finished stage from an unfinished one.
    if (aside && !Rename("discard", *aside, replaced))
        RemoveTree(*aside);
    return {};
}

std::vector<std::string> RecoverInterruptedWork(const fs::path& dir, std::string_view what)
{
    const fs::path target = WithoutTrailingSeparator(dir);
    const std::string dirName = target.filename().string();
    const fs::path parent = target.parent_path();
    const std::string whatText(what);
    const auto startsWith = [](const std::string& text, const std::string& prefix) {
        return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
    };
    std::vector<std::string> asides, stages, backupNotes;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_directory(st) && startsWith(name, AsidePrefix(dirName)))
            asides.push_back(name);
        else if (fs::is_directory(st) && startsWith(name, StagePrefix(dirName)))
            stages.push_back(name);
        else if (fs::is_regular_file(st) && startsWith(name, BackupNotePrefix(dirName)))
            backupNotes.push_back(name);
    }

    std::vector<std::string> told;
    const std::string cutShort = "A restore of the " + whatText + " was cut short";
    const std::string complete = cutShort + " after it was complete; the " + whatText + " it replaced were removed.";
    std::vector<std::string> toldStages;
    for (const std::string& name : asides) {
        const fs::path aside = parent / name;
        const std::string stageName = StagePrefix(dirName) + name.substr(AsidePrefix(dirName).size());
        toldStages.push_back(stageName);
        const fs::path stage = parent / stageName;
        const fs::file_status inPlace = fs::symlink_status(target, ec);
        const bool stageMovedIn = fs::is_directory(fs::symlink_status(stage, ec)) &&
                                  !fs::exists(fs::symlink_status(stage / dirName, ec));
        // A start of an older version, or another program, may have made an
        // empty folder in the gap.
        const bool emptyInPlace = fs::is_directory(inPlace) && fs::is_empty(target, ec) && !ec;
        if (fs::exists(inPlace) && stageMovedIn) {
            // The restored folder was in place: only the removal was left.
            RemoveTree(aside);
            told.push_back(complete);
            continue;
        }
        if ((!fs::exists(inPlace) || (emptyInPlace && fs::remove(target, ec))) &&
            std::rename(aside.c_str(), target.c_str()) == 0) {
            told.push_back(cutShort + " before it was complete: the " + whatText +
                           " are back as they were before it.");
            continue;
        }
        told.push_back(cutShort + "; the " + whatText + " as they were before it are kept in " + aside.string() +
                       ".");
    }
    for (const std::string& name : stages) {
        // Only a stage that took the replaced folder in, or whose unpacked
        // folder an exchange put in place, was swapped in.
        const bool finished = fs::exists(fs::symlink_status(parent / name / (dirName + ".replaced"), ec)) ||
                              ExchangedIn(parent / name / ExchangeNoteName(dirName), target);
        RemoveTree(parent / name);
        if (std::find(toldStages.begin(), toldStages.end(), name) == toldStages.end())
            told.push_back(finished ? complete
                                    : cutShort + " before it was complete; its unfinished files were removed and the " +
                                          whatText + " were not changed.");
    }

    for (const std::string& name : backupNotes) {
        const fs::path note = parent / name;
        std::string named;
        {
            std::ifstream in(note, std::ios::binary);
            std::getline(in, named, '\0');
        }
        // Only what the note can name: a hidden temporary file of our own.
        const fs::path temp(named);
        struct stat st {};
        if (temp.is_absolute() && temp.filename().string().rfind('.', 0) == 0 && ::lstat(temp.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && ::unlink(temp.c_str()) == 0)
            told.push_back("A backup of the " + whatText + " was cut short; its unfinished file " + temp.string() +
                           " was removed.");
        fs::remove(note, ec);
    }
    return told;
}

} // namespace velmar
