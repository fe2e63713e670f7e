/*
 * Replaces a file so that readers see either the old content or the complete new one. The
 * constructor opens a temporary file beside the target, Write fills it, and Commit flushes, syncs
 * and closes it before renaming it over the target. Until that rename succeeds temp_ stays set,
 * and the destructor removes the file it names.
 */
#include "core/common/atomic_file.h"

#include "core/common/file_util.h"
#include "core/common/random.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace velmar {

namespace {
std::atomic<AtomicWriteHook> g_hook{nullptr};

// False when a test asked for the step to fail.
bool CallHook(const char* stage, const std::filesystem::path& target)
{
    const auto hook = g_hook.load();
    return !hook || hook(stage, target);
}

void SyncDirectory(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
} // namespace

void SetAtomicWriteHook(AtomicWriteHook hook) { g_hook.store(hook); }

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, FileAccess access)
    : target_(std::move(target)), access_(access)
{
    for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
        temp_ = target_;
        temp_ += "." + RandomNameText(6) + ".tmp";
        // O_EXCL makes a name already taken fail with EEXIST, which draws a new random name; other
        // open errors end the attempts.
        const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        file_ = ::fdopen(fd, "wb");
        if (!file_)
            ::close(fd);
    }
    // With no file opened, the last name tried may belong to someone else, so the destructor must
    // not remove it.
    if (!file_)
        temp_.clear();
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (file_)
        std::fclose(file_);
    if (!temp_.empty())
        RemoveQuietly(temp_);
}

bool AtomicFileWriter::Write(std::string_view bytes)
{
    if (!ok())
        return false;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        failed_ = true;
    return !failed_;
}

bool AtomicFileWriter::Commit()
{
    if (!ok())
        return false;
    struct stat st {};
    // The mask drops the file type bits: 0100644 becomes 0644.
    const mode_t mode =
        access_ == FileAccess::KeepOrUser && ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    ::fchmod(::fileno(file_), mode);
    bool good = CallHook("write", target_) && std::fflush(file_) == 0;
    CallHook("written", target_);
    good = good && CallHook("fsync", target_) && ::fsync(::fileno(file_)) == 0;
    // fclose stands first so that it runs even after an earlier step failed.
    good = (std::fclose(file_) == 0) && good;
    file_ = nullptr;
    if (!good)
        return false;
    CallHook("synced", target_);
    if (!CallHook("rename", target_) || std::rename(temp_.c_str(), target_.c_str()) != 0)
        return false;
    temp_.clear();
    // Syncing the directory makes the rename itself last through a power cut; its result is not
    // reported.
    SyncDirectory(target_.parent_path());
    CallHook("renamed", target_);
    return true;
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content, FileAccess access)
{
    AtomicFileWriter writer(target, access);
    return writer.Write(content) && writer.Commit();
}

} // namespace velmar
