#pragma once
// File work behind the attachment actions of a read window: a private
// temporary directory, copies to open, saving to a chosen path or into a
// folder, and the copies a drag out of the window hands to the desktop.
// Every name from a message goes through AttachmentFileName first, so none
// reaches outside the folder it is meant for.
#include "core/common/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar {

// Longest file name most Linux file systems take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// A name from a message as a plain file name: the last path component (either
// separator), control characters (NUL too) dropped, "", "." and ".." replaced by
// "attachment", and shortened below 256 bytes keeping its extension and whole
// UTF-8 characters.
std::string AttachmentFileName(std::string_view name);

// A directory of its own under the system temporary directory (mode 0700),
// removed with everything in it when the owner goes.
class PrivateTempDir {
public:
    // Throws std::filesystem::filesystem_error when none can be made.
    PrivateTempDir();
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Copies an attachment into `dir` under its plain name (replacing an earlier
// copy of that name) as a 0600 file, never executable; the path of the copy.
Result<std::filesystem::path> CopyForOpen(const std::filesystem::path& dir, const std::filesystem::path& source,
                                          std::string_view displayName);

// Saves an attachment to a path the user chose. The target is replaced only
// once the copy is complete (a temporary name in its folder, then a rename).
Result<void> SaveAttachment(const std::filesystem::path& source, const std::filesystem::path& target);

// Saving one of several attachments into a folder.
enum class FolderSaveOutcome {
    Saved,  // written to `Target`
    Exists, // a file of that name is there: ask, then call again with overwrite
    Failed, // `Error` says why
};
struct FolderSave {
    FolderSaveOutcome Outcome = FolderSaveOutcome::Failed;
    std::filesystem::path Target; // folder / plain name, also for Exists
    std::string Error;
};
FolderSave SaveIntoFolder(const std::filesystem::path& source, const std::filesystem::path& folder,
                          std::string_view displayName, bool overwrite = false);

// The copies offered to the desktop by one drag out of the list. Each drag
// gets a fresh folder inside `dir`, so attachments of one name stay apart
// ("a.txt", "a-2.txt"). Cancel removes them; after a drop they stay until the
// private directory goes.
class DragOutCopies {
public:
    explicit DragOutCopies(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~DragOutCopies() = default;
    DragOutCopies(const DragOutCopies&) = delete;
    DragOutCopies& operator=(const DragOutCopies&) = delete;

    // One copy per (source, display name), in order; on a failure nothing
    // made is left behind.
    Result<std::vector<std::filesystem::path>> Make(
        const std::vector<std::pair<std::filesystem::path, std::string>>& rows);
    const std::vector<std::filesystem::path>& copies() const { return copies_; }
    // The drag was cancelled: removes the copies and their folder.
    void Cancel();

private:
    std::filesystem::path dir_;
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> copies_;
};

} // namespace velmar
