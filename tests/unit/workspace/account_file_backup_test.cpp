/*
 * Checks that accounts survive being written out and read back, singly as a compressed settings
 * file and together as an archive of the whole accounts folder, and that a refused import or
 * restore leaves the existing data alone. The fixture opens a workspace in a scratch directory,
 * adds Work and Home, and keeps a pointer into the password store so tests can look behind the
 * workspace. Tests then export or back up, change accounts and files, read the result back, and
 * compare account names, folder contents and passwords. Bad input is made by cutting a sound file
 * or changing single bytes in it.
 */
#include "core/workspace/workspace.h"

#include "core/common/codecs.h"
#include "core/common/digests.h"
#include "core/store/folder_tree.h"
#include "core/common/atomic_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// The size goes in as the buffer's capacity and comes back as the length really used, so the
// string is cut to it afterwards. compressBound gives the worst case, which makes the buffer large
// enough for any input.
std::string Deflate(std::string_view text)
{
    uLongf size = compressBound(text.size());
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()), text.size(),
              9);
    out.resize(size);
    return out;
}

// A zlib stream does not say how long its text is, so the buffer is fixed at 65536 bytes. A longer
// text would fail the Z_OK check, and the buffer would then have to grow.
std::string Inflate(std::string_view in)
{
    std::string out(1 << 16, '\0');
    uLongf size = out.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
                         in.size()),
              Z_OK);
    out.resize(size);
    return out;
}

// Every file below a folder with its bytes, and the folders themselves.
std::vector<std::pair<std::string, std::string>> TreeOf(const fs::path& dir)
{
    // Folders are listed too, so a lost empty folder shows up as a difference. The order in which
    // a directory is walked is unspecified; sorting lets two snapshots be compared directly.
    std::vector<std::pair<std::string, std::string>> tree;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        tree.emplace_back(fs::relative(e.path(), dir).string(),
                          e.is_regular_file() ? testing::ReadFile(e.path()) : std::string("<dir>"));
    std::sort(tree.begin(), tree.end());
    return tree;
}

class AccountFileBackupTest : public ::testing::Test {
protected:
    // A workspace with the accounts Work (with a password) and Home.
    void Open(Workspace& ws)
    {
        WorkspaceOptions o;
        o.dataRoot = (dir / "data").string();
        auto store = std::make_unique<MemoryPasswordStore>();
        // The pointer is taken before ownership moves into the workspace. It is valid only while
        // that workspace keeps the store, and each further call of Open points it at a new one.
        keyring = store.get();
        o.passwords = std::move(store);
        ASSERT_TRUE(ws.Open(std::move(o)));
        // The order counts: tests expect the names as Work, then Home.
        for (const char* name : {"Work", "Home"}) {
            TAccInfo acc;
            acc.AccName = name;
            acc.Username = std::string(name) + "@example.com";
            acc.Password = std::string("pw-") + name;
            ASSERT_TRUE(ws.AddAccount(acc));
        }
    }
    // Asks the password store itself, not the account in memory. The user name is rebuilt from the
    // account name, so this works only for accounts that still have the pair set up in Open.
    std::string PasswordOf(const std::string& name)
    {
        std::string pw;
        keyring->Get(name, name + "@example.com", pw);
        return pw;
    }
    std::vector<std::string> Names(const Workspace& ws)
    {
        std::vector<std::string> names;
        for (const auto& a : ws.Accounts)
            names.push_back(a->AccName);
        return names;
    }

    testing::ScopedDir dir;
    MemoryPasswordStore* keyring = nullptr;
};

TEST_F(AccountFileBackupTest, ExportWritesTheAccountSectionAsALevelNineStream)
{
    TAccInfo a;
    a.AccName = "Work";
    a.VlmpServer = "mail.example.com";
    a.VlmpPort = "4455";
    a.Username = "me@example.com";
    a.Password = "secret";
    a.Created = *IsoFromText("2011-05-07T14:03:22+02:00");
    a.RealName = "Me Myself";
    a.ReturnEmail = {"Me", "ret@example.com"};
    a.ReplyEmail = {"You", "rep@example.com"};
    a.PDS = std::string(64, 'a');
    a.CardId = "card1";
    a.Active = false;
    const fs::path file = dir / "work.vla";
    ASSERT_TRUE(ExportAccount(a, file));
    const std::string bytes = testing::ReadFile(file);
    ASSERT_GE(bytes.size(), 2u);
    // These two bytes are the zlib header. 0x78 means deflate with a 32 KB window, and the top two
    // bits of 0xDA mark the highest compression level. Read as one number, 0x78DA is 30938, or 31
    // times 998, as the format demands a multiple of 31.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xDA); // best compression
    // Comparing the whole text fixes the order of the keys, the CRLF line ends, the obscured
    // password and the 0 for an inactive account.
    EXPECT_EQ(Inflate(bytes), "[Account]\r\nAccName=Work\r\nVlmpServer=mail.example.com\r\nVlmpPort=4455\r\n"
                              "Username=me@example.com\r\nPassword=" + ObscureText("secret") +
                                  "\r\nCreated=2011-05-07T14:03:22+02:00\r\nRealName=Me Myself\r\n"
                                  "ReturnEmail.Name=Me\r\nReturnEmail.Email=ret@example.com\r\n"
                                  "ReplyEmail.Name=You\r\nReplyEmail.Email=rep@example.com\r\nPDS=" +
                                  std::string(64, 'a') + "\r\nCardId=card1\r\nActive=0\r\n");
}

TEST_F(AccountFileBackupTest, ImportCleansTheNameAndOverwritesOnlyAnExactMatch)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::string result; // empty: imported
        std::vector<std::string> names;
        bool active = true;
    };
    // Adds the section header and compresses, so a case lists only its keys. The cases about a
    // missing section or a broken stream build their bytes differently.
    const auto file = [](std::string body) { return Deflate("[Account]\r\n" + body); };
    // Cleaning turns "..\Mail" into "..Mail", an ordinary folder name, while ".." alone is
    // refused. "work" differs from the existing Work only in case, so it is a clash and not an
    // overwrite. Twelve bytes of a stream lack its end and its checksum.
    const Case cases[] = {
        {"backslash removed", file("AccName=..\\Mail\r\nUsername=x@example.com\r\n"), "", {"Work", "Home", "..Mail"}},
        {"inactive kept", file("AccName=New\r\nActive=0\r\n"), "", {"Work", "Home", "New"}, false},
        {"two dots", file("AccName=..\r\n"), "the account file names no usable account: nothing was imported",
         {"Work", "Home"}},
        {"no section", Deflate("[Other]\r\nAccName=X\r\n"),
         "the account file names no usable account: nothing was imported", {"Work", "Home"}},
        {"case clash", file("AccName=work\r\n"), "Folder \"work\" already exists, cannot continue.",
         {"Work", "Home"}},
        {"not a zlib stream", "[Account]\r\nAccName=Plain\r\n", "in.vla is not an account file", {"Work", "Home"}},
        {"cut stream", file("AccName=Cut\r\n").substr(0, 12), "in.vla is not an account file", {"Work", "Home"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The workspaces of the previous case ended with their loop pass, so the data can be
        // removed and each case starts with just Work and Home.
        fs::remove_all(dir / "data");
        Workspace ws;
        Open(ws);
        // The tree is fetched before the import, so the count of roots below also shows that the
        // import brought it up to date.
        ws.tree();
        testing::WriteFile(dir / "in.vla", c.bytes);
        const auto imported = ws.ImportAccount(dir / "in.vla");
        EXPECT_EQ(imported.ok() ? std::string() : imported.error(), c.result);
        EXPECT_EQ(Names(ws), c.names);
        EXPECT_EQ(ws.tree().roots().size(), c.names.size());
        Workspace again; // what accounts.ini says
        WorkspaceOptions o;
        o.dataRoot = (dir / "data").string();
        ASSERT_TRUE(again.Open(std::move(o)));
        EXPECT_EQ(Names(again), c.names);
        if (imported) {
            EXPECT_TRUE(imported->created);
            // The result carries the cleaned name, which is also the name of the folder.
            EXPECT_TRUE(fs::is_directory(ws.Paths.AccountsDir / imported->name / "Trash"));
            EXPECT_EQ(ws.FindAccount(imported->name)->Active, c.active);
        }
    }
}

// Who may read what the program writes: exports and data files are the
// user's only, the folders it makes too; a user's own export keeps the
// permissions the user gave the file it replaces.
TEST_F(AccountFileBackupTest, ExportsDataFilesAndFoldersAreTheUsersOnly)
{
    Workspace ws;
    Open(ws);
    // The mask keeps only the read, write and execute bits, so a set-group-id bit on a folder
    // cannot upset the comparison.
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    constexpr auto kFile = fs::perms::owner_read | fs::perms::owner_write;
    for (const bool withPassword : {true, false}) {
        SCOPED_TRACE(withPassword ? "with the password" : "without it");
        const fs::path file = dir / (withPassword ? "with.vla" : "without.vla");
        // The export replaces a file that is open to everybody, and must not take over its
        // permissions.
        testing::WriteFile(file, "old");
        fs::permissions(file, fs::perms::all);
        ASSERT_TRUE(ws.ExportAccount("Work", file, withPassword));
        EXPECT_EQ(mode(file), kFile);
        const std::string text = Inflate(testing::ReadFile(file));
        // Without the password the key is still written, but with an empty value. Finding
        // "Password=" directly before the line end is therefore expected exactly when withPassword
        // is false.
        EXPECT_EQ(text.find("Password=\r\n") == std::string::npos, withPassword) << text;
        const auto read = ReadAccountFile(file);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->Password.empty(), !withPassword);
    }
    for (const fs::path& p : {ws.Paths.AccountsDir / "accounts.ini", ws.Paths.AccountsDir / "Work/Inbox/folder.ini"})
        EXPECT_EQ(mode(p), kFile) << p;
    for (const fs::path& p : {ws.Paths.AccountsDir, ws.Paths.AccountsDir / "Work", ws.Paths.AccountsDir / "Work/Inbox"})
        EXPECT_EQ(mode(p), fs::perms::owner_all) << p;

    // A file the user chose keeps what the user gave it.
    const fs::path own = dir / "own.txt";
    testing::WriteFile(own, "old");
    fs::permissions(own, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(WriteFileAtomically(own, "new", FileAccess::KeepOrUser));
    EXPECT_EQ(mode(own), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Without KeepOrUser the same file loses its group read right: 0640 becomes 0600.
    ASSERT_TRUE(WriteFileAtomically(own, "newer"));
    EXPECT_EQ(mode(own), kFile);
}

TEST_F(AccountFileBackupTest, ExportThenImportRestoresTheAccountAndKeepsItsMessages)
{
    Workspace ws;
    Open(ws);
    // An import that overwrites an account changes its settings only; this file shows that the
    // folders stay untouched.
    const fs::path message = ws.Paths.AccountsDir / "Work" / "Inbox" / "m.dat";
    testing::WriteFile(message, "a message");
    ASSERT_TRUE(ws.ExportAccount("Work", dir / "work.vla"));
    TAccInfo changed = *ws.FindAccount("Work");
    changed.VlmpServer = "elsewhere";
    changed.Password = "other";
    ASSERT_TRUE(ws.EditAccount("Work", changed));
    // Makes sure the change reached the password store, since otherwise the check after the import
    // would prove nothing.
    ASSERT_EQ(PasswordOf("Work"), "other");

    const auto imported = ws.ImportAccount(dir / "work.vla");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_FALSE(imported->created);
    EXPECT_EQ(Names(ws), (std::vector<std::string>{"Work", "Home"}));
    // The server was empty when the account was exported, so the empty value has to replace
    // "elsewhere" and not be skipped.
    EXPECT_EQ(ws.FindAccount("Work")->VlmpServer, "");
    EXPECT_EQ(PasswordOf("Work"), "pw-Work");
    EXPECT_EQ(testing::ReadFile(message), "a message");
    EXPECT_FALSE(ws.ExportAccount("Nobody", dir / "x.vla"));
}

TEST_F(AccountFileBackupTest, EditRenamesSavesAndPutsFieldsBackWhenTheFileCannotBeWritten)
{
    Workspace ws;
    Open(ws);
    TAccInfo values = *ws.FindAccount("Work");
    values.AccName = "Office!";
    values.VlmpServer = "mail.example.com";
    values.ReplyEmail = {"Me", "me@example.com"};
    const auto edited = ws.EditAccount("Work", values);
    ASSERT_TRUE(edited) << edited.error();
    // The edit returns the name after cleaning, here without the exclamation mark. Later calls
    // must use this name, because the account and its folder now carry it.
    EXPECT_EQ(*edited, "Office");
    EXPECT_TRUE(fs::is_directory(ws.Paths.AccountsDir / "Office" / "Inbox"));
    EXPECT_NE(testing::ReadFile(ws.Paths.AccountsDir / "accounts.ini").find("VlmpServer=mail.example.com"),
              std::string::npos);

    values.AccName = "home";
    EXPECT_EQ(ws.EditAccount("Office", values).error(), "Folder \"home\" already exists, cannot continue.");
    values.AccName = "Office";
    values.VlmpServer = "lost.example.com";
    {
        // Makes the rename step of writing accounts.ini fail for as long as the object lives. The
        // block ends it before the account is looked at again.
        testing::AtomicWriteFailure failure("rename", "accounts.ini");
        EXPECT_FALSE(ws.EditAccount("Office", values));
    }
    // The account in memory must match the file that could not be replaced, so the old server is
    // back.
    EXPECT_EQ(ws.FindAccount("Office")->VlmpServer, "mail.example.com");
}

TEST_F(AccountFileBackupTest, FullRestoreBringsBackDeletedMessagesAndKeepsPasswords)
{
    Workspace ws;
    Open(ws);
    // Work's folders were moved to another disk and linked back.
    const fs::path moved = dir / "other-disk" / "Work";
    fs::create_directories(moved.parent_path());
    fs::rename(ws.Paths.AccountsDir / "Work", moved);
    fs::create_directory_symlink(moved, ws.Paths.AccountsDir / "Work");
    ws.tree();
    const fs::path message = ws.Paths.AccountsDir / "Work" / "Inbox" / "m.dat";
    testing::WriteFile(message, "a message");
    const fs::path archive = dir / "full.vlb";
    // The backup must replace a file that already has this name.
    testing::WriteFile(archive, "an older archive");
    const auto made = ws.FullBackup(archive);
    ASSERT_TRUE(made) << made.error();

    // Three changes follow the backup: a message deleted, an account removed and a file added. The
    // restore has to undo all three.
    fs::remove(message);
    ASSERT_TRUE(ws.RemoveAccount("Home"));
    testing::WriteFile(ws.Paths.AccountsDir / "Work" / "Inbox" / "later.dat", "made after the backup");
    const auto restored = ws.FullRestore(archive);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(testing::ReadFile(message), "a message");
    EXPECT_FALSE(fs::exists(ws.Paths.AccountsDir / "Work" / "Inbox" / "later.dat"));
    EXPECT_EQ(Names(ws), (std::vector<std::string>{"Work", "Home"}));
    EXPECT_EQ(ws.tree().roots().size(), 2u);
    for (const auto& root : ws.tree().roots())
        EXPECT_EQ(root->Children.size(), 5u) << root->Caption();
    // The restore puts a real folder where the link was.
    EXPECT_FALSE(fs::is_symlink(ws.Paths.AccountsDir / "Work"));
    EXPECT_EQ(ws.FindAccount("Work")->Password, "pw-Work");
    // Home's password went with its removal: the restore names it.
    EXPECT_EQ(restored->accounts, 2u);
    EXPECT_EQ(restored->withoutPassword, std::vector<std::string>{"Home"});
    EXPECT_TRUE(restored->damaged.empty());
    // Only the accounts folder beside the settings: no staging or old copy left.
    for (const auto& e : fs::directory_iterator(ws.Paths.DataRoot))
        EXPECT_EQ(e.path().filename().string().rfind('.', 0), std::string::npos) << e.path();
}

TEST_F(AccountFileBackupTest, AFailedFullRestoreLeavesTheAccountsAsTheyWere)
{
    Workspace ws;
    Open(ws);
    ws.tree();
    testing::WriteFile(ws.Paths.AccountsDir / "Work" / "Inbox" / "m.dat", std::string(5000, 'm'));
    const fs::path good = dir / "good.vlb";
    ASSERT_TRUE(ws.FullBackup(good));
    const std::string bytes = testing::ReadFile(good);
    std::string flipped = bytes;
    // The exclusive or changes the byte without changing the length, so only the CRC can tell.
    flipped[flipped.size() - 100] ^= 0x55; // inside the last file's data
    std::string list = bytes;
    // Turns the A of "[Accounts]" into a small a. The text can be found because the archive holds
    // the file's bytes uncompressed.
    list[list.find("[Accounts]") + 1] ^= 0x20;
    std::string foreign = bytes;
    // Only the first letter of the folder name is overwritten, so its length and every position in
    // the archive stay as they were.
    const std::string dirName = ws.Paths.AccountsDir.filename().string();
    // Another top folder, CRCs untouched.
    for (size_t at = 0; (at = foreign.find(dirName + "\\", at)) != std::string::npos; ++at)
        foreign[at] = '_';

    // Sound archives of the same folder that lack the account list: read as
    // an empty list, they would restore as no accounts at all.
    const fs::path copy = dir / "copy" / dirName;
    // The copy keeps the folder's name, so the top folder in these archives is right and the
    // missing list is the one reason to refuse them.
    fs::create_directories(copy.parent_path());
    fs::copy(ws.Paths.AccountsDir, copy, fs::copy_options::recursive);
    fs::remove(copy / kAccountsFileName);
    ASSERT_TRUE(MakeBackup(copy, dir / "no-list.vlb"));
    // A list one level down, inside an account's folder, must not be taken for the one at the top.
    testing::WriteFile(copy / "Work" / kAccountsFileName, "[Accounts]\r\nCount=0\r\n");
    ASSERT_TRUE(MakeBackup(copy, dir / "list-too-deep.vlb"));
    const std::string noList = "the archive holds no " + dirName + "\\accounts.ini, so it is not a backup of this folder";

    struct Case { const char* what; std::string bytes; std::string result; };
    // "MPbak" is followed by zero bytes, so its length of 10 is given; otherwise the string would
    // end at the first zero.
    const Case cases[] = {
        {"truncated", bytes.substr(0, bytes.size() - 10), "Cannot read source file"},
        {"damaged data", flipped, ""}, // the CRC text names the damaged file
        {"not an archive", "hello", "Cannot open source file"},
        {"no files", std::string("MPbak\0\0\0\0\0", 10), "No files to restore"},
        {"another folder", foreign, noList},
        {"damaged account list", list,
         "the archive's " + dirName + "\\accounts.ini is damaged (CRC error), so nothing can be restored from it"},
        {"no accounts.ini", testing::ReadFile(dir / "no-list.vlb"), noList},
        {"accounts.ini only in an account's folder", testing::ReadFile(dir / "list-too-deep.vlb"), noList},
    };
    // A file newer than the backup would vanish in any restore that got as far as replacing the
    // folder.
    testing::WriteFile(ws.Paths.AccountsDir / "Home" / "Inbox" / "new.dat", "after the backup");
    const auto before = TreeOf(ws.Paths.AccountsDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::WriteFile(dir / "bad.vlb", c.bytes);
        const auto restored = ws.FullRestore(dir / "bad.vlb");
        ASSERT_FALSE(restored);
        if (!c.result.empty())
            EXPECT_EQ(restored.error(), c.result);
        // Leaving damaged files out saves none of these.
        if (c.bytes != flipped) {
            // The flipped archive is left out here because skipping its one damaged file would let
            // the restore succeed and change the accounts.
            EXPECT_FALSE(ws.FullRestore(dir / "bad.vlb", {}, DamagedFiles::Skip));
        }
        EXPECT_EQ(TreeOf(ws.Paths.AccountsDir), before);
        EXPECT_EQ(Names(ws), (std::vector<std::string>{"Work", "Home"}));
        // Searching backwards from position 0 tests only the first character, so this fails for
        // any name that begins with a dot.
        for (const auto& e : fs::directory_iterator(ws.Paths.DataRoot))
            EXPECT_EQ(e.path().filename().string().rfind('.', 0), std::string::npos) << e.path();
    }
}

// Asked to, a full restore leaves the damaged files out, names them, and
// brings back everything else.
TEST_F(AccountFileBackupTest, ASkippingFullRestoreNamesWhatItLeftOut)
{
    Workspace ws;
    Open(ws);
    ws.tree();
    const fs::path accounts = ws.Paths.AccountsDir;
    testing::WriteFile(accounts / "Work" / "Inbox" / "m.dat", "a damaged message");
    testing::WriteFile(accounts / "Home" / "Inbox" / "n.dat", "a sound message");
    const fs::path archive = dir / "full.vlb";
    ASSERT_TRUE(ws.FullBackup(archive));
    std::string bytes = testing::ReadFile(archive);
    // Changes "a" to "A", which keeps the length but no longer fits the stored CRC.
    bytes[bytes.find("a damaged message")] ^= 0x20;
    testing::WriteFile(archive, bytes);
    fs::remove(accounts / "Home" / "Inbox" / "n.dat");

    // Without the skip option one damaged file stops the whole restore, and the sound message
    // stays missing as well.
    EXPECT_FALSE(ws.FullRestore(archive));
    EXPECT_FALSE(fs::exists(accounts / "Home" / "Inbox" / "n.dat"));
    const auto restored = ws.FullRestore(archive, {}, DamagedFiles::Skip);
    ASSERT_TRUE(restored) << restored.error();
    const std::string dirName = accounts.filename().string();
    ASSERT_EQ(restored->damaged.size(), 1u);
    EXPECT_EQ(DamagedFileText(restored->damaged[0]), dirName + "\\Work\\Inbox\\m.dat (CRC error)");
    // The undamaged m.dat was still on disk before the restore. It is gone now because the
    // restored folder replaces the old one and is not merged into it.
    EXPECT_FALSE(fs::exists(accounts / "Work" / "Inbox" / "m.dat"));
    EXPECT_EQ(testing::ReadFile(accounts / "Home" / "Inbox" / "n.dat"), "a sound message");
    EXPECT_EQ(Names(ws), (std::vector<std::string>{"Work", "Home"}));
    // No account was removed this time, so both passwords are still in the store.
    EXPECT_TRUE(restored->withoutPassword.empty());
}

} // namespace
} // namespace velmar
