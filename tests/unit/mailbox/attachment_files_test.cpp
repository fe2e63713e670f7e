/*
 * Exercises the code that turns an attachment's name from a message into a plain file name and
 * copies its extracted file out for opening, saving and dragging. The fixture gives the tests a
 * scratch directory with one source file, and they judge the result from the disk: content,
 * permission bits and directory listings. The listings matter as much as the content, because they
 * show a stray temporary file or a copy that landed under another name.
 */
#include "core/mailbox/attachment_files.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedDir;
using testing::WriteFile;

// Uses lstat, so a symbolic link reports its own mode and not that of the file behind it. The mask
// drops the file type: 0100600 comes back as 0600. A failed lstat is recorded as a test failure
// and yields 0, since ASSERT cannot be used in a function that returns a value.
mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Every entry of `dir`, as names.
std::vector<std::string> Names(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to compare with a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AttachmentFileName, HostileNamesBecomePlainNamesBelowTheLimit)
{
    const std::string longStem(300, 'a');
    const std::string umlauts = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "\xC3\xA4"; // a-umlaut, two bytes each
        return s;
    }();
    // The name with a NUL inside is built with its length, 7, because a bare literal would end at
    // the NUL and test only "a". The two long names have no fixed answer here; what they become
    // depends on kMaxFileNameBytes and is checked after the loop.
    struct Case {
        std::string name;
        std::optional<std::string> want; // nullopt: only the general rules
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x", "x"},
        {"/etc/passwd", "passwd"},
        {"a\\b\\c.txt", "c.txt"},
        {"C:\\Users\\me\\doc.txt", "doc.txt"},
        {"..", "attachment"},
        {".", "attachment"},
        {"", "attachment"},
        {"dir/", "attachment"},
        {std::string("a\0b.txt", 7), "ab.txt"},
        {"line\nbreak", "linebreak"},
        {longStem + ".txt", std::nullopt},
        {umlauts + ".jpeg", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string got = AttachmentFileName(c.name);
        if (c.want)
            EXPECT_EQ(got, *c.want) << c.name;
        EXPECT_FALSE(got.empty());
        EXPECT_LE(got.size(), kMaxFileNameBytes) << c.name;
        // The length 3 puts the NUL itself among the characters searched for, next to both
        // slashes.
        EXPECT_EQ(got.find_first_of(std::string("/\\\0", 3)), std::string::npos) << c.name;
        EXPECT_NE(got, "..");
    }
    // This holds only if the result is exactly kMaxFileNameBytes long: 304 bytes are cut from the
    // stem, and the extension fills the last four.
    EXPECT_EQ(AttachmentFileName(longStem + ".txt").substr(kMaxFileNameBytes - 4), ".txt");
    // Shortened on a character boundary: the stem holds whole two-byte characters.
    const std::string fitted = AttachmentFileName(umlauts + ".jpeg");
    EXPECT_EQ(fitted.substr(fitted.size() - 5), ".jpeg");
    // The stem starts as 200 characters in 400 bytes, so an odd count left before the five bytes
    // of ".jpeg" would mean a character cut in half.
    EXPECT_EQ((fitted.size() - 5) % 2, 0u);
}

class AttachmentFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = scratch / "extracted.dat";
        WriteFile(source, "attachment bytes");
        // An executable source must not hand its bits on.
        fs::permissions(source, fs::perms::owner_all);
    }
    ScopedDir scratch;
    fs::path source;
};

TEST_F(AttachmentFilesTest, PrivateDirIsOwnerOnlyAndGoesWithEverythingInIt)
{
    fs::path where;
    {
        // The inner scope ends the lives of both objects before the last check; locals go in
        // reverse order, so drag is destroyed while the directory object still lives. Nothing is
        // cancelled or removed by hand.
        PrivateTempDir dir;
        where = dir.path();
        EXPECT_EQ(ModeOf(where), 0700u);
        EXPECT_EQ(where.parent_path(), fs::temp_directory_path());
        ASSERT_TRUE(CopyForOpen(dir.path(), source, "a.txt"));
        DragOutCopies drag(dir.path());
        ASSERT_TRUE(drag.Make({{source, "b.txt"}}));
    }
    EXPECT_FALSE(fs::exists(where));
}

TEST_F(AttachmentFilesTest, OpenCopiesAreOwnerReadWriteAndStayInTheDirectory)
{
    PrivateTempDir dir;
    for (const char* name : {"../../x", "/etc/passwd", "a\\b\\c.txt", "", "ok.txt"}) {
        auto copy = CopyForOpen(dir.path(), source, name);
        ASSERT_TRUE(copy) << copy.error();
        EXPECT_EQ(copy->parent_path(), dir.path()) << name;
        // The source has mode 0700, so an exact 0600 shows that the mode is set for the copy and
        // not taken over.
        EXPECT_EQ(ModeOf(*copy), 0600u) << name;
        EXPECT_EQ(ReadFile(*copy), "attachment bytes");
    }
    // The five names come out as x, passwd, c.txt, attachment and ok.txt, listed here in sorted
    // order.
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"attachment", "c.txt", "ok.txt", "passwd", "x"}));

    // A second attachment of the same name replaces the first one's copy.
    const fs::path other = scratch / "other.dat";
    WriteFile(other, "second");
    auto copy = CopyForOpen(dir.path(), other, "ok.txt");
    ASSERT_TRUE(copy);
    EXPECT_EQ(ReadFile(*copy), "second");
    EXPECT_EQ(Names(dir.path()).size(), 5u) << "no temporary sibling left behind";
}

TEST_F(AttachmentFilesTest, SaveReplacesTheTargetOnlyWithACompleteCopy)
{
    const fs::path target = scratch / "saved.txt";
    WriteFile(target, "old content");
    ASSERT_TRUE(SaveAttachment(source, target));
    EXPECT_EQ(ReadFile(target), "attachment bytes");
    // 0111 covers the execute bits of owner, group and others; the read and write bits are left
    // open.
    EXPECT_EQ(ModeOf(target) & 0111, 0u) << "a saved attachment is never executable";

    // A source that cannot be read leaves the old target untouched.
    WriteFile(target, "old content");
    auto failed = SaveAttachment(scratch / "missing.dat", target);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(ReadFile(target), "old content");
    // Taken after one successful and one failed save, so a temporary file left by either would
    // show up here.
    EXPECT_EQ(Names(scratch.path()), (std::vector<std::string>{"extracted.dat", "saved.txt"}));
}

// Three rows into a folder where the second exists: No skips it, Cancel
// stops after the first; a name from the message never leaves the folder.
TEST_F(AttachmentFilesTest, SaveIntoFolderReportsExistingFilesAndStaysInside)
{
    const fs::path folder = scratch / "out";
    fs::create_directories(folder);
    WriteFile(folder / "two.txt", "keep me");

    const std::vector<std::string> rows = {"one.txt", "two.txt", "three.txt"};
    // Stands for the user's reply when a file exists. The loop below plays the caller: it tries
    // without overwriting, and only on Yes calls again with the flag set.
    enum class Answer { Yes, No, Cancel };
    struct Case {
        Answer answer;
        std::string twoHolds;
        bool threeSaved;
    } cases[] = {
        {Answer::Yes, "attachment bytes", true},
        {Answer::No, "keep me", true},
        {Answer::Cancel, "keep me", false},
    };
    for (const Case& c : cases) {
        // Every case starts from the same folder: only two.txt is there, with its old content.
        fs::remove(folder / "one.txt");
        fs::remove(folder / "three.txt");
        WriteFile(folder / "two.txt", "keep me");
        for (const std::string& name : rows) {
            FolderSave saved = SaveIntoFolder(source, folder, name);
            if (saved.Outcome == FolderSaveOutcome::Exists) {
                EXPECT_EQ(saved.Target, folder / name);
                // Leaves the loop over the rows only; the checks below still run for this case.
                if (c.answer == Answer::Cancel)
                    break;
                if (c.answer == Answer::No)
                    continue;
                saved = SaveIntoFolder(source, folder, name, true);
            }
            EXPECT_EQ(saved.Outcome, FolderSaveOutcome::Saved) << saved.Error;
        }
        // Holds for Cancel too, because one.txt is saved before two.txt raises the question.
        EXPECT_EQ(ReadFile(folder / "one.txt"), "attachment bytes");
        EXPECT_EQ(ReadFile(folder / "two.txt"), c.twoHolds);
        EXPECT_EQ(fs::exists(folder / "three.txt"), c.threeSaved);
    }

    // The first three names all reduce to escaped.txt, so after the first one the name is already
    // taken. That is why only Target is compared here and not the outcome.
    for (const char* hostile : {"../escaped.txt", "/tmp/escaped.txt", "..\\escaped.txt", ".."}) {
        FolderSave saved = SaveIntoFolder(source, folder, hostile);
        EXPECT_EQ(saved.Target.parent_path(), folder) << hostile;
    }
    EXPECT_FALSE(fs::exists(scratch / "escaped.txt"));
    EXPECT_TRUE(fs::exists(folder / "escaped.txt"));
    EXPECT_TRUE(fs::exists(folder / "attachment"));

    // A link standing under the name is replaced, never written through.
    const fs::path outside = scratch / "outside.txt";
    WriteFile(outside, "not yours");
    fs::create_symlink(outside, folder / "link.txt");
    // The link counts as an existing file, so replacing it takes the overwrite flag like any
    // other.
    EXPECT_EQ(SaveIntoFolder(source, folder, "link.txt").Outcome, FolderSaveOutcome::Exists);
    EXPECT_EQ(SaveIntoFolder(source, folder, "link.txt", true).Outcome, FolderSaveOutcome::Saved);
    EXPECT_EQ(ReadFile(outside), "not yours");
    EXPECT_FALSE(fs::is_symlink(folder / "link.txt"));
}

TEST_F(AttachmentFilesTest, DragCopiesKeepSameNamesApartAndGoWhenCancelled)
{
    PrivateTempDir dir;
    DragOutCopies drag(dir.path());
    auto made = drag.Make({{source, "a.txt"}, {source, "../a.txt"}, {source, "b.txt"}});
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(made->size(), 3u);
    EXPECT_EQ((*made)[0].filename(), "a.txt");
    // "../a.txt" is cleaned to a.txt first and only then collides with the first row; the number
    // goes before the extension.
    EXPECT_EQ((*made)[1].filename(), "a-2.txt");
    EXPECT_EQ((*made)[2].filename(), "b.txt");
    for (const fs::path& copy : *made) {
        // The copies sit one level down, in a directory inside dir. The empty listing after Cancel
        // therefore means that this directory is gone as well, not just its files.
        EXPECT_EQ(copy.parent_path().parent_path(), dir.path());
        EXPECT_EQ(ReadFile(copy), "attachment bytes");
        EXPECT_EQ(ModeOf(copy) & 0111, 0u);
    }
    drag.Cancel();
    EXPECT_TRUE(Names(dir.path()).empty());

    // A row that cannot be copied leaves nothing of the drag behind.
    auto failed = drag.Make({{source, "a.txt"}, {scratch / "missing.dat", "b.txt"}});
    EXPECT_FALSE(failed);
    EXPECT_TRUE(drag.copies().empty());
    EXPECT_TRUE(Names(dir.path()).empty());

    // A finished drag keeps its copies for the drop target.
    ASSERT_TRUE(drag.Make({{source, "c.txt"}}));
    EXPECT_TRUE(fs::exists(drag.copies().front()));
}

} // namespace
} // namespace velmar
