/*
 * Copies attachments to where they are opened, saved or dragged. CopyForOpen, SaveAttachment,
 * SaveIntoFolder and DragOutCopies::Make choose a target and then share CopyThroughSibling,
 * differing in file mode, in whether an existing target may be replaced and in whether the data is
 * synced. Display names are reduced to plain file names before they join a folder, while
 * SaveAttachment uses its target path as given. PrivateTempDir and DragOutCopies own folders that
 * they remove with their contents.
 */
#include "core/mailbox/attachment_files.h"

#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/container/message_save.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kOpenCopyMode = 0600;
constexpr mode_t kUserFileMode = 0666; // the umask takes its share, as for any saved file

// Owns one descriptor and closes it on every way out. A negative value is held without being
// closed, so the result of open can be passed in unchecked. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string ErrnoText(int error) { return std::strerror(error); }

enum class Replace { Yes, No };

struct CopyOutcome {
    bool ok = false;
    bool exists = false; // Replace::No and the name was taken
    std::string error;
};

// Copies `source` to `target` through a temporary sibling that is renamed
// into place once complete, so a failed copy never leaves a partial target
// and a replaced target is never seen half-written.
CopyOutcome CopyThroughSibling(const fs::path& source, const fs::path& target, mode_t mode, Replace replace,
                               bool sync)
{
    CopyOutcome out;
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Type and size are read from the open descriptor, so they describe the file being copied even
    // if its name is changed meanwhile. Directories, pipes and devices are refused.
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        out.error = "Cannot read " + source.string();
        return out;
    }
    // A bare name such as "a.txt" has an empty parent path and means the current directory. The
    // temporary file must share the target's folder because rename does not work across file
    // systems.
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::path temp;
    int fd = -1;
    // O_EXCL makes open fail with EEXIST when the random name is taken. That error alone is worth
    // another name; others, such as a missing permission, end the loop at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / (".velmar-" + RandomNameText(8) + ".part");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        out.error = "Cannot write into " + folder.string() + ": " + ErrnoText(errno);
        return out;
    }
    Fd tmp(fd);
    bool written = CopyFileRegion(in.fd, 0, tmp.fd, static_cast<uint64_t>(st.st_size));
    // Synced before the rename, so that after a crash the target name does not stand for data that
    // had not reached the disk.
    if (written && sync)
        written = ::fsync(tmp.fd) == 0;
    // Closed by hand because close can still report a failed write, which the destructor would
    // ignore. Setting -1 keeps the destructor from closing the number again.
    const int closeResult = ::close(tmp.fd);
    tmp.fd = -1;
    if (!written || closeResult != 0) {
        out.error = "Cannot write " + target.string();
        RemoveQuietly(temp);
        return out;
    }
    int error = 0;
    if (replace == Replace::Yes)
        error = std::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    else
        error = RenameNoReplace(temp, target);
    if (error != 0) {
        RemoveQuietly(temp);
        out.exists = error == EEXIST;
        out.error = "Cannot write " + target.string() + ": " + ErrnoText(error);
        return out;
    }
    out.ok = true;
    return out;
}

} // namespace

std::string AttachmentFileName(std::string_view name)
{
    return FitAttachmentName(PlainFileName(name, "attachment"));
}

PrivateTempDir::PrivateTempDir()
{
    // mkdtemp replaces the X characters in this buffer, so afterwards the string holds the real
    // folder name.
    std::string pattern = (fs::temp_directory_path() / "velmar-mail-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) // mkdtemp makes it 0700
        throw fs::filesystem_error("cannot create a private temporary directory", fs::path(pattern),
                                   std::error_code(errno, std::generic_category()));
    path_ = pattern;
}

PrivateTempDir::~PrivateTempDir()
{
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

Result<fs::path> CopyForOpen(const fs::path& dir, const fs::path& source, std::string_view displayName)
{
    const fs::path target = dir / AttachmentFileName(displayName);
    CopyOutcome copied = CopyThroughSibling(source, target, kOpenCopyMode, Replace::Yes, false);
    if (!copied.ok)
        return Failure{copied.error};
    return target;
}

Result<void> SaveAttachment(const fs::path& source, const fs::path& target)
{
    CopyOutcome copied = CopyThroughSibling(source, target, kUserFileMode, Replace::Yes, true);
    if (!copied.ok)
        return Failure{copied.error};
    return {};
}

FolderSave SaveIntoFolder(const fs::path& source, const fs::path& folder, std::string_view displayName,
                          bool overwrite)
{
    FolderSave result;
    result.Target = folder / AttachmentFileName(displayName);
    std::error_code ec;
    // An early answer that spares a useless copy. symlink_status does not follow links, so a
    // dangling link also counts as a taken name. The no-replace rename below settles the matter if
    // the name appears after this check.
    if (!overwrite && fs::symlink_status(result.Target, ec).type() != fs::file_type::not_found && !ec) {
        result.Outcome = FolderSaveOutcome::Exists;
        return result;
    }
    CopyOutcome copied = CopyThroughSibling(source, result.Target, kUserFileMode,
                                            overwrite ? Replace::Yes : Replace::No, true);
    if (copied.ok)
        result.Outcome = FolderSaveOutcome::Saved;
    else if (copied.exists)
        result.Outcome = FolderSaveOutcome::Exists; // appeared meanwhile
    else
        result.Error = copied.error;
    return result;
}

Result<std::vector<fs::path>> DragOutCopies::Make(const std::vector<std::pair<fs::path, std::string>>& rows)
{
    Cancel();
    std::string pattern = (dir_ / "drag-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return Failure{"Cannot create a folder in " + dir_.string() + ": " + ErrnoText(errno)};
    folder_ = pattern;
    FreeNameCreator names(folder_);
    for (const auto& [source, displayName] : rows) {
        // The creator reserves a free name; the copy is then renamed over it.
        const auto reserved = names.Create(AttachmentFileName(displayName));
        CopyOutcome copied;
        if (reserved)
            copied = CopyThroughSibling(source, *reserved, kUserFileMode, Replace::Yes, false);
        if (!reserved || !copied.ok) {
            Cancel();
            return Failure{reserved ? copied.error : "Cannot create a file in " + folder_.string()};
        }
        copies_.push_back(*reserved);
    }
    return copies_;
}

void DragOutCopies::Cancel()
{
    // An empty folder_ means there is nothing to remove, so repeated calls are harmless.
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    folder_.clear();
    copies_.clear();
}

} // namespace velmar
