// The accounts manager on the offscreen platform, against the test server.
#include "core/mailbox/message_store.h"
#include "core/store/folder_index.h"
#include "core/store/folder_tree.h"
#include "fake_prompts.h"
#include "gui_scenarios.h"
#include "support/test_support.h"
#include "ui/accounts/accounts_window.h"
#include "ui/accounts/backup_window.h"
#include "ui/app/app_state.h"
#include "ui/app/demo.h"
#include "ui/common/text.h"

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <QTime>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using scenarios::RunEventLoopUntil;

// The demo's accounts Alice (with the welcome message) and Bob on the test
// server, and the accounts manager open over them.
class AccountsWindowTest : public ::testing::Test {
protected:
    // The order matters: the server must run before its port is put in the links, and the accounts
    // must be in the app before the window opens over them. A failed ASSERT here skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(demo.Start(::velmar::testing::TestdPath(), &error)) << error;
        app.Paths = *PrepareDataPaths(demo.dataRoot().string(), &error);
        scenarios::PrepareTestApp(app, demo.root(), false);
        ASSERT_TRUE(demo.Populate(app, &error)) << error;
        links = DefaultPopups();
        // Where the check of a new account connects when the test types no server or port. The
        // first test types neither; the silent server's test replaces the port alone.
        links.VlmpServer = "127.0.0.1";
        links.VlmpPort = std::to_string(demo.port());
        window = AccountsWindow::Open(app, links, nullptr, [this] { ++changes; }, &prompts);
        // Answers at once with nextFile instead of showing a dialog, so a test sets nextFile
        // before it triggers a backup or restore. The requests are kept for the tests to look at.
        window->setFileChooser([this](QWidget*, const AccountsWindow::FileRequest& request,
                                      AccountsWindow::FileAnswer answer) {
            requests.push_back(request);
            answer(nextFile);
        });
    }
    void TearDown() override
    {
        // The pointer is null when the test already closed the window. Otherwise the window must
        // go here, before the app, links and prompts it was opened with are destroyed.
        if (window)
            delete window.data();
    }

    template <typename T = QWidget>
    T* Child(const char* name) const
    {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        // EXPECT, because gtest's ASSERT cannot be used in a function that returns a value. A
        // wrong name is reported here, and the caller gets null.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* button) { Child<QPushButton>(button)->click(); }
    // Pressed from inside the event loop, so what the press deletes later goes there.
    static void PressLater(QPushButton* button) { QTimer::singleShot(0, button, &QPushButton::click); }
    // Types into a field as the user does, then leaves it.
    void Type(const char* edit, const QString& text)
    {
        QLineEdit* e = Child<QLineEdit>(edit);
        e->selectAll();
        // Clears the field even when the new text is empty, where typing would replace nothing.
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
        // The simulated keys do not end the editing, so the signal is sent by hand.
        emit e->editingFinished();
    }
    QStringList ListNames() const
    {
        QStringList names;
        auto* list = Child<QTreeWidget>("AccountList");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            names << list->topLevelItem(i)->text(0);
        return names;
    }
    void SelectRow(int row)
    {
        auto* list = Child<QTreeWidget>("AccountList");
        list->setCurrentItem(list->topLevelItem(row));
    }
    QAction* MoreAction(const QString& text) const
    {
        for (QAction* a : Child<QMenu>("MoreMenu")->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    }
    // Reads the file again at each call, so the checks see what was saved and not what the app
    // holds in memory.
    std::string AccountsIni() const { return testing::ReadFile(app.Paths.AccountsDir / "accounts.ini"); }
    bool Asked(const QString& text) const
    {
        // Looks for the text inside every question since the test began, so one asked in an
        // earlier step counts as well.
        for (const QString& q : prompts.asked)
            if (q.contains(text))
                return true;
        return false;
    }

    // The welcome message's index entries in Alice's Inbox.
    size_t AliceInboxEntries()
    {
        TFolderInfo* inbox = app.tree().FindFolder("Alice", "Alice\\Inbox\\");
        // Keeps a missing folder apart from an empty one, which gives 0.
        if (!inbox)
            return size_t(-1);
        // The entries are loaded on demand; without this a folder not yet opened could count as
        // empty.
        app.store().EnsureFolderLoaded(*inbox);
        return inbox->Entries ? inbox->Entries->Items.size() : 0;
    }

    // Members are destroyed from the last to the first, so the demo server outlives the app that
    // uses it.
    DemoSession demo;
    AppState app;
    TPopups links;
    FakePrompts prompts;
    // Turns null when the window is destroyed, which is how the tests see that it closed. It owns
    // nothing; TearDown deletes a window that is left.
    QPointer<AccountsWindow> window;
    // Counts the calls of the callback given to the window.
    int changes = 0;
    QString nextFile;
    std::vector<AccountsWindow::FileRequest> requests;
};

// Each step works on the list the step before left: Alice, Bob; then Third1 added at row 2;
// renamed there; moved up to row 1; removed. The row numbers depend on that order.
TEST_F(AccountsWindowTest, AddWithCheckThenRenameReorderDeactivateRemove)
{
    ASSERT_EQ(ListNames(), QStringList({"Alice", "Bob"}));
    EXPECT_FALSE(Child<QPushButton>("EditBt")->isEnabled());
    const std::string alicePassword = app.FindAccount("Alice")->Password;

    // Add, with the check against the server filling date and name.
    Click("AddBt");
    EXPECT_FALSE(Child<QPushButton>("AcceptBt")->isEnabled());
    EXPECT_EQ(Child<QLabel>("CreatedLabel")->text(), Q(kUnverifiedText));
    EXPECT_FALSE(Child<QPushButton>("CheckBt")->isEnabled());
    // The name field drops the underscore and the exclamation mark: the account appears below as
    // "Third1".
    Type("AccNameEdit", "Third_1!");
    // Typed in capitals to show that the address is lowered, and that the reply address, not typed
    // here, follows it.
    Type("UsernameEdit", "ALICE@demo.velmar");
    EXPECT_EQ(Child<QLineEdit>("UsernameEdit")->text(), "alice@demo.velmar");
    EXPECT_EQ(Child<QLineEdit>("ReplyEmailEdit")->text(), "alice@demo.velmar");
    // The new account logs in to Alice's mailbox on the demo server, so it needs her real
    // password, and the check brings back her name and date.
    Type("PasswordEdit", Q(alicePassword));
    ASSERT_TRUE(Child<QPushButton>("CheckBt")->isEnabled());
    Click("CheckBt");
    // The check needs the event loop to get its answer, and the loop has not run since the click,
    // so the locked state can be looked at here.
    EXPECT_FALSE(Child<QLineEdit>("UsernameEdit")->isEnabled());
    EXPECT_FALSE(Child<QLineEdit>("ServerEdit")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("StopCheckBt")->isVisibleTo(window));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !window->session().checkRunning(); }, 15000))
        << prompts.asked.size();
    EXPECT_TRUE(Asked("Account successfully verified...")) << (prompts.asked.empty() ? "" : prompts.asked.back().toStdString());
    EXPECT_EQ(Child<QLabel>("CheckStatus")->text(), "Account successfully verified");
    // The expected text is built with the default locale, so the test passes whatever the
    // machine's date format. The hour is the one stored, 10:00 from 2024-01-01T10:00:00Z, with no
    // shift to the local time zone.
    const QLocale locale;
    EXPECT_EQ(Child<QLabel>("CreatedLabel")->text(),
              locale.toString(QDate(2024, 1, 1), QLocale::ShortFormat) + " " +
                  locale.toString(QTime(10, 0), QLocale::ShortFormat));
    EXPECT_EQ(Child<QLabel>("MainNameLabel")->text(), "Alice Demo");
    EXPECT_EQ(Child<QLineEdit>("ReplyNameEdit")->text(), "Alice Demo");
    // The fields are free again once the check has ended; Accept follows with the values it filled
    // in.
    EXPECT_TRUE(Child<QLineEdit>("UsernameEdit")->isEnabled());
    Click("AcceptBt");
    ASSERT_EQ(ListNames(), QStringList({"Alice", "Bob", "Third1"}));
    // At least one call: how many a single Accept makes is left open.
    EXPECT_GE(changes, 1);
    const TAccInfo* third = app.FindAccount("Third1");
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->RealName, "Alice Demo");
    EXPECT_EQ(IsoToText(third->Created), "2024-01-01T10:00:00Z");
    // Accept has to reach three places: the app's list above, the folders on disk here, and the
    // tree below.
    EXPECT_TRUE(fs::is_directory(app.Paths.AccountsDir / "Third1" / "Trash"));
    EXPECT_NE(app.tree().FindAccountNode("Third1"), nullptr);

    // Rename.
    SelectRow(2);
    Click("EditBt");
    EXPECT_EQ(Child<QLineEdit>("AccNameEdit")->text(), "Third1");
    Type("AccNameEdit", "Renamed");
    Click("AcceptBt");
    ASSERT_EQ(ListNames(), QStringList({"Alice", "Bob", "Renamed"}));
    // The rename moves the directory: the old name is gone, and the folders are found under the
    // new one.
    EXPECT_FALSE(fs::exists(app.Paths.AccountsDir / "Third1"));
    EXPECT_TRUE(fs::is_directory(app.Paths.AccountsDir / "Renamed" / "Inbox"));
    EXPECT_NE(AccountsIni().find("AccName=Renamed"), std::string::npos);

    // Reorder: the renamed account up one place, saved at once.
    SelectRow(2);
    Click("UpBt");
    ASSERT_EQ(ListNames(), QStringList({"Alice", "Renamed", "Bob"}));
    // Compares positions in the file: the smaller offset comes first, so the saved order is the
    // one shown in the list.
    EXPECT_LT(AccountsIni().find("AccName=Renamed"), AccountsIni().find("AccName=Bob"));
    EXPECT_EQ(app.tree().roots()[1]->Caption(), "Renamed");
    // At row 1 there is still Alice above, so the account could move up once more.
    EXPECT_TRUE(Child<QPushButton>("UpBt")->isEnabled());

    // Deactivate Bob through his check box.
    Child<QTreeWidget>("AccountList")->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    // Bob is at row 2 since the reorder. Clearing the box takes effect without Edit or Accept, in
    // memory and in the file.
    EXPECT_FALSE(app.FindAccount("Bob")->Active);
    EXPECT_NE(AccountsIni().find("Active=0"), std::string::npos);

    // Remove the renamed account, after the question.
    SelectRow(1);
    // The script holds the answers for the questions to come, in the order they are asked.
    prompts.script = {QMessageBox::Yes};
    Click("RemoveBt");
    EXPECT_TRUE(Asked("Account \"Renamed\" will be deleted and all e-mails will be destroyed, continue?"));
    ASSERT_EQ(ListNames(), QStringList({"Alice", "Bob"}));
    EXPECT_FALSE(fs::exists(app.Paths.AccountsDir / "Renamed"));
    EXPECT_EQ(app.tree().FindAccountNode("Renamed"), nullptr);

    // Closing with a changed entry that Accept refuses keeps the window and the entry.
    SelectRow(0);
    Click("EditBt");
    // Differs from the existing "Bob" in case alone and is still refused, so account names are
    // compared without case.
    Type("AccNameEdit", "bob");
    // Yes asks to save before closing. That runs into the name clash, so two messages are expected
    // from this one close.
    prompts.script = {QMessageBox::Yes};
    window->close();
    EXPECT_TRUE(Asked("This account was not saved..."));
    EXPECT_TRUE(Asked("Folder \"bob\" already exists, cannot continue."));
    // Gives a deletion queued by the close time to run; without the wait the window would still
    // exist here even if it were on its way out.
    QTest::qWait(50);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->session().editing());
    EXPECT_EQ(Child<QLineEdit>("AccNameEdit")->text(), "bob");
    // "No" closes without saving.
    prompts.script = {QMessageBox::No};
    window->close();
    // The window is destroyed from the event loop, not inside close().
    EXPECT_TRUE(RunEventLoopUntil([&] { return !window; }, 5000));
    // Neither attempt to close stored the name "bob".
    EXPECT_EQ(app.Accounts.front()->AccName, "Alice");
}

// A server that takes the connection and never answers: the fields stay
// locked until Stop, which frees them and drops the connection.
TEST_F(AccountsWindowTest, StopEndsACheckTheServerNeverAnswers)
{
    QTcpServer silent;
    // No port is given, so the system picks a free one, which the test types into the port field
    // below.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // Null until the connection arrives, which the wait below tests before it asks for the bytes.
    QPointer<QTcpSocket> peer;
    bool dropped = false;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] {
        peer = silent.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::disconnected, [&] { dropped = true; });
    });

    Click("AddBt");
    Type("AccNameEdit", "Silent");
    Type("UsernameEdit", "me@example.org");
    Type("PasswordEdit", "pw");
    Type("PortEdit", QString::number(silent.serverPort()));
    Click("CheckBt");
    // Waits for bytes and not just for the connection, so the check has sent its request and is
    // waiting for a reply when Stop is pressed.
    ASSERT_TRUE(RunEventLoopUntil([&] { return peer && peer->bytesAvailable() >= 37; }, 5000));
    EXPECT_EQ(Child<QLabel>("CheckStatus")->text(), "Requesting log-in...");
    EXPECT_FALSE(Child<QLineEdit>("PasswordEdit")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("CheckBt")->isEnabled());

    Click("StopCheckBt");
    // The fields are free as soon as the click returns. The server's side sees the connection end
    // later, so that is awaited in the event loop.
    EXPECT_TRUE(Child<QLineEdit>("PasswordEdit")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("CheckBt")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>("StopCheckBt")->isVisibleTo(window));
    EXPECT_TRUE(RunEventLoopUntil([&] { return dropped; }, 5000));
    EXPECT_EQ(Child<QLabel>("CreatedLabel")->text(), Q(kUnverifiedText));
    // The panel is as it was: the account can still be accepted unverified.
    Click("AcceptBt");
    EXPECT_NE(app.FindAccount("Silent"), nullptr);
}

// Takes a backup, deletes the one message, then restores twice: from a shortened copy, which must
// leave everything as it is, and from the whole archive, which must bring the message back.
TEST_F(AccountsWindowTest, FullBackupThenRestoreBringsBackADeletedMessage)
{
    ASSERT_EQ(AliceInboxEntries(), 1u);
    const fs::path archive = demo.root() / "all.vlb";

    nextFile = Q(archive.string());
    MoreAction("Backup all account files and config...")->trigger();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_TRUE(requests[0].proposed.endsWith(".vlb"));
    // Twelve characters in all: eight before the four of ".vlb".
    EXPECT_EQ(requests[0].proposed.size(), 12);
    // The backup window is a child of the manager. A QPointer lets the test see when it has been
    // destroyed.
    QPointer<BackupWindow> backup = window->findChild<BackupWindow*>();
    ASSERT_TRUE(backup);
    ASSERT_TRUE(RunEventLoopUntil([&] { return backup->finished(); }, 20000))
        << backup->statusText().toStdString();
    EXPECT_EQ(backup->statusText(), "Operation successful");
    PressLater(backup->findChild<QPushButton*>("BackupOkBt"));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !backup; }, 5000));
    ASSERT_TRUE(fs::exists(archive));

    // The welcome message goes.
    TFolderInfo* inbox = app.tree().FindFolder("Alice", "Alice\\Inbox\\");
    ASSERT_NE(inbox, nullptr);
    app.store().EnsureFolderLoaded(*inbox);
    // Copied before the deletion, because the entry that holds the path goes with it. The path is
    // used again after the restore to look for the same file.
    const fs::path messageFile = inbox->Entries->Items.front()->FilePath;
    EXPECT_EQ(app.store().DeleteEntry(*inbox, inbox->Entries->Items.front().get()).Ok, true);
    ASSERT_EQ(AliceInboxEntries(), 0u);
    ASSERT_FALSE(fs::exists(messageFile));

    // A damaged archive changes nothing and says why.
    const fs::path damaged = demo.root() / "damaged.vlb";
    {
        std::string bytes = testing::ReadFile(archive);
        // Cuts the last ten bytes off a copy; the archive itself stays whole for the second
        // restore.
        testing::WriteFile(damaged, bytes.substr(0, bytes.size() - 10));
    }
    // The question about replacing the files comes before the archive is found to be damaged, so
    // it needs its answer here too.
    prompts.script = {QMessageBox::Yes};
    nextFile = Q(damaged.string());
    MoreAction("Restore backup copy...")->trigger();
    EXPECT_TRUE(Asked("All existing files will be overridden..."));
    backup = window->findChild<BackupWindow*>();
    ASSERT_TRUE(backup);
    ASSERT_TRUE(RunEventLoopUntil([&] { return backup->finished(); }, 20000));
    EXPECT_FALSE(backup->succeeded());
    // After a failure the same button reads "Close".
    EXPECT_EQ(backup->findChild<QPushButton*>("BackupOkBt")->text(), "Close");
    PressLater(backup->findChild<QPushButton*>("BackupOkBt"));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !backup; }, 5000));
    ASSERT_TRUE(window); // nothing was restored: the manager stays
    EXPECT_EQ(AliceInboxEntries(), 0u);
    EXPECT_EQ(app.Accounts.size(), 2u);

    // The real one brings the message back and closes the manager.
    prompts.script = {QMessageBox::Yes};
    nextFile = Q(archive.string());
    // Taken here so that the check below counts the restore's own notice and not those of earlier
    // steps.
    const int changesBefore = changes;
    MoreAction("Restore backup copy...")->trigger();
    backup = window->findChild<BackupWindow*>();
    ASSERT_TRUE(backup);
    ASSERT_TRUE(RunEventLoopUntil([&] { return backup->finished(); }, 20000));
    EXPECT_TRUE(backup->succeeded()) << backup->statusText().toStdString();
    EXPECT_GT(changes, changesBefore);
    PressLater(backup->findChild<QPushButton*>("BackupOkBt"));
    // After a successful restore, closing the result closes the manager too, so TearDown finds no
    // window to delete.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !window; }, 5000));
    EXPECT_TRUE(fs::exists(messageFile));
    // Looks the folder up again in the tree, so it does not rest on the inbox pointer taken before
    // the restore.
    EXPECT_EQ(AliceInboxEntries(), 1u);
    ASSERT_EQ(app.Accounts.size(), 2u);
    // The passwords stayed in the keyring (here the session's store).
    EXPECT_FALSE(app.FindAccount("Alice")->Password.empty());
}

// An archive with a damaged message: the manager names it and asks before
// the other files replace the accounts. No changes nothing; Yes restores the
// rest, and the result names what was left out and the account whose
// password the keyring no longer holds, which the list then marks.
TEST_F(AccountsWindowTest, ADamagedFileIsNamedAndTheRestRestoredOnlyWhenTheUserAgrees)
{
    const fs::path accounts = app.Paths.AccountsDir;
    const std::string dirName = accounts.filename().string();
    fs::path message;
    for (const auto& e : fs::directory_iterator(accounts / "Alice" / "Inbox"))
        if (e.path().extension() == ".dat")
            message = e.path();
    ASSERT_FALSE(message.empty());
    const fs::path archive = demo.root() / "damaged.vlb";
    // Made directly through the app, since this test is about the restore; the result also gives
    // the number of files in the archive.
    const auto made = app.FullBackup(archive);
    ASSERT_TRUE(made) << made.error();
    // Every file but the one damaged below.
    const size_t others = made->files - 1;
    {
        std::string bytes = testing::ReadFile(archive);
        const std::string content = testing::ReadFile(message);
        const size_t at = bytes.find(content);
        ASSERT_NE(at, std::string::npos);
        // The message lies in the archive byte for byte, so it can be found by its content.
        // Flipping one bit in its middle keeps every length and position, and the file fails its
        // CRC while the rest can still be read.
        bytes[at + content.size() / 2] ^= 0x01;
        testing::WriteFile(archive, bytes);
    }
    // Archive names start with the accounts folder's own name and use backslashes, whatever the
    // platform's separator.
    const std::string named = dirName + "\\Alice\\Inbox\\" + message.filename().string() + " (CRC error)";
    const fs::path marker = accounts / "after-the-backup.txt";
    // This file is not in the archive, so it tells whether the accounts folder was replaced: it
    // stays after No and is gone after Yes.
    testing::WriteFile(marker, "made after the backup");
    // Looks beside the accounts folder for an entry whose name begins with a dot, the folder's
    // name and another dot. rfind from position 0 matches at the start of the name alone.
    const auto staging = [&] {
        for (const auto& e : fs::directory_iterator(accounts.parent_path()))
            if (e.path().filename().string().rfind("." + dirName + ".", 0) == 0)
                return true;
        return false;
    };
    const auto restore = [&](QMessageBox::StandardButton answer) {
        // The first answer is for replacing the existing files, the second for the question about
        // the damaged one.
        prompts.script = {QMessageBox::Yes, answer};
        nextFile = Q(archive.string());
        MoreAction("Restore backup copy...")->trigger();
        QPointer<BackupWindow> backup = window->findChild<BackupWindow*>();
        EXPECT_TRUE(backup);
        // Ends also when the window has gone, so that the caller's ASSERT reports it at once
        // instead of after the full wait.
        EXPECT_TRUE(RunEventLoopUntil([&] { return !backup || backup->finished(); }, 20000));
        return backup;
    };

    // No: nothing changes, and the stage goes.
    QPointer<BackupWindow> backup = restore(QMessageBox::No);
    ASSERT_TRUE(backup);
    EXPECT_FALSE(backup->succeeded());
    EXPECT_EQ(backup->statusText(), Q(kBackupCancelledText));
    const FakePrompts::Question& question = prompts.questions.back();
    // The question belongs to the backup window and not to the manager behind it.
    EXPECT_EQ(question.parent, backup.data());
    EXPECT_EQ(question.text, "1 file of the backup copy is damaged and cannot be restored. Restore the other " +
                                 QString::number(others) + " files?");
    EXPECT_EQ(question.detail, Q(named));
    // The default is the answer that changes nothing.
    EXPECT_EQ(question.defaultButton, QMessageBox::No);
    PressLater(backup->findChild<QPushButton*>("BackupOkBt"));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !backup; }, 5000));
    ASSERT_TRUE(window);
    EXPECT_TRUE(fs::exists(marker));
    // The stage may outlast the backup window for a moment, so its removal is awaited.
    EXPECT_TRUE(RunEventLoopUntil([&] { return !staging(); }, 5000)) << "the refused stage is left beside the accounts";

    // Yes: the rest is restored; Bob's password is gone from the keyring.
    const TAccInfo* bob = app.FindAccount("Bob");
    ASSERT_NE(bob, nullptr);
    // The password is dropped after the backup was made. The restore does not bring it back, which
    // is why the result names Bob.
    ASSERT_EQ(app.Passwords->Remove("Bob", bob->Username), PasswordStore::Result::Ok);
    // The count so far, so that the three questions of this restore can be told from those of the
    // refused one.
    const size_t asked = prompts.questions.size();
    backup = restore(QMessageBox::Yes);
    ASSERT_TRUE(backup);
    EXPECT_TRUE(backup->succeeded()) << backup->statusText().toStdString();
    ASSERT_EQ(prompts.questions.size(), asked + 3); // overridden?, damaged?, the result
    const FakePrompts::Question& result = prompts.questions.back();
    EXPECT_EQ(result.parent, backup.data());
    EXPECT_EQ(result.text, "Restored 2 accounts.");
    // Two parts with an empty line between: the files left out, then the accounts that need a
    // password.
    EXPECT_EQ(result.detail, Q("1 file of the backup copy was damaged and left out:\n" + named +
                               "\n\nThis account has no password stored and will not connect until it is "
                               "entered with Edit: Bob"));
    EXPECT_FALSE(fs::exists(marker));
    // The sound copy that was on disk goes as well: the accounts folder is replaced as a whole,
    // not merged with the archive.
    EXPECT_FALSE(fs::exists(message));
    EXPECT_TRUE(fs::exists(accounts / "Bob"));
    PressLater(backup->findChild<QPushButton*>("BackupOkBt"));
    ASSERT_TRUE(RunEventLoopUntil([&] { return !window; }, 5000));

    // Opened again, the manager marks Bob, and only Bob.
    window = AccountsWindow::Open(app, links, nullptr, {}, &prompts);
    auto* list = Child<QTreeWidget>("AccountList");
    ASSERT_EQ(ListNames(), (QStringList{"Alice", "Bob"}));
    EXPECT_TRUE(list->topLevelItem(0)->toolTip(0).isEmpty());
    EXPECT_TRUE(list->topLevelItem(0)->icon(0).isNull());
    EXPECT_TRUE(list->topLevelItem(1)->toolTip(0).contains("No password is stored for this account"));
    EXPECT_FALSE(list->topLevelItem(1)->icon(0).isNull());
}

} // namespace
} // namespace velmar::ui
