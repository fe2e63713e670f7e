// Send / Receive runs belong to the transfer controller: they run with no
// window at all, go on when the communication window is closed, do their
// file work off the GUI thread, and are not disturbed by the new-mail popup.
// The communication window shows the error a run ended on, where it cannot
// be scrolled away, and clears it when a new run starts.
#include "core/common/random.h"
#include "core/container/message_save.h"
#include "core/settings/data_paths.h"
#include "fake_prompts.h"
#include "support/test_support.h"
#include "ui/app/demo.h"
#include "ui/main/main_window.h"
#include "ui/main/notify_popup.h"
#include "ui/transfer/communication_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <mutex>
#include <set>
#include <utility>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;

// One account with folders and nothing filed or waiting.
class EmptyStore : public MailStore {
public:
    // The name matches AccName in UnreachableAccount, so the account list and the store speak of
    // the same account.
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
    // The commit steps report success, so a run over this store has no storage failure to end on;
    // the error the tests look for comes from the connection.
    std::function<bool()> PrepareInboxCommit(std::string_view) override { return [] { return true; }; }
    bool CompleteInboxCommit(std::string_view) override { return true; }
    std::string MoveSentMessage(std::string_view, const std::string&) override { return {}; }
};

// An account "Home" on a port of 127.0.0.1 where nothing listens any more.
struct UnreachableAccount {
    TAccountList accounts;
    UnreachableAccount()
    {
        // Listening on port 0 makes the system pick a free port. The number is read while the
        // probe is listening, and the end of the inner scope destroys the probe and closes the
        // socket, leaving a port number with no listener behind it.
        quint16 port = 0;
        {
            QTcpServer probe;
            EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        auto acc = std::make_unique<TAccInfo>();
        acc->AccName = "Home";
        acc->VlmpServer = "127.0.0.1";
        acc->VlmpPort = std::to_string(port);
        acc->Username = "me@example.org";
        acc->Password = "pw";
        acc->Active = true;
        accounts.push_back(std::move(acc));
    }
};

TEST(TransferControllerTest, ARunNeedsNoWindowAndEveryListenerHearsItsEnd)
{
    UnreachableAccount home;
    EmptyStore store;
    // Declared after the account list and the store, so it is destroyed before either of them.
    TransferController controller(home.accounts, store, TProxy{});
    int ended[2] = {0, 0};
    std::vector<bool> wanted;
    QStringList status;
    QObject::connect(&controller, &TransferController::runEnded, [&] { ++ended[0]; });
    QObject::connect(&controller, &TransferController::runEnded, [&] { ++ended[1]; });
    QObject::connect(&controller, &TransferController::windowWanted, [&](bool show) { wanted.push_back(show); });
    QObject::connect(&controller, &TransferController::statusText, [&](const QString& text) { status << text; });

    controller.StartTransfer(false, "", kTransferReceive);
    // qWaitFor keeps the event loop turning while it polls, which a plain sleep would not do. The
    // counters are read straight afterwards, so runEnded must have been delivered by the time
    // active() is seen to be false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.active(); }, 20000));
    EXPECT_EQ(ended[0], 1);
    EXPECT_EQ(ended[1], 1);
    // The first argument of StartTransfer comes back here as the signal's value. Comparing the
    // whole vector also catches a second signal during the run.
    EXPECT_EQ(wanted, std::vector<bool>{false});
    // This looks at the whole application, so a top-level widget left behind by an earlier test in
    // the same process would fail it too.
    EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
    EXPECT_EQ(controller.runner().lastError(), "Error, cannot connect to server");
    EXPECT_TRUE(status.contains("Error, cannot connect to server")) << status.join('|').toStdString();
}

// The demo's two accounts on the test server, in a main window that is never shown.
class DemoTransferTest : public ::testing::Test {
protected:
    // The order matters: the data paths come from the running demo, Populate() works on the filled
    // state, and the fake prompts are in place before StartUp() so that a question asked there is
    // not put to a real user. A failed ASSERT ends SetUp(), and gtest then skips the test body but
    // still calls TearDown(), where resetting an empty pointer does no harm.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(demo.Start(::velmar::testing::TestdPath(), &error)) << error;
        app.Paths = *PrepareDataPaths(demo.dataRoot().string(), &error);
        app.Passwords = std::make_unique<MemoryPasswordStore>(false);
        app.Places = {demo.root() / "autostart", demo.root() / "Desktop", demo.root() / "applications"};
        app.DateTimeFormat = "dd/MM/yyyy HH:mm";
        app.Settings.Main = {10, 10, 750, 550};
        ASSERT_TRUE(demo.Populate(app, &error)) << error;
        window = std::make_unique<MainWindow>(app);
        window->setPrompts(prompts);
        window->StartUp();
    }
    void TearDown() override { window.reset(); }

    // Alice writes to Bob: the message waits in her Outbox.
    void QueueMessage(const std::string& subject, size_t attachmentBytes = 0)
    {
        // The message is first written as a file into Alice's Outbox, then made known to the
        // window's store; the next run finds it through the store. An ASSERT in here leaves only
        // this helper, so the calling test carries on after a failure.
        MessageToSave m;
        m.Head.From = {"Alice Demo", DemoSession::kFirstAddress};
        m.Head.Return = m.Head.Reply = m.Head.From;
        m.Head.Addressees = {DemoSession::kSecondAddress};
        m.Head.Subject = subject;
        m.Head.Priority = "Normal";
        // The id is also the file name in the Outbox, so two messages queued by one test do not
        // overwrite each other.
        m.Head.Id = RandomId();
        m.Bodies.push_back({{}, "Shall we?"});
        const fs::path attachment = demo.root() / "attachment.bin";
        if (attachmentBytes) {
            std::string bytes(attachmentBytes, '\0');
            // The pattern is the same on each run but not one repeated byte. For i = 0, 1, 2 the
            // low bytes are 0, 187 and 119: 2654435761 >> 13 is 324027, and 324027 modulo 256 is
            // 187.
            for (size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
            FILE* f = std::fopen(attachment.c_str(), "wb");
            ASSERT_TRUE(f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
            // Closing flushes the buffered bytes; the file must be complete before
            // SaveComposedMessage() is given its path below.
            std::fclose(f);
            m.Attachments.push_back({attachment, "attachment.bin", std::nullopt});
        }
        const fs::path outbox = app.Paths.AccountsDir / "Alice" / "Outbox" / (m.Head.Id + ".dat");
        ASSERT_TRUE(SaveComposedMessage(m, outbox, IsoStampNow()).Ok);
        ASSERT_NE(window->store().AddMessageFile("Alice", "Alice\\Outbox\\", outbox), nullptr);
    }

    // With the error code overload a missing Inbox directory yields an empty range and a count of
    // 0, not an exception. The comparison adds 1 for each .dat file and 0 for other files.
    size_t BobInboxFiles() const
    {
        size_t n = 0;
        std::error_code ec;
        for (const auto& f : fs::directory_iterator(app.Paths.AccountsDir / "Bob" / "Inbox", ec))
            n += f.path().extension() == ".dat";
        return n;
    }

    // The communication window may not exist, before its creation or after it was closed with no
    // run going; the log then reads as empty.
    std::string Log() const
    {
        return window->communicationWindow() ? window->communicationWindow()->log()->toPlainText().toStdString()
                                             : std::string();
    }

    // Members are destroyed in reverse order, so the window must stay last: it goes before the
    // prompts, the state and the demo it works with.
    DemoSession demo;
    AppState app;
    FakePrompts prompts;
    std::unique_ptr<MainWindow> window;
};

constexpr const char* kDone = "The requested tasks were completed successfully";

TEST_F(DemoTransferTest, ClosingTheWindowMidRunLeavesTheRunGoingAndItsFileWorkIsOffTheGuiThread)
{
    // 2u << 20 is 2,097,152 bytes, which gives the run an attachment to report progress on before
    // it ends.
    QueueMessage("Lunch on Friday?", 2u << 20);
    TransferController& transfers = window->transfers();
    std::mutex m;
    std::set<QThread*> workers;
    // The hook is set before the run starts and is called on whichever thread does the file work,
    // so the set is guarded by the mutex.
    transfers.onFileWork = [&] {
        std::lock_guard lock(m);
        workers.insert(QThread::currentThread());
    };
    // Closed as soon as the run has work in flight, shown or not.
    bool closedMidRun = false;
    // With the window as context object the handler runs on the GUI thread, where widgets may be
    // touched. It acts once: later signals find closedMidRun set, and signals at 0 percent are
    // passed over because no work has been done yet.
    QObject::connect(&transfers, &TransferController::progress, window.get(), [&](int percent) {
        if (closedMidRun || percent <= 0 || !window->communicationWindow())
            return;
        // Shown first, so that the window being invisible after the run is the effect of close()
        // and not of never having been shown.
        window->communicationWindow()->show();
        EXPECT_FALSE(window->communicationWindow()->close()); // hidden, not closed
        closedMidRun = true;
    });

    transfers.StartTransfer(false, {}, kTransferBoth);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !transfers.active(); }, 30000)) << Log();
    EXPECT_TRUE(closedMidRun);
    ASSERT_NE(window->communicationWindow(), nullptr);
    EXPECT_FALSE(window->communicationWindow()->isVisible());
    EXPECT_NE(Log().find(kDone), std::string::npos) << Log();
    // One run in both directions is enough: Alice's message goes out and Bob's account fetches it
    // within the same run.
    EXPECT_EQ(BobInboxFiles(), 1u);
    // Reading the message sent, placing the one received and flushing the Inbox.
    std::lock_guard lock(m);
    // Without this check the next one would pass on an empty set, that is, if the hook had never
    // been called.
    EXPECT_FALSE(workers.empty());
    EXPECT_EQ(workers.count(QThread::currentThread()), 0u);

    // Closed with no run going, the window goes; the next run makes a new one.
    window->communicationWindow()->close();
    // Read with no turn of the event loop in between, so the accessor must give null as soon as
    // close() returns.
    EXPECT_EQ(window->communicationWindow(), nullptr);
}

TEST_F(DemoTransferTest, ARunStartedWhileThePopupFadesIsNotDisturbed)
{
    // The option is switched on before PreparePopup(), which must then have made a popup.
    app.Settings.Config.NotifyWhenArrive = true;
    window->PreparePopup();
    ASSERT_NE(window->popup(), nullptr);
    QueueMessage("Lunch on Friday?");
    TransferController& transfers = window->transfers();
    int ended = 0;
    bool fadingAtStart = false;
    QObject::connect(&transfers, &TransferController::runEnded, [&] { ++ended; });
    // As a click or the check timer would: in a later turn of the event loop, during the fade.
    bool restarted = false;
    QObject::connect(&transfers, &TransferController::newMailNotice, window.get(), [&] {
        // exchange() returns the old value: false for the first notice, which goes on, and true
        // for the second, which returns. Otherwise the mail of the second run would start a third.
        if (std::exchange(restarted, true))
            return;
        QTimer::singleShot(0, window.get(), [&] {
            // Noted before the new run starts, because the run itself could change the state of
            // the popup.
            fadingAtStart = window->popup() && window->popup()->fading();
            QueueMessage("Dinner too?");
            transfers.StartTransfer(false, {}, kTransferBoth);
        });
    });

    transfers.StartTransfer(false, {}, kTransferBoth);
    // Waiting for active() alone could stop in the gap between the end of the first run and the
    // timer that starts the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended == 2 && !transfers.active(); }, 30000)) << Log();
    EXPECT_TRUE(fadingAtStart);
    EXPECT_TRUE(transfers.runner().lastError().empty()) << Log();
    EXPECT_EQ(BobInboxFiles(), 2u);
    const std::string log = Log();
    const size_t first = log.find(kDone);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from first + 1 skips the first match, so the line must be there twice: once for
    // each run, with the log kept between them.
    EXPECT_NE(log.find(kDone, first + 1), std::string::npos) << log;
    EXPECT_EQ(ended, 2);
}

TEST(CommunicationWindowTest, ShowsTheErrorARunEndedOn)
{
    UnreachableAccount home;
    EmptyStore store;
    TransferController controller(home.accounts, store, TProxy{});
    {
        // The inner scope destroys the window before the controller it was built on.
        CommunicationWindow w(controller);
        // The test stands in for the owner of the window: a wanted window is brought up, a quiet
        // run is ignored. The connection ends with w, its context object.
        QObject::connect(&controller, &TransferController::windowWanted, &w, [&w](bool show) {
            if (show)
                w.ShowInFront();
        });
        // isHidden() tells whether the label itself is hidden. isVisible() would be false here in
        // either case, because the window around it has not been shown.
        EXPECT_TRUE(w.errorLine()->isHidden());
        controller.StartTransfer(false, "", kTransferReceive);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.active(); }, 20000));
        EXPECT_FALSE(w.errorLine()->isHidden());
        EXPECT_EQ(w.errorLine()->text(), "Last error: Error, cannot connect to server");
        // An ASSERT, since topLevelItem(0) is null in an empty tree and is dereferenced next.
        ASSERT_GT(w.taskView()->topLevelItemCount(), 0);
        EXPECT_EQ(w.taskView()->topLevelItem(0)->foreground(0).color(), QColor(Qt::red));
        EXPECT_NE(w.percentLabel()->text(), "100%");

        // Nothing to send: a run that ends well hides it again.
        controller.StartTransfer(false, "", kTransferSend);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.active(); }, 20000));
        EXPECT_TRUE(w.errorLine()->isHidden());
        // A quiet run (the timer's) leaves the window where it is; a run the
        // user asked for brings it up.
        EXPECT_FALSE(w.isVisible());
        controller.StartTransfer(true, "", kTransferSend);
        // Checked before the event loop turns again, so windowWanted has to be emitted within
        // StartTransfer().
        EXPECT_TRUE(w.isVisible());
        // The last run is waited for as well, so that the window and the controller are not
        // destroyed in the middle of it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.active(); }, 20000));
    }
}

TEST(CommunicationWindowTest, PlaceWindowCentresOrKeepsTheLastPlaceInsideTheScreen)
{
    const QRect screen(0, 0, 1280, 1024);
    const QRect mainWindow(100, 100, 800, 600); // centre 499,399
    // An empty last means there is no remembered place; an empty anchor means there is no main
    // window to centre on.
    struct Case {
        const char* what;
        QRect last;
        QRect anchor;
        QRect expected;
    };
    // Centring takes half of size minus one: 499 - 519 / 2 = 240 and 399 - 419 / 2 = 190. Near the
    // edge the anchor's centre is 1149,949, which gives 890,740; the limits 1280 - 520 = 760 and
    // 1024 - 420 = 604 then apply. A remembered place keeps its own size and is limited likewise:
    // 1280 - 500 = 780 and 1024 - 400 = 624.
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
        // Puts the name of the case into a failure message; EXPECT then lets the remaining cases
        // run.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PlaceWindow(c.last, QSize(520, 420), c.anchor, screen), c.expected);
    }
}

} // namespace
} // namespace velmar::ui
