#pragma once
// The backup archive: every file below one directory packed into a single
// file ("MPbak", a count, then per file its name, size, time, relative
// directory, CRC-32 and bytes), and unpacked again. Both directions stream
// through one copy buffer, so memory does not grow with the files.
#include "core/common/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Result texts, shown as given.
inline constexpr std::string_view kBackupOkText = "Operation successful";
inline constexpr std::string_view kNoFilesToBackupText = "No files to backup";
inline constexpr std::string_view kCannotCreateDestinationText = "Cannot create destination file";
inline constexpr std::string_view kCannotReadSourcesText = "Cannot read source files";
inline constexpr std::string_view kNoFilesToRestoreText = "No files to restore";
inline constexpr std::string_view kCannotOpenSourceText = "Cannot open source file";
inline constexpr std::string_view kCannotReadSourceText = "Cannot read source file";
inline constexpr std::string_view kBackupCancelledText = "Operation cancelled";

// Longest name or relative directory one length byte can hold.
inline constexpr size_t kMaxArchiveName = 255;

// One archived file as the archive describes it.
struct ZRFile {
    std::string name;         // file name, without directory
    int64_t size = 0;         // S
    double date = -1;         // days since 1899-12-30, local time; -1 unknown
    std::string relativeDir;  // backslash-separated, ending in "\"
    uint32_t crc = 0;
    uint64_t offset = 0;      // of the file's data in the archive
};

// What the caller hears while the work runs. All optional; called on the
// calling thread.
struct BackupCallbacks {
    // Once per file before it is handled: `done` files of `total` handled so far.
    std::function<void(size_t done, size_t total)> progress;
    // Asked between files and between blocks of a large file; true stops the
    // work with kBackupCancelledText (a backup leaves no archive behind).
    std::function<bool()> cancelled;
    // A file the restore skipped, with the text to show
    // ("Error, file CRC error \"name\"" and the like).
    std::function<void(std::string_view problem)> fileProblem;
};

struct TBackupSummary {
    size_t files = 0;
    uint64_t bytes = 0;
};

// Writes an archive of every regular file below `sourceDirectory`. A link
// is archived as the file or folder it points to (an account folder moved
// to another disk); a link that points nowhere, into the source, to a
// folder holding it or to a folder archived already fails the backup, and
// the text names each such link. The source may change while the backup
// runs: each file is archived whole with the size and time it has when it
// is read; one that changes while it is read is read again, and one that
// keeps changing fails the backup, named. A file gone when it is read is
// left out; unless a "*.dat" file of its name (a moved message) stands
// elsewhere in the listing, the source is listed again at the end and the
// files that listing adds are archived too (four listings at most). The
// archive is written to a temporary file
// beside `archivePath` and renamed over it only when complete. Failures: the
// texts above, or a text naming a file whose name or relative directory is
// longer than kMaxArchiveName bytes.
Result<TBackupSummary> MakeBackup(const std::filesystem::path& sourceDirectory,
                                  const std::filesystem::path& archivePath, const BackupCallbacks& callbacks = {});

struct TRestoreOptions {
    // Any file that cannot be restored ends the restore with its text
    // instead of being skipped (a full restore into a staging directory).
    bool stopOnFileProblem = false;
    // When not empty, the first component every relative directory must
    // have; other files count as files that cannot be created.
    std::string onlyBelow;
    // Records the archive itself spoils (a CRC that does not match, a name
    // or folder refused above) are left out and listed in the summary's
    // `damaged`, never through fileProblem, and the rest is still restored;
    // a file the file system refuses still follows stopOnFileProblem.
    bool skipDamaged = false;
};

// A record left out because the archive spoils it.
struct TDamagedFile {
    enum class Damage : uint8_t { Crc, Name };
    std::string path;              // relative directory and name as archived, control bytes shown as '?'
    Damage damage = Damage::Crc;
    std::filesystem::path place;   // below the target root; empty for a refused name
    bool operator==(const TDamagedFile&) const = default;
};

struct TRestoreSummary {
    size_t restored = 0;
    std::vector<std::string> problems; // the skipped files' texts, in order
    std::vector<TDamagedFile> damaged;  // with skipDamaged, in archive order
};

// "Accounts\Work\Inbox\a.dat (CRC error)".
std::string DamagedFileText(const TDamagedFile& file);
// "the archive holds 2 damaged files: A (CRC error), B (CRC error)".
std::string DamagedFilesText(const std::vector<TDamagedFile>& files);

// Recreates every archived file as `targetRoot` + relative directory + name.
// Names with separators or drive marks, absolute relative directories and
// ".." components are refused as files that cannot be created; directories
// are created one component at a time and no link on the way is followed.
// A file whose CRC does not match is deleted and reported; the others are
// still restored. A truncated archive stops with kCannotReadSourceText after
// the complete files before the cut.
Result<TRestoreSummary> RestoreBackup(const std::filesystem::path& archivePath,
                                      const std::filesystem::path& targetRoot, const BackupCallbacks& callbacks = {},
                                      const TRestoreOptions& options = {});

// While a backup of the folder named `folderName` is written, a note beside
// that folder whose name starts with this text names the temporary archive,
// so that a start after a crash can remove it (RecoverInterruptedWork).
std::string BackupNotePrefix(std::string_view folderName);

// Reads every record and checks every CRC without writing anything; each
// record is handed to `onFile` after its check. The first fault ends the
// pass with its text (a CRC mismatch, a name a restore would refuse, a
// record running past the end).
Result<size_t> VerifyBackup(const std::filesystem::path& archivePath, const BackupCallbacks& callbacks = {},
                            const std::function<void(const ZRFile&)>& onFile = {});

// The archive's date value (days since 1899-12-30 in local time) of a Unix
// time, and back; false for a date that names no time (negative, huge).
double ArchiveDateOfUnixTime(int64_t seconds, int64_t nanoseconds);
bool UnixTimeOfArchiveDate(double date, int64_t& seconds, int64_t& nanoseconds);

// The name a full backup proposes: the date as "yyyymmdd" and ".vlb".
std::string ProposedBackupName(int year, int month, int day);

} // namespace velmar
