#pragma once
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace velmar {

// Replaces a file atomically: the content goes to a sibling temporary file,
// is flushed to disk and renamed over the target, so a crash leaves either
// the old or the new file, never a truncated one.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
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
};

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content);

// Test seam: called at each stage of a commit ("written", "synced", "renamed")
// so a test can stop the process at that moment. Null in normal runs.
using AtomicWriteHook = void (*)(const char* stage, const std::filesystem::path& target);
void SetAtomicWriteHook(AtomicWriteHook hook);

} // namespace velmar
