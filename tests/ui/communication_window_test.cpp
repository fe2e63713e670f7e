// The communication window shows the error a run ended on, where it cannot
// be scrolled away, and clears it when a new run starts.
#include "ui/communication_window.h"

#include <gtest/gtest.h>

#include <QLabel>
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

        // Nothing to send: a run that ends well hides it again.
        w.runner().StartTransfer(false, "", kTransferSend);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.runner().active(); }, 20000));
        EXPECT_TRUE(w.errorLine()->isHidden());
    }
    FreeAccounts(accounts);
}

} // namespace
} // namespace velmar::ui
