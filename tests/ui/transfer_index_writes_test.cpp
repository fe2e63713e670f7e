// The transfer controller writes the store's index files on its worker, in
// the order they were asked for, and answers on the GUI thread; when it
// goes, what it holds is written and answered first.
#include "core/accounts/accounts.h"
#include "core/container/message_save.h"
#include "core/mailbox/folder_mail_store.h"
#include "support/test_support.h"
#include "ui/transfer/transfer_controller.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThread>

#include <mutex>
#include <optional>
#include <set>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;

// Writes a composed message as <id>.dat into the folder and returns its path. The store does not
// learn of it here: the caller still has to add the file.
fs::path SaveMessage(const fs::path& folderDir, const std::string& id, const std::string& subject)
{
    MessageToSave m = testing::TestMessage(id, subject);
    const fs::path file = folderDir / (id + ".dat");
    EXPECT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
    return file;
}

TEST(TransferIndexWrites, WrittenOnTheWorkerAnsweredOnTheGuiThreadAndFinishedWhenTheControllerGoes)
{
    testing::ScopedDir root;
    const fs::path accountsDir = root / "Accounts";
    TAccountList accounts = testing::MakeAccountsFolder(accountsDir, "Home", "home@example.com");
    ASSERT_EQ(accounts.size(), 1u);
    const TSortSettings sort{{{0, true}, {1, true}, {2, true}, {2, true}, {2, true}, {3, true}}};
    const fs::path outboxFile = SaveMessage(accountsDir / "Home/Outbox", std::string(32, 'a'), "sent");
    {
        // This scope ends before the final check, so the tree and store that did the work are gone
        // and the counts below can come only from disk.
        FolderTree tree(accountsDir, accounts);
        tree.RebuildFolderTree({}, true);
        MessageStore messages(tree, sort, {}, LocalTimeNow);
        FolderMailStore mail(messages);
        ASSERT_TRUE(messages.AddMessageFile("Home", "Home\\Outbox\\", outboxFile));

        auto controller = std::make_unique<TransferController>(accounts, mail, TProxy{});
        std::mutex m;
        // The hook runs on the worker while the test reads from the GUI thread, hence the mutex. A
        // set shows both that there was one thread and which one.
        std::set<QThread*> writers;
        controller->onFileWork = [&] {
            std::lock_guard lock(m);
            writers.insert(QThread::currentThread());
        };
        // No value means not answered yet; an empty string means answered without an error.
        std::optional<std::string> sentError;
        QThread* answeredOn = nullptr;
        mail.MoveSentMessageAsync("Home", outboxFile.string(), [&](const std::string& error) {
            sentError = error;
            answeredOn = QThread::currentThread();
        });
        EXPECT_FALSE(sentError); // not before the event loop brings the answer
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentError.has_value(); }, 10000));
        EXPECT_EQ(*sentError, "");
        EXPECT_EQ(answeredOn, QThread::currentThread());
        {
            std::lock_guard lock(m);
            EXPECT_EQ(writers.size(), 1u);
            EXPECT_EQ(writers.count(QThread::currentThread()), 0u);
        }

        // The controller goes while the Inbox index waits on its worker.
        ASSERT_TRUE(mail.AddInboxMessage("Home", SaveMessage(accountsDir / "Home/Inbox", std::string(32, 'b'), "new")));
        std::optional<bool> committed;
        mail.CompleteInboxCommitAsync("Home", [&](bool ok) { committed = ok; });
        // No event loop runs between the request and this line, so the answer can come only from
        // within the controller's destruction.
        controller.reset();
        EXPECT_EQ(committed, std::optional<bool>(true));
        // From now on the store writes at once.
        ASSERT_TRUE(mail.AddInboxMessage("Home", SaveMessage(accountsDir / "Home/Inbox", std::string(32, 'c'), "later")));
        std::optional<bool> atOnce;
        mail.CompleteInboxCommitAsync("Home", [&](bool ok) { atOnce = ok; });
        // Without a controller the callback runs before the call returns, so no wait is needed.
        EXPECT_EQ(atOnce, std::optional<bool>(true));
    }
    // A new tree and store start from the files alone.
    FolderTree tree(accountsDir, accounts);
    tree.RebuildFolderTree({}, true);
    MessageStore messages(tree, sort, {}, LocalTimeNow);
    // The one outbox message moved, so Sent has 1 and Outbox 0; the Inbox has 2, one committed as
    // the controller went and one after it.
    const std::pair<const char*, size_t> saved[] = {{"Home\\Sent\\", 1}, {"Home\\Outbox\\", 0}, {"Home\\Inbox\\", 2}};
    for (const auto& [folder, count] : saved) {
        TFolderInfo* info = tree.FindFolder("Home", folder);
        ASSERT_NE(info, nullptr);
        messages.EnsureFolderLoaded(*info);
        EXPECT_EQ(info->Entries->Items.size(), count) << folder;
    }
}

} // namespace
} // namespace velmar::ui
