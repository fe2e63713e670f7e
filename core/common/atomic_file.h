#pragma once
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace velmar {

// Replaces a file atomically: the content goes to a sibling temporary file,
// is flushed to disk and renamed over the target, so a crash leaves either
// the old or the new file, never a truncated one.
// Who may read the file written.
enum class FileAccess {
    Private,   // the user only (0600), also when the old file allowed more: the program's data
    KeepOrUser, // the old file's permissions, else the user only: a file the user chose to write
};

class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target, FileAccess access = FileAccess::Private);
    ~AtomicFileWriter(); // an uncommitted writer removes its temporary file
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool ok() const { return file_ != nullptr && !failed_; }
    std::FILE* file() const { return file_; }
    bool Write(std::string_view bytes);
    // Flushes, syncs and renames over the target; false leaves the target as it was.
    bool Commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    FileAccess access_;
};

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         FileAccess access = FileAccess::Private);

// Test seam, null in normal runs. Called before each step of a commit
// ("write", "fsync", "rename"): returning false makes that step fail as a
// full disk or an I/O error would. Called after each step ("written",
// "synced", "renamed") so a test can stop the process at that moment; the
// result is ignored there.
using AtomicWriteHook = bool (*)(const char* stage, const std::filesystem::path& target);
void SetAtomicWriteHook(AtomicWriteHook hook);

} // namespace velmar
