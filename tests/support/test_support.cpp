/*
 * Supplies tests with scratch folders, sample accounts and messages, shell runs and two ways to
 * break an atomic write. RunCommand captures output through files in a ScopedDir, whose paths it
 * quotes with ShellQuote. RunSaveStoppedAt and AtomicWriteFailure both work through
 * SetAtomicWriteHook: the first installs its hook in a forked child, so the caller's hook is
 * untouched, the second in the calling process until its destructor clears it. Both hooks find
 * their settings in static storage.
 */
#include "support/test_support.h"

#include "core/common/atomic_file.h"
#include "core/common/random.h"
#include "core/store/store_layout.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmar::testing {

const char* ProgramPath(const char* variable)
{
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        std::fprintf(stderr, "%s is not set: run the tests through ctest, which names the programs\n", variable);
        std::exit(2);
    }
    return path;
}

bool RequireAll()
{
    const char* value = std::getenv("VELMAR_REQUIRE_ALL");
    return value != nullptr && std::string_view(value) == "1";
}

MessageToSave TestMessage(const std::string& id, const std::string& subject)
{
    MessageToSave m;
    m.Head.From = {"Sender", "sender@example.com"};
    m.Head.Addressees = {"home@example.com"};
    m.Head.Subject = subject;
    m.Head.Id = id;
    m.Bodies = {{"", "body of " + subject}};
    return m;
}

TAccountList MakeAccountsFolder(const std::filesystem::path& accountsDir, std::string_view name,
                                std::string_view user)
{
    TAccountList accounts;
    auto account = std::make_unique<TAccInfo>();
    account->AccName = name;
    account->Username = user;
    accounts.push_back(std::move(account));
    std::error_code ec;
    std::filesystem::create_directories(accountsDir, ec);
    // The order matters: the directory is made once its parent exists, and the list is saved last,
    // so a failed directory step writes no accounts.ini.
    if (ec || !CreateAccountDirectory(accountsDir, name) || !SaveAccounts(accounts, accountsDir, nullptr))
        return {};
    return accounts;
}

ScopedDir::ScopedDir()
{
    path_ = std::filesystem::temp_directory_path() / ("velmar-test-" + RandomNameText(10));
    std::filesystem::create_directories(path_);
}

ScopedDir::~ScopedDir()
{
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, which would end
    // the program from a destructor.
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {
// Unlike ReadFile, gives an empty string for a file that cannot be opened, so RunCommand can still
// return its status when the shell made no output.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

int RunCommand(const std::string& command, std::string* out, std::string* err)
{
    ScopedDir dir;
    const auto outPath = dir / "out";
    const auto errPath = dir / "err";
    // The parentheses make the redirections cover the whole command: with "a; b" the output of
    // both is captured, not just b's.
    const std::string full = "(" + command + ") >" + ShellQuote(outPath.string()) + " 2>" + ShellQuote(errPath.string());
    const int status = std::system(full.c_str());
    if (out)
        *out = Slurp(outPath);
    if (err)
        *err = Slurp(errPath);
    if (status == -1)
        return -1;
    // A signal gives 128 plus its number, as shells report it: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunSaveStoppedAt(const char* stage, const std::function<void()>& save, std::filesystem::path only)
{
    static const char* s_stage;
    static std::filesystem::path s_only;
    // Set before the fork, so the child inherits both values.
    s_stage = stage;
    s_only = std::move(only);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        SetAtomicWriteHook([](const char* at, const std::filesystem::path& target) {
            if (std::string_view(at) == s_stage && (s_only.empty() || target == s_only))
                _exit(kStoppedAtStage);
            return true;
        });
        save();
        // Reached when no write was stopped; 0 says that save returned, not that it succeeded.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {
AtomicWriteFailure* g_failure = nullptr;
} // namespace

AtomicWriteFailure::AtomicWriteFailure(std::string stage, std::filesystem::path only)
    : stage_(std::move(stage)), only_(std::move(only))
{
    // A constructor that throws runs no destructor, so the first object's hook stays installed.
    if (g_failure)
        throw std::logic_error("one AtomicWriteFailure at a time");
    g_failure = this;
    SetAtomicWriteHook(&AtomicWriteFailure::Hook);
}

AtomicWriteFailure::~AtomicWriteFailure()
{
    SetAtomicWriteHook(nullptr);
    g_failure = nullptr;
}

bool AtomicWriteFailure::Hook(const char* stage, const std::filesystem::path& target)
{
    AtomicWriteFailure* f = g_failure;
    if (!f || f->stage_ != stage)
        return true;
    // A full path matches through the first comparison, a bare "accounts.ini" through the file
    // name.
    if (!f->only_.empty() && target != f->only_ && target.filename() != f->only_)
        return true;
    ++f->failures_;
    return false;
}

std::string ShellQuote(std::string_view text)
{
    std::string q = "'";
    for (char c : text) {
        // A quote cannot be escaped inside single quotes, so the string is closed, an escaped
        // quote added, and reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace velmar::testing
