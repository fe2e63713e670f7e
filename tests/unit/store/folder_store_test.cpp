/*
 * Checks how folder names, paths and folder.ini files on disk become the tree of accounts and
 * folders, and how creating, renaming and deleting folders keep the two in step. The fixture makes
 * two accounts in a temporary directory and builds the tree from them. The folder actions work on
 * the tree's current folder, so a test selects one first; a successful action moves that
 * selection, which later steps rely on. The remaining tests need no tree: they cover name
 * cleaning, path building, a folder.ini write that is cut short, and the listing of directories.
 */
#include "core/common/atomic_file.h"
#include "core/store/folder_tree.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Characters that are not allowed are dropped, not replaced, so "My/Work_1" becomes "MyWork1", and
// spaces at both ends go as well. "é" is two bytes in UTF-8 and both are dropped. Note that ".."
// passes unchanged: cleaning alone does not make a name fit for a path.
TEST(StoreLayout, CleanNameKeepsOnlyTheAllowedCharacters)
{
    const std::pair<const char*, const char*> cases[] = {
        {"My/Work_1", "MyWork1"}, {"My Mail_2!", "My Mail2"}, {"///", ""}, {"  (a) [b] -.c  ", "(a) [b] -.c"},
        {"caf\xC3\xA9\t\x01x", "cafx"}, {"..", ".."}, {"a\\b", "ab"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(CleanName(in), want) << in;
}

TEST(StoreLayout, FolderPathsNeverLeaveTheAccountsDirectory)
{
    const fs::path base = "/data/Accounts";
    EXPECT_EQ(FolderFsPath(base, "Home\\Inbox\\Work\\"), base / "Home" / "Inbox" / "Work");
    EXPECT_EQ(FolderFsPath(base, "Home\\"), base / "Home");
    // The result is empty as soon as one level is not a plain name. "Home\\a/b\\" is refused
    // because the slash would make two levels on disk out of one.
    for (const char* bad : {"", "\\", "..\\", "Home\\..\\..\\", "Home\\.\\", "Home\\a/b\\", "Home/../..\\"})
        EXPECT_FALSE(FolderFsPath(base, bad)) << bad;
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "x\ny"})
        EXPECT_FALSE(IsPlainFolderName(bad)) << bad;
    // Only one dot or two have a meaning to the file system; three make an ordinary name.
    EXPECT_TRUE(IsPlainFolderName("..."));
}

class FolderTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"Home", "Work"}) {
            auto acc = std::make_unique<TAccInfo>();
            acc->AccName = name;
            ASSERT_TRUE(CreateAccountDirectory(dir.path(), name));
            accounts.push_back(std::move(acc));
        }
        // The tree was constructed while the account list was still empty, so it has to be rebuilt
        // once the accounts and their directories exist.
        tree.RebuildFolderTree();
    }
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> out;
        tree.ForEach([&](TFolderNode& n, int) { out.push_back(n.Info.Path); });
        return out;
    }
    // The account is the text before the first backslash: "Home\\Inbox\\" gives "Home".
    TFolderNode* Node(const std::string& path) const { return tree.FindFolderNode(path.substr(0, path.find('\\')), path); }
    void Select(const std::string& path)
    {
        TFolderNode* n = Node(path);
        // This ASSERT ends Select() only. The calling test goes on with the selection it had
        // before.
        ASSERT_NE(n, nullptr) << path;
        tree.SetCurrent(n);
    }

    // The order of declaration matters: the tree is initialized from the two members above it and
    // is destroyed before them.
    testing::ScopedDir dir;
    TAccountList accounts;
    FolderTree tree{dir.path(), accounts};
};

TEST_F(FolderTreeTest, NewAccountHasExactlyTheFiveSystemFolders)
{
    const char* const want[][2] = {
        {"Home", "[Folder]\r\nName=Home\r\nKind=0\r\nOrder=0\r\nOwner=0\r\n"},
        {"Home/Inbox", "[Folder]\r\nName=Inbox\r\nKind=1\r\nOrder=1\r\nOwner=1\r\n"},
        {"Home/Outbox", "[Folder]\r\nName=Outbox\r\nKind=2\r\nOrder=2\r\nOwner=2\r\n"},
        {"Home/Sent", "[Folder]\r\nName=Sent\r\nKind=3\r\nOrder=3\r\nOwner=3\r\n"},
        {"Home/Draft", "[Folder]\r\nName=Draft\r\nKind=4\r\nOrder=4\r\nOwner=4\r\n"},
        {"Home/Trash", "[Folder]\r\nName=Trash\r\nKind=5\r\nOrder=5\r\nOwner=5\r\n"},
    };
    // Compared byte for byte, including the CRLF line ends.
    for (const auto& [path, ini] : want)
        EXPECT_EQ(testing::ReadFile(dir / path / "folder.ini"), ini) << path;
    EXPECT_EQ(ListSubdirectories(dir / "Home").size(), 5u);
    ASSERT_EQ(tree.roots().size(), 2u);
    EXPECT_EQ(tree.current(), tree.roots()[0].get());
    // Folders come in the order of their Order value, not by name, each account before its
    // folders: Draft follows Sent.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"Home\\", "Home\\Inbox\\", "Home\\Outbox\\", "Home\\Sent\\",
                                                 "Home\\Draft\\", "Home\\Trash\\", "Work\\", "Work\\Inbox\\",
                                                 "Work\\Outbox\\", "Work\\Sent\\", "Work\\Draft\\", "Work\\Trash\\"}));
}

TEST_F(FolderTreeTest, CreateUserFolderCleansNamesAndTakesTheClassOfItsPlace)
{
    Select("Home\\Inbox\\");
    EXPECT_EQ(CreateUserFolder(tree, "My/Work_1"), FolderActionResult::Done);
    TFolderInfo* f = tree.FindFolder("Home", "Home\\Inbox\\MyWork1\\");
    ASSERT_NE(f, nullptr);
    // The new folder becomes the current one, which is why "Deep" below lands inside it.
    EXPECT_EQ(tree.current(), Node("Home\\Inbox\\MyWork1\\"));
    EXPECT_EQ(testing::ReadFile(dir / "Home/Inbox/MyWork1/folder.ini"), "[Folder]\r\nName=MyWork1\r\nKind=6\r\nOrder=6\r\nOwner=1\r\n");

    // Nested below a user folder of Inbox: still class 1.
    EXPECT_EQ(CreateUserFolder(tree, "Deep"), FolderActionResult::Done);
    EXPECT_EQ(tree.FindFolder("Home", "Home\\Inbox\\MyWork1\\Deep\\")->Owner, kClassInbox);
    EXPECT_EQ(FolderClassOf(*Node("Home\\Inbox\\MyWork1\\Deep\\")), kClassInbox);

    // Directly below an account there is no system folder to take a class from.
    Select("Home\\");
    EXPECT_EQ(CreateUserFolder(tree, "Archive"), FolderActionResult::Done);
    EXPECT_EQ(tree.FindFolder("Home", "Home\\Archive\\")->Owner, kClassNone);
    // User folders follow the system folders.
    EXPECT_EQ(Node("Home\\")->Children.back()->Info.Name, "Archive");

    // A backup holds "<accounts folder>\\Home\\<name>\\" in 255 bytes at most.
    const size_t room = 255 - (dir.path().filename().string().size() + 1 + 5 + 1);
    const std::string longest(room, 'n');
    const std::string tooLong = longest + "n";
    const std::string tooLongText = "The name \"" + tooLong +
                                    "\" cannot be given to a folder here: its path would be 256 bytes long in a "
                                    "backup, which holds at most 255. Choose a shorter name, or a folder nearer the top.";

    struct Refused { const char* typed; FolderActionResult result; const char* info; };
    // Names are judged after cleaning: "///" leaves nothing and is ignored, and "./." becomes
    // "..". The clash with "Archive" is found without regard to case. A null `info` means that the
    // text is not checked.
    const Refused refused[] = {
        {"///", FolderActionResult::Ignored, ""},
        {"archive", FolderActionResult::Exists, "Folder \"archive\" already exists, cannot continue."},
        {"..", FolderActionResult::InvalidName, nullptr},
        {"./.", FolderActionResult::InvalidName, nullptr},
        {tooLong.c_str(), FolderActionResult::InvalidName, tooLongText.c_str()},
    };
    for (const Refused& r : refused) {
        Select("Home\\");
        const auto before = Paths();
        std::string info;
        EXPECT_EQ(CreateUserFolder(tree, r.typed, &info), r.result) << r.typed;
        if (r.info) {
            EXPECT_EQ(info, r.info);
        }
        // A refusal must leave the tree as it was.
        EXPECT_EQ(Paths(), before);
    }
    // Still just the two accounts: the ".." names have made nothing beside them.
    EXPECT_EQ(ListSubdirectories(dir.path()).size(), 2u);
    Select("Home\\");
    // Exactly 255 bytes is still accepted, so the limit is not one too low.
    EXPECT_EQ(CreateUserFolder(tree, longest), FolderActionResult::Done);
}

TEST_F(FolderTreeTest, RenameRefusesClashesAndNamesThatLeaveTheParent)
{
    Select("Home\\Inbox\\");
    ASSERT_EQ(CreateUserFolder(tree, "Work"), FolderActionResult::Done);
    // Creating Work has selected it, so Sub is made inside it.
    ASSERT_EQ(CreateUserFolder(tree, "Sub"), FolderActionResult::Done);
    testing::WriteFile(dir / "Home/Inbox/Work/Sub/m.dat", "x");

    // Work fits with the longest name its folder may take, but Sub below it
    // would no longer fit in a backup.
    const std::string fitsAlone(255 - (dir.path().filename().string().size() + 1 + 11 + 1), 'w');
    struct Case { const char* answer; FolderActionResult result; };
    // Unlike creation, a rename does not clean the answer: "a\\b" is refused here and not turned
    // into "ab". The folder's own name counts as a clash, also in other case.
    const Case cases[] = {
        {"WORK", FolderActionResult::Exists},      {"Work", FolderActionResult::Exists},
        {"..", FolderActionResult::InvalidName},   {".", FolderActionResult::InvalidName},
        {"../../../Escaped", FolderActionResult::InvalidName}, {"a\\b", FolderActionResult::InvalidName},
        {"", FolderActionResult::Ignored},         {fitsAlone.c_str(), FolderActionResult::InvalidName},
    };
    for (const Case& c : cases) {
        Select("Home\\Inbox\\Work\\");
        std::string info;
        EXPECT_EQ(RenameUserFolder(tree, c.answer, &info), c.result) << c.answer;
        if (c.result == FolderActionResult::InvalidName) {
            EXPECT_NE(info.find("cannot be given to a folder"), std::string::npos);
        }
    }
    EXPECT_TRUE(fs::exists(dir / "Home/Inbox/Work/Sub/m.dat"));
    EXPECT_FALSE(fs::exists(dir / "Escaped"));

    Select("Home\\Inbox\\Work\\");
    // The directory moves with all it holds, its folder.ini gets the new name but keeps its other
    // values, and the selection stays on the renamed folder. The node of Sub must be found under
    // the new path too.
    ASSERT_EQ(RenameUserFolder(tree, "Projects"), FolderActionResult::Done);
    EXPECT_TRUE(fs::exists(dir / "Home/Inbox/Projects/Sub/m.dat"));
    EXPECT_EQ(testing::ReadFile(dir / "Home/Inbox/Projects/folder.ini"), "[Folder]\r\nName=Projects\r\nKind=6\r\nOrder=6\r\nOwner=1\r\n");
    EXPECT_EQ(tree.current(), Node("Home\\Inbox\\Projects\\"));
    ASSERT_NE(Node("Home\\Inbox\\Projects\\Sub\\"), nullptr);

    // System folders and account roots are not renamed from the folder bar.
    Select("Home\\Inbox\\");
    EXPECT_EQ(RenameUserFolder(tree, "Other"), FolderActionResult::Ignored);
}

TEST_F(FolderTreeTest, DeleteRemovesNestedFoldersButNotWhatLinksPointTo)
{
    // A directory outside the account, reached through a link in the deepest folder. If deletion
    // followed the link, keep.txt would be lost.
    testing::ScopedDir outside;
    testing::WriteFile(outside / "keep.txt", "keep");
    Select("Home\\Sent\\");
    ASSERT_EQ(CreateUserFolder(tree, "Old"), FolderActionResult::Done);
    // Made inside Old, which the line before has selected.
    ASSERT_EQ(CreateUserFolder(tree, "Older"), FolderActionResult::Done);
    testing::WriteFile(dir / "Home/Sent/Old/a.dat", "a");
    testing::WriteFile(dir / "Home/Sent/Old/Older/b.dat", "b");
    fs::create_directory_symlink(outside.path(), dir / "Home/Sent/Old/Older/link");

    Select("Home\\Sent\\Old\\");
    EXPECT_EQ(DeleteUserFolder(tree), FolderActionResult::Done);
    EXPECT_FALSE(fs::exists(dir / "Home/Sent/Old"));
    EXPECT_EQ(testing::ReadFile(outside / "keep.txt"), "keep");
    // The deleted node cannot stay current, so the selection moves to its parent.
    EXPECT_EQ(tree.current(), Node("Home\\Sent\\"));

    Select("Home\\Sent\\");
    // Sent is a system folder, so the call does nothing.
    EXPECT_EQ(DeleteUserFolder(tree), FolderActionResult::Ignored);
    EXPECT_TRUE(fs::exists(dir / "Home/Sent"));
}

TEST_F(FolderTreeTest, DefaultsForMissingOrHostileFolderIni)
{
    // Made directly on disk and without a folder.ini, so the rebuild has to fall back on defaults:
    // a user folder with no class, even though it lies in Inbox.
    fs::create_directories(dir / "Home/Inbox/Plain");
    fs::create_directories(dir / "Home/Inbox/Sneaky");
    testing::WriteFile(dir / "Home/Inbox/Sneaky/folder.ini", "[Folder]\r\nName=..\\..\\..\r\nKind=6\r\nOrder=6\r\nOwner=1\r\n");
    fs::remove(dir / "Work/folder.ini");
    tree.RebuildFolderTree();

    const TFolderNode* plain = Node("Home\\Inbox\\Plain\\");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->Info.Kind, kKindUser);
    EXPECT_EQ(plain->Info.Owner, kClassNone);
    // A Name that is not one plain level does not become part of a path.
    ASSERT_NE(Node("Home\\Inbox\\Sneaky\\"), nullptr);
    EXPECT_EQ(Node("Home\\Inbox\\Sneaky\\")->Info.Name, "..\\..\\..");
    // An account directory without folder.ini: "< unnamed >" with no folders.
    ASSERT_EQ(tree.roots().size(), 2u);
    EXPECT_EQ(tree.roots()[1]->Info.Name, "< unnamed >");
    EXPECT_TRUE(tree.roots()[1]->Children.empty());
    EXPECT_EQ(tree.roots()[1]->Picture, 6);
    // Lookups: FindFolder skips roots; FindAccountNode is case-sensitive.
    EXPECT_EQ(tree.FindFolder("Home", "Home\\"), nullptr);
    EXPECT_NE(tree.FindFolderNode("Home", "Home\\"), nullptr);
    EXPECT_EQ(tree.FindAccountNode("home"), nullptr);
}

TEST(FolderIni, KillDuringWriteLeavesOldOrNewFile)
{
    // The new text replaces the old file by a rename, so a process stopped at either of the first
    // two stages leaves the old file whole, and one stopped after the rename leaves the new one.
    for (const char* stage : {"written", "synced", "renamed"}) {
        testing::ScopedDir dir;
        ASSERT_TRUE(CreateAccountDirectory(dir.path(), "Home"));
        const std::string before = testing::ReadFile(dir / "Home/Inbox/folder.ini");
        // The return value shows that the save did reach the stage; without that check, an
        // unchanged file would prove nothing.
        EXPECT_EQ(testing::RunSaveStoppedAt(stage, [&] { WriteFolderIni(dir.path(), "Home\\Inbox\\", "Renamed", 1, 1, 1); }), testing::kStoppedAtStage) << stage;
        const std::string now = testing::ReadFile(dir / "Home/Inbox/folder.ini");
        EXPECT_EQ(now, std::string_view(stage) == "renamed" ? "[Folder]\r\nName=Renamed\r\nKind=1\r\nOrder=1\r\nOwner=1\r\n" : before);
    }
}

// Listing a folder sorts its entries by the type the listing gives: links
// count as files (a link to a directory is never walked into), and a
// directory full of message files lists as quickly as its names.
TEST(StoreLayoutTest, ListingSeparatesDirectoriesFromFilesAndLinks)
{
    testing::ScopedDir dir;
    fs::create_directory(dir / "sub");
    fs::create_directory(dir / "outside");
    testing::WriteFile(dir / "a.dat", "x");
    testing::WriteFile(dir / "folder.ini", "x");
    fs::create_directory_symlink(dir / "outside", dir / "link-to-dir");
    fs::create_symlink(dir / "a.dat", dir / "link-to-file");
    // Points to nothing, so a listing that followed links could not tell its type. It still has to
    // be listed as a file.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    auto names = [](const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const fs::path& p : paths)
            out.push_back(p.filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    // The directory "outside" is listed once under its own name, and the link to it does not count
    // as a second subfolder.
    EXPECT_EQ(names(ListSubdirectories(dir.path())), (std::vector<std::string>{"outside", "sub"}));
    EXPECT_EQ(names(ListFiles(dir.path())),
              (std::vector<std::string>{"a.dat", "dangling", "folder.ini", "link-to-dir", "link-to-file"}));
    for (const fs::path& p : ListFiles(dir.path()))
        EXPECT_EQ(p.parent_path(), dir.path());
    // A missing directory, or a file where a directory is expected, gives an empty list and no
    // exception.
    EXPECT_TRUE(ListFiles(dir / "missing").empty());
    EXPECT_TRUE(ListSubdirectories(dir / "a.dat").empty());
}

} // namespace
} // namespace velmar
