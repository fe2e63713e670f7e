#pragma once
// Restoring a whole folder without risking it: the archive is unpacked and
// checked beside the folder first, and only a complete unpack takes its
// place.
#include "core/backup/backup_archive.h"
#include "core/common/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// An unpacked restore waiting beside the folder it is to replace. Its
// staging folder (after a swap: the replaced folder) is deleted with it.
class TStagedFolder {
public:
    TStagedFolder() = default;
    TStagedFolder(std::filesystem::path staging, std::filesystem::path unpacked, TRestoreSummary summary)
        : staging_(std::move(staging)), unpacked_(std::move(unpacked)), summary_(std::move(summary)) {}
    TStagedFolder(TStagedFolder&& other) noexcept;
    TStagedFolder& operator=(TStagedFolder&& other) noexcept;
    TStagedFolder(const TStagedFolder&) = delete;
    TStagedFolder& operator=(const TStagedFolder&) = delete;
    ~TStagedFolder();

    const std::filesystem::path& staging() const { return staging_; }
    const std::filesystem::path& unpacked() const { return unpacked_; }
    const TRestoreSummary& summary() const { return summary_; }

private:
    void Drop();
    std::filesystem::path staging_;
    std::filesystem::path unpacked_;
    TRestoreSummary summary_;
};

// What a stage does with records the archive spoils (TDamagedFile): refuse
// the restore, naming every one, or leave them out so that the caller can
// name them to the user and swap in the rest only if the user agrees.
enum class DamagedFiles : uint8_t { Refuse, Skip };

// Unpacks the archive's records below the folder's own name into a fresh
// folder beside `dir`, reading the whole archive; the first fault of the
// archive's layout or of the file system ends it and leaves nothing behind.
// Damaged records are listed in the summary's `damaged` (Skip) or refuse
// the restore with DamagedFilesText (Refuse). An archive without
// `anchorFile` directly in that folder (the file that says what the folder
// holds: "accounts.ini", "contacts.xml"), or with that file damaged, is
// refused in both cases: read as empty, it would replace everything with
// nothing. Any thread.
Result<TStagedFolder> StageFolderRestore(const std::filesystem::path& dir, const std::filesystem::path& archive,
                                         const BackupCallbacks& callbacks = {}, std::string_view anchorFile = {},
                                         DamagedFiles damaged = DamagedFiles::Refuse);

// Puts the staged folder in place of `dir` in one step where the file
// system can exchange two folders (renameat2 RENAME_EXCHANGE); elsewhere
// `dir` is moved aside first and put back on a failure. The replaced folder
// then goes with the stage. `what` names the folder's content in the
// failure texts ("accounts", "contacts").
Result<void> SwapInStagedFolder(const std::filesystem::path& dir, TStagedFolder& staged, std::string_view what);

// At start-up, with the single-instance lock held: finishes or undoes a
// restore of `dir` that was cut short, and removes what a cut-short restore
// or backup of it left beside it. A folder moved aside with no folder in its
// place is put back (the restore did not happen); one whose stage had
// already been moved in is removed (the restore was complete); unfinished
// stages and temporary archives are removed. Returns what the user is told,
// once: nothing when there was nothing to do. `what` names the folder's
// content ("accounts", "contacts").
std::vector<std::string> RecoverInterruptedWork(const std::filesystem::path& dir, std::string_view what);

// Test seam, null in normal runs. Called before each rename of a swap
// ("exchange": the staged folder and the folder exchanged in one step,
// "aside": the folder moved aside, "in": the staged folder put in its place,
// "back": the folder put back after a failure, "discard": the replaced folder
// renamed in the stage): returning false makes that rename fail as the file
// system would; for "exchange", as one that cannot exchange (EINVAL), so the
// two renames follow. Called after the folder was moved aside ("moved aside")
// so a test can stop the process between the two renames; the result is
// ignored there.
using StagedSwapHook = bool (*)(const char* step, const std::filesystem::path& from, const std::filesystem::path& to);
void SetStagedSwapHook(StagedSwapHook hook);

} // namespace velmar
