#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmar::testing {

// A private folder under the temporary directory, removed with everything in
// it at the end of the test.
class ScopedDir {
public:
    ScopedDir();
    ~ScopedDir();
    ScopedDir(const ScopedDir&) = delete;
    ScopedDir& operator=(const ScopedDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// Runs a shell command, returns its exit status; stdout and stderr are
// captured into the given strings when not null.
int RunCommand(const std::string& command, std::string* out = nullptr, std::string* err = nullptr);

// Runs `save` in a child process whose atomic writes stop the process at
// `stage` ("written", "synced", "renamed"), as a crash there would; returns
// the child's exit code, kStoppedAtStage when it was stopped there.
inline constexpr int kStoppedAtStage = 42;
int RunSaveStoppedAt(const char* stage, const std::function<void()>& save);

// Single-quoted for a POSIX shell.
std::string ShellQuote(std::string_view text);

} // namespace velmar::testing
