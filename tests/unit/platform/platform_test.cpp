/*
 * Tests the single-instance lock, the keyring password store and the command-line client as
 * separate processes working on temporary data roots. The lock tests fork a child that takes the
 * lock, learn its result through a pipe or exit code, then try the same root from the parent or
 * the client. The password tests form two groups, one needing a keyring and one needing none, and
 * each fixture skips its tests unless its environment variable is set. Several run the client
 * first and then search its output, the store and the files on disk for the password.
 */
#include "core/workspace/account_operations.h"
#include "core/common/codecs.h"
#include "core/common/random.h"
#include "core/settings/data_paths.h"
#include "platform/instance_lock.h"
#include "platform/keychain_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using platform::SingleInstanceLock;
using R = PasswordStore::Result;

// The string is left open at its end: callers append a subcommand that begins with a space, and
// quote their own variable arguments for the shell.
std::string Cli(const fs::path& root) { return std::string(::velmar::testing::CliPath()) + " --data-root " + testing::ShellQuote(root.string()); }

// A data root with one account, so folder commands have something to change.
void MakeAccount(const fs::path& root)
{
    TAccountList list;
    TAccInfo acc;
    acc.AccName = "Home";
    fs::create_directories(root / "Accounts");
    // A failed ASSERT_EQ returns from this helper alone; the calling test carries on, and would
    // then fail at its first folder command.
    ASSERT_EQ(AddAccount(list, root / "Accounts", nullptr, acc), AccountChange::Done);
}

// Every file below `root` that holds `needle`.
std::vector<fs::path> FilesHolding(const fs::path& root, const std::string& needle)
{
    std::vector<fs::path> hits;
    // The search is a plain byte match over file contents, not names. An empty needle is found at
    // position 0 and would report every regular file, so pass real text.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && testing::ReadFile(e.path()).find(needle) != std::string::npos)
            hits.push_back(e.path());
    return hits;
}

TEST(SingleInstance, ALiveHolderRefusesASecondStart)
{
    testing::ScopedDir root;
    MakeAccount(root.path());
    // Two pipes keep parent and child in step: `ready` carries the child's lock result up, `go`
    // carries the permission to leave down. Without `ready` the parent could try the lock before
    // the child has it.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SingleInstanceLock lock(root.path());
        const char state = lock.TryLock() == SingleInstanceLock::State::Locked ? 'L' : 'x';
        (void)!write(ready[1], &state, 1);
        // Blocks until the parent writes its byte, so the holder is still alive during all the
        // checks made in between.
        char c;
        (void)!read(go[0], &c, 1);
        // _exit skips destructors and exit handlers, so the lock object is not destroyed and the
        // copied test runner does not go on in the child.
        _exit(0);
    }
    char state = 0;
    // This read waits for the child's report; 'x' would mean that the child itself failed to lock,
    // which makes the rest of the test pointless.
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, 'L');

    SingleInstanceLock second(root.path());
    EXPECT_EQ(second.TryLock(), SingleInstanceLock::State::HeldByOther);
    std::string out, err;
    // The client is a further process on the same root. It must refuse with code 1 and the
    // message, and the missing folder proves that it stopped before changing anything.
    EXPECT_EQ(testing::RunCommand(Cli(root.path()) + " folders create Home New", &out, &err), 1);
    EXPECT_NE(err.find("Velmar Mail Client is already running, cannot continue..."), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(root / "Accounts/Home/New"));

    (void)!write(go[1], "g", 1);
    int status = 0;
    // The child is reaped before the next try. An ended but unreaped process still answers for its
    // process id, so a check for a live owner could take it for running.
    waitpid(pid, &status, 0);
    // The object that was refused above now succeeds, so a refusal is not final and TryLock may be
    // called again.
    EXPECT_EQ(second.TryLock(), SingleInstanceLock::State::Locked);
}

TEST(SingleInstance, ALockLeftByACrashedProcessDoesNotBlock)
{
    testing::ScopedDir root;
    MakeAccount(root.path());
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SingleInstanceLock lock(root.path());
        lock.TryLock();
        // The second call on a lock already held must also report Locked. The parent sees the
        // outcome as exit code 0 or 1.
        _exit(lock.TryLock() == SingleInstanceLock::State::Locked ? 0 : 1); // no unlock: a crash
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, hence this check first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Proves that the file really was left behind; without it the takeover below would test
    // nothing.
    ASSERT_TRUE(fs::exists(root / "velmar-mail.lock"));

    std::string out, err;
    EXPECT_EQ(testing::RunCommand(Cli(root.path()) + " folders create Home New", &out, &err), 0) << err;
    EXPECT_TRUE(fs::is_directory(root / "Accounts/Home/New"));
    SingleInstanceLock lock(root.path());
    // The client took the same lock for its own run, so success here also shows that it let go on
    // exit.
    EXPECT_EQ(lock.TryLock(), SingleInstanceLock::State::Locked);
}

// A child process that takes the lock, reports it and waits to be killed.
pid_t HoldLockInChild(const fs::path& root)
{
    // Returns the child's process id, or -1 if the child could not lock. On success the caller
    // owns the child and has to kill it and wait for it, since it does not end by itself.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        SingleInstanceLock lock(root);
        const char state = lock.TryLock() == SingleInstanceLock::State::Locked ? 'L' : 'x';
        (void)!write(ready[1], &state, 1);
        // pause returns after a handled signal, so the loop keeps the holder in place until a
        // signal ends the process.
        for (;;)
            pause();
    }
    char state = 0;
    // `state` starts as 0, so a failed read counts as not locked, just like an 'x' from the child.
    const bool locked = read(ready[0], &state, 1) == 1 && state == 'L';
    close(ready[0]);
    close(ready[1]);
    // A child that failed to lock would wait forever too, so it is killed and reaped here before
    // the callers' ASSERT_GT(holder, 0) ends the test.
    if (!locked && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// kill -9 leaves the lock and, now and then, QLockFile's helper file or a
// lock file cut short: a start after that takes the lock over at once.
TEST(SingleInstance, WhateverAKilledHolderLeftIsTakenOverAtOnce)
{
    // A null `helper` plants no helper file, while an empty `helperText` plants one of zero bytes.
    // `emptyLock` overwrites the lock file itself with nothing.
    struct Case { const char* what; const char* helper; const char* helperText; bool emptyLock; };
    const Case cases[] = {
        {"lock alone", nullptr, nullptr, false},
        {"empty .rmlock", "velmar-mail.lock.rmlock", "", false},
        {".rmlock of a dead process", "velmar-mail.lock.rmlock", "999999999\nvelmar\nsomewhere\n", false},
        {"lock file cut short", nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new data root, so the leftovers of one cannot help or hinder the next.
        testing::ScopedDir root;
        MakeAccount(root.path());
        const pid_t holder = HoldLockInChild(root.path());
        ASSERT_GT(holder, 0);
        // SIGKILL cannot be caught, so the holder has no chance to clean up. The wait after it
        // makes sure the process is gone before leftovers are planted.
        ASSERT_EQ(kill(holder, SIGKILL), 0);
        waitpid(holder, nullptr, 0);
        // The process id 999999999 in the third case is above the highest one Linux gives out
        // (4194304), so it cannot belong to a running process.
        if (c.helper)
            testing::WriteFile(root / c.helper, c.helperText);
        if (c.emptyLock)
            testing::WriteFile(root / "velmar-mail.lock", "");

        // A steady clock is not moved by changes of the system time. The ten seconds cover the
        // whole client run, start and folder creation included, not just the takeover.
        const auto start = std::chrono::steady_clock::now();
        std::string out, err;
        EXPECT_EQ(testing::RunCommand(Cli(root.path()) + " folders create Home New", &out, &err), 0) << err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(fs::is_directory(root / "Accounts/Home/New"));
        SingleInstanceLock lock(root.path());
        EXPECT_EQ(lock.TryLock(), SingleInstanceLock::State::Locked);
    }
}

// A helper file beside a live holder's lock changes nothing: it keeps the lock.
TEST(SingleInstance, ALiveHolderKeepsItsLockWhateverLiesBesideIt)
{
    testing::ScopedDir root;
    const pid_t holder = HoldLockInChild(root.path());
    ASSERT_GT(holder, 0);
    testing::WriteFile(root / "velmar-mail.lock.rmlock", "");
    SingleInstanceLock second(root.path());
    // Asked twice on purpose: the first attempt must not clear away something that would let the
    // second one through.
    EXPECT_EQ(second.TryLock(), SingleInstanceLock::State::HeldByOther);
    EXPECT_EQ(second.TryLock(), SingleInstanceLock::State::HeldByOther);
    // Signal 0 delivers nothing and just tests that the process exists, so the two refusals above
    // were made against a living holder.
    EXPECT_EQ(kill(holder, 0), 0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(second.TryLock(), SingleInstanceLock::State::Locked);
}

// Runs only inside tests/integration/keyring_session.sh (ctest: keyring_real).
class RealKeyring : public ::testing::Test {
protected:
    // GTEST_SKIP in SetUp keeps the test body from running, so no test of this group touches a
    // keyring unless the variable is set.
    void SetUp() override
    {
        if (!std::getenv("VELMAR_REAL_KEYRING"))
            GTEST_SKIP() << "needs the private keyring session";
    }
    // As a fixture member this is built before SetUp and destroyed after the test body, so it
    // outlives every store the tests create as a local.
    platform::QtRuntime qt;
};

TEST_F(RealKeyring, StoreSetsGetsRenamesAndRemoves)
{
    // Declared before the store because the callback holds a reference to it; locals are destroyed
    // in reverse order, so the counter outlives the store.
    int notices = 0;
    platform::KeychainPasswordStore store("Velmar Mail Client Test", [&](std::string_view) { ++notices; });
    std::string got;
    EXPECT_EQ(store.Get("Work", "me@example.com", got), R::NotFound);
    // The two escaped bytes are one accented letter in UTF-8. Together with the spaces they check
    // that a password comes back byte for byte.
    ASSERT_EQ(store.Set("Work", "me@example.com", "pa\xC3\xA9ss word 1"), R::Ok);
    ASSERT_EQ(store.Get("Work", "me@example.com", got), R::Ok);
    EXPECT_EQ(got, "pa\xC3\xA9ss word 1");
    // Setting an existing entry replaces it. The rename that follows must therefore carry "second"
    // along, and leave nothing under the old account name.
    ASSERT_EQ(store.Set("Work", "me@example.com", "second"), R::Ok);
    ASSERT_EQ(store.Rename("Work", "me@example.com", "Office", "me@example.com"), R::Ok);
    EXPECT_EQ(store.Get("Work", "me@example.com", got), R::NotFound);
    ASSERT_EQ(store.Get("Office", "me@example.com", got), R::Ok);
    EXPECT_EQ(got, "second");
    EXPECT_EQ(store.Remove("Office", "me@example.com"), R::Ok);
    EXPECT_EQ(store.Get("Office", "me@example.com", got), R::NotFound);
    EXPECT_TRUE(store.Persistent());
    EXPECT_EQ(notices, 0);
}

// A read started ahead answers its Get; whatever changes the entry in
// between wins over it, and one nobody collects is no trouble.
TEST_F(RealKeyring, ReadsStartedAheadNeverAnswerWithAnOlderValue)
{
    platform::KeychainPasswordStore store("Velmar Mail Client Test", platform::KeychainPasswordStore::Silent());
    const std::string user = "ahead@example.com";
    // Each old value names its own entry, so a stale or mixed-up answer shows at once:
    // "old-Changed" instead of "new", for example.
    for (const char* name : {"Kept", "Changed", "Removed", "Renamed", "Uncollected"})
        ASSERT_EQ(store.Set(name, user, std::string("old-") + name), R::Ok);
    for (const char* name : {"Kept", "Changed", "Removed", "Renamed", "Uncollected", "Missing"})
        store.Prefetch(name, user);
    store.Prefetch("Kept", user); // twice: one read

    // These changes come after the reads were started and before any Get, which is the order under
    // test. Moving them past the Gets would leave nothing to compete with the earlier reads.
    ASSERT_EQ(store.Set("Changed", user, "new"), R::Ok);
    ASSERT_EQ(store.Remove("Removed", user), R::Ok);
    ASSERT_EQ(store.Rename("Renamed", user, "Moved", user), R::Ok);

    std::string got;
    ASSERT_EQ(store.Get("Kept", user, got), R::Ok);
    EXPECT_EQ(got, "old-Kept");
    ASSERT_EQ(store.Get("Changed", user, got), R::Ok);
    EXPECT_EQ(got, "new");
    EXPECT_EQ(store.Get("Removed", user, got), R::NotFound);
    EXPECT_EQ(store.Get("Renamed", user, got), R::NotFound);
    ASSERT_EQ(store.Get("Moved", user, got), R::Ok);
    EXPECT_EQ(got, "old-Renamed");
    // A read started ahead for an entry that does not exist must end as a plain NotFound, not as
    // another kind of failure.
    EXPECT_EQ(store.Get("Missing", user, got), R::NotFound);
    // Collected once: the next Get reads again and sees a change made since.
    ASSERT_EQ(store.Set("Kept", user, "later"), R::Ok);
    ASSERT_EQ(store.Get("Kept", user, got), R::Ok);
    EXPECT_EQ(got, "later");

    // Entries live in the keyring and not in a temporary directory, so they are removed by hand.
    // "Moved" stands in for "Renamed", and "Removed" is already gone.
    for (const char* name : {"Kept", "Changed", "Moved", "Uncollected"})
        EXPECT_EQ(store.Remove(name, user), R::Ok);
}

TEST_F(RealKeyring, CliKeepsPasswordsOnlyInTheKeyring)
{
    testing::ScopedDir root;
    // The random part makes each password unique, so a hit in the file search below cannot be a
    // chance match with other text.
    const std::string pw1 = "Pw1-" + RandomNameText(16);
    const std::string pw2 = "Pw2-" + RandomNameText(16);
    std::string out, err;
    // This password arrives with a line break and the next one without. Both must be stored bare,
    // as the comparisons with `pw1` and `pw2` show.
    ASSERT_EQ(testing::RunCommand("printf '%s\\n' " + testing::ShellQuote(pw1) + " | " + Cli(root.path()) +
                                      " accounts add Work --server 127.0.0.1 --port 4000 --user me@example.com --password-stdin",
                                  &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(testing::RunCommand("printf '%s' " + testing::ShellQuote(pw2) + " | " + Cli(root.path()) +
                                      " accounts add Home --server 127.0.0.1 --port 4000 --user you@example.com --password-stdin",
                                  &out, &err), 0) << err;
    ASSERT_EQ(testing::RunCommand(Cli(root.path()) + " folders create Work/Inbox Projects", &out, &err), 0) << err;
    ASSERT_EQ(testing::RunCommand(Cli(root.path()) + " accounts list --json", &out, &err), 0) << err;
    EXPECT_NE(out.find("\"Work\""), std::string::npos);

    // This store is opened in the test process after the client runs have ended, so what it reads
    // must have outlived the process that wrote it.
    platform::KeychainPasswordStore store;
    std::string got;
    ASSERT_EQ(store.Get("Work", "me@example.com", got), R::Ok);
    EXPECT_EQ(got, pw1);
    ASSERT_EQ(store.Get("Home", "you@example.com", got), R::Ok);
    EXPECT_EQ(got, pw2);
    // The obscured forms are searched for as well, since a password written in that form would
    // slip past a search for the plain text.
    for (const std::string& secret : {pw1, pw2, ObscureText(pw1), ObscureText(pw2)})
        EXPECT_TRUE(FilesHolding(root.path(), secret).empty()) << secret;
    EXPECT_EQ(out.find(pw1), std::string::npos);

    ASSERT_EQ(testing::RunCommand(Cli(root.path()) + " accounts remove Work", &out, &err), 0) << err;
    // Removing an account takes its keyring entry and its folder along, while the entry of the
    // other account has to survive.
    EXPECT_EQ(store.Get("Work", "me@example.com", got), R::NotFound);
    EXPECT_FALSE(fs::exists(root / "Accounts/Work"));
    ASSERT_EQ(store.Get("Home", "you@example.com", got), R::Ok);
    EXPECT_TRUE(FilesHolding(root.path(), pw2).empty());
}

TEST_F(RealKeyring, OldObscuredPasswordMovesIntoTheKeyring)
{
    testing::ScopedDir root;
    fs::create_directories(root / "Accounts/Old");
    const std::string pw = "Legacy-" + RandomNameText(12);
    // Writes by hand an account list that still holds its password in obscured form, which the
    // client has to read, store in the keyring and drop from the file.
    testing::WriteFile(root / "Accounts/accounts.ini", "[Accounts]\r\nCount=1\r\n\r\n[Account1]\r\nAccName=Old\r\n"
                                                       "Username=old@example.com\r\nPassword=" + ObscureText(pw) + "\r\n");
    std::string out, err;
    // Any change of the list saves it; adding a second account does.
    ASSERT_EQ(testing::RunCommand("printf x | " + Cli(root.path()) +
                                      " accounts add New --server h --port 1 --user new@example.com --password-stdin",
                                  &out, &err), 0) << err;
    platform::KeychainPasswordStore store;
    std::string got;
    ASSERT_EQ(store.Get("Old", "old@example.com", got), R::Ok);
    EXPECT_EQ(got, pw);
    // The whole root is searched, so a leftover copy of the old list would fail here too. The
    // check after it wants the key itself gone, not just its value emptied.
    EXPECT_TRUE(FilesHolding(root.path(), ObscureText(pw)).empty());
    EXPECT_EQ(testing::ReadFile(root / "Accounts/accounts.ini").find("Password"), std::string::npos);
}

// Runs only with no session bus (ctest: keyring_none).
class NoKeyring : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("VELMAR_NO_KEYRING"))
            GTEST_SKIP() << "needs an environment without a session bus";
    }
    platform::QtRuntime qt;
};

TEST_F(NoKeyring, StoreKeepsPasswordsForTheSessionAndTellsOnce)
{
    std::vector<std::string> notices;
    platform::KeychainPasswordStore store("Velmar Mail Client Test",
                                          [&](std::string_view text) { notices.emplace_back(text); });
    // Set reports Ok even though nothing will outlast the session, so a caller that needs to know
    // must ask Persistent().
    ASSERT_EQ(store.Set("Work", "me@example.com", "pw"), R::Ok);
    EXPECT_FALSE(store.Persistent());
    std::string got;
    ASSERT_EQ(store.Get("Work", "me@example.com", got), R::Ok);
    EXPECT_EQ(got, "pw");
    EXPECT_EQ(store.Remove("Work", "me@example.com"), R::Ok);
    EXPECT_EQ(store.Get("Work", "me@example.com", got), R::NotFound);
    // Set, Get and Remove have all run by now, yet there is one notice. The ASSERT also guards the
    // index used next.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], platform::kNoKeyringNotice);
    EXPECT_EQ(notices[0].find("pw"), std::string::npos);
}

TEST_F(NoKeyring, CliSaysSoOnceAndWritesNoPassword)
{
    testing::ScopedDir root;
    const std::string pw = "NoBus-" + RandomNameText(16);
    // An existing account makes the command read the keyring before it writes.
    std::string out, err;
    ASSERT_EQ(testing::RunCommand("printf a | " + Cli(root.path()) +
                                      " accounts add First --server h --port 1 --user a@example.com --password-stdin",
                                  &out, &err), 0) << err;
    ASSERT_EQ(testing::RunCommand("printf '%s' " + testing::ShellQuote(pw) + " | " + Cli(root.path()) +
                                      " accounts add Work --server h --port 1 --user me@example.com --password-stdin",
                                  &out, &err), 0) << err;
    const std::string notice = "velmar: the password of account Work is not stored: no keyring is available";
    const size_t at = err.find(notice);
    ASSERT_NE(at, std::string::npos) << err;
    // Searching again from one character past the first hit finds any repetition of the notice.
    EXPECT_EQ(err.find(notice, at + 1), std::string::npos) << err;
    // The client names the account concerned, and the store's general notice must not appear
    // beside it.
    EXPECT_EQ(err.find(platform::kNoKeyringNotice), std::string::npos) << err;
    EXPECT_EQ(err.find(pw), std::string::npos);
    EXPECT_EQ(out.find(pw), std::string::npos);
    for (const std::string& secret : {pw, ObscureText(pw)})
        EXPECT_TRUE(FilesHolding(root.path(), secret).empty());
    // Losing the password does not undo the command: the account itself has been added and is
    // listed.
    ASSERT_EQ(testing::RunCommand(Cli(root.path()) + " accounts list", &out, &err), 0);
    EXPECT_NE(out.find("Work\tme@example.com"), std::string::npos);
}

// A listening socket on 127.0.0.1 that counts the connections it accepts
// (and closes at once) while it lives.
class CountingListener {
public:
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. Listening starts before the constructor returns, so a client may connect at once.
    CountingListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no listening socket");
        port_ = ntohs(addr.sin_port);
        // Started last, when `fd_` and `port_` are already set, because the thread uses the
        // descriptor without any lock.
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                // A failing accept is what ends the thread; the destructor brings it about.
                if (c < 0)
                    return;
                // Counted before the close, so a client that sees its connection closed is already
                // in the count.
                ++accepted_;
                close(c);
            }
        });
    }
    ~CountingListener()
    {
        // On Linux shutdown wakes a thread blocked in accept. Without it the join could wait
        // forever.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    // Raised by the accepting thread and read by the test thread, hence atomic.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// Without a keyring a command that logs in says which password is missing
// and why, before connecting; --password-stdin gives it one for the run.
TEST_F(NoKeyring, CliNamesTheMissingPasswordAndTakesOneFromStdin)
{
    testing::ScopedDir root;
    CountingListener server;
    std::string out, err;
    // "pw" is given for this run alone. With no keyring it ends with the process, so the later
    // commands start without a password.
    ASSERT_EQ(testing::RunCommand("printf pw | " + Cli(root.path()) + " accounts add Work --server 127.0.0.1 --port " +
                                      std::to_string(server.port()) + " --user me@example.com --password-stdin",
                                  &out, &err), 0) << err;
    const std::string missing = "velmar: no password is stored for account Work: no keyring is available\n";
    for (const char* command : {" send-receive --account Work", " accounts check Work"}) {
        EXPECT_EQ(testing::RunCommand(Cli(root.path()) + command + " </dev/null", &out, &err), 1) << command;
        EXPECT_EQ(err, missing) << command;
    }
    // Every account without a password is named when the run is for all.
    testing::RunCommand(Cli(root.path()) + " send-receive </dev/null", &out, &err);
    EXPECT_NE(err.find(missing), std::string::npos) << err;
    const int before = server.accepted();
    EXPECT_EQ(before, 0); // nothing connects without a password

    const std::string secret = "Stdin-" + RandomNameText(12);
    for (const char* command : {" send-receive --account Work --password-stdin", " accounts check Work --password-stdin"}) {
        // The exit code is not checked: the listener hangs up at once, so no log-in can succeed.
        // What counts is that the password was taken and not echoed.
        testing::RunCommand("printf '%s\\n' " + testing::ShellQuote(secret) + " | " + Cli(root.path()) + command, &out, &err);
        EXPECT_EQ(err.find("no password is stored"), std::string::npos) << command << err;
        EXPECT_EQ((out + err).find(secret), std::string::npos) << command;
    }
    // One connection for each of the two commands, which also shows that the count of 0 above did
    // not come from a listener that cannot be reached.
    EXPECT_EQ(server.accepted(), before + 2);
    EXPECT_TRUE(FilesHolding(root.path(), secret).empty());
    // With no account named and nothing on standard input the command ends with code 2, unlike the
    // 1 of a missing password.
    EXPECT_EQ(testing::RunCommand(Cli(root.path()) + " send-receive --password-stdin </dev/null", &out, &err), 2);
}

TEST_F(RealKeyring, CliSaysNoPasswordIsStoredWhenTheKeyringHasNone)
{
    testing::ScopedDir root;
    std::string out, err;
    ASSERT_EQ(testing::RunCommand(Cli(root.path()) + " accounts add Bare --server 127.0.0.1 --port 9 --user b@example.com",
                                  &out, &err), 0) << err;
    EXPECT_EQ(testing::RunCommand(Cli(root.path()) + " send-receive --account Bare", &out, &err), 1);
    // The exact text matters: the keyring works and merely has no entry, so the reason "no keyring
    // is available" must be absent.
    EXPECT_EQ(err, "velmar: no password is stored for account Bare\n");
}

} // namespace
} // namespace velmar
