/*
 * Drives a client Session without a socket: the tests play the network by calling OnConnected,
 * OnBytesReceived, OnAllSent, OnClosed and Tick, and read back what the session wants done. Its
 * outputs wait in a queue until Drain sorts them by type into the fixture's vectors, where they
 * pile up until Clear. A typical test logs in, makes a request, feeds a reply built with Header or
 * LongPacket, and compares the reports, events and state with exact expected values. Some tests
 * build their own Session where each step needs a fresh one.
 */
#include "core/protocol/session.h"

#include "core/container/head.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace velmar::vlmp;
namespace fs = std::filesystem;

namespace {

// A whole short packet: the signature with its closing zero byte, which needs the explicit length
// 4, and the code as the fifth byte.
std::string Header(uint8_t code)
{
    return std::string("Vel\0", 4) + static_cast<char>(code);
}

// Message ids are 32 characters long, and the list test shows that one of 31 is dropped.
std::string Id(char c)
{
    return std::string(32, c);
}

// A session with a fixed clock text, and everything it said split by kind.
class SessionTest : public ::testing::Test {
protected:
    // The clock returns a constant, so log lines that carry the time, such as "[07/05/2011 14:03]
    // Connecting to Work...", can be compared as whole strings.
    SessionTest() : session(Session::Options{[] { return std::string("07/05/2011 14:03"); }, 16u << 20, {}}) {}

    // Empties the session's queue and appends to what is already held. Nothing a session call
    // produced is visible to a test before this runs, and order is kept within each vector but not
    // between them.
    void Drain()
    {
        while (auto out = session.NextOutput()) {
            if (auto* r = std::get_if<Report>(&*out))
                reports.push_back(*r);
            else if (auto* s = std::get_if<SendAction>(&*out))
                sent.push_back(s->bytes);
            else if (auto* e = std::get_if<SessionEvent>(&*out))
                events.push_back(*e);
            else if (auto* p = std::get_if<ProgressUpdate>(&*out))
                progress.push_back(p->percent);
            else if (auto* sp = std::get_if<SpeedUpdate>(&*out))
                speed.push_back(sp->text);
            else if (std::holds_alternative<CloseAction>(*out))
                ++closes;
            else if (auto* c = std::get_if<ConnectAction>(&*out))
                connects.push_back(*c);
        }
    }
    // Leaves connects and closes alone, so those two count over the whole test.
    void Clear()
    {
        reports.clear();
        sent.clear();
        events.clear();
        progress.clear();
        speed.clear();
    }
    // Connected and logged in, outputs cleared.
    void LogIn()
    {
        // Goes through connect, log-in packet and acceptance, then drops the outputs. The
        // Connected and LoginAccepted events are gone afterwards, so Kinds() in a test lists just
        // what the test itself caused.
        session.ConnectSession(ConnectionData{"Work", "127.0.0.1", "4000", "alice@example.com", "pw"}, velmar::TProxy{});
        session.OnConnected(0);
        session.OnBytesReceived(Header(0x01));
        Drain();
        Clear();
    }
    void Feed(std::string_view bytes)
    {
        session.OnBytesReceived(bytes);
        Drain();
    }
    // Reduces the events to their kinds, so a comparison checks their order and number at once and
    // fails on an extra event as well as a missing one.
    std::vector<EventKind> Kinds() const
    {
        std::vector<EventKind> kinds;
        for (const SessionEvent& e : events)
            kinds.push_back(e.kind);
        return kinds;
    }
    // Kind and text must both match exactly: a text sent as LogAndStatus is not found when asked
    // for as LogOnly. It looks at everything since the last Clear and says nothing about order or
    // repeats.
    bool Reported(ReportKind kind, const std::string& text) const
    {
        for (const Report& r : reports)
            if (r.kind == kind && r.text == text)
                return true;
        return false;
    }

    Session session;
    std::vector<Report> reports;
    std::vector<std::string> sent;
    std::vector<SessionEvent> events;
    std::vector<int> progress;
    std::vector<std::string> speed;
    std::vector<ConnectAction> connects;
    int closes = 0;
};

} // namespace

TEST_F(SessionTest, ConnectAndLogInReportAndSendTheLoginPacket)
{
    velmar::TProxy proxy;
    proxy.Enabled = true;
    proxy.Address = "127.0.0.1";
    proxy.Port = "1080";
    // Connecting only queues a ConnectAction with the host, port and proxy as given, and the
    // session stays in Connecting until the test reports the result.
    session.ConnectSession(ConnectionData{"Work", "mail.example", "4000", "Alice@Example.com", "pw"}, proxy);
    Drain();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].host, "mail.example");
    EXPECT_EQ(connects[0].port, "4000");
    EXPECT_TRUE(connects[0].proxy.Enabled);
    EXPECT_EQ(session.State(), ProtocolState::Connecting);
    EXPECT_TRUE(session.AbortEnabled());
    EXPECT_TRUE(session.TimerRunning());
    // The log line carries the time and the status line does not, so one step gives two reports of
    // different kinds. Texts that are equal in both places come as a single LogAndStatus report.
    EXPECT_TRUE(Reported(ReportKind::LogOnly, "[07/05/2011 14:03] Connecting to Work..."));
    EXPECT_TRUE(Reported(ReportKind::StatusOnly, "Connecting to Work..."));

    session.OnConnected(0);
    Drain();
    EXPECT_EQ(session.State(), ProtocolState::LoginSent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], LoginPacket("Alice@Example.com", "pw"));
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "Requesting log-in..."));

    Feed(Header(0x01));
    // Nothing was cleared since the start, so this is the full event history. Connected comes from
    // OnConnected, LoginAccepted from the 0x01 reply.
    EXPECT_EQ(Kinds(), (std::vector<EventKind>{EventKind::Connected, EventKind::LoginAccepted}));
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "Login successful"));
    EXPECT_EQ(session.State(), ProtocolState::Idle);
}

TEST_F(SessionTest, RefusedLogInKeepsTheConnectionAndSendsNothing)
{
    // Codes 0x02 to 0x07 are the refusals under test. Each needs a new session because a refusal
    // leaves the connection open and sets LastError.
    for (uint8_t code = 0x02; code <= 0x07; ++code) {
        Session fresh(Session::Options{[] { return std::string("d t"); }, 1024, {}});
        fresh.ConnectSession(ConnectionData{"Work", "h", "1", "u@d.e", "p"}, velmar::TProxy{});
        fresh.OnConnected(0);
        fresh.OnBytesReceived(Header(code));
        std::vector<std::string> logs;
        int sends = 0, closesSeen = 0;
        SessionEvent refused;
        while (auto out = fresh.NextOutput()) {
            // Skips the timed connecting line and keeps the rest as kind number and text, so that
            // "0:" marks log only and "1:" status only.
            if (auto* r = std::get_if<Report>(&*out); r && r->text != "[d t] Connecting to Work...")
                logs.push_back(std::to_string(int(r->kind)) + ":" + r->text);
            if (std::holds_alternative<SendAction>(*out))
                ++sends;
            if (std::holds_alternative<CloseAction>(*out))
                ++closesSeen;
            if (auto* e = std::get_if<SessionEvent>(&*out); e && e->kind == EventKind::LoginRefused)
                refused = *e;
        }
        const std::string text(LoginReplyText(code));
        EXPECT_EQ(refused.text, text);
        EXPECT_EQ(fresh.LastError(), text);
        EXPECT_EQ(sends, 1) << "only the log-in packet";
        EXPECT_EQ(closesSeen, 0);
        EXPECT_TRUE(fresh.Connected());
        // The log line with its ">>>  " mark comes first and the plain status text last, hence the
        // last two places. LastError holds the plain text.
        EXPECT_EQ(logs.back(), "1:" + text); // status only
        EXPECT_EQ(logs[logs.size() - 2], "0:>>>  " + text); // log only
    }
}

TEST_F(SessionTest, ConnectFailureWithCodeEndsTheSessionOnce)
{
    session.ConnectSession(ConnectionData{"Work", "h", "1", "u@d.e", "p"}, velmar::TProxy{});
    // A code other than 0 means the connection failed. It is shown in the log line alone, while
    // the status text and LastError leave it out.
    session.OnConnected(10061);
    session.OnClosed(); // a late closed report changes nothing
    Drain();
    EXPECT_TRUE(Reported(ReportKind::LogOnly, ">>>  Error, cannot connect to server (code 10061)"));
    EXPECT_TRUE(Reported(ReportKind::StatusOnly, "Error, cannot connect to server"));
    EXPECT_EQ(session.LastError(), "Error, cannot connect to server");
    // The late OnClosed must add no second SessionClosed, and comparing the whole list would show
    // one.
    EXPECT_EQ(Kinds(), (std::vector<EventKind>{EventKind::SessionFailed, EventKind::SessionClosed}));
    EXPECT_FALSE(session.TimerRunning());
    EXPECT_FALSE(session.AbortEnabled());
}

TEST_F(SessionTest, SocketErrorReportsAndCloses)
{
    LogIn();
    // The exception text appears in the log only. Unlike a failed connect, there is an open
    // connection here, so the session also asks for it to be closed and reports that.
    session.OnError("EOutOfMemory: boom");
    Drain();
    EXPECT_TRUE(Reported(ReportKind::LogOnly, ">>>  Connection error (exception occured: EOutOfMemory: boom)"));
    EXPECT_TRUE(Reported(ReportKind::StatusOnly, "Connection error"));
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "Connection closed"));
    EXPECT_EQ(session.LastError(), "Connection error");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(Kinds(), (std::vector<EventKind>{EventKind::SessionFailed, EventKind::SessionClosed}));
    EXPECT_FALSE(session.Connected());
}

TEST_F(SessionTest, ShortRepliesGiveTheirTextsAndEvents)
{
    struct Case {
        uint8_t code;
        ReportKind kind;
        const char* text;
        EventKind event;
    };
    const Case cases[] = {
        {0x32, ReportKind::LogAndStatus, ">>>  Requested e-mail (ID) not found", EventKind::MessageNotFound},
        {0x72, ReportKind::LogAndStatus, ">>>  Requested e-mail (ID) not found", EventKind::MessageNotFound},
        {0x42, ReportKind::LogAndStatus, "No new messages", EventKind::NoNewMessages},
        {0x71, ReportKind::LogAndStatus, "E-mail successfully removed", EventKind::Removed},
        {0xE0, ReportKind::LogOnly, ">>>  Undefined error", EventKind::ErrorReply},
        {0xE1, ReportKind::LogOnly, ">>>  Internal system error", EventKind::ErrorReply},
        {0xE2, ReportKind::LogOnly, ">>>  Service not available", EventKind::ErrorReply},
        {0xE3, ReportKind::LogOnly, ">>>  Unrecognized command", EventKind::ErrorReply},
        {0xE4, ReportKind::LogOnly, ">>>  Malformed command", EventKind::ErrorReply},
    };
    LogIn();
    for (const Case& c : cases) {
        Clear();
        // A removal is pending in each case, yet 0x42 still means no new messages: the reply code
        // decides the result, not the request. The request itself reports nothing, so a single
        // report is expected, and the state returns to Idle after errors too.
        session.RemoveMessage(Id('b'));
        Feed(Header(c.code));
        ASSERT_EQ(reports.size(), 1u) << int(c.code);
        EXPECT_EQ(reports[0].kind, c.kind) << int(c.code);
        EXPECT_EQ(reports[0].text, c.text);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.event);
        EXPECT_EQ(session.State(), ProtocolState::Idle);
    }
    // Unknown codes and reads that start mid-packet are ignored.
    Clear();
    Feed(Header(0x99));
    Feed("garbage");
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(SessionTest, DeliveredMessageSplitAnywhereIsStoredWithZeroCrc)
{
    const std::string message = LongPacket(0x31, "container body bytes " + std::string(300, 'x'));
    const std::string stream = message + Header(0x71); // coalesced with the next reply
    // The stream is 334 bytes of message and 5 of the next reply. Cut 8 ends inside the size
    // field, and cut 337 leaves three bytes of the second header in the first read. In both cases
    // the session must keep the unfinished packet until the rest arrives.
    for (size_t cut = 1; cut < stream.size(); cut += 7) {
        Session s(Session::Options{[] { return std::string(); }, 1024, {}});
        s.ConnectSession(ConnectionData{"W", "h", "1", "u@d.e", "p"}, velmar::TProxy{});
        s.OnConnected(0);
        s.OnBytesReceived(Header(0x01));
        s.RequestMessage(Id('c'));
        s.OnBytesReceived(std::string_view(stream).substr(0, cut));
        s.OnBytesReceived(std::string_view(stream).substr(cut));
        std::vector<SessionEvent> got;
        while (auto out = s.NextOutput())
            if (auto* e = std::get_if<SessionEvent>(&*out))
                got.push_back(*e);
        // Exactly four events: a message reported twice, or a second reply lost with the end of
        // the first, would change the count.
        ASSERT_EQ(got.size(), 4u) << cut; // connected, login, received, removed
        ASSERT_EQ(got[2].kind, EventKind::MessageReceived) << cut;
        EXPECT_EQ(got[2].id, Id('c'));
        EXPECT_EQ(got[3].kind, EventKind::Removed) << cut;
        std::string expected = message;
        // The stored file equals the bytes received except for the checksum at offset 9, which is
        // set to zero.
        WriteLe32(expected.data() + 9, 0);
        EXPECT_EQ(velmar::testing::ReadFile(got[2].file), expected) << cut;
        EXPECT_EQ(velmar::testing::ReadFile(got[2].file)[4], '\x31');
        // A received file is left on disk for whoever handles the event, so the test deletes it.
        fs::remove(got[2].file);
    }
}

TEST_F(SessionTest, ReceptionReportsProgressAndIntegrity)
{
    LogIn();
    session.RequestMessage(Id('d'));
    // With its 13-byte start the packet has 1000 bytes: 1000 / 1024 is shown as 0.98KB, and the
    // first 500 bytes give 50 percent.
    const std::string message = LongPacket(0x31, std::string(987, 'z'));
    Feed(message.substr(0, 500));
    EXPECT_EQ(session.State(), ProtocolState::ReceivingMessage);
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "Receiving e-mail (0.98KB)..."));
    EXPECT_EQ(progress.back(), 50);
    Feed(message.substr(500));
    EXPECT_TRUE(Reported(ReportKind::LogOnly, "Integrity verification correct"));
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "E-mail successfully received"));
    // After the last byte the progress is reported as -1 and not as 100, which tells the display
    // that no transfer is running.
    EXPECT_EQ(progress.back(), -1);
    ASSERT_EQ(events.back().kind, EventKind::MessageReceived);
    fs::remove(events.back().file);
}

TEST_F(SessionTest, CrcFailureDeletesTheFileAndLeavesTheTaskPending)
{
    LogIn();
    session.RequestList();
    std::string list = LongPacket(0x41, std::string(40, 'l'));
    // Index 20 lies in the body, which starts at 13, so the size stays right and the reply is
    // received in full before the checksum fails.
    list[20] ^= 1;
    Feed(list);
    EXPECT_TRUE(Reported(ReportKind::LogOnly, ">>>  Integrity verification FAILED"));
    EXPECT_TRUE(Reported(ReportKind::LogOnly, "List not received"));
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::ReceptionFailed});

    Clear();
    session.RequestMessage(Id('e'));
    std::string message = LongPacket(0x31, "abc");
    message[14] ^= 1;
    Feed(message);
    // A failed message is reported to log and status, a failed list to the log only. The event is
    // the same for both.
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "E-mail not received"));
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::ReceptionFailed});
    EXPECT_EQ(session.State(), ProtocolState::Idle);
}

TEST_F(SessionTest, ImpossibleTotalSizeIsAProtocolErrorOnTheLog)
{
    LogIn();
    std::string reply = LongPacket(0x31, "");
    // Offset 5 holds the total size. The smallest packet of this form has 13 bytes, so 5 is
    // impossible and must be refused without waiting for more data.
    WriteLe32(reply.data() + 5, 5);
    Feed(reply);
    ASSERT_EQ(Kinds(), std::vector<EventKind>{EventKind::ErrorReply});
    EXPECT_EQ(reports.at(0).kind, ReportKind::LogOnly);
    EXPECT_EQ(reports.at(0).text.rfind(">>>  ", 0), 0u);
    EXPECT_EQ(session.State(), ProtocolState::Idle);
    // The session still works afterwards.
    Clear();
    // The bad reply must leave nothing buffered, or this one would be read as its continuation and
    // give no event.
    Feed(Header(0x42));
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::NoNewMessages});
}

namespace {

std::string ListEntryBytes(const std::string& id, const std::string& subject)
{
    // An entry is 8 bytes followed by the compressed header XML. The first four bytes stay zero
    // here, and the next four hold the compressed length in little-endian order.
    velmar::THead head;
    head.Id = id;
    head.Subject = subject;
    const std::string packed = DeflateText(velmar::HeaderXmlText(head));
    std::string entry(8, '\0');
    WriteLe32(entry.data() + 4, static_cast<uint32_t>(packed.size()));
    return entry + packed;
}

} // namespace

TEST_F(SessionTest, ListKeepsWellFormedEntriesInOrder)
{
    LogIn();
    session.RequestList();
    // The second entry is intact apart from its id, which is a path and not 32 characters. It is
    // dropped, and reading goes on at the next entry, so "Third" is still found.
    std::string body = ListEntryBytes(Id('1'), "First") + ListEntryBytes("../../etc/passwd", "Evil") +
                       ListEntryBytes(Id('3'), "Third");
    body += std::string("\0\0\0\0\x05\0\0\0" "junk!", 13); // cannot be inflated
    body += ListEntryBytes(Id('4').substr(0, 31), "Short id");
    Feed(LongPacket(0x41, body));
    EXPECT_TRUE(Reported(ReportKind::LogOnly, "List successfully received"));
    ASSERT_EQ(Kinds(), std::vector<EventKind>{EventKind::ListReceived});
    ASSERT_EQ(events[0].entries.size(), 2u);
    EXPECT_EQ(events[0].entries[0].id, Id('1'));
    EXPECT_EQ(events[0].entries[0].subject, "First");
    EXPECT_EQ(events[0].entries[1].subject, "Third");

    // Exactly 13 bytes: an empty list.
    Clear();
    session.RequestList();
    // An empty list still counts as a received list. The NoNewMessages event belongs to the
    // separate short reply 0x42.
    Feed(LongPacket(0x41, ""));
    ASSERT_EQ(Kinds(), std::vector<EventKind>{EventKind::ListReceived});
    EXPECT_TRUE(events[0].entries.empty());

    // An entry whose length runs past the list ends it without harm.
    Clear();
    std::string truncated = ListEntryBytes(Id('5'), "Five");
    // The length reads as 0x7fffffff, far past the end of the list, so adding it to a position
    // could overflow a 32-bit signed number. The entry before it has to be kept.
    truncated += std::string("\0\0\0\0\xff\xff\xff\x7f", 8);
    session.RequestList();
    Feed(LongPacket(0x41, truncated));
    ASSERT_EQ(events.at(0).entries.size(), 1u);
}

TEST_F(SessionTest, SendsInChunksAndRepeatsAfterIntegrityFailure)
{
    velmar::testing::ScopedDir dir;
    // The file is 10000 bytes, shown as 9.77KB. With chunks of at most 4096 bytes it needs three
    // or more, so the loop below passes through OnAllSent several times.
    const std::string file = LongPacket(0x20, std::string(10000 - 13, 'f'));
    velmar::testing::WriteFile(dir / "m.dat", file);
    LogIn();
    session.SendMessageFile(dir / "m.dat");
    Drain();
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "Sending e-mail (9.77KB)..."));
    // Rounds 0 and 1 are answered with 0x22 and the last with 0x21. Each round must deliver the
    // whole file from its first byte, so the read position has to go back to the start after a
    // failure.
    for (int round = 0; round < 3; ++round) {
        std::string received;
        while (session.State() == ProtocolState::Sending) {
            ASSERT_EQ(sent.size(), 1u) << "one chunk at a time";
            EXPECT_LE(sent[0].size(), 4096u);
            received += sent[0];
            sent.clear();
            session.OnAllSent();
            Drain();
        }
        EXPECT_EQ(received, file);
        EXPECT_EQ(session.State(), ProtocolState::WaitingSendReply);
        EXPECT_TRUE(Reported(ReportKind::LogOnly, "Data sent, waiting confirmation..."));
        // Cleared before the reply is fed, because 0x22 makes the session queue the first chunk of
        // the next round at once, and that chunk must be the only one in sent.
        Clear();
        Feed(Header(round < 2 ? 0x22 : 0x21));
    }
    EXPECT_TRUE(Reported(ReportKind::LogOnly, "Integrity verification correct"));
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "E-mail successfully sent"));
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::MessageSent});
}

TEST_F(SessionTest, IntegrityFailureOfASendIsReported)
{
    velmar::testing::ScopedDir dir;
    velmar::testing::WriteFile(dir / "m.dat", LongPacket(0x20, "x"));
    LogIn();
    session.SendMessageFile(dir / "m.dat");
    // The 14-byte file fits in one chunk, so a single call ends the sending and the session waits
    // for the reply.
    session.OnAllSent();
    Drain();
    Clear();
    Feed(Header(0x22));
    EXPECT_TRUE(Reported(ReportKind::LogOnly, ">>>  Integrity verification FAILED"));
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "E-mail not sent"));
    EXPECT_EQ(sent.size(), 1u) << "sent again from its first byte";
    EXPECT_EQ(session.State(), ProtocolState::Sending);

    Clear();
    // A file that cannot be opened gives one event and no exception, even though the earlier
    // message is still being sent.
    session.SendMessageFile(dir / "missing.dat");
    Drain();
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::SendFileFailed});
}

TEST_F(SessionTest, TimeOutCountsDownAndFiresAfterSixtyIdleSeconds)
{
    LogIn();
    for (int i = 0; i < 30; ++i)
        session.Tick();
    // A single byte that forms no packet is enough to restart the count, so the 30 ticks before it
    // no longer matter.
    Feed("x"); // any received byte resets the count
    Drain();
    speed.clear();
    // Counted from the reset, ticks 1 to 50 show an empty text, tick 51 shows "10 sec...", tick 60
    // shows "1 sec...", and tick 61 ends the connection. Changing the limit moves all of these.
    for (int i = 0; i < 50; ++i)
        session.Tick();
    Drain();
    for (const std::string& s : speed)
        EXPECT_EQ(s, "");
    speed.clear();
    for (int i = 0; i < 10; ++i)
        session.Tick();
    Drain();
    ASSERT_EQ(speed.size(), 10u);
    EXPECT_EQ(speed.front(), "10 sec...");
    EXPECT_EQ(speed.back(), "1 sec...");
    EXPECT_TRUE(events.empty());
    session.Tick();
    Drain();
    EXPECT_TRUE(Reported(ReportKind::LogOnly, ">>>  Time Out, aborting connection..."));
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::TimedOut});
    EXPECT_FALSE(session.TimerRunning());
}

TEST_F(SessionTest, AbortDuringReceptionDeletesThePartialFile)
{
    LogIn();
    session.RequestMessage(Id('f'));
    Feed(LongPacket(0x31, std::string(5000, 'p')).substr(0, 3000));
    ASSERT_EQ(session.State(), ProtocolState::ReceivingMessage);
    // The path is copied before the close, since the session forgets it then and the test still
    // has to look for the file.
    const fs::path partial = session.ReceptionFile();
    ASSERT_TRUE(fs::exists(partial));
    // The partial file is deleted inside this call, before any output is drained. At 3000 of 5013
    // bytes it is of no use to anyone.
    session.CloseSession();
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(session.ReceptionFile().empty());
    Drain();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::SessionClosed});
    EXPECT_TRUE(Reported(ReportKind::LogAndStatus, "Connection closed"));
    EXPECT_FALSE(session.Open());
    // A new session works in the same object.
    LogIn();
    EXPECT_TRUE(session.Connected());
}

TEST_F(SessionTest, SpeedShowsBytesPerTickWhileReceiving)
{
    LogIn();
    session.RequestMessage(Id('g'));
    const std::string message = LongPacket(0x31, std::string(4000, 's'));
    Feed(message.substr(0, 1000));
    session.Tick();
    // The count starts again at each tick: 2048 bytes since the last one give 2.00KB/s, while a
    // running total of 3048 would show 2.98. The packet has 4013 bytes, so reception is still
    // under way.
    Feed(message.substr(1000, 2048));
    session.Tick();
    Drain();
    ASSERT_GE(speed.size(), 2u);
    EXPECT_EQ(speed.back(), "2.00KB/s");
}

TEST_F(SessionTest, EndSessionSendsQuit)
{
    LogIn();
    session.EndSession();
    Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Header(0xFF));
    EXPECT_TRUE(Reported(ReportKind::LogOnly, "[07/05/2011 14:03] Disconnecting from Work..."));
    EXPECT_TRUE(Reported(ReportKind::StatusOnly, "Disconnecting from Work..."));
    // Quitting only sends 0xFF. SessionClosed appears once the other side has closed, which the
    // test reports here.
    session.OnClosed();
    Drain();
    EXPECT_EQ(Kinds(), std::vector<EventKind>{EventKind::SessionClosed});
}
