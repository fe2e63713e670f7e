/*
 * Opens real data roots in a scratch folder and checks what the workspace leaves on disk, in the
 * keyring and in the folder tree after opening, changing, renaming and recovering accounts. Most
 * tests are tables: each case starts from a newly made root, runs one operation and compares the
 * result, and the failure tests also compare the state before and after. A fake lock, a keyring
 * that can refuse a rename and injected write failures let a single step fail on demand. The
 * fixture's keyring pointer refers to the store owned by the workspace opened last, so it must not
 * be used after that workspace is gone.
 */
#include "core/workspace/workspace.h"

#include "core/mailbox/message_store.h"
#include "core/store/folder_index.h"
#include "core/store/folder_tree.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// A lock whose answer the test chooses; counts who holds it.
struct FakeLock final : DataRootLock {
    // Keeps a reference to the caller's counter, so the counter has to be declared before the
    // workspace that will own the lock.
    FakeLock(State answer, int& held) : answer(answer), held(held) {}
    // Only a lock that was granted is counted down; a refused one was never counted up.
    ~FakeLock() override
    {
        if (locked)
            --held;
    }
    State TryLock() override
    {
        locked = answer == State::Locked;
        if (locked)
            ++held;
        return answer;
    }
    State answer;
    int& held;
    bool locked = false;
};

// A keyring that can be made to refuse moving an entry.
struct RefusingKeyring final : MemoryPasswordStore {
    // A refusal returns before the base class is reached, so the entries stay exactly as they
    // were.
    Result Rename(std::string_view a, std::string_view b, std::string_view c, std::string_view d) override
    {
        return refuseRename ? Result::Failed : MemoryPasswordStore::Rename(a, b, c, d);
    }
    bool refuseRename = false;
};

class WorkspaceTest : public ::testing::Test {
protected:
    fs::path root() const { return dir / "data"; }

    WorkspaceOptions Options(bool create = true)
    {
        WorkspaceOptions o;
        o.dataRoot = root().string();
        o.create = create;
        // The local name hides the member, hence this-> below. The bare pointer is taken before
        // the move, since the local is empty afterwards.
        auto keyring = std::make_unique<RefusingKeyring>();
        this->keyring = keyring.get();
        o.passwords = std::move(keyring);
        return o;
    }

    // A workspace with the accounts Work (with a password) and Home.
    void OpenWithAccounts(Workspace& ws)
    {
        ASSERT_TRUE(ws.Open(Options()));
        for (const char* name : {"Work", "Home"}) {
            TAccInfo acc;
            acc.AccName = name;
            acc.Username = std::string(name) + "@example.com";
            // Derived from the name, so a password that ends up with the wrong account shows: Work
            // has pw-Work, Home has pw-Home.
            acc.Password = std::string("pw-") + name;
            ASSERT_TRUE(ws.AddAccount(acc));
        }
    }

    testing::ScopedDir dir;
    RefusingKeyring* keyring = nullptr;
};

TEST_F(WorkspaceTest, OpeningCreatesOnlyWhenAskedAndAfterTheLock)
{
    using S = DataRootLock::State;
    using F = Workspace::OpenFailure;
    // rootExists, create and lock set the scene; the rest is what must hold while the workspace is
    // still alive. rootAfter and foldersAfter differ where opening got as far as the root but not
    // to the folders in it.
    struct Case {
        const char* what;
        bool rootExists;
        bool create;
        // Without a value, no lock is set in the options at all; that is not the same as a lock
        // that answers with an error.
        std::optional<S> lock;
        F failure;
        bool rootAfter;
        bool foldersAfter;
    };
    const Case cases[] = {
        {"writer on a new root", false, true, S::Locked, F::None, true, true},
        {"writer without a lock", false, true, std::nullopt, F::None, true, true},
        {"reader on a missing root", false, false, std::nullopt, F::NoDataRoot, false, false},
        {"reader on a missing root, with lock", false, false, S::Locked, F::NoDataRoot, false, false},
        {"reader on an empty root", true, false, S::Locked, F::None, true, false},
        {"second start refused", false, true, S::HeldByOther, F::AlreadyRunning, true, false},
        {"lock that cannot be made", true, true, S::Error, F::LockError, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        if (c.rootExists)
            fs::create_directories(root());
        // Both are declared outside the inner block, because the lock is destroyed with the
        // workspace and then still changes held.
        int held = 0;
        fs::path lockedAt;
        {
            WorkspaceOptions o = Options(c.create);
            // The path handed to the lock is recorded, so the test can tell where it was asked for
            // and, if it stays empty, that it never was.
            if (c.lock)
                o.lock = [&](const fs::path& at) {
                    lockedAt = at;
                    return std::make_unique<FakeLock>(*c.lock, held);
                };
            Workspace ws;
            const Result<void> r = ws.Open(std::move(o));
            // The reason is kept apart from the text, so a caller can tell the failures from one
            // another without reading the message.
            EXPECT_EQ(ws.openFailure(), c.failure);
            EXPECT_EQ(r.ok(), c.failure == F::None) << r.error();
            if (c.failure == F::AlreadyRunning)
                EXPECT_EQ(r.error(), kAlreadyRunningText);
            if (c.failure == F::NoDataRoot)
                EXPECT_NE(r.error().find(root().string()), std::string::npos) << r.error();
            // A start refused by the lock may leave the root but no folders: the root is made
            // before the lock is tried, and Accounts and Contacts only after it is granted.
            EXPECT_EQ(fs::exists(root()), c.rootAfter);
            EXPECT_EQ(fs::exists(root() / "Accounts"), c.foldersAfter);
            EXPECT_EQ(fs::exists(root() / "Contacts"), c.foldersAfter);
            // A reader on a missing root is left out: it fails before a path can be compared.
            if (c.lock && c.rootAfter)
                EXPECT_EQ(lockedAt, root());
            // Held for the workspace's life, not only while opening.
            EXPECT_EQ(held, r.ok() && c.lock ? 1 : 0);
        }
        // The workspace has ended, so a lock that was granted must have been given back.
        EXPECT_EQ(held, 0);
    }
}

TEST_F(WorkspaceTest, TheAccountsFileDecidesTheList)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& accountsDir)> prepare;
        bool ok;
        size_t accounts;
    };
    // A missing file and one that makes no sense both count as an empty list. Opening fails only
    // when the file cannot be read at all, for which a directory is put in its place. The text
    // that is no ini file is given with its length, 6, because it starts with a zero byte.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, true, 0},
        {"two accounts",
         [](const fs::path& d) {
             testing::WriteFile(d / "accounts.ini",
                                "[Accounts]\r\nCount=2\r\n[Account1]\r\nAccName=A\r\n[Account2]\r\nAccName=B\r\n");
         },
         true, 2},
        {"not an ini file", [](const fs::path& d) { testing::WriteFile(d / "accounts.ini", std::string("\0\xff[[=\n", 6)); },
         true, 0},
        {"unreadable", [](const fs::path& d) { fs::create_directory(d / "accounts.ini"); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        // The folder is made here, before the workspace opens, so that the case can put its file
        // into it.
        fs::create_directories(root() / "Accounts");
        c.prepare(root() / "Accounts");
        Workspace ws;
        const Result<void> r = ws.Open(Options());
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(ws.Accounts.size(), c.accounts);
        if (!c.ok) {
            EXPECT_EQ(ws.openFailure(), Workspace::OpenFailure::Accounts);
            EXPECT_EQ(r.error(), "cannot read " + (root() / "Accounts" / "accounts.ini").string());
        }
    }
}

// Drops the value and keeps the error, so that operations returning different types fit into one
// table of Result<void>.
template <class T>
Result<void> Void(const Result<T>& r)
{
    return r ? Result<void>() : Result<void>(Failure{r.error()});
}

// The order is kept as the tree has it, because the move cases depend on it.
std::vector<std::string> RootNames(FolderTree& tree)
{
    std::vector<std::string> names;
    for (const auto& node : tree.roots())
        names.push_back(node->Info.Path);
    return names;
}

std::vector<std::string> SavedNames(const fs::path& accountsDir)
{
    // Read from disk into a list of its own, so it shows what was saved, not what the workspace
    // has in memory. No keyring is passed, as just names and states are compared.
    TAccountList list;
    EXPECT_TRUE(LoadAccounts(list, accountsDir, nullptr));
    std::vector<std::string> names;
    for (const auto& a : list)
        names.push_back(a->AccName + (a->Active ? "" : " (inactive)"));
    return names;
}

TEST_F(WorkspaceTest, AccountOperationsSaveAtOnceAndRebuildTheTree)
{
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        std::function<Result<void>(Workspace&)> act;
        Names saved;
        Names roots;
    };
    // Both lists start as Work, Home. A position past the end means last, so moving Work to 5
    // gives Home, Work. An inactive account keeps its root in the tree.
    const Case cases[] = {
        {"move first to last", [](Workspace& ws) { return ws.MoveAccount("Work", 5); }, {"Home", "Work"}, {"Home\\", "Work\\"}},
        {"move last to first", [](Workspace& ws) { return ws.MoveAccount("Home", 0); }, {"Home", "Work"}, {"Home\\", "Work\\"}},
        {"move in place", [](Workspace& ws) { return ws.MoveAccount("Work", 0); }, {"Work", "Home"}, {"Work\\", "Home\\"}},
        {"deactivate", [](Workspace& ws) { return ws.SetAccountActive("Home", false); }, {"Work", "Home (inactive)"},
         {"Work\\", "Home\\"}},
        {"remove", [](Workspace& ws) { return ws.RemoveAccount("Work"); }, {"Home"}, {"Home\\"}},
        {"rename", [](Workspace& ws) { return Void(ws.RenameAccount("Work", "Office")); }, {"Office", "Home"},
         {"Office\\", "Home\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        Workspace ws;
        OpenWithAccounts(ws);
        // Checked first, so that a case cannot pass because the accounts were in the expected
        // order from the start.
        ASSERT_EQ(RootNames(ws.tree()), (Names{"Work\\", "Home\\"}));
        const Result<void> r = c.act(ws);
        ASSERT_TRUE(r) << r.error();
        // Compared while the workspace is still open: the change must be on disk when the call
        // returns, not when the workspace closes.
        EXPECT_EQ(SavedNames(ws.Paths.AccountsDir), c.saved);
        EXPECT_EQ(RootNames(ws.tree()), c.roots);
    }
}

// A Send / Receive run files into the accounts by name: while it runs, what
// would take an account's folders away or replace them is refused and
// changes nothing; what leaves the folders where they are goes on.
TEST_F(WorkspaceTest, WhileARunFilesTheAccountsKeepTheirFolders)
{
    using Names = std::vector<std::string>;
    Workspace ws;
    OpenWithAccounts(ws);
    // Both archives are made before the run starts, so the import and the restore below have real
    // files and can be refused only because of the run.
    ASSERT_TRUE(ws.ExportAccount("Home", dir / "home.vla"));
    ASSERT_TRUE(ws.FullBackup(dir / "all.vlb"));
    ws.SetTransferRunning(true);
    const std::pair<const char*, std::function<Result<void>()>> refused[] = {
        {"remove", [&] { return ws.RemoveAccount("Work"); }},
        {"rename", [&] { return Void(ws.RenameAccount("Work", "Office")); }},
        {"edit with a new name", [&] {
             // A copy of the record with a new name: an edit like this is a rename and would move
             // the folders, so it has to be refused like one.
             TAccInfo values = *ws.FindAccount("Work");
             values.AccName = "Office";
             return Void(ws.EditAccount("Work", values));
         }},
        {"import", [&] { return Void(ws.ImportAccount(dir / "home.vla")); }},
        {"full restore", [&] { return Void(ws.FullRestore(dir / "all.vlb")); }},
    };
    for (const auto& [what, act] : refused) {
        SCOPED_TRACE(what);
        const Result<void> r = act();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kTransferRunningText);
        // Compared after each refusal, on disk and in the tree, so a step done before the refusal
        // would show in the case that caused it.
        EXPECT_EQ(SavedNames(ws.Paths.AccountsDir), (Names{"Work", "Home"}));
        EXPECT_EQ(RootNames(ws.tree()), (Names{"Work\\", "Home\\"}));
    }
    // Reordering and adding leave the existing folders in place, so both go through while the run
    // is on.
    EXPECT_TRUE(ws.MoveAccount("Home", 0));
    TAccInfo third;
    third.AccName = "Third";
    third.Username = "third@example.com";
    EXPECT_TRUE(ws.AddAccount(third));
    ws.SetTransferRunning(false);
    // The same kind of call that was refused above works as soon as the run is over.
    EXPECT_TRUE(ws.RemoveAccount("Third"));
}

TEST_F(WorkspaceTest, AnUnwritableAccountsFileKeepsEveryOperationUndone)
{
    struct Case {
        const char* what;
        std::function<Result<void>(Workspace&)> act;
    };
    // Each of these writes the accounts file. Moving Work to 1 is a real move, as the list has two
    // entries.
    const Case cases[] = {
        {"move", [](Workspace& ws) { return ws.MoveAccount("Work", 1); }},
        {"deactivate", [](Workspace& ws) { return ws.SetAccountActive("Work", false); }},
        {"remove", [](Workspace& ws) { return ws.RemoveAccount("Work"); }},
        {"add",
         [](Workspace& ws) {
             TAccInfo acc;
             acc.AccName = "Third";
             return Void(ws.AddAccount(acc));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        Workspace ws;
        OpenWithAccounts(ws);
        const std::string before = testing::ReadFile(ws.Paths.AccountsDir / "accounts.ini");
        // Set up only after the accounts were added, since adding them writes the same file. It
        // lasts until the end of the loop body, so the checks below run with it still in force.
        testing::AtomicWriteFailure failure("rename", "accounts.ini");
        const Result<void> r = c.act(ws);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.error(), "cannot write " + (ws.Paths.AccountsDir / "accounts.ini").string());
        // The list in memory has to be back as well: two accounts, Work first and active. Each of
        // the four operations would break one of these.
        ASSERT_EQ(ws.Accounts.size(), 2u);
        EXPECT_EQ(ws.Accounts[0]->AccName, "Work");
        EXPECT_TRUE(ws.Accounts[0]->Active);
        // For the removal this means that the account's folders must still be there when the list
        // without it could not be saved.
        EXPECT_TRUE(fs::is_directory(ws.Paths.AccountsDir / "Work" / "Inbox"));
        EXPECT_EQ(testing::ReadFile(ws.Paths.AccountsDir / "accounts.ini"), before);
    }
}

// One message filed in Work's Inbox and one in a sub-folder of it.
void FileMessages(const fs::path& accountsDir)
{
    int n = 0;
    for (const fs::path folder : {accountsDir / "Work" / "Inbox", accountsDir / "Work" / "Inbox" / "Lists"}) {
        // Lists is made straight on disk, not through the workspace, so it gets into the tree only
        // when the folders are read again.
        fs::create_directories(folder);
        TFolderEntries entries;
        auto e = std::make_unique<TFileInfo>();
        // The index entry names its account, so a rename has to rewrite each index as well as move
        // the folder.
        e->Account = "Work";
        // 31 zeros and a last character of 1 or 2: full-length ids that differ between the two
        // folders.
        e->Id = std::string(31, '0') + char('1' + n++);
        e->Subject = "Hello";
        entries.Items.push_back(std::move(e));
        testing::WriteFile(folder / "index.xml", FolderIndexXml(entries));
    }
}

// What a rename touches, to compare before and after.
struct Snapshot {
    // Sorted by path before comparing, because directory iteration has no fixed order.
    std::vector<std::pair<std::string, std::string>> files; // path below the accounts folder, bytes
    std::vector<std::string> keyring;                        // names with a password

    static Snapshot Of(const fs::path& accountsDir, RefusingKeyring& keyring)
    {
        Snapshot s;
        for (const auto& e : fs::recursive_directory_iterator(accountsDir))
            if (e.is_regular_file())
                s.files.emplace_back(fs::relative(e.path(), accountsDir).string(), testing::ReadFile(e.path()));
        std::sort(s.files.begin(), s.files.end());
        // All three names are asked with Work's user name, so Home's own entry, filed under
        // another user, stays out. The list reads Work=pw-Work before a rename and Office=pw-Work
        // after it; a password left in both places would show as two entries.
        for (const char* name : {"Work", "Office", "Home"}) {
            std::string pw;
            if (keyring.Get(name, "Work@example.com", pw) == PasswordStore::Result::Ok)
                s.keyring.push_back(std::string(name) + "=" + pw);
        }
        return s;
    }
    // Compares both lists, so one changed byte in a file or one moved password makes two snapshots
    // differ.
    bool operator==(const Snapshot&) const = default;
};

TEST_F(WorkspaceTest, RenameMovesEverythingThatNamesTheAccount)
{
    Workspace ws;
    OpenWithAccounts(ws);
    const fs::path accounts = ws.Paths.AccountsDir;
    FileMessages(accounts);
    // A folder on show while the records are replaced.
    ws.store().ShowFolder(ws.tree().FindFolderNode("Work", "Work\\Inbox\\"));

    // The name is tidied before use: " Office!" becomes "Office". The call returns the name really
    // used, which callers need for the new path.
    const auto renamed = ws.RenameAccount("Work", " Office!");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, "Office");
    EXPECT_FALSE(fs::exists(accounts / "Work"));
    EXPECT_EQ(testing::ReadFile(accounts / "Office" / "folder.ini"), "[Folder]\r\nName=Office\r\nKind=0\r\nOrder=0\r\nOwner=0\r\n");
    // The sub-folder counts too: the account's name has to be replaced at each depth, with the
    // rest of the entry left as it was.
    for (const fs::path folder : {accounts / "Office" / "Inbox", accounts / "Office" / "Inbox" / "Lists"}) {
        TFolderEntries entries;
        ASSERT_TRUE(FolderIndexFromXml(testing::ReadFile(folder / "index.xml"), folder, entries, LocalTimeNow()));
        ASSERT_EQ(entries.Items.size(), 1u);
        EXPECT_EQ(entries.Items[0]->Account, "Office");
        EXPECT_EQ(entries.Items[0]->Subject, "Hello");
    }
    EXPECT_EQ(Snapshot::Of(accounts, *keyring).keyring, std::vector<std::string>{"Office=pw-Work"});
    // Two entries, Office's and Home's: the password was moved, not copied.
    EXPECT_EQ(keyring->size(), 2u);
    EXPECT_EQ(SavedNames(accounts), (std::vector<std::string>{"Office", "Home"}));

    // The tree and the store see the new paths.
    TFolderNode* inbox = ws.tree().FindFolderNode("Office", "Office\\Inbox\\Lists\\");
    ASSERT_NE(inbox, nullptr);
    // Entries are filled in when the folder is shown; a folder found in the tree may not have any
    // yet.
    ws.store().ShowFolder(inbox);
    ASSERT_TRUE(inbox->Info.Entries);
    EXPECT_EQ(inbox->Info.Entries->Items.size(), 1u);

    // A restart finds the password under the new name.
    TAccountList again;
    // Loaded from disk with the same keyring, as a new start would, to show that the saved name
    // and the keyring entry belong together.
    ASSERT_TRUE(LoadAccounts(again, accounts, keyring));
    EXPECT_EQ(again[0]->Password, "pw-Work");
}

TEST_F(WorkspaceTest, AFailedRenameIsUndoneWhateverStepFailed)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path& accountsDir)> prepare;
        const char* stage;  // the atomic write that fails, if any
        const char* target; // of this file
        bool refuseKeyring;
        // Just the start of the message where a path follows, as in "cannot write ". Empty for the
        // name of another account, whose full text is checked separately below.
        std::string error;
    };
    // The failing step moves on from case to case: before anything is touched, at folder.ini, at
    // an index, in the keyring and at the accounts file. The later it fails, the more has to be
    // taken back.
    const Case cases[] = {
        {"taken by another directory", [](const fs::path& d) { fs::create_directory(d / "Office"); }, nullptr, nullptr,
         false, "Folder \"Office\" already exists, cannot continue."},
        {"taken by another account, ignoring case", nullptr, nullptr, nullptr, false, ""},
        {"folder.ini not written", nullptr, "rename", "folder.ini", false, "cannot write "},
        {"an index not written", nullptr, "write", "index.xml", false, "cannot write "},
        {"keyring refuses", nullptr, nullptr, nullptr, true,
         "the password of account Work could not be moved in the keyring"},
        {"accounts.ini not written", nullptr, "fsync", "accounts.ini", false, "cannot write "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root());
        Workspace ws;
        OpenWithAccounts(ws);
        const fs::path accounts = ws.Paths.AccountsDir;
        FileMessages(accounts);
        if (c.prepare)
            c.prepare(accounts);
        // The tree is read before the snapshot, so anything that reading might write is already
        // part of the state compared.
        ws.tree();
        const Snapshot before = Snapshot::Of(accounts, *keyring);
        // The case is picked by its label, so rewording that label changes which name is tried.
        // HOME meets the account Home when letter case is ignored.
        const std::string newName = std::string(c.what).find("another account") != std::string::npos ? "HOME" : "Office";

        keyring->refuseRename = c.refuseKeyring;
        // Held in an optional so that it covers the rename and nothing else: the setup before it
        // and the save further down write the same files and must succeed.
        std::optional<testing::AtomicWriteFailure> failure;
        if (c.stage)
            failure.emplace(c.stage, c.target);
        const auto r = ws.RenameAccount("Work", newName);
        failure.reset();
        keyring->refuseRename = false;

        ASSERT_FALSE(r);
        if (newName == "HOME")
            EXPECT_EQ(r.error(), "Folder \"HOME\" already exists, cannot continue.");
        else
            EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << r.error();
        // The bytes of each file and the keyring's entries must match, so undoing the folder's
        // move alone is not enough.
        EXPECT_EQ(Snapshot::Of(accounts, *keyring), before);
        EXPECT_EQ(ws.Accounts[0]->AccName, "Work");
        // The tree must find the sub-folder under the old name again, not under the one that was
        // tried.
        EXPECT_NE(ws.tree().FindFolderNode("Work", "Work\\Inbox\\Lists\\"), nullptr);
        // The next save still files the password under the name it has.
        ASSERT_TRUE(SaveAccounts(ws.Accounts, accounts, keyring));
        // A list left with the new name in some inner field would file the password wrongly here,
        // and the load would not bring back pw-Work.
        TAccountList again;
        ASSERT_TRUE(LoadAccounts(again, accounts, keyring));
        EXPECT_EQ(again[0]->AccName, "Work");
        EXPECT_EQ(again[0]->Password, "pw-Work");
    }
}

TEST_F(WorkspaceTest, RenameRefusesNamesAddWouldRefuse)
{
    Workspace ws;
    OpenWithAccounts(ws);
    struct Case { const char* name; const char* error; };
    // The first two have nothing left once the characters not allowed are dropped, so they count
    // as no name. The third is Home in other letters.
    const Case cases[] = {
        {"...", "Please specify an account name..."},
        {"!!", "Please specify an account name..."},
        {"home", "Folder \"home\" already exists, cannot continue."},
    };
    for (const Case& c : cases) {
        const auto r = ws.RenameAccount("Work", c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error);
    }
    // An unknown account is refused as well; the text is not pinned down.
    EXPECT_FALSE(ws.RenameAccount("Nobody", "X"));
    // Only the letter case: the same account, so it is allowed.
    EXPECT_TRUE(ws.RenameAccount("Work", "WORK"));
    // The folder on disk takes the new spelling too, with its sub-folders still in it.
    EXPECT_TRUE(fs::is_directory(ws.Paths.AccountsDir / "WORK" / "Trash"));
}

// A restore stopped between its two renames left the accounts only in the
// folder set aside. The next start that takes the lock puts them back and
// says so once; a start without the lock (another program may be restoring)
// leaves everything where it is.
TEST_F(WorkspaceTest, TheStartWithTheLockPutsBackAccountsARestoreLeftAside)
{
    {
        // A block of its own, so the workspace is closed before its Accounts folder is renamed
        // below.
        Workspace ws;
        OpenWithAccounts(ws);
    }
    // This sets up the state between the two renames: Accounts has been moved aside and the folder
    // to replace it is still waiting under its own hidden name.
    const fs::path aside = root() / ".Accounts.old-abc123";
    fs::rename(root() / "Accounts", aside);
    fs::create_directories(root() / ".Accounts.restore-abc123" / "Accounts");
    // This text lists no accounts. If a start took this folder instead of the one set aside, it
    // would not find the two accounts expected below.
    testing::WriteFile(root() / ".Accounts.restore-abc123" / "Accounts" / "accounts.ini", "the archive's");

    // One complete start and end of a workspace. The flag stands for a writer: it both allows
    // creating and supplies the lock. The notes are copied out, replacing those of the previous
    // start.
    const auto open = [&](bool lock, std::vector<std::string>& told) {
        int held = 0;
        WorkspaceOptions o = Options(lock);
        if (lock)
            o.lock = [&](const fs::path&) { return std::make_unique<FakeLock>(DataRootLock::State::Locked, held); };
        Workspace ws;
        EXPECT_TRUE(ws.Open(std::move(o)));
        told = ws.startupNotes();
        return ws.Accounts.size();
    };
    std::vector<std::string> told;
    // The accounts set aside are not looked at, so the list is empty, yet opening itself succeeds.
    EXPECT_EQ(open(false, told), 0u); // a reader: no lock, nothing touched
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(fs::is_directory(aside));

    EXPECT_EQ(open(true, told), 2u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "A restore of the accounts was cut short before it was complete: the accounts are back as "
                       "they were before it.");
    // Neither hidden folder may remain: the one set aside has become Accounts again, and the
    // unfinished one is cleared away.
    for (const auto& e : fs::directory_iterator(root()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();

    // Nothing is left to put back, so this start finds the same two accounts and has nothing to
    // tell.
    EXPECT_EQ(open(true, told), 2u);
    EXPECT_TRUE(told.empty()) << "told twice";
}

} // namespace
} // namespace velmar
