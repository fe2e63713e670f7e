#pragma once
#include "core/accounts/accounts.h"
#include "core/container/message_save.h"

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

// Writes a file whole, making its folders first; throws when it cannot.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
std::string ReadFile(const std::filesystem::path& path);

// A small message from sender@example.com to home@example.com, with one
// body; callers change what their case needs before saving it.
MessageToSave TestMessage(const std::string& id, const std::string& subject);

// An accounts folder holding one account: its directory with the system
// folders, and accounts.ini. An empty list when a step failed.
TAccountList MakeAccountsFolder(const std::filesystem::path& accountsDir, std::string_view name,
                                std::string_view user);

// Runs a shell command, returns its exit status; stdout and stderr are
// captured into the given strings when not null.
int RunCommand(const std::string& command, std::string* out = nullptr, std::string* err = nullptr);

// Runs `save` in a child process whose atomic writes stop the process at
// `stage` ("written", "synced", "renamed"), as a crash there would; returns
// the child's exit code, kStoppedAtStage when it was stopped there.
inline constexpr int kStoppedAtStage = 42;
// With `only` (a full path), only the writes of that file stop.
int RunSaveStoppedAt(const char* stage, const std::function<void()>& save, std::filesystem::path only = {});

// While it lives, atomic writes fail at `stage` ("write", "fsync" or
// "rename") as a full disk or an I/O error would: every write, or only those
// of `only` (a full path, or a file name such as "accounts.ini"). One at a time.
class AtomicWriteFailure {
public:
    explicit AtomicWriteFailure(std::string stage, std::filesystem::path only = {});
    ~AtomicWriteFailure();
    AtomicWriteFailure(const AtomicWriteFailure&) = delete;
    AtomicWriteFailure& operator=(const AtomicWriteFailure&) = delete;
    // How many writes were made to fail so far.
    int failures() const { return failures_; }

private:
    static bool Hook(const char* stage, const std::filesystem::path& target);
    std::string stage_;
    std::filesystem::path only_;
    int failures_ = 0;
};

// Single-quoted for a POSIX shell.
std::string ShellQuote(std::string_view text);

// The programs of the build tree, named by the environment ctest gives every
// test: no build path is compiled in, so a compiler cache serves every clone.
// Ends the test program with a message when the variable is not set.
const char* ProgramPath(const char* variable);
inline const char* CliPath() { return ProgramPath("VELMAR_CLI_PATH"); }
inline const char* TestdPath() { return ProgramPath("VELMAR_TESTD_PATH"); }
inline const char* MailPath() { return ProgramPath("VELMAR_MAIL_PATH"); }

// True where the test command asks for every check to run (VELMAR_REQUIRE_ALL=1):
// a tool or resource that is missing then fails the test instead of skipping it.
bool RequireAll();

} // namespace velmar::testing

// GTEST_SKIP() in a developer's own run; a failure where the test command
// asks for every check. Streams its reason like GTEST_SKIP().
#define VELMAR_SKIP_OR_FAIL()                                                                              \
    return GTEST_MESSAGE_(::velmar::testing::RequireAll() ? "required where VELMAR_REQUIRE_ALL is set: "     \
                                                          : "",                                          \
                          ::velmar::testing::RequireAll() ? ::testing::TestPartResult::kFatalFailure        \
                                                          : ::testing::TestPartResult::kSkip)
