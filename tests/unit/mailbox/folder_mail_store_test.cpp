// The run's view of the real store: what it files survives a commit and a
// fresh load of the folder tree.
#include "core/accounts/accounts.h"
#include "core/common/atomic_file.h"
#include "core/container/message_save.h"
#include "core/mailbox/folder_mail_store.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace velmar {
namespace {

namespace fs = std::filesystem;

class FolderMailStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        accounts = testing::MakeAccountsFolder(accountsDir, "Home", "home@example.com");
        ASSERT_EQ(accounts.size(), 1u);
    }

    // A received message whose header names `id`, under `fileName` in the Inbox.
    fs::path Receive(const std::string& id, const std::string& fileName, const std::string& subject,
                     const std::string& folder = "Inbox")
    {
        MessageToSave m = testing::TestMessage(id, subject);
        const fs::path file = accountsDir / "Home" / folder / fileName;
        EXPECT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        return file;
    }

    testing::ScopedDir root;
    fs::path accountsDir = root / "Accounts";
    TAccountList accounts;
    TSortSettings sort{{{0, true}, {1, true}, {2, true}, {2, true}, {2, true}, {3, true}}};
};

// A second copy of one Id filed beside the first keeps an entry of its own
// that still names its own file once the index is read back.
TEST_F(FolderMailStoreTest, CopyFiledBesideKeepsItsOwnEntry)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    const fs::path first = Receive(id, id + ".dat", "first copy");
    const std::string fresh = "fedcba9876543210fedcba9876543210";
    const fs::path beside = Receive(id, fresh + ".dat", "second copy");
    {
        FolderTree tree(accountsDir, accounts);
        tree.RebuildFolderTree({}, true);
        MessageStore messages(tree, sort, {}, LocalTimeNow);
        FolderMailStore store(messages);
        ASSERT_TRUE(store.AddInboxMessage("Home", first));
        const auto entry = store.AddInboxMessage("Home", beside);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->Id, fresh);
        ASSERT_TRUE(store.CommitInbox("Home"));
    }
    FolderTree tree(accountsDir, accounts);
    tree.RebuildFolderTree({}, true);
    MessageStore messages(tree, sort, {}, LocalTimeNow);
    FolderMailStore store(messages);
    for (const auto& [file, subject] : std::map<fs::path, std::string>{{first, "first copy"}, {beside, "second copy"}}) {
        const auto found = store.FindInboxEntry("Home", file);
        ASSERT_TRUE(found) << file;
        EXPECT_EQ(found->Subject, subject);
    }
    EXPECT_EQ(tree.FindFolder("Home", "Home\\Inbox\\")->Entries->Items.size(), 2u);
}

// A sent message goes to Sent marked read; when the Sent index cannot be
// saved it stays in the Outbox as it was, to be sent again.
TEST_F(FolderMailStoreTest, SentMessageMovesToSentMarkedReadOrStaysAsItWas)
{
    const std::string id = "00112233445566778899aabbccddeeff";
    for (const bool sentSaveable : {true, false}) {
        SCOPED_TRACE(sentSaveable);
        std::error_code ec;
        const fs::path file = Receive(id, id + ".dat", "sent", "Outbox");
        FolderTree tree(accountsDir, accounts);
        tree.RebuildFolderTree({}, true);
        MessageStore messages(tree, sort, {}, LocalTimeNow);
        FolderMailStore store(messages);
        TFileInfo* queued = messages.AddMessageFile("Home", "Home\\Outbox\\", file);
        ASSERT_NE(queued, nullptr);
        ASSERT_FALSE(queued->Readed);

        // As a full disk would: the Sent index cannot be written.
        SetAtomicWriteHook(sentSaveable ? nullptr : +[](const char* stage, const fs::path& target) {
            return std::string_view(stage) != "write" || target.parent_path().filename() != "Sent";
        });
        const std::string error = store.MoveSentMessage("Home", queued->FilePath);
        SetAtomicWriteHook(nullptr);
        TFolderInfo* outbox = tree.FindFolder("Home", "Home\\Outbox\\");
        TFolderInfo* sent = tree.FindFolder("Home", "Home\\Sent\\");
        ASSERT_TRUE(outbox && sent);
        messages.EnsureFolderLoaded(*sent);
        const auto& stays = outbox->Entries->Items;
        const auto& went = sent->Entries->Items;
        if (sentSaveable) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(stays.empty());
            ASSERT_EQ(went.size(), 1u);
            EXPECT_TRUE(went[0]->Readed);
            EXPECT_TRUE(fs::exists(went[0]->FilePath));
        } else {
            EXPECT_NE(error, "");
            ASSERT_EQ(stays.size(), 1u);
            EXPECT_FALSE(stays[0]->Readed);
            EXPECT_TRUE(fs::exists(file));
        }
        // The next case starts from an empty Outbox and Sent.
        fs::remove_all(accountsDir / "Home" / "Sent", ec);
        fs::remove_all(accountsDir / "Home" / "Outbox", ec);
        fs::create_directories(accountsDir / "Home" / "Sent");
        fs::create_directories(accountsDir / "Home" / "Outbox");
    }
}

// Receptions wait in the data root, beside the accounts directory, so that
// filing them is a rename.
TEST_F(FolderMailStoreTest, ReceptionsWaitInTheDataRoot)
{
    for (const fs::path& accounts : {accountsDir, fs::path(accountsDir.string() + "/")}) {
        FolderTree tree(accounts, this->accounts);
        MessageStore messages(tree, sort, {}, LocalTimeNow);
        EXPECT_EQ(FolderMailStore(messages).ReceptionDirectory(), root / ".reception");
        EXPECT_EQ(FolderMailStore(messages, root / "elsewhere").ReceptionDirectory(), root / "elsewhere");
    }
}

} // namespace
} // namespace velmar
