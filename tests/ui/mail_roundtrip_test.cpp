// The whole way of a message through the windows, as a demo user takes it:
// Alice writes to Bob in a mail window, Send / Receive carries it over the
// test server, Bob opens it from his Inbox and replies, and the reply
// reaches Alice. Everything the message held arrives as it was written.
#include "fake_prompts.h"
#include "gui_scenarios.h"
#include "support/test_support.h"

#include "core/common/file_util.h"
#include "ui/mail/body_pages.h"
#include "ui/mail/mail_window.h"
#include "ui/transfer/communication_window.h"

#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using scenarios::RunEventLoopUntil;

class MailRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(demo_.Start(::velmar::testing::TestdPath(), &error)) << error;
        app_.Paths = *PrepareDataPaths(demo_.dataRoot().string(), &error);
        scenarios::PrepareTestApp(app_, scratch_, false);
        ASSERT_TRUE(demo_.Populate(app_, &error)) << error;
        window_ = std::make_unique<MainWindow>(app_);
        window_->setPrompts(prompts_);
        window_->StartUp();
    }
    void TearDown() override
    {
        window_.reset();
    }

    TFolderInfo& Folder(const char* account, const std::string& path)
    {
        TFolderNode* node = window_->tree().FindFolderNode(account, path);
        EXPECT_NE(node, nullptr) << path;
        window_->store().EnsureFolderLoaded(node->Info);
        return node->Info;
    }

    // Writes the window's message as a user types it and presses Send;
    // true once the window has closed.
    bool TypeAndSend(MailWindow* w, const std::string& to, const QString& subject, const QString& body)
    {
        QPointer<MailWindow> alive(w);
        if (!to.empty() && w->session().AddAddressee(to) != MailSession::AddOutcome::Added)
            return false;
        if (!subject.isNull()) {
            w->subjectField()->clear();
            QTest::keyClicks(w->subjectField(), subject);
        }
        if (!body.isNull()) {
            QTextEdit* editor = w->bodyPages()->editor(0);
            if (!editor)
                return false;
            editor->moveCursor(QTextCursor::Start);
            QTest::keyClicks(editor, body);
        }
        w->Send();
        return RunEventLoopUntil([&] { return alive.isNull(); }, 20000);
    }

    // Send / Receive of every account, as the toolbar runs it.
    void SendReceive()
    {
        window_->StartTransfer(false, {}, kTransferBoth);
        CommunicationWindow* comm = window_->communicationWindow();
        ASSERT_NE(comm, nullptr);
        ASSERT_TRUE(RunEventLoopUntil([&] { return !comm->runner().active(); }, 30000));
        const std::string log = comm->log()->toPlainText().toStdString();
        ASSERT_NE(log.find("The requested tasks were completed successfully"), std::string::npos) << log;
    }

    // The entry of `folder` whose subject is `subject`.
    TFileInfo* EntryWithSubject(TFolderInfo& folder, const std::string& subject)
    {
        for (const auto& e : folder.Entries->Items)
            if (e->Subject == subject)
                return e.get();
        return nullptr;
    }

    // For the README: the main window on Bob's Inbox with the read window
    // over it, as the user sees them.
    void SaveScreenshot(TFolderInfo& inbox, MailWindow& read, const char* path)
    {
        window_->resize(1000, 640);
        window_->SelectFolder(window_->tree().FindFolderNode("Bob", inbox.Path));
        read.resize(640, 480);
        QPixmap canvas(window_->size());
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.drawPixmap(0, 0, window_->grab());
        painter.drawPixmap(300, 120, read.grab());
        painter.end();
        EXPECT_TRUE(canvas.save(QString::fromLocal8Bit(path), "PNG")) << path;
    }

    testing::ScopedDir dir_;
    const fs::path scratch_ = dir_.path();
    DemoSession demo_;
    AppState app_;
    FakePrompts prompts_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(MailRoundTrip, ComposeSendReceiveReadAndReplyBack)
{
    // An attachment of random bytes, so nothing on the way can shrink it.
    const fs::path attachment = scratch_ / "figures.bin";
    std::string sentBytes(300000, '\0');
    std::mt19937 rng(7);
    for (char& c : sentBytes)
        c = char(rng());
    testing::WriteFile(attachment, sentBytes);

    TFolderInfo& aliceInbox = Folder("Alice", "Alice\\Inbox\\");
    MailWindow* compose = MailWindow::OpenNew(app_, &aliceInbox);
    ASSERT_NE(compose, nullptr);
    compose->setPrompts(prompts_);
    EXPECT_EQ(compose->session().account(), "Alice");
    compose->AddFiles({QString::fromStdString(attachment.string())});
    ASSERT_EQ(compose->session().attachments().size(), 1u);
    ASSERT_TRUE(TypeAndSend(compose, DemoSession::kSecondAddress, QStringLiteral("Quarterly figures"),
                            QStringLiteral("Hello Bob, the figures are attached.")));
    EXPECT_TRUE(prompts_.asked.empty()) << prompts_.asked.front().toStdString();
    EXPECT_EQ(Folder("Alice", "Alice\\Outbox\\").Entries->Items.size(), 1u);

    SendReceive();
    EXPECT_TRUE(Folder("Alice", "Alice\\Outbox\\").Entries->Items.empty());
    TFolderInfo& bobInbox = Folder("Bob", "Bob\\Inbox\\");
    TFileInfo* received = EntryWithSubject(bobInbox, "Quarterly figures");
    ASSERT_NE(received, nullptr);

    // Bob opens it: the read window shows what Alice wrote, bytes and all.
    MailWindow* read = MailWindow::OpenEntry(app_, bobInbox, *received, FollowUp::None);
    ASSERT_NE(read, nullptr);
    read->setPrompts(prompts_);
    ASSERT_TRUE(RunEventLoopUntil([&] { return read->session().contentLoaded(); }, 20000));
    EXPECT_TRUE(received->Readed);
    EXPECT_EQ(read->session().mode(), MailMode::Read);
    EXPECT_EQ(read->fromField()->text().toStdString(), DemoSession::kFirstAddress);
    ASSERT_EQ(read->session().bodies().size(), 1u);
    EXPECT_EQ(read->session().bodies()[0].Text, "Hello Bob, the figures are attached.");
    ASSERT_EQ(read->session().attachments().size(), 1u);
    EXPECT_EQ(read->session().attachments()[0].DisplayName, "figures.bin");
    EXPECT_TRUE(testing::ReadFile(read->session().attachments()[0].SourcePath) == sentBytes);
    const fs::path privateDir = read->privateDir();

    if (const char* shot = std::getenv("VELMAR_SCREENSHOT"))
        SaveScreenshot(bobInbox, *read, shot);

    // A second open brings the same window forward.
    EXPECT_EQ(MailWindow::OpenEntry(app_, bobInbox, *received, FollowUp::None), read);

    // Reply goes back to Alice.
    read->Reply();
    EXPECT_EQ(read->session().mode(), MailMode::New);
    EXPECT_EQ(read->session().account(), "Bob");
    EXPECT_EQ(read->session().addressees(), std::vector<std::string>{DemoSession::kFirstAddress});
    EXPECT_EQ(read->subjectField()->text(), QStringLiteral("Re: Quarterly figures"));
    ASSERT_TRUE(TypeAndSend(read, {}, QString(), QStringLiteral("Thanks, Alice.")));
    EXPECT_FALSE(received->OpenWindow.IsSet());
    if (!privateDir.empty())
        EXPECT_FALSE(fs::exists(privateDir)) << "the window's private files outlived it";

    SendReceive();
    TFileInfo* reply = EntryWithSubject(Folder("Alice", "Alice\\Inbox\\"), "Re: Quarterly figures");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->From.Email, DemoSession::kSecondAddress);
}

} // namespace
} // namespace velmar::ui
