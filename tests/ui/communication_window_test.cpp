// The communication window shows the error a run ended on, where it cannot
// be scrolled away, and clears it when a new run starts.
#include "ui/communication_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTreeWidget>
#include <QTcpServer>
#include <QTest>

namespace velmar::ui {
namespace {

class QuietOwner : public CommunicationOwner {
public:
    void SetTransferStatus(const std::string& text) override { status = text; }
    void RestartAutomaticCheck() override {}
    bool NewMailNoticeWanted() override { return false; }
    void ShowNewMailNotice(const std::string&) override {}
    void CommunicationWindowClosed() override {}
    std::string status;
};

// One account with folders and nothing filed or waiting.
class EmptyStore : public MailStore {
public:
    std::vector<std::string> AccountsWithFolders() override { return {"Home"}; }
    std::vector<TStoredMessage> OutboxMessages(std::string_view) override { return {}; }
    std::optional<std::filesystem::path> InboxDirectory(std::string_view) override { return std::nullopt; }
    std::optional<TStoredMessage> FindInboxEntry(std::string_view, const std::filesystem::path&) override
    {
        return std::nullopt;
    }
    std::optional<TStoredMessage> AddInboxMessage(std::string_view, const std::filesystem::path&) override
    {
        return std::nullopt;
    }
    std::function<bool()> PrepareInboxCommit(std::string_view) override { return [] { return true; }; }
    bool CompleteInboxCommit(std::string_view) override { return true; }
    std::string MoveSentMessage(std::string_view, const std::string&) override { return {}; }
};

TEST(CommunicationWindowTest, ShowsTheErrorARunEndedOn)
{
    // A port on 127.0.0.1 where nothing listens any more.
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TAccountList accounts;
    auto acc = std::make_unique<TAccInfo>();
    acc->AccName = "Home";
    acc->VlmpServer = "127.0.0.1";
    acc->VlmpPort = std::to_string(port);
    acc->Username = "me@example.org";
    acc->Password = "pw";
    acc->Active = true;
    accounts.push_back(std::move(acc));
    QuietOwner owner;
    EmptyStore store;
    {
        CommunicationWindow w(owner, accounts, store, TProxy{});
        EXPECT_TRUE(w.errorLine()->isHidden());
        w.runner().StartTransfer(false, "", kTransferReceive);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.runner().active(); }, 20000));
        EXPECT_FALSE(w.errorLine()->isHidden());
        EXPECT_EQ(w.errorLine()->text(), "Last error: Error, cannot connect to server");
        ASSERT_GT(w.taskView()->topLevelItemCount(), 0);
        EXPECT_EQ(w.taskView()->topLevelItem(0)->foreground(0).color(), QColor(Qt::red));
        EXPECT_NE(w.percentLabel()->text(), "100%");

        // Nothing to send: a run that ends well hides it again.
        w.runner().StartTransfer(false, "", kTransferSend);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.runner().active(); }, 20000));
        EXPECT_TRUE(w.errorLine()->isHidden());
        // A quiet run (the timer's) leaves the window where it is; a run the
        // user asked for brings it up.
        EXPECT_FALSE(w.isVisible());
        w.runner().StartTransfer(true, "", kTransferSend);
        EXPECT_TRUE(w.isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.runner().active(); }, 20000));
    }
    FreeAccounts(accounts);
}

TEST(CommunicationWindowTest, PlaceWindowCentresOrKeepsTheLastPlaceInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 1024);
    const QRect mainWindow(100, 100, 800, 600); // centre 499,399
    struct Case {
        const char* what;
        QRect last;
        QRect anchor;
        QRect expected;
    };
    const Case cases[] = {
        {"centred on the main window", {}, mainWindow, {240, 190, 520, 420}},
        {"centred on the screen without one", {}, {}, {380, 302, 520, 420}},
        {"the last place", {50, 60, 500, 400}, mainWindow, {50, 60, 500, 400}},
        {"pulled back from the right and bottom", {1200, 900, 500, 400}, mainWindow, {780, 624, 500, 400}},
        {"pulled back from the left and top", {-300, -50, 500, 400}, mainWindow, {0, 0, 500, 400}},
        {"shrunk to the screen", {0, 0, 2000, 1500}, mainWindow, {0, 0, 1280, 1024}},
        {"centred near an edge stays on screen", {}, {1100, 900, 100, 100}, {760, 604, 520, 420}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlaceWindow(c.last, QSize(520, 420), c.anchor, screen), c.expected);
    }
}

} // namespace
} // namespace velmar::ui
