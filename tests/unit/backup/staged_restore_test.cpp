// The swap of a full restore: one exchange where the file system can make
// it, else two renames (the user's folder aside, the unpacked one in) and
// the way back. Whatever fails, the user's folder or the archive's is found
// afterwards, and only a folder that is in place is reported as restored.
// Before any of it, the unpacking names every damaged file.
#include "core/backup/staged_restore.h"

#include "core/settings/data_paths.h"
#include "support/test_support.h"
#include "unit/protocol/file_faults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;
using testing::ScopedDir;


// Sets or clears the immutable flag; false where the file system or the
// process's privileges do not allow it.
bool SetImmutable(const fs::path& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Whether two folders in `dir` can be exchanged in one step there.
bool ExchangeWorksIn(const fs::path& dir)
{
    const fs::path a = dir / ".probe-a", b = dir / ".probe-b";
    fs::create_directories(a);
    fs::create_directories(b);
    const bool works = ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
    fs::remove(a);
    fs::remove(b);
    return works;
}

// Which swap the file system allows: the exchange in one step, or only
// renames (the seam refuses the exchange as such a file system does).
enum class Swap { Exchange, TwoRenames };

// The steps of the swaps made while it lives, and the renames it fails.
class SwapSteps {
public:
    explicit SwapSteps(std::vector<std::string> failing = {},
                       std::function<void(const fs::path& target)> betweenRenames = {})
        : failing_(std::move(failing)), between_(std::move(betweenRenames))
    {
        current_ = this;
        SetStagedSwapHook(&SwapSteps::Hook);
    }
    ~SwapSteps()
    {
        SetStagedSwapHook(nullptr);
        current_ = nullptr;
    }
    SwapSteps(const SwapSteps&) = delete;
    SwapSteps& operator=(const SwapSteps&) = delete;
    const std::vector<std::string>& seen() const { return seen_; }

private:
    static bool Hook(const char* step, const fs::path& from, const fs::path&)
    {
        SwapSteps& self = *current_;
        self.seen_.emplace_back(step);
        if (self.seen_.back() == "moved aside" && self.between_)
            self.between_(from);
        return std::find(self.failing_.begin(), self.failing_.end(), step) == self.failing_.end();
    }
    static inline SwapSteps* current_ = nullptr;
    std::vector<std::string> failing_;
    std::function<void(const fs::path&)> between_;
    std::vector<std::string> seen_;
};

// A data folder whose accounts hold the user's files, and an archive of
// other accounts to restore over them.
class StagedSwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(accounts / "accounts.ini", "user's list");
        WriteFile(accounts / "Work" / "Inbox" / "m.dat", "user's message");
        const fs::path source = dir / "source" / "Accounts";
        WriteFile(source / "accounts.ini", "archive's list");
        WriteFile(source / "Home" / "Inbox" / "a.dat", "archive's message");
        auto made = MakeBackup(source, archive);
        ASSERT_TRUE(made) << made.error();
    }

    // Whose accounts `folder` holds, whole: "user", "archive", or "".
    static std::string Owner(const fs::path& folder)
    {
        auto content = [&](const fs::path& file) {
            std::error_code ec;
            return fs::is_regular_file(folder / file, ec) ? ReadFile(folder / file) : std::string();
        };
        const std::string list = content("accounts.ini");
        if (list == "user's list" && content("Work/Inbox/m.dat") == "user's message")
            return "user";
        if (list == "archive's list" && content("Home/Inbox/a.dat") == "archive's message")
            return "archive";
        return "";
    }

    // Hidden folders beside the accounts whose names start with `prefix`.
    std::vector<fs::path> Beside(const std::string& prefix) const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                found.push_back(e.path());
        return found;
    }
    std::vector<fs::path> Asides() const { return Beside(".Accounts.old-"); }

    ScopedDir dir;
    const fs::path data = dir / "data";
    const fs::path accounts = data / "Accounts";
    const fs::path archive = dir / "all.vlb";
};

// Damaged records: every one is named, in both ways of staging; the others
// are staged only when the caller asks to leave the damaged ones out, and a
// damaged account list restores nothing at all.
TEST_F(StagedSwapTest, EveryDamagedFileIsNamedAndTheRestStagedOnlyWhenAsked)
{
    const fs::path source = dir / "damaged" / "Accounts";
    const std::vector<std::pair<std::string, std::string>> files = {{"accounts.ini", "archive's list"},
                                                                    {"Home/Inbox/a.dat", "first message"},
                                                                    {"Home/Inbox/b.dat", "second message"},
                                                                    {"Home/Sent/c.dat", "third message"}};
    for (const auto& [path, bytes] : files)
        WriteFile(source / path, bytes);
    ASSERT_TRUE(MakeBackup(source, dir / "sound.vlb"));
    const std::string sound = ReadFile(dir / "sound.vlb");

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits; // bytes replaced by as many others
        std::vector<std::string> damaged;                       // DamagedFileText of each
        std::string refusal;                                    // of both ways; empty: only without Skip
    };
    const Case cases[] = {
        {"one message", {{"first message", "first massage"}}, {"Accounts\\Home\\Inbox\\a.dat (CRC error)"}, ""},
        {"two messages in two folders",
         {{"first message", "first massage"}, {"third message", "third massage"}},
         {"Accounts\\Home\\Inbox\\a.dat (CRC error)", "Accounts\\Home\\Sent\\c.dat (CRC error)"},
         ""},
        {"a folder outside the accounts",
         {{"Accounts\\Home\\Sent\\", "Accountz\\Home\\Sent\\"}},
         {"Accountz\\Home\\Sent\\c.dat (a name that cannot be restored)"},
         ""},
        {"the account list",
         {{"archive's list", "archive's lisT"}},
         {},
         "the archive's Accounts\\accounts.ini is damaged (CRC error), so nothing can be restored from it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = sound;
        for (const auto& [from, to] : c.edits) {
            const size_t at = bytes.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            bytes.replace(at, from.size(), to);
        }
        WriteFile(dir / "damaged.vlb", bytes);
        std::vector<std::string> expected = c.damaged;
        std::sort(expected.begin(), expected.end());

        // Refused: every damaged file named, nothing left beside the accounts.
        auto refused = StageFolderRestore(accounts, dir / "damaged.vlb", {}, "accounts.ini");
        ASSERT_FALSE(refused);
        if (!c.refusal.empty()) {
            EXPECT_EQ(refused.error(), c.refusal);
        } else {
            const std::string head = "the archive holds " + std::to_string(expected.size()) +
                                     (expected.size() == 1 ? " damaged file: " : " damaged files: ");
            ASSERT_EQ(refused.error().rfind(head, 0), 0u) << refused.error();
            std::vector<std::string> named;
            const std::string list = refused.error().substr(head.size());
            for (size_t at = 0, end; at <= list.size(); at = end + 2) {
                end = std::min(list.find(", ", at), list.size());
                named.push_back(list.substr(at, end - at));
            }
            std::sort(named.begin(), named.end());
            EXPECT_EQ(named, expected);
        }
        EXPECT_TRUE(Beside(".Accounts.restore-").empty());

        // Left out when asked: the others are staged whole, and swap in.
        auto staged = StageFolderRestore(accounts, dir / "damaged.vlb", {}, "accounts.ini", DamagedFiles::Skip);
        if (!c.refusal.empty()) {
            ASSERT_FALSE(staged);
            EXPECT_EQ(staged.error(), c.refusal);
            EXPECT_TRUE(Beside(".Accounts.restore-").empty());
            EXPECT_EQ(Owner(accounts), "user");
            continue;
        }
        ASSERT_TRUE(staged) << staged.error();
        std::vector<std::string> named;
        for (const TDamagedFile& d : staged->summary().damaged)
            named.push_back(DamagedFileText(d));
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, expected);
        EXPECT_EQ(staged->summary().restored, files.size() - expected.size());
        EXPECT_EQ(Owner(accounts), "user");
        ASSERT_TRUE(SwapInStagedFolder(accounts, *staged, "accounts"));
        for (const auto& [path, content] : files) {
            const std::string name = fs::path(path).filename().string();
            const bool left = std::any_of(expected.begin(), expected.end(),
                                          [&](const std::string& e) { return e.find("\\" + name + " (") != std::string::npos; });
            EXPECT_EQ(fs::exists(accounts / path), !left) << path;
            if (!left) {
                EXPECT_EQ(ReadFile(accounts / path), content) << path;
            }
        }
        fs::remove_all(accounts);
        WriteFile(accounts / "accounts.ini", "user's list");
        WriteFile(accounts / "Work" / "Inbox" / "m.dat", "user's message");
    }
}

// How a swap is made to fail: through the seam, or by the file system.
enum class Breaks {
    Seam,
    UserFolderPinned,   // immutable (as root) or in a read-only folder
    UnpackedElsewhere,  // the stage on another file system: EXDEV
    TargetTakenMidway,  // a file appears at the folder's path between the renames
};

enum class Outcome {
    Swapped,   // success, the archive's accounts in place
    Kept,      // failure, the user's accounts in place
    KeptAside, // failure, the user's accounts in the folder the text names
};

struct SwapCase {
    const char* name;
    Breaks how;
    Swap swap;
    std::vector<std::string> failing; // through the seam
    std::vector<std::string> steps;   // the renames tried, in order, after the exchange tried
    Outcome outcome;
};
void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SwapFailureTest : public StagedSwapTest, public ::testing::WithParamInterface<SwapCase> {
protected:
    void TearDown() override { Unpin(); }

    // The folder to stage beside: another file system for EXDEV.
    fs::path StageNear()
    {
        if (GetParam().how != Breaks::UnpackedElsewhere)
            return accounts;
        elsewhere_ = std::make_unique<testing::OtherFileSystemDir>(data);
        return elsewhere_->usable() ? *elsewhere_ / "Accounts" : fs::path();
    }

    // Makes the user's folder impossible to move; false where nothing here can.
    bool PinUserFolder()
    {
        if (::geteuid() == 0) // permissions do not bind root: the immutable flag does
            return pinned_ = SetImmutable(accounts, true);
        fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
        return true;
    }
    void Unpin()
    {
        if (std::exchange(pinned_, false))
            SetImmutable(accounts, false);
        std::error_code ec;
        fs::permissions(data, fs::perms::owner_all, ec);
    }

    bool pinned_ = false;
    std::unique_ptr<testing::OtherFileSystemDir> elsewhere_;
};

TEST_P(SwapFailureTest, TheUserOrTheArchiveKeepsTheAccounts)
{
    const SwapCase& c = GetParam();
    const fs::path near = StageNear();
    if (near.empty())
        VELMAR_SKIP_OR_FAIL() << "no directory on another file system than " << data;
    if (c.swap == Swap::Exchange && !ExchangeWorksIn(data))
        VELMAR_SKIP_OR_FAIL() << "the file system of " << data << " cannot exchange two folders";
    auto staged = StageFolderRestore(near, archive);
    ASSERT_TRUE(staged) << staged.error();
    if (c.how == Breaks::UserFolderPinned && !PinUserFolder())
        VELMAR_SKIP_OR_FAIL() << "the immutable flag cannot be set here";

    std::function<void(const fs::path&)> between;
    if (c.how == Breaks::TargetTakenMidway)
        between = [](const fs::path& target) { WriteFile(target, "another program's file"); };
    std::vector<std::string> failing = c.failing, tried{"exchange"};
    if (c.swap == Swap::TwoRenames)
        failing.push_back("exchange");
    tried.insert(tried.end(), c.steps.begin(), c.steps.end());
    Result<void> swapped = Failure{"not run"};
    {
        SwapSteps steps(failing, between);
        swapped = SwapInStagedFolder(accounts, *staged, "accounts");
        // Read-only for a user, the folder could not even get a sibling: no rename was tried.
        if (!(c.how == Breaks::UserFolderPinned && ::geteuid() != 0 && c.swap == Swap::TwoRenames)) {
            EXPECT_EQ(steps.seen(), tried);
        }
    }
    Unpin(); // the checks and the stage's drop below read and delete freely

    // Right after the swap, and again once the stage (which deletes what it
    // holds) is gone.
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "after the stage was dropped" : "right after the swap");
        if (dropped)
            staged = Failure{"dropped"};
        switch (c.outcome) {
        case Outcome::Swapped:
            EXPECT_TRUE(swapped) << swapped.error();
            EXPECT_EQ(Owner(accounts), "archive");
            EXPECT_TRUE(Asides().empty()) << "the replaced accounts are left beside";
            break;
        case Outcome::Kept:
            ASSERT_FALSE(swapped);
            EXPECT_NE(swapped.error().find("the accounts were not changed"), std::string::npos) << swapped.error();
            EXPECT_EQ(Owner(accounts), "user");
            EXPECT_TRUE(Asides().empty()) << "a second copy is left beside";
            break;
        case Outcome::KeptAside: {
            ASSERT_FALSE(swapped);
            const std::string& text = swapped.error();
            EXPECT_EQ(text.find("not changed"), std::string::npos) << text;
            const auto asides = Asides();
            ASSERT_EQ(asides.size(), 1u) << text;
            EXPECT_EQ(Owner(asides[0]), "user");
            EXPECT_NE(text.find(asides[0].string()), std::string::npos) << "the text does not say where: " << text;
            EXPECT_NE(Owner(accounts), "archive");
            break;
        }
        }
    }
    if (c.how == Breaks::TargetTakenMidway) {
        EXPECT_EQ(ReadFile(accounts), "another program's file");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachRename, SwapFailureTest,
    ::testing::Values(
        // One step: nothing is ever moved aside.
        SwapCase{"Exchanged", Breaks::Seam, Swap::Exchange, {}, {"discard"}, Outcome::Swapped},
        // The replaced folder stays in the stage under its old name and goes with it.
        SwapCase{"ExchangedDiscardFails", Breaks::Seam, Swap::Exchange, {"discard"}, {"discard"}, Outcome::Swapped},
        SwapCase{"ExchangeUserFolderPinned", Breaks::UserFolderPinned, Swap::Exchange, {}, {}, Outcome::Kept},
        SwapCase{"ExchangeUnpackedOnAnotherFileSystem", Breaks::UnpackedElsewhere, Swap::Exchange, {}, {},
                 Outcome::Kept},
        SwapCase{"AsideFails", Breaks::Seam, Swap::TwoRenames, {"aside"}, {"aside"}, Outcome::Kept},
        SwapCase{"InFails", Breaks::Seam, Swap::TwoRenames, {"in"}, {"aside", "moved aside", "in", "back"},
                 Outcome::Kept},
        SwapCase{"InAndBackFail", Breaks::Seam, Swap::TwoRenames, {"in", "back"},
                 {"aside", "moved aside", "in", "back"}, Outcome::KeptAside},
        // Only the replaced folder's move into the stage fails: it goes at once.
        SwapCase{"DiscardFails", Breaks::Seam, Swap::TwoRenames, {"discard"}, {"aside", "moved aside", "in", "discard"},
                 Outcome::Swapped},
        SwapCase{"UserFolderPinned", Breaks::UserFolderPinned, Swap::TwoRenames, {}, {"aside"}, Outcome::Kept},
        SwapCase{"UnpackedOnAnotherFileSystem", Breaks::UnpackedElsewhere, Swap::TwoRenames, {},
                 {"aside", "moved aside", "in", "back"}, Outcome::Kept},
        SwapCase{"PathTakenBetweenTheRenames", Breaks::TargetTakenMidway, Swap::TwoRenames, {},
                 {"aside", "moved aside", "in", "back"}, Outcome::KeptAside}),
    [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });

// A process that ends between the two renames leaves no accounts in place:
// the user's are only in the folder moved aside. The next start and the
// next restore must leave them there to be found.
TEST_F(StagedSwapTest, AStopBetweenTheRenamesLeavesTheUserFolderToBeFound)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SetStagedSwapHook([](const char* step, const fs::path&, const fs::path&) {
            if (std::string_view(step) == "moved aside")
                ::_exit(testing::kStoppedAtStage);
            return std::string_view(step) != "exchange"; // a file system that cannot exchange
        });
        auto staged = StageFolderRestore(accounts, archive);
        if (staged)
            (void)SwapInStagedFolder(accounts, *staged, "accounts");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), testing::kStoppedAtStage) << "the swap did not reach the stop";

    EXPECT_FALSE(fs::exists(accounts));
    ASSERT_EQ(Asides().size(), 1u);
    const fs::path aside = Asides()[0];
    EXPECT_EQ(Owner(aside), "user");
    ASSERT_EQ(Beside(".Accounts.restore-").size(), 1u);
    EXPECT_EQ(Owner(Beside(".Accounts.restore-")[0] / "Accounts"), "archive");

    // The user's accounts: back in place, or still in the folder set aside.
    auto userFound = [&] { return Owner(accounts) == "user" || Owner(aside) == "user"; };

    // The next start makes the folders it misses.
    TDataPaths paths{data, data / kSettingsFileName, accounts, data / "Contacts"};
    std::string error;
    ASSERT_TRUE(CreateDataFolders(paths, &error)) << error;
    EXPECT_TRUE(userFound()) << "lost at the next start";

    // The next restore replaces whatever is in place, and only that.
    const bool stillAside = Owner(aside) == "user";
    {
        auto staged = StageFolderRestore(accounts, archive);
        ASSERT_TRUE(staged) << staged.error();
        auto swapped = SwapInStagedFolder(accounts, *staged, "accounts");
        ASSERT_TRUE(swapped) << swapped.error();
    }
    EXPECT_EQ(Owner(accounts), "archive");
    if (stillAside) {
        EXPECT_EQ(Owner(aside), "user") << "the next restore took the accounts set aside";
    }
}

// Where a process can be stopped during a restore or a backup, and what the
// next start makes of what it left.
enum class StopAt {
    StageJustMade,       // the stage still empty
    Unpacking,           // the stage half written
    BetweenTheRenames,   // the user's folder aside, nothing in place
    EmptyFolderInTheGap, // the same, then an older start made an empty folder
    BeforeTheDiscard,    // the archive's folder in place, the user's still aside
    BeforeTheStageGoes,  // the user's folder moved into the stage
    WritingABackup,      // a temporary archive beside the target
    BeforeTheExchange,   // the stage's note written, the folders not yet exchanged
};

struct StopCase {
    const char* name;
    StopAt at;
    Swap swap;
    const char* owner; // of the accounts after the next start
    const char* told;  // a piece of the one note
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public StagedSwapTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // Runs the work in a child process stopped at the case's point.
    void StopChild(StopAt at, Swap swap)
    {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            static StopAt stopAt;
            static Swap swapWay;
            stopAt = at;
            swapWay = swap;
            SetStagedSwapHook([](const char* step, const fs::path&, const fs::path&) {
                const std::string_view s(step);
                if ((s == "moved aside" && (stopAt == StopAt::BetweenTheRenames || stopAt == StopAt::EmptyFolderInTheGap)) ||
                    (s == "discard" && stopAt == StopAt::BeforeTheDiscard) ||
                    (s == "exchange" && stopAt == StopAt::BeforeTheExchange))
                    ::_exit(testing::kStoppedAtStage);
                return s != "exchange" || swapWay == Swap::Exchange;
            });
            BackupCallbacks stopAtSecondFile;
            stopAtSecondFile.progress = [](size_t done, size_t) {
                if (done == (stopAt == StopAt::StageJustMade ? 0u : 1u))
                    ::_exit(testing::kStoppedAtStage);
            };
            if (at == StopAt::WritingABackup) {
                (void)MakeBackup(accounts, newArchive, stopAtSecondFile);
                ::_exit(0);
            }
            const bool unpacking = at == StopAt::StageJustMade || at == StopAt::Unpacking;
            auto staged = StageFolderRestore(accounts, archive, unpacking ? stopAtSecondFile : BackupCallbacks{});
            if (staged && SwapInStagedFolder(accounts, *staged, "accounts") && at == StopAt::BeforeTheStageGoes)
                ::_exit(testing::kStoppedAtStage); // before the stage's destructor
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), testing::kStoppedAtStage) << "the work did not reach the stop";
    }
    std::vector<fs::path> Hidden(const fs::path& folder) const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind('.', 0) == 0)
                found.push_back(e.path());
        return found;
    }
    const fs::path newArchive = dir / "new.vlb";
};

TEST_P(RecoveryTest, TheNextStartFinishesOrUndoesItAndTellsOnce)
{
    const StopCase& c = GetParam();
    if (c.swap == Swap::Exchange && !ExchangeWorksIn(data))
        VELMAR_SKIP_OR_FAIL() << "the file system of " << data << " cannot exchange two folders";
    WriteFile(newArchive, "the old archive");
    StopChild(c.at, c.swap);
    if (c.at == StopAt::EmptyFolderInTheGap)
        fs::create_directory(accounts);
    ASSERT_FALSE(Hidden(c.at == StopAt::WritingABackup ? dir.path() : data).empty()) << "nothing was left behind";

    const auto told = RecoverInterruptedWork(accounts, "accounts");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
    EXPECT_EQ(Owner(accounts), c.owner);
    EXPECT_TRUE(Hidden(data).empty()) << Hidden(data).front();
    EXPECT_TRUE(Hidden(dir.path()).empty()) << Hidden(dir.path()).front();
    EXPECT_EQ(ReadFile(newArchive), "the old archive");
    EXPECT_TRUE(RecoverInterruptedWork(accounts, "accounts").empty()) << "told twice";
}

INSTANTIATE_TEST_SUITE_P(
    EachStop, RecoveryTest,
    ::testing::Values(
        StopCase{"StageJustMade", StopAt::StageJustMade, Swap::TwoRenames, "user", "the accounts were not changed"},
        StopCase{"Unpacking", StopAt::Unpacking, Swap::TwoRenames, "user", "the accounts were not changed"},
        StopCase{"BetweenTheRenames", StopAt::BetweenTheRenames, Swap::TwoRenames, "user",
                 "are back as they were before it"},
        StopCase{"EmptyFolderInTheGap", StopAt::EmptyFolderInTheGap, Swap::TwoRenames, "user",
                 "are back as they were before it"},
        StopCase{"BeforeTheDiscard", StopAt::BeforeTheDiscard, Swap::TwoRenames, "archive", "after it was complete"},
        StopCase{"BeforeTheStageGoes", StopAt::BeforeTheStageGoes, Swap::TwoRenames, "archive",
                 "after it was complete"},
        StopCase{"WritingABackup", StopAt::WritingABackup, Swap::TwoRenames, "user", "its unfinished file"},
        // The stage's note tells whether the exchange happened: nothing else
        // differs between a stage about to be exchanged and one just exchanged
        // (both hold a folder of the accounts' name).
        StopCase{"BeforeTheExchange", StopAt::BeforeTheExchange, Swap::Exchange, "user",
                 "the accounts were not changed"},
        StopCase{"ExchangedBeforeTheDiscard", StopAt::BeforeTheDiscard, Swap::Exchange, "archive",
                 "after it was complete"},
        StopCase{"ExchangedBeforeTheStageGoes", StopAt::BeforeTheStageGoes, Swap::Exchange, "archive",
                 "after it was complete"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A folder set aside whose place another program filled is never deleted:
// it is kept and named.
TEST_F(StagedSwapTest, AFolderSetAsideIsKeptWhenItsPlaceIsTaken)
{
    fs::rename(accounts, data / ".Accounts.old-abc123");
    WriteFile(accounts / "accounts.ini", "someone else's list");
    const auto told = RecoverInterruptedWork(accounts, "accounts");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("are kept in " + (data / ".Accounts.old-abc123").string()), std::string::npos) << told[0];
    EXPECT_EQ(Owner(data / ".Accounts.old-abc123"), "user");
    EXPECT_EQ(ReadFile(accounts / "accounts.ini"), "someone else's list");
}

} // namespace
} // namespace velmar
