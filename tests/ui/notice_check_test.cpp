// The daily notice check against HTTP servers on 127.0.0.1 started by the
// test: what a download leaves behind, one download at a time, the stop at
// exit, the system proxy, what is shown and opened; the demo's responder;
// the About window's links.
#include "core/notice/last_check_store.h"
#include "fake_prompts.h"
#include "support/test_support.h"
#include "ui/app/about_window.h"
#include "ui/app/notice_check.h"
#include "ui/app/notice_responder.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;

// An HTTP server of the test: records each request head and answers it
// as told.
class FakeWebServer final : public QObject {
public:
    // Answer sends the whole reply and closes. Silent reads the request and sends nothing.
    // StallInBody and CutShort both announce more bytes than they send; the first then keeps the
    // connection open, the second closes it.
    enum class Mode { Answer, Silent, StallInBody, CutShort };
    QByteArray status = "200 OK";
    QByteArray body;
    Mode mode = Mode::Answer;
    // Wait between a complete request head and the answer; it keeps a download running long enough
    // for further requests to overlap it.
    int delayMs = 0;
    // One entry per connection, added when its head is complete, so the tests use the size as the
    // number of requests that arrived.
    std::vector<QByteArray> heads;

    FakeWebServer()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection())
                Serve(s);
        });
        // Port 0 lets the system pick a free port, so several servers can run side by side. EXPECT
        // is used because ASSERT returns from the function and cannot stand in a constructor.
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }
    quint16 port() const { return server_.serverPort(); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/notice.ini").arg(port())); }

private:
    void Serve(QTcpSocket* s)
    {
        s->setParent(this);
        auto head = std::make_shared<QByteArray>();
        // A head may arrive in pieces, so they are gathered in a buffer that the lambda keeps
        // alive with the connection. The socket is also the context object, which drops the
        // handler once the socket is gone.
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, head] {
            // Tested before the new bytes are added: true means an earlier piece already ended the
            // head. Only the piece that brings the blank line gets past the check below, so a
            // request is recorded and answered once.
            const bool complete = head->contains("\r\n\r\n");
            *head += s->readAll();
            if (complete || !head->contains("\r\n\r\n"))
                return;
            heads.push_back(*head);
            // Answer reads status, body and mode when the timer fires, not when the request came
            // in.
            QTimer::singleShot(delayMs, s, [this, s] { Answer(s); });
        });
    }
    void Answer(QTcpSocket* s)
    {
        if (mode == Mode::Silent)
            return;
        const bool promiseMore = mode == Mode::StallInBody || mode == Mode::CutShort;
        // A body of 200 bytes is announced as 1200 in the two incomplete modes, so the client can
        // tell that the rest is missing.
        const QByteArray length = QByteArray::number(promiseMore ? body.size() + 1000 : body.size());
        s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + length + "\r\nConnection: close\r\n\r\n" + body);
        // disconnectFromHost sends what is still buffered before it closes, so the body is not
        // lost.
        if (mode != Mode::StallInBody)
            s->disconnectFromHost();
    }
    QTcpServer server_;
};

// Builds a notice from lines that each end in CRLF. The default build equals the one the client
// reports in its User-Agent, so no update is offered unless a test passes a higher one. The Home
// section comes last, so bytes appended to the result fall into it.
QByteArray SignedNotice(const QByteArray& home, const QByteArray& updates = "Build=009000\r\n")
{
    return "[Signature]\r\nName=VelmarMail\r\n[Updates]\r\n" + updates + "[Home]\r\n" + home;
}

// Environment variables changed for one test and put back after it.
class ScopedEnv {
public:
    void Set(const char* name, const char* value)
    {
        // Only the first change of a name saves the old value. The fixture clears http_proxy and
        // the proxy test sets it again; saving twice would put back the cleared state instead of
        // the value from before the test.
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // An unset variable is stored as nullopt, so the destructor unsets it again rather
            // than leaving it empty. The value is copied because a later setenv may invalidate the
            // pointer from getenv.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class NoticeCheckTest : public ::testing::Test {
protected:
    NoticeCheckTest()
    {
        // TempFiles iterates over this directory, and directory_iterator throws if it does not
        // exist.
        fs::create_directories(tmp);
        env.Set("TMPDIR", tmp.c_str()); // the downloads' temporary files land here
        // A proxy set on the machine that runs the tests would otherwise take the requests meant
        // for the local servers. Both spellings are cleared.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            env.Set(name, nullptr);
    }

    // Routes everything the check does to the outside into the fixture's fields. The hooks capture
    // the fixture and read it at each call, so a test can change today between two runs of the
    // same check.
    std::unique_ptr<NoticeCheck> MakeCheck(const QUrl& url)
    {
        auto check = std::make_unique<NoticeCheck>(url, lastCheckFile);
        check->setPrompts(prompts);
        check->openUrl = [this](const QUrl& page) { opened.push_back(page.toString().toStdString()); };
        check->closeProgram = [this] { ++closes; };
        check->today = [this] { return today; };
        return check;
    }

    // Starts a check and waits for its end; the evaluation runs from the
    // event loop right after. False when no download ended.
    bool RunCheck(NoticeCheck& check, bool forced)
    {
        // The spy is attached before the request so that the signal cannot be missed.
        QSignalSpy ended(&check, &NoticeCheck::checkEnded);
        check.RequestCheck(forced);
        if (!check.running())
            return false;
        if (!ended.wait(5000))
            return false;
        QTest::qWait(20);
        return true;
    }

    std::vector<fs::path> TempFiles() const
    {
        // TMPDIR points here, so an empty list after a download means that it removed its
        // temporary file.
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(tmp))
            files.push_back(e.path());
        return files;
    }

    // Declared first and so destroyed last: the environment is put back after the other members
    // are gone. The two paths below are built from dir and must stay after it.
    ScopedEnv env;
    testing::ScopedDir dir;
    fs::path tmp = dir / "tmp";
    fs::path lastCheckFile = dir / "cfg" / "notice-check";
    FakePrompts prompts;
    std::vector<std::string> opened;
    int closes = 0;
    // A fixed date keeps the once-a-day rule independent of the real clock.
    std::string today = "2026-12-16";
};

TEST_F(NoticeCheckTest, WhatADownloadLeavesBehind)
{
    const QByteArray good = SignedNotice("PopupMsg=Hello from the service\r\nAccManUrl=https://accounts.example/\r\n");
    struct Case {
        const char* name;
        QByteArray status;
        QByteArray body;
        bool evaluated;
        FakeWebServer::Mode mode = FakeWebServer::Mode::Answer;
    };
    // The 500 and cut-short cases send the same valid notice as the first, so only the status or
    // the missing bytes can be the reason for refusing it. The large body has more than 70000
    // bytes against a limit of 65536.
    const Case cases[] = {
        {"200 with a notice", "200 OK", good, true},
        {"404 with a page", "404 Not Found", "<html>not here</html>", false},
        {"500", "500 Internal Server Error", good, false},
        {"200 with an empty body", "200 OK", "", false},
        {"200 with a body over 64 KiB", "200 OK", good + QByteArray(70000, '#'), false},
        {"200 cut short before the promised length", "200 OK", good, false, FakeWebServer::Mode::CutShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as if no check had ever run; a date left by the first case would fail
        // the later ones, which expect no file.
        fs::remove(lastCheckFile);
        prompts.asked.clear();
        FakeWebServer server;
        server.status = c.status;
        server.body = c.body;
        server.mode = c.mode;
        auto check = MakeCheck(server.url());
        // A copy of the values before the download, to show that a failed one leaves them alone.
        const TPopups before = check->popups();
        // A second spy beside the one inside RunCheck, because this test also needs the signal's
        // count and its argument.
        QSignalSpy ended(check.get(), &NoticeCheck::checkEnded);

        ASSERT_TRUE(RunCheck(*check, true));

        ASSERT_EQ(ended.count(), 1);
        EXPECT_EQ(ended.at(0).at(0).toBool(), c.evaluated);
        EXPECT_FALSE(check->running());
        EXPECT_TRUE(TempFiles().empty());
        // A single request, even after a failure: the check does not retry by itself.
        ASSERT_EQ(server.heads.size(), 1u);
        EXPECT_TRUE(server.heads[0].startsWith("GET /notice.ini HTTP/1.1\r\n")) << server.heads[0].constData();
        EXPECT_TRUE(server.heads[0].contains("\r\nUser-Agent: VelmarMail/0.9 (build 009000; Linux)\r\n"));
        EXPECT_TRUE(server.heads[0].contains("\r\nFrom: velmar-mail@velmar.example\r\n"));
        if (c.evaluated) {
            EXPECT_EQ(check->popups().AccManUrl, "https://accounts.example/");
            EXPECT_EQ(check->popups().LastCheck, today);
            EXPECT_EQ(ReadLastCheck(lastCheckFile), today);
            ASSERT_EQ(prompts.asked.size(), 1u);
            EXPECT_EQ(prompts.asked[0], "Hello from the service | ");
        } else {
            // Nothing changed: not even the date, so the next run's check tries again.
            EXPECT_EQ(check->popups().AccManUrl, before.AccManUrl);
            EXPECT_EQ(check->popups().LastCheck, "");
            EXPECT_FALSE(fs::exists(lastCheckFile));
            EXPECT_TRUE(prompts.asked.empty());
        }
    }
}

TEST_F(NoticeCheckTest, SlowServerIsAbortedAtExit)
{
    FakeWebServer server;
    server.mode = FakeWebServer::Mode::StallInBody; // the head and a little of the body, then nothing
    server.body = SignedNotice("PopupMsg=too late\r\n");
    auto check = MakeCheck(server.url());
    QSignalSpy ended(check.get(), &NoticeCheck::checkEnded);
    check->RequestCheck(true);
    // Waiting for the temporary file makes sure that the stop meets a download in progress and has
    // something to clean up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TempFiles().empty(); }, 5000)); // the body is being written

    QElapsedTimer clock;
    clock.start();
    // The server never finishes, so the stop has to abort the transfer itself. By the time it
    // returns, the check is no longer running and the file is gone, without another turn of the
    // event loop.
    check->StopNoticeCheck();
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(check->running());
    EXPECT_TRUE(TempFiles().empty());
    check->RequestCheck(true); // nothing starts after the stop
    EXPECT_FALSE(check->running());
    // Gives late events time to show up: an aborted download must not report an end, evaluate its
    // notice or send a second request.
    QTest::qWait(100);
    EXPECT_EQ(ended.count(), 0);
    EXPECT_TRUE(prompts.asked.empty());
    EXPECT_EQ(server.heads.size(), 1u);
}

TEST_F(NoticeCheckTest, OneDownloadAtATimeAndOnceADayUnlessForced)
{
    FakeWebServer server;
    // The first download is still waiting for its answer when the next two requests come in.
    server.delayMs = 300;
    server.body = SignedNotice("PopupMsg=once\r\nVlmpServer=vlmp2.example.net\r\n");
    auto check = MakeCheck(server.url());
    QSignalSpy started(check.get(), &NoticeCheck::checkStarted);
    QSignalSpy ended(check.get(), &NoticeCheck::checkEnded);
    check->RequestCheck(true);
    check->RequestCheck(true);
    check->RequestCheck(false);
    ASSERT_TRUE(ended.wait(5000));
    QTest::qWait(50);
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(server.heads.size(), 1u);
    EXPECT_EQ(prompts.asked.size(), 1u);

    // After a Send / Receive run the same day: no download.
    check->RequestCheck(false);
    // The first run recorded today's date, so an unforced request returns without starting a
    // download.
    EXPECT_FALSE(check->running());
    // Forced the same day: the links are refreshed, nothing is shown.
    server.body = SignedNotice("PopupMsg=once\r\nVlmpServer=vlmp3.example.net\r\n");
    ASSERT_TRUE(RunCheck(*check, true));
    EXPECT_EQ(check->popups().VlmpServer, "vlmp3.example.net");
    EXPECT_EQ(prompts.asked.size(), 1u);
    // The next day an unforced check runs and shows the message again.
    today = "2026-12-17";
    ASSERT_TRUE(RunCheck(*check, false));
    EXPECT_EQ(prompts.asked.size(), 2u);
    // The first run, the forced one on the same day and the one on the next day.
    EXPECT_EQ(server.heads.size(), 3u);
}

TEST_F(NoticeCheckTest, SystemProxyFromTheEnvironmentIsUsed)
{
    FakeWebServer origin;
    origin.body = SignedNotice("PopupMsg=direct\r\n");
    FakeWebServer proxy; // answers as the proxy would with the origin's file
    proxy.body = SignedNotice("PopupMsg=through the proxy\r\n");
    // Set before the check is made, replacing the cleared value from the fixture.
    env.Set("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()).toLatin1().constData());
    auto check = MakeCheck(origin.url());
    ASSERT_TRUE(RunCheck(*check, true));
    EXPECT_TRUE(origin.heads.empty());
    ASSERT_EQ(proxy.heads.size(), 1u);
    // A client sends the full address in the request line to a proxy, but only the path to the
    // server itself, as in the "GET /notice.ini" of the first test.
    const QByteArray requestLine = "GET " + origin.url().toEncoded() + " HTTP/1.1\r\n";
    EXPECT_TRUE(proxy.heads[0].startsWith(requestLine)) << proxy.heads[0].constData();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "through the proxy | ");
}

TEST_F(NoticeCheckTest, ShownInOrderAndOnlyWebPagesOpened)
{
    struct Case {
        const char* name;
        QByteArray notice;
        QMessageBox::StandardButton answer; // to the update question
        std::vector<std::string> asked;
        std::vector<std::string> opened;
        int closes;
    };
    // Expected question, with the version and build filled in from the notice's Updates section.
    const std::string offer =
        "Velmar Mail Client version 1.0 (build version 010000) is available, download it now? | ";
    // In the last case the build is newer and the answer would be Yes, yet the question is not
    // even asked, since its address is not a web page.
    const Case cases[] = {
        {"message, page, question answered Yes",
         SignedNotice("PopupMsg=News\r\nPopupUrl=https://news.example/today\r\n",
                      "Build=010000\r\nVersion=1.0\r\nUrl=https://dl.example/get\r\n"),
         QMessageBox::Yes,
         {"News | ", offer},
         {"https://news.example/today", "https://dl.example/get"},
         1},
        {"question answered No: nothing opened, the program stays",
         SignedNotice("", "Build=010000\r\nVersion=1.0\r\nUrl=https://dl.example/get\r\n"), QMessageBox::No,
         {offer},
         {},
         0},
        {"pages that are not web pages are never opened",
         SignedNotice("PopupUrl=file:///etc/passwd\r\n", "Build=010000\r\nVersion=1.0\r\nUrl=/usr/bin/xterm\r\n"),
         QMessageBox::Yes,
         {},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second and third case would count as a repeat on the same day, where a
        // forced check shows nothing.
        fs::remove(lastCheckFile);
        prompts.asked.clear();
        prompts.script = {QMessageBox::Ok};
        prompts.answer = c.answer;
        opened.clear();
        closes = 0;
        FakeWebServer server;
        server.body = c.notice;
        auto check = MakeCheck(server.url());
        ASSERT_TRUE(RunCheck(*check, true));
        std::vector<std::string> asked;
        for (const QString& a : prompts.asked)
            asked.push_back(a.toStdString());
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(closes, c.closes);
    }
}

TEST_F(NoticeCheckTest, MarkupInANoticeIsShownAsItsCharacters)
{
    const QString texts[] = {
        QStringLiteral("<b>bold</b> claims"),
        QStringLiteral("<img src=\"file:///etc/passwd\">"),
        QStringLiteral("<a href=\"https://evil.example\">click</a>"),
        QStringLiteral("fish & chips < 5 pounds"),
        QStringLiteral("plain words"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString shown = PlainBoxText(text);
        // Chooses between rich and plain text the way Qt widgets do for automatic text, then reads
        // back what a user would see. Unescaped, "<b>bold</b> claims" would come back as "bold
        // claims" and fail.
        QTextDocument doc;
        if (Qt::mightBeRichText(shown))
            doc.setHtml(shown);
        else
            doc.setPlainText(shown);
        EXPECT_EQ(doc.toPlainText(), text);
    }
}

TEST_F(NoticeCheckTest, DemoNoticeShowsOnceADay)
{
    NoticeResponder responder(NoticeResponder::WelcomeNotice());
    ASSERT_TRUE(responder.Listen());
    EXPECT_EQ(responder.url().host(), QStringLiteral("127.0.0.1"));
    // Three starts of the program: two the same day, then the next day.
    for (const char* day : {"2026-12-16", "2026-12-16", "2026-12-17"}) {
        today = day;
        // A new object for each start, so only the date in lastCheckFile carries over. All three
        // checks are forced and download, but the second finds its own day recorded and shows
        // nothing.
        auto check = MakeCheck(responder.url());
        ASSERT_TRUE(RunCheck(*check, true));
    }
    EXPECT_EQ(responder.requests(), 3);
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_TRUE(prompts.asked[0].startsWith(QStringLiteral("Welcome to the demo!")));
    EXPECT_TRUE(TempFiles().empty());
}

TEST(AboutWindowTest, LinksOpenWhatTheyName)
{
    TPopups p = DefaultPopups();
    std::vector<std::string> opened, composed;
    auto* w = new AboutWindow(p);
    w->openUrl = [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    for (const char* link : {"home", "protocol", "donate", "support", "service", "unknown"})
        w->ActivateLink(QString::fromLatin1(link));
    // Six links give five entries, in the order they were activated: "unknown" opens nothing.
    EXPECT_EQ(opened, (std::vector<std::string>{p.HomeUrl, p.ProtUrl, p.Donate, "mailto:" + p.StandardEmail,
                                                 "mailto:" + p.ServiceEmail}));
    // With a compose hook the service address opens a new message instead.
    w->composeTo = [&](const std::string& address) { composed.push_back(address); };
    opened.clear();
    w->ActivateLink(QStringLiteral("service"));
    EXPECT_EQ(composed, std::vector<std::string>{p.ServiceEmail});
    EXPECT_TRUE(opened.empty());

    // qVersion() names the Qt library loaded at run time, so the label has to show that one.
    const QString versions = w->versionsLabel()->text();
    EXPECT_TRUE(versions.contains(QStringLiteral("Qt ") + QLatin1String(qVersion()))) << versions.toStdString();
    for (const char* lib : {"zlib ", "OpenSSL ", "pugixml ", "Enchant "})
        EXPECT_TRUE(versions.contains(QLatin1String(lib))) << lib;
    const QLabel* version = w->findChild<QLabel*>(QStringLiteral("Version"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), QStringLiteral("version 0.9 Beta (build 009000)"));
    delete w;
}

TEST(AboutWindowTest, HostileValuesGiveNoLinkAndOpenNothing)
{
    TPopups p = DefaultPopups();
    // Each value is unfit in its own way: a script, a local file, a web address with a quote and a
    // tag in it, a mail address with a query, and one with markup.
    p.HomeUrl = "javascript:alert(1)";
    p.ProtUrl = "file:///etc/passwd";
    p.Donate = "https://give.example/\"><img src=x>";
    p.StandardEmail = "a@b.example?attach=/etc/passwd";
    p.ServiceEmail = "<b>x</b>@y.example";
    std::vector<std::string> opened, composed;
    auto* w = new AboutWindow(p);
    w->openUrl = [&](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    w->composeTo = [&](const std::string& address) { composed.push_back(address); };
    for (const char* link : {"home", "protocol", "donate", "support", "service"})
        w->ActivateLink(QString::fromLatin1(link));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(composed.empty());
    // With no usable value left, the label is empty rather than showing link names that lead
    // nowhere.
    EXPECT_EQ(w->linksLabel()->text(), QString());
    delete w;
}

TEST(AboutWindowTest, OneWindowAtATime)
{
    const TPopups p = DefaultPopups();
    // QPointer turns null when the window is destroyed, which lets the test see the deletion
    // without touching a dead object.
    QPointer<AboutWindow> first = AboutWindow::ShowFor(p, nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(AboutWindow::ShowFor(p, nullptr), first.data());
    first->close();
    // The window deletes itself after close(), but only once the event loop runs. Waiting for that
    // comes first, so that the next ShowFor has to make a new window instead of returning this
    // one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 2000));
    QPointer<AboutWindow> second = AboutWindow::ShowFor(p, nullptr);
    ASSERT_TRUE(second);
    // Closed and waited for as well, so that no window is left over for later tests in the same
    // process.
    second->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 2000));
}

} // namespace
} // namespace velmar::ui
