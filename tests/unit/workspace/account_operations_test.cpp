/*
 * Checks that adding, saving, renaming and removing accounts keep three places in step: the list
 * in memory, accounts.ini with a folder per account beside it, and the password store, where an
 * entry is found by account name and user name together. The tests call the functions directly on
 * a scratch directory, then look at the disk and the store. Failures are injected either in the
 * store or in one stage of the accounts.ini write, to show which state survives. Two tests work at
 * the edge of the 255-byte folder field of a backup.
 */
#include "core/workspace/account_operations.h"
#include "core/accounts/accounts.h"
#include "core/common/atomic_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;

class AccountOperationsTest : public ::testing::Test {
protected:
    fs::path file() const { return dir.path() / "accounts.ini"; }
    testing::ScopedDir dir;
    MemoryPasswordStore store;
    TAccountList list;
};

TEST_F(AccountOperationsTest, PasswordEntryFollowsRenamesAndRemoval)
{
    TAccInfo acc;
    acc.AccName = "Work";
    acc.Username = "me@example.com";
    acc.Password = "pw1";
    ASSERT_EQ(AddAccount(list, dir.path(), &store, acc), AccountChange::Done);
    std::string got;
    ASSERT_EQ(store.Get("Work", "me@example.com", got), PasswordStore::Result::Ok);

    // Both halves of the password's key change before one save, so that save has to move the entry
    // from Work/me to Office/boss. The size of 1 below shows that it was moved and not copied.
    list[0]->AccName = "Office";
    fs::rename(dir / "Work", dir / "Office"); // as the folder rename does
    list[0]->Username = "boss@example.com";
    ASSERT_TRUE(SaveAccounts(list, dir.path(), &store));
    EXPECT_EQ(store.Get("Work", "me@example.com", got), PasswordStore::Result::NotFound);
    ASSERT_EQ(store.Get("Office", "boss@example.com", got), PasswordStore::Result::Ok);
    EXPECT_EQ(got, "pw1");
    EXPECT_EQ(store.size(), 1u);

    ASSERT_EQ(RemoveAccount(list, dir.path(), &store, list[0].get()), AccountChange::Done);
    EXPECT_EQ(store.size(), 0u);
    // With its last account gone the file is deleted, not left behind empty.
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(dir / "Office"));
}

TEST_F(AccountOperationsTest, AddCleansTheNameAndRefusesClashes)
{
    // This gives 239 letters: "Accounts\" is 9 bytes and "\Outbox\" is 8, so the path comes to 9 +
    // 239 + 8 = 256, one byte too many.
    const std::string longName(255 - 9 - 7, 'a');
    const std::string longNameText = "The name \"" + longName +
                                     "\" cannot be given to a folder here: its path would be 256 bytes long in a "
                                     "backup, which holds at most 255. Choose a shorter name, or a folder nearer the top.";
    struct Case { const char* name; AccountChange result; const char* info; };
    // The rows share one list and their order matters: the two that succeed stay in it, and the
    // later clashes are with them. " my mail2 " clashes because cleaning trims it and drops "_"
    // and "!" from the first name, and the comparison ignores case.
    const Case cases[] = {
        {"My Mail_2!", AccountChange::Done, ""},
        {"Work", AccountChange::Done, ""},
        {"work", AccountChange::NameExists, "Folder \"work\" already exists, cannot continue."},
        {" my mail2 ", AccountChange::NameExists, "Folder \"my mail2\" already exists, cannot continue."},
        {"...", AccountChange::EmptyName, "Please specify an account name..."},
        {"__!!", AccountChange::EmptyName, "Please specify an account name..."},
        {"../..", AccountChange::EmptyName, "Please specify an account name..."},
        // "Accounts\\<name>\\Outbox\\" must fit the 255 bytes of a backup's folder field.
        {longName.c_str(), AccountChange::NameExists, longNameText.c_str()},
    };
    for (const Case& c : cases) {
        TAccInfo acc;
        acc.AccName = c.name;
        std::string info;
        EXPECT_EQ(AddAccount(list, dir.path(), &store, acc, &info), c.result) << c.name;
        if (c.result != AccountChange::Done) {
            EXPECT_EQ(info, c.info);
        }
    }
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->AccName, "My Mail2");
    EXPECT_TRUE(fs::is_directory(dir / "My Mail2" / "Trash"));
    EXPECT_EQ(testing::ReadFile(dir / "My Mail2" / "folder.ini"), "[Folder]\r\nName=My Mail2\r\nKind=0\r\nOrder=0\r\nOwner=0\r\n");
}

TEST_F(AccountOperationsTest, ARefusedKeyringWriteKeepsTheStoredPassword)
{
    struct Case { const char* what; const char* name; const char* password; };
    const Case cases[] = {
        {"new password", "Work", "new-pw"},
        {"renamed with a new password", "Office", "new-pw"},
        {"password cleared", "Work", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPasswordStore keyring;
        TAccountList l;
        TAccInfo acc;
        acc.AccName = "Work";
        acc.Username = "me@example.com";
        acc.Password = "old-pw";
        ASSERT_EQ(AddAccount(l, dir.path(), &keyring, acc), AccountChange::Done);

        // The list is changed in memory only, as an edit would do, and the save then meets a store
        // that refuses to work.
        l[0]->AccName = c.name;
        l[0]->Password = c.password;
        keyring.SetUnavailable(true);
        std::string error;
        // The save still reports success, since the list itself was written. The password problem
        // comes back only through the error text, so a caller that ignores the text misses it.
        EXPECT_TRUE(SaveAccounts(l, dir.path(), &keyring, &error));
        EXPECT_NE(error.find("the password of account " + std::string(c.name) + " could not be stored"), std::string::npos)
            << error;
        EXPECT_EQ(error.find("old-pw"), std::string::npos);
        keyring.SetUnavailable(false);
        std::string got;
        // The lookup uses "Work" even in the renamed row: until the new entry can be stored, the
        // old one has to stay under its old key, or the password would be lost.
        ASSERT_EQ(keyring.Get("Work", "me@example.com", got), PasswordStore::Result::Ok);
        EXPECT_EQ(got, "old-pw");

        error.clear();
        // The list still holds the new values, so saving again is enough to catch up. The old
        // entry goes now: one entry remains after a new password or a rename, none after clearing.
        ASSERT_TRUE(SaveAccounts(l, dir.path(), &keyring, &error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(keyring.Get(c.name, "me@example.com", got),
                  *c.password ? PasswordStore::Result::Ok : PasswordStore::Result::NotFound);
        if (*c.password) {
            EXPECT_EQ(got, c.password);
        }
        EXPECT_EQ(keyring.size(), *c.password ? 1u : 0u);
        fs::remove_all(dir / c.name);
    }
}

TEST_F(AccountOperationsTest, AFailedAccountsFileWriteKeepsTheOldListAndItsPasswords)
{
    for (const char* stage : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(stage);
        testing::ScopedDir d;
        MemoryPasswordStore keyring;
        TAccountList l;
        TAccInfo acc;
        acc.AccName = "Work";
        acc.Username = "me@example.com";
        acc.Password = "pw-work";
        ASSERT_EQ(AddAccount(l, d.path(), &keyring, acc), AccountChange::Done);
        TAccInfo home;
        home.AccName = "Home";
        ASSERT_EQ(AddAccount(l, d.path(), &keyring, home), AccountChange::Done);
        const std::string before = testing::ReadFile(d / "accounts.ini");

        // Set up after both accounts were written, and in force for the rest of the round, so it
        // hits the save, the add and the remove below: three failures.
        testing::AtomicWriteFailure failure(stage, "accounts.ini");
        l[0]->AccName = "Office";
        l[0]->Password = "pw-new";
        EXPECT_FALSE(SaveAccounts(l, d.path(), &keyring));
        // The failed save leaves the caller's edits in the list, so the test puts the old values
        // back before going on.
        l[0]->AccName = "Work";
        l[0]->Password = "pw-work";

        TAccInfo other;
        other.AccName = "Third";
        other.Password = "pw-third";
        EXPECT_EQ(AddAccount(l, d.path(), &keyring, other), AccountChange::Failed);
        EXPECT_EQ(l.size(), 2u);
        // The folder and the list entry must outlive a failed write, so neither may be dropped
        // before accounts.ini has been replaced.
        EXPECT_EQ(RemoveAccount(l, d.path(), &keyring, l[0].get()), AccountChange::Failed);
        ASSERT_EQ(l.size(), 2u);
        EXPECT_EQ(l[0]->AccName, "Work");
        EXPECT_TRUE(fs::is_directory(d / "Work" / "Inbox"));
        EXPECT_EQ(failure.failures(), 3);
        EXPECT_EQ(testing::ReadFile(d / "accounts.ini"), before);

        // What a restart finds: the old list, with its password.
        TAccountList again;
        ASSERT_TRUE(LoadAccounts(again, d.path(), &keyring));
        ASSERT_EQ(again.size(), 2u);
        EXPECT_EQ(again[0]->AccName, "Work");
        // The failed save carried "pw-new"; finding "pw-work" shows that the store is not updated
        // ahead of the file.
        EXPECT_EQ(again[0]->Password, "pw-work");
    }
}

// A rename moves every folder of the account: the deepest must still fit
// a backup's 255-byte folder field.
TEST_F(AccountOperationsTest, RenameRefusesANameThatPushesAFolderPastWhatABackupHolds)
{
    TAccInfo acc;
    acc.AccName = "Work";
    ASSERT_EQ(AddAccount(list, dir.path(), &store, acc), AccountChange::Done);
    // "<accounts folder>\\Work\\Inbox\\<deep>\\" is exactly 255 bytes.
    const std::string deep(255 - (dir.path().filename().string().size() + 1 + 11 + 1), 'd');
    // In the length above, 11 stands for "Work\Inbox\" and each 1 for a separator. A new name of
    // four letters therefore still fits, and a fifth letter makes 256.
    fs::create_directories(dir / "Work" / "Inbox" / deep);

    const auto refused = RenameAccount(list, dir.path(), &store, list[0].get(), "Work2");
    // The check has to come before anything moves: after the refusal the folders and the list
    // still say "Work".
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("256 bytes long in a backup"), std::string::npos) << refused.error();
    EXPECT_TRUE(fs::is_directory(dir / "Work" / "Inbox" / deep));
    EXPECT_EQ(list[0]->AccName, "Work");
    const auto renamed = RenameAccount(list, dir.path(), &store, list[0].get(), "Desk");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_TRUE(fs::is_directory(dir / "Desk" / "Inbox" / deep));
}

} // namespace
} // namespace velmar
