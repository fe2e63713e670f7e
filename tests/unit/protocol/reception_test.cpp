// Reception files: the directory of the program's own, the clearing of what
// killed runs left there, and filing without ever replacing a file.
#include "core/protocol/reception.h"

#include "file_faults.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedDir;
using testing::WriteFile;

std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Content()
{
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return bytes;
}

struct PlaceCase {
    const char* what;
    bool taken;         // a file lies at the target already
    bool folderMissing; // the target's folder is not there
    rlim_t diskFull;    // non-zero: files cannot grow past this while placing
    PlaceResult result;
};

// Runs the cases with the source in `sources` and the target in a folder of `work`.
void CheckPlacing(const std::vector<PlaceCase>& cases, const fs::path& sources, const fs::path& work)
{
    const std::string content = Content();
    int n = 0;
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path source = sources / ("source" + std::to_string(n) + ".dat");
        const fs::path folder = work / ("inbox" + std::to_string(n++));
        const fs::path target = folder / "0123456789abcdef0123456789abcdef.dat";
        WriteFile(source, content);
        if (!c.folderMissing)
            fs::create_directories(folder);
        if (c.taken)
            WriteFile(target, "filed before");

        PlaceResult result;
        {
            std::optional<testing::FileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace(c.diskFull);
            result = PlaceReceivedFile(source, target);
        }
        EXPECT_EQ(result, c.result);
        if (result == PlaceResult::Placed) {
            EXPECT_EQ(ReadFile(target), content);
            EXPECT_FALSE(fs::exists(source));
        } else {
            EXPECT_EQ(ReadFile(source), content);
            EXPECT_EQ(fs::exists(target), c.taken);
            if (c.taken)
                EXPECT_EQ(ReadFile(target), "filed before");
        }
        // Nothing half-copied is left beside the target.
        if (!c.folderMissing)
            EXPECT_EQ(Names(folder).size(), result == PlaceResult::Placed || c.taken ? 1u : 0u) << folder;
    }
}

TEST(Reception, PlacingOnOneFileSystemNeverReplaces)
{
    ScopedDir dir;
    CheckPlacing({{"free name", false, false, 0, PlaceResult::Placed},
                  {"taken name", true, false, 0, PlaceResult::NameTaken},
                  {"folder gone", false, true, 0, PlaceResult::Failed}},
                 dir.path(), dir.path());
}

// Across file systems the file is copied; a copy cut short by a full disk
// leaves nothing at the target and the reception as it was.
TEST(Reception, PlacingAcrossFileSystemsNeverReplaces)
{
    ScopedDir dir;
    const testing::OtherFileSystemDir other(dir.path());
    if (!other.usable())
        VELMAR_SKIP_OR_FAIL() << "no directory on another file system than " << dir.path();
    CheckPlacing({{"free name", false, false, 0, PlaceResult::Placed},
                  {"taken name", true, false, 0, PlaceResult::NameTaken},
                  {"disk full", false, false, 16u << 10, PlaceResult::Failed},
                  {"folder gone", false, true, 0, PlaceResult::Failed}},
                 other.path(), dir.path());
}

// A child process that opens a reception file in `dir`, reports its name,
// and runs until its pipe closes.
struct Child {
    pid_t pid = -1;
    int hold = -1; // closing it ends the child
    fs::path file;

    static Child Start(const fs::path& dir)
    {
        int names[2], holds[2];
        if (::pipe(names) != 0 || ::pipe(holds) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(names[0]);
            ::close(holds[1]);
            fs::path path;
            std::FILE* f = OpenReceptionFile(dir, path);
            const std::string name = f ? path.string() : std::string();
            if (::write(names[1], name.data(), name.size()) < 0)
                ::_exit(1);
            ::close(names[1]);
            char c;
            while (::read(holds[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(names[1]);
        ::close(holds[0]);
        std::string name;
        char buffer[512];
        for (ssize_t got; (got = ::read(names[0], buffer, sizeof buffer)) > 0;)
            name.append(buffer, static_cast<size_t>(got));
        ::close(names[0]);
        return {pid, holds[1], name};
    }
    void End()
    {
        ::close(hold);
        ::waitpid(pid, nullptr, 0);
    }
    void Kill()
    {
        ::kill(pid, SIGKILL);
        End();
    }
};

// What a killed run left goes; what a running process (the command-line
// tool beside the windows) is receiving stays, and so does this process's
// own, and any file of another name.
TEST(Reception, OnlyFilesOfGoneProcessesAreCleared)
{
    ScopedDir root;
    const fs::path dir = root / "reception";
    fs::path own;
    std::FILE* ownFile = OpenReceptionFile(dir, own);
    ASSERT_TRUE(ownFile);
    std::fclose(ownFile);
    EXPECT_EQ(own.parent_path(), dir);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    Child running = Child::Start(dir);
    Child killed = Child::Start(dir);
    ASSERT_FALSE(running.file.empty());
    ASSERT_FALSE(killed.file.empty());
    killed.Kill();
    // This process's number with another start: an earlier process that had it.
    const fs::path reused = dir / (std::to_string(::getpid()) + "-1-abcdefgh.dat");
    WriteFile(reused, "x");
    for (const char* other : {"notes.txt", "123-abc.dat", "1-2-abcdefgh.dat.keep"})
        WriteFile(dir / other, "kept");

    EXPECT_EQ(ClearStaleReceptions(dir), 2u);
    EXPECT_FALSE(fs::exists(killed.file));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(running.file));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_EQ(Names(dir).size(), 5u);

    running.End();
    EXPECT_EQ(ClearStaleReceptions(dir), 1u);
    EXPECT_FALSE(fs::exists(running.file));
    EXPECT_TRUE(fs::exists(own));
    EXPECT_EQ(ClearStaleReceptions(root / "missing"), 0u);
}

} // namespace
} // namespace velmar
