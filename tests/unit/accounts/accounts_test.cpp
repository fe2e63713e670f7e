/*
 * Checks how the account list travels between memory, accounts.ini and a password store. Most
 * tests write an ini text or build a list, run LoadAccounts or SaveAccounts on a temporary
 * directory, then compare the list, the raw file bytes or the store's contents. Passwords take a
 * separate path from the other fields: a load can move one from the file into the store, and the
 * next save then depends on whether that store lasts. The remaining tests cover lookups, a save
 * stopped partway, and the message for a missing password.
 */
#include "core/accounts/accounts.h"
#include "core/common/atomic_file.h"
#include "core/common/codecs.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Builds one section in exactly the key order and spelling that SaveAccounts emits, so a test can
// use the same text as input and as the expected file. An empty password omits the Password line
// altogether, while an empty created still leaves "Created=" in place.
std::string Section(int n, const std::string& name, const std::string& created, const char* active = "1",
                    const std::string& password = {})
{
    return "[Account" + std::to_string(n) + "]\r\nAccName=" + name +
           "\r\nVlmpServer=vlmp.example.com\r\nVlmpPort=4000\r\nUsername=" + name + "@example.com\r\n" +
           (password.empty() ? std::string() : "Password=" + password + "\r\n") + "Created=" + created +
           "\r\nRealName=Real " + name + "\r\nReturnEmail.Name=Ret\r\nReturnEmail.Email=ret@example.com\r\n"
           "ReplyEmail.Name=Rep\r\nReplyEmail.Email=rep@example.com\r\nPDS=\r\nCardId=abc\r\nActive=" + active + "\r\n";
}

// GoogleTest constructs a new fixture for each test, so directory, store and list start fresh.
// Within one test the store outlives list.clear(), which lets a second load stand for a program
// restart.
class AccountsTest : public ::testing::Test {
protected:
    fs::path file() const { return dir.path() / "accounts.ini"; }
    testing::ScopedDir dir;
    MemoryPasswordStore store;
    TAccountList list;
};

TEST_F(AccountsTest, SkippedSectionsAreRenumberedAndStampsSurvive)
{
    // Count 3 with only Account1 and Account3; Account3 lacks Active; a
    // section beyond Count is ignored.
    std::string text = "[Accounts]\r\nCount=3\r\n\r\n" + Section(1, "Work", "2011-05-07T14:03:22+02:00") + "\r\n" +
                       Section(3, "Home", "", "1") + "\r\n" + Section(4, "Ignored", "");
    // The search for Active starts at Home's AccName so that Work's line is left alone. 10 is the
    // length of "Active=1\r\n", counting CR and LF.
    text.replace(text.find("Active=1\r\n", text.find("AccName=Home")), 10, "");
    testing::WriteFile(file(), text);
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &store));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->AccName, "Work");
    EXPECT_EQ(list[1]->AccName, "Home");
    // A missing Active key counts as active, and the save below writes it out as Active=1.
    EXPECT_TRUE(list[1]->Active);
    EXPECT_TRUE(list[0]->Created.Valid);
    EXPECT_FALSE(list[1]->Created.Valid);

    ASSERT_TRUE(SaveAccounts(list, dir.path(), &store));
    // Home moves from Account3 to Account2 and Count drops from 3 to 2, closing the gap. Its
    // invalid stamp goes back as an empty Created value.
    const std::string want =
        "[Accounts]\r\nCount=2\r\n\r\n" + Section(1, "Work", "2011-05-07T14:03:22+02:00") + "\r\n" + Section(2, "Home", "");
    EXPECT_EQ(testing::ReadFile(file()), want);
    // A second round trip changes nothing.
    list.clear();
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &store));
    ASSERT_TRUE(SaveAccounts(list, dir.path(), &store));
    EXPECT_EQ(testing::ReadFile(file()), want);
}

TEST_F(AccountsTest, OddCountsAndSectionNames)
{
    struct Case { std::string text; size_t records; };
    // A huge Count must neither fail nor hide Account2 behind the missing Account1; negative and
    // non-numeric counts give no records. Of [account1] and [Account01], just one is accepted as a
    // record. An empty file still loads successfully.
    const Case cases[] = {
        {"[Accounts]\r\nCount=999999999999\r\n" + Section(2, "A", ""), 1},
        {"[Accounts]\r\nCount=-1\r\n" + Section(1, "A", ""), 0},
        {"[Accounts]\r\nCount=x\r\n" + Section(1, "A", ""), 0},
        {"[Accounts]\r\nCount=2\r\n[account1]\r\nAccName=a\r\n[Account01]\r\nAccName=b\r\n", 1},
        {"", 0},
    };
    for (const Case& c : cases) {
        testing::WriteFile(file(), c.text);
        TAccountList l;
        ASSERT_TRUE(LoadAccounts(l, dir.path(), nullptr));
        EXPECT_EQ(l.size(), c.records) << c.text;
    }
}

TEST_F(AccountsTest, EmptyListLeavesNoFile)
{
    testing::WriteFile(file(), "[Accounts]\r\nCount=1\r\n" + Section(1, "A", ""));
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &store));
    list.clear();
    ASSERT_TRUE(SaveAccounts(list, dir.path(), &store));
    // Saving an empty list removes the file, and the load that follows treats the absent file as
    // an empty list, not an error.
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &store));
    EXPECT_TRUE(list.empty());
}

TEST_F(AccountsTest, LookupsAreExact)
{
    testing::WriteFile(file(), "[Accounts]\r\nCount=1\r\n" + Section(1, "Work", ""));
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &store));
    EXPECT_NE(FindAccount(list, "Work"), nullptr);
    EXPECT_EQ(FindAccount(list, "work"), nullptr);
    EXPECT_NE(FindAccountByUser(list, "Work@example.com"), nullptr);
    EXPECT_EQ(FindAccountByUser(list, "work@example.com"), nullptr);
}

TEST_F(AccountsTest, ObscuredPasswordIsTakenOverAndDroppedFromTheFile)
{
    const std::string obscured = ObscureText("s3cret!");
    testing::WriteFile(file(), "[Accounts]\r\nCount=1\r\n" + Section(1, "Work", "", "1", obscured));
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &store));
    EXPECT_EQ(list[0]->Password, "s3cret!");
    std::string filed;
    // The load itself files the password, under account name and user name, before any save has
    // run.
    ASSERT_EQ(store.Get("Work", "Work@example.com", filed), PasswordStore::Result::Ok);
    EXPECT_EQ(filed, "s3cret!");
    ASSERT_TRUE(SaveAccounts(list, dir.path(), &store));
    const std::string now = testing::ReadFile(file());
    // The store now holds the password, so the save drops the whole key, not just its value.
    EXPECT_EQ(now.find("Password"), std::string::npos);
    EXPECT_EQ(now.find(obscured), std::string::npos);
    // Next start: the password comes from the store.
    list.clear();
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &store));
    EXPECT_EQ(list[0]->Password, "s3cret!");
}

TEST_F(AccountsTest, WithoutALastingStoreTheOldValueStaysAndNothingNewIsWritten)
{
    // The false argument makes a store that does not last, so dropping the file's value would lose
    // the password at exit.
    MemoryPasswordStore session(false);
    const std::string obscured = ObscureText("old-pass");
    testing::WriteFile(file(), "[Accounts]\r\nCount=1\r\n" + Section(1, "Work", "", "1", obscured));
    ASSERT_TRUE(LoadAccounts(list, dir.path(), &session));
    ASSERT_TRUE(SaveAccounts(list, dir.path(), &session));
    // Not lost: the obscured value is kept as it was, never in the clear.
    std::string now = testing::ReadFile(file());
    EXPECT_NE(now.find("Password=" + obscured + "\r\n"), std::string::npos);
    EXPECT_EQ(now.find("old-pass"), std::string::npos);
    // A new password is never written, in any form.
    list[0]->Password = "new-pass";
    ASSERT_TRUE(SaveAccounts(list, dir.path(), &session));
    now = testing::ReadFile(file());
    // Changing the password also removes the old obscured value, so the file does not keep a
    // password that no longer applies.
    EXPECT_EQ(now.find("Password"), std::string::npos);
    EXPECT_EQ(now.find("new-pass"), std::string::npos);
    EXPECT_EQ(now.find(ObscureText("new-pass")), std::string::npos);
}

// Texts from outside (the server's real name, typed addresses) come back
// exactly and cannot add keys or sections to the file.
TEST_F(AccountsTest, OutsideTextsRoundTripAndCannotInjectKeys)
{
    TAccInfo acc;
    acc.AccName = "Work";
    acc.RealName = "\"Bob\"";
    acc.ReplyEmail.Name = "  padded  ";
    // Written raw, the first line break would end this value and the rest would be read as a
    // second account with its own Password key.
    acc.ReturnEmail.Name = "Eve\r\n[Account2]\r\nAccName=Evil\r\nPassword=x";
    list.push_back(std::make_unique<TAccInfo>(acc));
    ASSERT_TRUE(SaveAccounts(list, dir.path(), nullptr));
    TAccountList loaded;
    ASSERT_TRUE(LoadAccounts(loaded, dir.path(), nullptr));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->RealName, "\"Bob\"");
    EXPECT_EQ(loaded[0]->ReplyEmail.Name, "  padded  ");
    // The leading newline matters: the text may still occur inside a value, but must not begin a
    // line.
    EXPECT_EQ(testing::ReadFile(file()).find("\n[Account2]"), std::string::npos);
    EXPECT_EQ(testing::ReadFile(file()).find("\nPassword"), std::string::npos);
}

TEST_F(AccountsTest, KillDuringSaveLeavesOldOrNewFile)
{
    // The rename is the point of change: stopped at "written" or "synced", the old file is intact;
    // at "renamed", the new one is complete.
    for (const char* stage : {"written", "synced", "renamed"}) {
        testing::ScopedDir d;
        TAccountList l;
        TAccInfo a;
        a.AccName = "Old";
        l.push_back(std::make_unique<TAccInfo>(a));
        ASSERT_TRUE(SaveAccounts(l, d.path(), nullptr));
        const std::string before = testing::ReadFile(d / "accounts.ini");
        l[0]->AccName = "New";
        const std::string after = AccountsIniText(l);
        // Checking the result proves the stage was reached; a save that ran to its end would
        // otherwise look the same as one stopped at "renamed".
        EXPECT_EQ(testing::RunSaveStoppedAt(stage, [&] { SaveAccounts(l, d.path(), nullptr); }), testing::kStoppedAtStage) << stage;
        // The string_view makes == compare characters; on two const char* it would compare
        // addresses.
        EXPECT_EQ(testing::ReadFile(d / "accounts.ini"), std::string_view(stage) == "renamed" ? after : before) << stage;
    }
}

// A keyring that refuses a write leaves the password it held; accounts.ini is
// still written, and the next save that the keyring takes files the new one.
// accounts.ini that cannot be written, at any stage: the change is reported,
// the old file stays, and the keyring still holds what that file names.
TEST_F(AccountsTest, AMissingPasswordIsExplained)
{
    TAccInfo acc;
    acc.AccName = "Work";
    acc.Username = "me@example.com";
    MemoryPasswordStore keyring, session(false), refusing;
    refusing.SetUnavailable(true);
    struct Case { const char* what; PasswordStore* store; const char* password; std::string text; };
    // The reason after the colon appears when the store is unavailable, does not last or is null.
    // A keyring that answers but lacks the entry gets the short text.
    const Case cases[] = {
        {"keyring without it", &keyring, "", "no password is stored for account Work"},
        {"keyring not answering", &refusing, "", "no password is stored for account Work: no keyring is available"},
        {"session store", &session, "", "no password is stored for account Work: no keyring is available"},
        {"no store", nullptr, "", "no password is stored for account Work: no keyring is available"},
        {"has one", &keyring, "pw", ""},
    };
    for (const Case& c : cases) {
        // The password is set on the account and no store is filled, so "has one" yields an empty
        // text from acc.Password alone.
        acc.Password = c.password;
        EXPECT_EQ(MissingPasswordText(acc, c.store), c.text) << c.what;
    }
}

} // namespace
} // namespace velmar
