/*
 * Tests the backup archive from both ends. Trees built under the fixture's folder go through
 * MakeBackup and are read back with VerifyBackup and RestoreBackup, while archives assembled byte
 * by byte by ArchiveBytes show what the reader makes of damage and of names that point elsewhere.
 * The progress and cancelled callbacks double as hooks: a test changes the tree from inside them,
 * at a known moment of the run. Tests that expect a failure also check that the earlier archive is
 * still there, so most of them first write a marker text to its path.
 */
#include "core/backup/backup_archive.h"

#include "core/common/atomic_file.h"
#include "core/common/digests.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <utility>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;
using testing::ScopedDir;

// One record as the archive's table lays it out, written here by hand so the
// reader is checked against the layout, not against its own writer.
struct Record {
    std::string name;
    std::string dir;
    std::string data;
    std::optional<uint32_t> crc; // the true CRC when not given
    double date = 40000.5;       // 2009-07-06 12:00
};

// Appends the low `bytes` bytes of v, least significant first, whatever the byte order of the
// machine: Le(out, 5, 4) adds 05 00 00 00. Higher bytes are dropped without notice.
void Le(std::string& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Builds a whole archive: magic, record count, then each record's header followed directly by its
// data. `count` lets the header disagree with the records. A record named "a.txt" in "A\" holding
// "x" takes 1+5+8+8+1+2+4+1 = 30 bytes, which is what the tests that cut bytes off the end rely
// on.
std::string ArchiveBytes(const std::vector<Record>& records, std::optional<int32_t> count = std::nullopt)
{
    // The length must be given: the magic ends in a zero byte, and a string built from the bare
    // literal would stop before it.
    std::string out("MPbak\0", 6);
    // A negative count goes through the unsigned cast as its two's complement, so -3 is stored as
    // FD FF FF FF.
    Le(out, static_cast<uint32_t>(count.value_or(static_cast<int32_t>(records.size()))), 4);
    for (const Record& r : records) {
        // Name and folder lengths each get a single byte, so neither may be longer than 255 here;
        // a longer one would wrap and shift all that follows.
        out += static_cast<char>(r.name.size());
        out += r.name;
        Le(out, r.data.size(), 8);
        uint64_t bits;
        // Copies the double's bit pattern, so that Le can write the date as eight bytes without
        // converting its value.
        std::memcpy(&bits, &r.date, 8);
        Le(out, bits, 8);
        out += static_cast<char>(r.dir.size());
        out += r.dir;
        Le(out, r.crc.value_or(Crc32OfText(r.data)), 4);
        out += r.data;
    }
    return out;
}

// Whole milliseconds since 1970, with the rest cut off: 1300000000 s and 123000000 ns give
// 1300000000123.
int64_t MtimeMs(const fs::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mtim.tv_sec * 1000LL + st.st_mtim.tv_nsec / 1000000;
}

// Sets access and modification time alike, and follows a link to its target. Call it after the
// file is written, since writing moves the time again. The ASSERT only leaves this helper; the
// calling test goes on, marked as failed.
void SetMtime(const fs::path& p, int64_t seconds, long nanoseconds)
{
    struct timespec t[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Collects the entries through VerifyBackup's per-file callback, in the order they are reported. A
// failed verification is recorded but does not stop the test, so the list may then be short.
std::vector<ZRFile> Listing(const fs::path& archive)
{
    std::vector<ZRFile> files;
    const auto verified = VerifyBackup(archive, {}, [&](const ZRFile& f) { files.push_back(f); });
    EXPECT_TRUE(verified) << verified.error();
    return files;
}

class BackupArchiveTest : public ::testing::Test {
protected:
    // The last part of this path matters: "Accounts" becomes the first folder of each stored
    // directory and the folder that appears under a restore target.
    fs::path src() const { return dir / "Accounts"; }
    fs::path archive() const { return dir / "out.vlb"; }
    ScopedDir dir;
};

TEST_F(BackupArchiveTest, RoundTripKeepsBytesTreeOrderAndTimes)
{
    std::string binary;
    // About 3 million bytes in a varying pattern, so blocks swapped or repeated in copying would
    // show. The product exceeds 32 bits for large i, hence the unsigned arithmetic, which wraps
    // instead of overflowing.
    for (int i = 0; i < 3 << 20; ++i) // past one copy buffer
        binary += static_cast<char>((static_cast<uint32_t>(i) * 7919u) >> 3);
    WriteFile(src() / "accounts.ini", "[Accounts]\r\nCount=1\r\n");
    WriteFile(src() / "Work" / "Inbox" / "a.dat", binary);
    WriteFile(src() / "Work" / "Inbox" / "empty.dat", "");
    WriteFile(src() / "Work" / "folder.ini", "[Folder]");
    SetMtime(src() / "Work" / "Inbox" / "a.dat", 1300000000, 123000000);
    SetMtime(src() / "Work" / "Inbox" / "empty.dat", 1000000000, 0);

    // The trailing slash leaves the path without a last component, yet the entries must still be
    // stored under "Accounts\".
    const auto made = MakeBackup(src().string() + "/", archive());
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->files, 4u);

    // The source's own files first, then each level below it.
    const auto files = Listing(archive());
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].name, "accounts.ini");
    EXPECT_EQ(files[0].relativeDir, "Accounts\\");
    EXPECT_EQ(files[1].name, "folder.ini");
    EXPECT_EQ(files[1].relativeDir, "Accounts\\Work\\");
    // Only the folders of the last two are checked, not their names, so the test does not fix an
    // order within one folder.
    EXPECT_EQ(files[2].relativeDir, "Accounts\\Work\\Inbox\\");
    EXPECT_EQ(files[3].relativeDir, "Accounts\\Work\\Inbox\\");

    const fs::path out = dir / "restored";
    const auto restored = RestoreBackup(archive(), out);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->restored, 4u);
    EXPECT_TRUE(restored->problems.empty());
    EXPECT_EQ(ReadFile(out / "Accounts" / "Work" / "Inbox" / "a.dat"), binary);
    EXPECT_EQ(fs::file_size(out / "Accounts" / "Work" / "Inbox" / "empty.dat"), 0u);
    EXPECT_EQ(ReadFile(out / "Accounts" / "accounts.ini"), "[Accounts]\r\nCount=1\r\n");
    EXPECT_EQ(MtimeMs(out / "Accounts" / "Work" / "Inbox" / "a.dat"), 1300000000123LL);
    EXPECT_EQ(MtimeMs(out / "Accounts" / "Work" / "Inbox" / "empty.dat"), 1000000000000LL);
}

// Each case feeds one handmade archive to the restore and the verification. A wrong CRC costs just
// that file and the restore goes on; a bad header or a cut archive ends it with an error, but
// files completed before that point stay.
TEST_F(BackupArchiveTest, DamagedArchivesRestoreWhatIsSoundAndSayWhy)
{
    // The cuts below are counted from the end of this one. Its last record ends in 2 bytes of
    // folder, 4 of CRC and 6 of data, so taking off 3 leaves "sec" of "second", and taking off 12
    // ends the archive right after the folder's length byte.
    const std::string two = ArchiveBytes({{"a.txt", "A\\", "first", {}}, {"b.txt", "A\\", "second", {}}});
    struct Case {
        const char* what;
        std::string bytes;
        std::string result; // empty: success
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"crc mismatch in the middle",
         ArchiveBytes({{"a.txt", "A\\", "one", {}}, {"b.txt", "A\\", "two", 12345u}, {"c.txt", "A\\B\\", "3", {}}}),
         "",
         {"A/a.txt", "A/B/c.txt"},
         {"A/b.txt"},
         {"Error, file CRC error \"b.txt\""}},
        {"count zero", ArchiveBytes({{"a.txt", "A\\", "x", {}}}, 0), "No files to restore", {}, {"A"}, {}},
        {"negative count", ArchiveBytes({{"a.txt", "A\\", "x", {}}}, -3), "No files to restore", {}, {"A"}, {}},
        {"not an archive", "PK\3\4 this is a zip", "Cannot open source file", {}, {}, {}},
        {"empty file", "", "Cannot open source file", {}, {}, {}},
        {"magic without its zero", std::string("MPbakX\1\0\0\0", 10), "Cannot open source file", {}, {}, {}},
        {"last file cut", two.substr(0, two.size() - 3), "Cannot read source file", {"A/a.txt"}, {"A/b.txt"}, {}},
        {"last header cut", two.substr(0, two.size() - 12), "Cannot read source file", {"A/a.txt"}, {"A/b.txt"},
         {}},
        {"count beyond the records", ArchiveBytes({{"a.txt", "A\\", "x", {}}}, 5), "Cannot read source file",
         {"A/a.txt"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh folder for each case: files restored by an earlier one would spoil the checks
        // for absent files.
        ScopedDir work;
        WriteFile(work / "in.vlb", c.bytes);
        std::vector<std::string> reported;
        BackupCallbacks cb;
        cb.fileProblem = [&](std::string_view p) { reported.emplace_back(p); };
        const auto restored = RestoreBackup(work / "in.vlb", work / "out", cb);
        EXPECT_EQ(restored.ok() ? std::string() : restored.error(), c.result);
        for (const auto& p : c.present)
            EXPECT_TRUE(fs::exists(work / "out" / p)) << p;
        for (const auto& p : c.absent)
            EXPECT_FALSE(fs::exists(work / "out" / p)) << p;
        // Also holds for the cases that fail as a whole: their error comes back as the result and
        // is not reported as a problem of a file.
        EXPECT_EQ(reported, c.problems);
        // The verify pass finds the first fault the restore met.
        const auto verified = VerifyBackup(work / "in.vlb");
        if (!c.result.empty())
            EXPECT_EQ(verified.error(), c.result);
        else if (!c.problems.empty())
            EXPECT_EQ(verified.error(), c.problems.front());
    }
}

// Names and folders that would lead out of the target are refused one at a time, while the rest of
// the archive is still restored. The list covers separators of both kinds, drive prefixes, "..",
// absolute folders, an empty name and a link already standing in the target.
TEST_F(BackupArchiveTest, RestoreNeverWritesOutsideTheTargetRoot)
{
    // The one acceptable record must stay last: the checks below expect a problem for every record
    // before it, at the same index.
    const std::vector<Record> hostile = {
        {"../escape1", "A\\", "x", {}},
        {"sub/escape2", "A\\", "x", {}},
        {"sub\\escape3", "A\\", "x", {}},
        {"c:escape4", "A\\", "x", {}},
        {"..", "A\\", "x", {}},
        {"", "A\\", "x", {}},
        {"escape5", "..\\", "x", {}},
        {"escape6", "A\\..\\..\\", "x", {}},
        {"escape7", "\\tmp\\", "x", {}},
        {"escape8", "/tmp/", "x", {}},
        {"escape9", "C:\\Windows\\", "x", {}},
        {"escape10", "A/../../", "x", {}},
        {"escape11", "Link\\", "x", {}},
        {"fine.txt", "A\\.\\B\\", "kept", {}},
    };
    const fs::path target = dir / "root" / "target";
    const fs::path outside = dir / "root" / "outside";
    fs::create_directories(target);
    fs::create_directories(outside);
    // The folder "Link\" looks harmless as text; only the link on disk makes it lead outside, so
    // checking the stored name alone would not catch it.
    fs::create_directory_symlink(outside, target / "Link");
    WriteFile(dir / "in.vlb", ArchiveBytes(hostile));

    const auto restored = RestoreBackup(dir / "in.vlb", target);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(restored->restored, 1u);
    ASSERT_EQ(restored->problems.size(), hostile.size() - 1);
    for (size_t i = 0; i + 1 < hostile.size(); ++i)
        EXPECT_EQ(restored->problems[i], "Error, cannot create file \"" + hostile[i].name + "\"");
    // The "." in "A\.\B\" is dropped, so the file lands in A/B.
    EXPECT_EQ(ReadFile(target / "A" / "B" / "fine.txt"), "kept");
    // Nothing but the target's own tree and the untouched outside folder.
    for (const auto& e : fs::recursive_directory_iterator(dir / "root"))
        EXPECT_TRUE(e.path() == outside || e.path().string().rfind(target.string(), 0) == 0) << e.path();
    EXPECT_TRUE(fs::is_empty(outside));
    // Verification has no target folder, yet it must turn this archive down as well.
    EXPECT_FALSE(VerifyBackup(dir / "in.vlb"));
}

TEST_F(BackupArchiveTest, AFailedBackupKeepsTheOldArchiveAndLeavesNoTemporaryFile)
{
    WriteFile(src() / "a.txt", "aaaa");
    WriteFile(src() / "b.txt", "bbbbbbbb");
    WriteFile(archive(), "the old archive");
    // Each component fits the usual 255-byte limit of a file name, but "Accounts\", 200 and 60
    // letters with their separators make 271 bytes, more than the one-byte length of the folder
    // field can hold.
    const fs::path longDir = src() / std::string(200, 'd') / std::string(60, 'e');
    struct Case {
        const char* what;
        std::function<void()> before;
        std::function<void(size_t)> atFile;
        bool cancel;
        std::string result;
    };
    const Case cases[] = {
        {"every file goes after listing", [] {}, [&](size_t i) {
             if (i == 0) {
                 // Runs at the progress call with no file done yet, when the listing already holds
                 // both names, so the backup is left with nothing to read.
                 fs::remove(src() / "a.txt");
                 fs::remove(src() / "b.txt");
             }
         },
         false, "No files to backup"},
        {"cancelled", [] {}, {}, true, "Operation cancelled"},
        {"relative directory over 255 bytes", [&] { WriteFile(longDir / "deep.txt", "x"); }, {}, false,
         "Cannot store \"" + (longDir / "deep.txt").string() + "\": its name or folder is longer than 255 bytes"},
        {"nothing to archive", [&] { fs::remove_all(src()); fs::create_directories(src() / "empty"); }, {}, false,
         "No files to backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilds the source for each case, since the cases delete or add files. The old archive
        // is written once, before the loop, because no case may touch it.
        fs::remove_all(src());
        WriteFile(src() / "a.txt", "aaaa");
        WriteFile(src() / "b.txt", "bbbbbbbb");
        c.before();
        BackupCallbacks cb;
        if (c.atFile)
            cb.progress = [&](size_t done, size_t) { c.atFile(done); };
        if (c.cancel)
            cb.cancelled = [] { return true; };
        const auto made = MakeBackup(src(), archive(), cb);
        EXPECT_EQ(made.error(), c.result);
        EXPECT_EQ(ReadFile(archive()), "the old archive");
        // Counts what lies directly in the test folder: "Accounts" and out.vlb. A temporary
        // archive left beside the target would make it three.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 2u); // the source and the old archive, nothing half-written
    }
}

// Files change while a backup runs (Send / Receive files a message, an
// index is replaced): each file is archived whole as it was when read, a
// file that changes while it is read is read again, and a message moved
// to a folder listed before it is found by listing again.
TEST_F(BackupArchiveTest, FilesThatChangeWhileTheBackupRunsAreArchivedWhole)
{
    const std::string big(3 << 20, 'b'); // past one copy buffer: read in several blocks
    // AfterListing changes the tree once, at the first progress call. WhileRead changes it once,
    // at a cancel check after reading has begun. EveryRead does so at each such check, so that no
    // attempt finds the file still.
    enum When { AfterListing, WhileRead, EveryRead };
    struct Case {
        const char* what;
        When when;
        std::function<void()> change;
        std::map<std::string, std::string> archived; // below the restored folder; "" absent
        std::string result = {};                     // empty: success
    };
    // Puts a new file at the path by renaming, so a reader that has the old one open keeps seeing
    // the old bytes. The temporary file lies outside the source, where the backup cannot pick it
    // up.
    const auto replace = [&](const fs::path& file, const std::string& bytes) {
        WriteFile(dir / "tmp", bytes);
        fs::rename(dir / "tmp", file);
    };
    const fs::path index = src() / "Work" / "index.xml";
    const fs::path bigFile = src() / "Big" / "big.dat";
    const Case cases[] = {
        {"an index grows", AfterListing, [&] { WriteFile(index, "<index>grown</index>"); },
         {{"Work/index.xml", "<index>grown</index>"}}},
        {"an index shrinks", AfterListing, [&] { WriteFile(index, "<i/>"); }, {{"Work/index.xml", "<i/>"}}},
        {"an index is replaced", AfterListing, [&] { replace(index, "<index>new and longer</index>"); },
         {{"Work/index.xml", "<index>new and longer</index>"}}},
        {"a file goes", AfterListing, [&] { fs::remove(src() / "a.txt"); }, {{"a.txt", ""}, {"Work/index.xml", "<index/>"}}},
        {"a message moves to a folder listed already", AfterListing,
         [&] { fs::rename(src() / "Work" / "Outbox" / "m.dat", src() / "Work" / "Sent" / "m.dat"); },
         {{"Work/Outbox/m.dat", ""}, {"Work/Sent/m.dat", "message"}}},
        {"a file is appended to while read", WhileRead, [&] { std::ofstream(bigFile, std::ios::app) << "tail"; },
         {{"Big/big.dat", big + "tail"}}},
        {"a file is replaced while read", WhileRead, [&] { replace(bigFile, "replaced"); },
         {{"Big/big.dat", "replaced"}}},
        {"a file is cut while read", WhileRead, [&] { fs::resize_file(bigFile, 10); },
         {{"Big/big.dat", big.substr(0, 10)}}},
        {"a file changes during every read", EveryRead, [&] { std::ofstream(bigFile, std::ios::app) << "x"; }, {},
         "Cannot back up \"" + bigFile.string() + "\": it kept changing while it was read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(src());
        fs::remove_all(dir / "out");
        // Written anew each time, as a successful case replaces it with a real archive.
        WriteFile(archive(), "the old archive");
        if (c.when == AfterListing) {
            WriteFile(src() / "a.txt", "aaaa");
            WriteFile(index, "<index/>");
            WriteFile(src() / "Work" / "Outbox" / "m.dat", "message");
            WriteFile(src() / "Work" / "Sent" / "folder.ini", "[Folder]");
        } else {
            WriteFile(bigFile, big); // alone: every cancel asked after its progress is asked inside it
        }
        // `reading` keeps the cancel checks made before the first progress call from triggering a
        // change; `changed` limits the change to one.
        bool reading = false, changed = false;
        BackupCallbacks cb;
        cb.progress = [&](size_t done, size_t) {
            reading = true;
            // std::exchange comes last, so the flag is set only when the change is really made. If
            // the folder is listed again and progress returns to 0, the flag is already set and
            // nothing more changes.
            if (done == 0 && c.when == AfterListing && !std::exchange(changed, true))
                c.change();
        };
        cb.cancelled = [&] {
            // For EveryRead the || stops before std::exchange, so the change is repeated at every
            // check.
            if (c.when != AfterListing && reading && (c.when == EveryRead || !std::exchange(changed, true)))
                c.change();
            return false;
        };
        const auto made = MakeBackup(src(), archive(), cb);
        if (!c.result.empty()) {
            // The error is read only after a failure; an unexpected success becomes an empty
            // string and fails the comparison.
            EXPECT_EQ(made.ok() ? std::string() : made.error(), c.result);
            EXPECT_EQ(ReadFile(archive()), "the old archive");
            continue;
        }
        ASSERT_TRUE(made) << made.error();
        const auto restored = RestoreBackup(archive(), dir / "out");
        ASSERT_TRUE(restored) << restored.error();
        EXPECT_TRUE(restored->problems.empty());
        for (const auto& [path, bytes] : c.archived) {
            const fs::path file = dir / "out" / "Accounts" / path;
            // An empty value stands for a file that must not exist, so this table cannot expect a
            // file archived with no bytes.
            if (bytes.empty())
                EXPECT_FALSE(fs::exists(file)) << path;
            else
                EXPECT_TRUE(fs::exists(file) && ReadFile(file) == bytes) << path;
        }
        EXPECT_EQ(made->files, Listing(archive()).size());
    }
}

// The same with real timing: a writer keeps replacing an index with a
// longer one while backups run; every archived index is one whole version.
TEST_F(BackupArchiveTest, ABackupRacingAWriterNeverHoldsACutIndex)
{
    // The number appears in the header and also sets how many entries follow, so the full text can
    // be rebuilt from the header alone and compared.
    const auto version = [](int n) {
        std::string text = "<index version=\"" + std::to_string(n) + "\">\n";
        for (int i = 0; i < n; ++i)
            text += "  <entry id=\"" + std::to_string(i) + "\"/>\n";
        return text + "</index>\n";
    };
    const fs::path index = src() / "Work" / "Inbox" / "index.xml";
    WriteFile(index, version(1));
    for (int i = 0; i < 200; ++i) // listing and reading take a while
        WriteFile(src() / "Work" / "Inbox" / ("m" + std::to_string(i) + ".dat"), std::string(100, 'm'));

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Counts upwards and starts over: n = 2 writes version 3, n = 1999 writes 2000, n = 2000
        // writes 1. Nearly every replacement is thus longer than the one before.
        for (int n = 2; !stop; ++n)
            ASSERT_TRUE(WriteFileAtomically(index, version(n % 2000 + 1)));
    });
    int backups = 0;
    for (; backups < 20; ++backups) {
        const auto made = MakeBackup(src(), archive());
        // Failures in this loop are recorded and left with break, not ASSERT: returning with the
        // writer thread unjoined would end the whole process.
        if (!made) {
            ADD_FAILURE() << made.error();
            break;
        }
        fs::remove_all(dir / "out");
        const auto restored = RestoreBackup(archive(), dir / "out");
        if (!restored || !restored->problems.empty()) {
            ADD_FAILURE() << (restored ? restored->problems.front() : restored.error());
            break;
        }
        const std::string archived = ReadFile(dir / "out" / "Accounts" / "Work" / "Inbox" / "index.xml");
        // The text before the number, up to and including the opening quote, is 16 characters
        // long. If no closing quote follows, n is -1 and the pointer past the start is not formed;
        // version(-1) then differs from any version the writer makes.
        const auto at = archived.find('"', 16);
        const int n = at == std::string::npos ? -1 : std::atoi(archived.c_str() + 16);
        if (archived != version(n)) {
            ADD_FAILURE() << "a cut index of " << archived.size() << " bytes was archived";
            break;
        }
    }
    // Must come before join, as the writer loops until it sees the flag.
    stop = true;
    writer.join();
}

// An account folder moved to another disk and linked back is archived as
// if it stood there, and comes back as a plain folder.
TEST_F(BackupArchiveTest, LinksAreArchivedAsWhatTheyPointTo)
{
    const fs::path disk = dir / "other-disk";
    WriteFile(src() / "accounts.ini", "list");
    WriteFile(disk / "Work" / "Inbox" / "m.dat", "moved message");
    WriteFile(disk / "Work" / "folder.ini", "[Folder]");
    WriteFile(disk / "note.txt", "linked file");
    fs::create_directory_symlink(disk / "Work", src() / "Work");
    fs::create_symlink(disk / "note.txt", src() / "note.txt");
    SetMtime(disk / "note.txt", 1300000000, 0);

    const auto made = MakeBackup(src(), archive());
    ASSERT_TRUE(made) << made.error();
    // The two files inside the linked folder, the linked file and accounts.ini; the links
    // themselves are not counted.
    EXPECT_EQ(made->files, 4u);
    const fs::path out = dir / "out";
    const auto restored = RestoreBackup(archive(), out);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(restored->problems.empty());
    EXPECT_FALSE(fs::is_symlink(out / "Accounts" / "Work"));
    EXPECT_EQ(ReadFile(out / "Accounts" / "Work" / "Inbox" / "m.dat"), "moved message");
    EXPECT_EQ(ReadFile(out / "Accounts" / "Work" / "folder.ini"), "[Folder]");
    EXPECT_EQ(ReadFile(out / "Accounts" / "note.txt"), "linked file");
    EXPECT_EQ(MtimeMs(out / "Accounts" / "note.txt"), 1300000000000LL);
}

// Links that would archive nothing, the same files twice or without end
// fail the backup, each one named; the old archive stays.
TEST_F(BackupArchiveTest, LinksThatCannotBeFollowedAreEachNamed)
{
    const fs::path disk = dir / "other-disk";
    struct Case {
        const char* what;
        std::vector<std::pair<fs::path, fs::path>> links; // at, to
        std::vector<std::string> named;                   // in the text: the link and why
    };
    // In the loop case the backup enters the other disk through "Far" and then meets "Back", which
    // leads to the folder it is already in. The last case has two faults and expects both in one
    // error text.
    const Case cases[] = {
        {"points nowhere", {{src() / "Gone", disk / "missing"}}, {"Gone\" (it points to nothing)"}},
        {"to the source itself", {{src() / "Work" / "Up", src()}},
         {"Up\" (it points into the folder being backed up)"}},
        {"into the source", {{src() / "Again", src() / "Work"}},
         {"Again\" (it points into the folder being backed up)"}},
        {"to a folder holding the source", {{src() / "Root", dir.path()}},
         {"Root\" (it points to a folder that holds the folder being backed up)"}},
        {"a loop on the other disk", {{src() / "Far", disk / "Far"}, {disk / "Far" / "Back", disk / "Far"}},
         {"Back\" (it points to a folder backed up already)"}},
        {"two at once", {{src() / "Gone", disk / "missing"}, {src() / "Again", src() / "Work"}},
         {"Gone\" (it points to nothing)", "Again\" (it points into the folder being backed up)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link without following it. This matters for "Root", which points to
        // the test folder itself.
        fs::remove_all(src());
        fs::remove_all(disk);
        WriteFile(src() / "accounts.ini", "list");
        WriteFile(src() / "Work" / "Inbox" / "m.dat", "message");
        WriteFile(disk / "Far" / "f.dat", "far");
        WriteFile(archive(), "the old archive");
        // The links come after the files, because the folders that hold them, such as Work and
        // Far, must exist first.
        for (const auto& [at, to] : c.links)
            fs::create_directory_symlink(to, at);
        const auto made = MakeBackup(src(), archive());
        ASSERT_FALSE(made);
        for (const std::string& named : c.named)
            EXPECT_NE(made.error().find(named), std::string::npos) << made.error();
        EXPECT_EQ(ReadFile(archive()), "the old archive");
    }
}

TEST_F(BackupArchiveTest, RestoreOptionsStopAtTheFirstProblemAndKeepToOneFolder)
{
    // The order is part of the test: a good record, one outside "Accounts", two with a wrong CRC,
    // then a good one again, which shows whether the restore went on past the bad ones.
    WriteFile(dir / "in.vlb", ArchiveBytes({{"a.txt", "Accounts\\", "one", {}},
                                            {"b.txt", "Other\\", "two", {}},
                                            {"c.txt", "Accounts\\", "three", 7u},
                                            {"e\x1b[2J.txt", "Accounts\\Sub\\", "five", 9u},
                                            {"d.txt", "Accounts\\", "four", {}}}));
    TRestoreOptions strict;
    strict.stopOnFileProblem = true;
    strict.onlyBelow = "Accounts";
    EXPECT_EQ(RestoreBackup(dir / "in.vlb", dir / "strict", {}, strict).error(),
              "Error, cannot create file \"b.txt\"");
    EXPECT_FALSE(fs::exists(dir / "strict" / "Other"));

    // Without stopOnFileProblem all three problems are collected, in the order of the records, and
    // the restore still counts as a success.
    TRestoreOptions lenient;
    lenient.onlyBelow = "Accounts";
    const auto restored = RestoreBackup(dir / "in.vlb", dir / "lenient", {}, lenient);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->problems,
              (std::vector<std::string>{"Error, cannot create file \"b.txt\"", "Error, file CRC error \"c.txt\"",
                                        "Error, file CRC error \"e\x1b[2J.txt\""}));

    // Records the archive spoils are listed and left out, strict or not,
    // and never reported one by one; a name reaches the list without its
    // control bytes.
    TRestoreOptions salvage = strict;
    salvage.skipDamaged = true;
    int reported = 0;
    BackupCallbacks callbacks;
    callbacks.fileProblem = [&](std::string_view) { ++reported; };
    const auto salvaged = RestoreBackup(dir / "in.vlb", dir / "salvage", callbacks, salvage);
    ASSERT_TRUE(salvaged) << salvaged.error();
    using D = TDamagedFile::Damage;
    // The first field is the text to show, with the escape byte turned into "?"; the last is the
    // path under the target with its real bytes. A record refused for its name has no such path.
    EXPECT_EQ(salvaged->damaged,
              (std::vector<TDamagedFile>{{"Other\\b.txt", D::Name, {}},
                                         {"Accounts\\c.txt", D::Crc, fs::path("Accounts") / "c.txt"},
                                         {"Accounts\\Sub\\e?[2J.txt", D::Crc,
                                          fs::path("Accounts") / "Sub" / "e\x1b[2J.txt"}}));
    EXPECT_EQ(salvaged->restored, 2u);
    EXPECT_TRUE(salvaged->problems.empty());
    EXPECT_EQ(reported, 0);
    EXPECT_EQ(ReadFile(dir / "salvage" / "Accounts" / "d.txt"), "four");
    EXPECT_FALSE(fs::exists(dir / "salvage" / "Accounts" / "c.txt"));
    EXPECT_FALSE(fs::exists(dir / "salvage" / "Other"));
    EXPECT_EQ(DamagedFilesText(salvaged->damaged),
              "the archive holds 3 damaged files: Other\\b.txt (a name that cannot be restored), Accounts\\c.txt (CRC "
              "error), Accounts\\Sub\\e?[2J.txt (CRC error)");

    // A file the file system refuses is no damage of the archive: it still
    // ends a strict restore (here the archive's file stands where its folder
    // must go).
    WriteFile(dir / "clash.vlb", ArchiveBytes({{"x", "Accounts\\", "a file", {}},
                                               {"y.txt", "Accounts\\x\\", "below it", {}},
                                               {"z.txt", "Accounts\\", "after", {}}}));
    EXPECT_EQ(RestoreBackup(dir / "clash.vlb", dir / "clash", {}, salvage).error(), "Error, cannot create file \"y.txt\"");
}

// Converts times to days and back. The day count starts at 1899-12-30, so 1970-01-01 is day 25569,
// and -25569 * 86400 = -2209161600 seconds is day 0.
TEST(BackupDates, LocalDaysRoundTrip)
{
    struct Case { int64_t seconds; int64_t nanos; double days; };
    // TZ=UTC in the test environment: the days are those of UTC.
    const Case cases[] = {
        {0, 0, 25569.0},
        {1300000000, 500000000, 40615.29630208333},
        {-2209161600, 0, 0.0}, // 1899-12-30
    };
    for (const Case& c : cases) {
        const double days = ArchiveDateOfUnixTime(c.seconds, c.nanos);
        EXPECT_NEAR(days, c.days, 1e-9) << c.seconds;
        int64_t s = 0, ns = 0;
        ASSERT_TRUE(UnixTimeOfArchiveDate(days, s, ns));
        EXPECT_EQ(s, c.seconds);
        // A double near 40615 moves in steps of about 7.3e-12 days, or 0.63 microseconds, so the
        // nanoseconds cannot come back exactly; one microsecond is allowed.
        EXPECT_NEAR(static_cast<double>(ns), static_cast<double>(c.nanos), 1000.0);
    }
    int64_t s, ns;
    // Days before the start of the count, values that are not numbers and days too large for a
    // time must be refused, not converted.
    EXPECT_FALSE(UnixTimeOfArchiveDate(-1, s, ns));
    EXPECT_FALSE(UnixTimeOfArchiveDate(std::nan(""), s, ns));
    EXPECT_FALSE(UnixTimeOfArchiveDate(1e300, s, ns));
    EXPECT_EQ(ProposedBackupName(2024, 3, 9), "20240309.vlb");
}

} // namespace
} // namespace velmar
