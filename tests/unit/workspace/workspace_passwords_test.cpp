/*
 * Opens workspaces on a hand-written accounts file and checks when passwords are read from the
 * keyring and where they end up. The keyring is a store in memory that logs each request, so the
 * tests can tell a read announced ahead from a real one and count both. With deferral on, opening
 * only announces the reads and a later LoadPasswords call does them; with it off, opening does all
 * of it. The fixture keeps a bare pointer to the keyring that the workspace owns, so it may be
 * used only while that workspace lives.
 */
#include "core/workspace/workspace.h"

#include "core/common/codecs.h"
#include "core/settings/settings.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using R = PasswordStore::Result;

// A keyring that logs the reads asked of it.
struct LoggingKeyring final : MemoryPasswordStore {
    // Logged first, then answered by the base class, so a read that finds nothing is logged too.
    Result Get(std::string_view acc, std::string_view user, std::string& password) override
    {
        log.push_back("get " + std::string(acc));
        return MemoryPasswordStore::Get(acc, user, password);
    }
    // Only logged; nothing is fetched. A password can therefore reach an account from the keyring
    // only through a Get that the log shows.
    void Prefetch(std::string_view acc, std::string_view) override { log.push_back("ahead " + std::string(acc)); }
    std::vector<std::string> log;
};

class WorkspacePasswordsTest : public ::testing::Test {
protected:
    // Work's password is in the keyring, Old's still obscured in the file
    // an older version wrote; the proxy's in the keyring.
    void SetUp() override
    {
        fs::create_directories(dir / "data/Accounts");
        testing::WriteFile(dir / "data/Accounts/accounts.ini",
                           "[Accounts]\r\nCount=2\r\n[Account1]\r\nAccName=Work\r\nUsername=work@example.com\r\n"
                           "[Account2]\r\nAccName=Old\r\nUsername=old@example.com\r\nPassword=" +
                               ObscureText("pw-old") + "\r\n");
    }

    WorkspaceOptions Options(bool defer)
    {
        WorkspaceOptions o;
        o.dataRoot = (dir / "data").string();
        auto store = std::make_unique<LoggingKeyring>();
        // Filled before the store is handed over. Set is not logged, so the log starts empty. The
        // proxy's entry has its own account name and no user.
        store->Set("Work", "work@example.com", "pw-work");
        store->Set(kProxyPasswordAccount, "", "pw-proxy");
        keyring = store.get();
        o.passwords = std::move(store);
        o.proxyPassword = true;
        o.deferPasswords = defer;
        return o;
    }

    std::string Stored(std::string_view acc, std::string_view user)
    {
        std::string pw;
        // The qualified call goes past the logging override, so looking into the keyring does not
        // disturb the log being tested.
        return keyring->MemoryPasswordStore::Get(acc, user, pw) == R::Ok ? pw : "(none)";
    }

    testing::ScopedDir dir;
    LoggingKeyring* keyring = nullptr;
};

TEST_F(WorkspacePasswordsTest, DeferredPasswordsAreStartedAtOpenAndReadOnceLater)
{
    for (const bool defer : {false, true}) {
        SCOPED_TRACE(defer ? "deferred" : "at open");
        Workspace ws;
        ASSERT_TRUE(ws.Open(Options(defer)));
        ASSERT_EQ(ws.Accounts.size(), 2u);
        // References into the account list: LoadPasswords has to fill in these same records, not
        // replace them.
        TAccInfo& work = *ws.Accounts[0];
        TAccInfo& old = *ws.Accounts[1];
        EXPECT_EQ(work.Password, defer ? "" : "pw-work");
        EXPECT_EQ(ws.Settings.Config.Proxy.Password, defer ? "" : "pw-proxy");
        // The obscured one reaches the keyring only with the others.
        EXPECT_EQ(Stored("Old", "old@example.com"), defer ? "(none)" : "pw-old");
        using Log = std::vector<std::string>;
        // The proxy comes before the accounts. Old is in neither log, because its password comes
        // from the accounts file and not from the keyring.
        EXPECT_EQ(keyring->log, (defer ? Log{"ahead <proxy>", "ahead Work"} : Log{"get <proxy>", "get Work"}));

        // Emptied so that the next comparison shows just what LoadPasswords asks for: both reads
        // when deferred, none when opening has done them.
        keyring->log.clear();
        ws.LoadPasswords();
        EXPECT_EQ(keyring->log, (defer ? Log{"get <proxy>", "get Work"} : Log{}));
        EXPECT_EQ(work.Password, "pw-work");
        EXPECT_TRUE(work.PasswordFiled);
        EXPECT_EQ(ws.Settings.Config.Proxy.Password, "pw-proxy");
        EXPECT_EQ(old.Password, "pw-old");
        // Once the password is in the keyring, its obscured form is no longer kept in the record.
        EXPECT_EQ(old.LegacyPassword, "");
        EXPECT_EQ(Stored("Old", "old@example.com"), "pw-old");

        keyring->log.clear();
        // A second call finds nothing left to read, in either mode.
        ws.LoadPasswords();
        EXPECT_TRUE(keyring->log.empty());
    }
}

// The accounts saved while the passwords are still unread keep them in the
// keyring: an unread password is not an emptied one.
TEST_F(WorkspacePasswordsTest, ASaveBeforeThePasswordsAreReadLosesNone)
{
    Workspace ws;
    ASSERT_TRUE(ws.Open(Options(true)));
    // Changing the account saves the list at once, while Work's password in memory is still empty.
    // Had the save taken that for the real value, pw-work would be lost.
    ASSERT_TRUE(ws.SetAccountActive("Work", false));
    EXPECT_EQ(Stored("Work", "work@example.com"), "pw-work");
    ws.LoadPasswords();
    EXPECT_EQ(ws.Accounts[0]->Password, "pw-work");
    EXPECT_FALSE(ws.Accounts[0]->Active);
}

} // namespace
} // namespace velmar
