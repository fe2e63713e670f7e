// How the command-line tool opens the data root: commands that only read
// never make one; commands that write do.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

// One finished run of the tool. Output and error text are kept apart because the tests require one
// to be empty while the other carries the message.
struct CliRun {
    int code;
    std::string out;
    std::string err;
};

// The root is shell-quoted, but args is pasted in unquoted, so the shell splits it into words:
// "list Work/Inbox --json" reaches the tool as three arguments. With standard input at /dev/null,
// a prompt would meet end of file instead of blocking the test.
CliRun Velmar(const fs::path& root, const std::string& args)
{
    CliRun r;
    // No keyring and no home for the tool to fall back on.
    r.code = testing::RunCommand("env -u DBUS_SESSION_BUS_ADDRESS " + ShellQuote(::velmar::testing::CliPath()) + " --data-root " +
                                     ShellQuote(root.string()) + " " + args + " </dev/null",
                                 &r.out, &r.err);
    return r;
}

// Relative paths of everything below dir, files and folders alike. They are sorted because
// directory iteration has no fixed order, and two listings are compared with ==. Contents are not
// looked at.
std::vector<std::string> Listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

const char* const kReadOnly[] = {"accounts list", "accounts list --json", "folders", "folders --json",
                                 "list Work/Inbox", "list Work/Inbox --json", "contacts list", "contacts list --json"};

TEST(CliDataRoot, ReadingCommandsNeverMakeOne)
{
    testing::ScopedDir dir;
    // Two levels are missing here, so the check on "a" below also catches a command that makes
    // just the parent folder.
    const fs::path root = dir / "a" / "data";
    for (const char* command : kReadOnly) {
        SCOPED_TRACE(command);
        const CliRun r = Velmar(root, command);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velmar: there is no data folder at " + root.string() + ": nothing has been stored yet\n");
        EXPECT_FALSE(fs::exists(dir / "a"));
    }
    // An empty data root is read as it is, and stays empty.
    fs::create_directories(root);
    // No list command here: an empty root has no Work/Inbox for it to name.
    for (const char* command : {"accounts list", "folders", "contacts list"}) {
        SCOPED_TRACE(command);
        const CliRun r = Velmar(root, command);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_empty(root));
    }
}

TEST(CliDataRoot, WritingCommandsMakeItAndReadersThenSeeIt)
{
    testing::ScopedDir dir;
    const fs::path root = dir / "data";
    CliRun r = Velmar(root, "accounts add Work --server 127.0.0.1 --port 4000 --user me@example.com");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "added account Work\n");
    EXPECT_TRUE(fs::is_directory(root / "Contacts"));
    EXPECT_TRUE(fs::is_directory(root / "Accounts" / "Work" / "Inbox"));

    // Taken after the account was added, so a difference later can come only from the reading
    // commands.
    const auto before = Listing(root);
    struct Case { const char* command; const char* firstLine; };
    const Case cases[] = {
        {"accounts list", "Work\tme@example.com\t127.0.0.1:4000\tactive\tunverified"},
        {"folders", "Work\\\tkind 0\tclass 0\torder 0"},
        {"list Work/Inbox", ""},
        {"contacts list", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        r = Velmar(root, c.command);
        EXPECT_EQ(r.code, 0) << r.err;
        // Compares up to the first newline. With no output, find gives npos and substr yields the
        // empty string, which is how the two cases with "" pass.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine);
    }
    // Reading left nothing behind (the lock file goes with its holder).
    EXPECT_EQ(Listing(root), before);

    // Each call is a process of its own, so the second removal can fail by name only if the first
    // one reached the disk.
    r = Velmar(root, "accounts remove Work");
    EXPECT_EQ(r.code, 0) << r.err;
    r = Velmar(root, "accounts remove Work");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "velmar: no account named \"Work\"\n");
}

} // namespace
} // namespace velmar
