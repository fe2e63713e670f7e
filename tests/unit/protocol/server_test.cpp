/*
 * Runs client sessions against server sessions that share one mail spool, then starts the server
 * program itself and talks to it over loopback. Link joins one client and one server in memory: a
 * test calls a client method, pumps the bytes across and reads the newest event. Where exact reply
 * bytes or bad packets matter, a ServerSession is fed directly and its replies are taken in order
 * with NextOutgoing. Mail left in the spool by one session is found by the next, and faults are
 * set before the session meant to meet them is built.
 */
#include "core/protocol/server_session.h"
#include "core/protocol/session.h"

#include "core/container/container.h"
#include "core/container/message_save.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace velmar::vlmp;
namespace fs = std::filesystem;
using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

namespace {

// Gives the five bytes of a short packet: four signature bytes, then the code. The length 4 has to
// be passed because the signature ends in a zero byte, where a plain C string would stop and leave
// the code one place too early.
std::string Header(uint8_t code)
{
    return std::string("Vel\0", 4) + static_cast<char>(code);
}

// The order matters: tests reach Bob's mail through kUsers[1]. The log-ins and the expected full
// names and creation date repeat these values literally, so a change here must be made there too.
const std::vector<ServerUser> kUsers = {
    {"alice@example.com", "alice-pw", "Alice Example", "2011-05-07T14:03:22+02:00"},
    {"bob@example.com", "bob-pw", "Bob Example", "2012-01-02T03:04:05Z"},
};

// A container with a header only, as the compose window would leave it in an Outbox.
fs::path MakeMessage(const fs::path& path, const std::string& id, const std::string& subject,
                     std::vector<std::string> addressees)
{
    // No postmaster is set on this header, so the single entry that tests find after delivery was
    // added on the way through the server.
    velmar::THead head;
    head.Id = id;
    head.Subject = subject;
    head.From = {"Alice", "alice@example.com"};
    head.Addressees = std::move(addressees);
    std::optional<velmar::StoredPart> stored = velmar::StoreHeader(head);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(velmar::WriteContainer(path, *stored, {}));
    return path;
}

// A client session wired to a server session in memory; a small scripted
// runner reacts to the client's events.
struct Link {
    Link(MailSpool& spool, ServerFaults& faults)
        : client(Session::Options{[] { return std::string("now"); }, 1u << 20, {}}), server(spool, faults)
    {
    }

    // Moves bytes both ways until nothing is left to move.
    void Pump()
    {
        // Passes repeat until one moves nothing, because a reply read at the end of a pass can
        // make the client queue new output. Output kinds not handled below, such as progress and
        // speed, are taken off the queue and dropped.
        for (bool moved = true; moved;) {
            moved = false;
            while (auto out = client.NextOutput()) {
                moved = true;
                if (auto* s = std::get_if<SendAction>(&*out)) {
                    // Once the server has closed, the bytes are thrown away, but the client is
                    // still told they were sent. It holds back the next chunk of a message until
                    // OnAllSent, so leaving out that call would stall a send.
                    serverClosed ? void() : server.OnBytesReceived(s->bytes);
                    client.OnAllSent();
                } else if (auto* c = std::get_if<ConnectAction>(&*out)) {
                    (void)c;
                    // Code 0 means the connection succeeded. The log-in packet this queues is
                    // picked up by the same inner loop.
                    client.OnConnected(0);
                } else if (auto* r = std::get_if<Report>(&*out)) {
                    log.push_back(r->text);
                } else if (auto* e = std::get_if<SessionEvent>(&*out)) {
                    events.push_back(*e);
                }
            }
            for (const std::string& line : server.TakeLogLines())
                serverLog.push_back(line);
            while (auto piece = server.NextOutgoing()) {
                moved = true;
                client.OnBytesReceived(*piece);
            }
            // Checked after the outgoing pieces are drained, so a last reply reaches the client
            // before the close does. The flag lets OnClosed be called once, and setting moved
            // forces another pass that collects the closing events.
            if (server.CloseRequested() && !serverClosed) {
                serverClosed = true;
                moved = true;
                client.OnClosed();
            }
        }
    }
    void Connect(const std::string& user, const std::string& password)
    {
        client.ConnectSession(ConnectionData{"Account", "127.0.0.1", "1", user, password}, velmar::TProxy{});
        Pump();
    }
    // Searches from the newest event back and gives null when none has this kind. The pointer
    // leads into the events vector, so it is good only until a later Pump appends to it.
    const SessionEvent* Last(EventKind kind) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind)
                return &*it;
        return nullptr;
    }

    Session client;
    ServerSession server;
    std::vector<std::string> log;
    std::vector<std::string> serverLog;
    std::vector<SessionEvent> events;
    bool serverClosed = false;
};

class ServerTest : public ::testing::Test {
protected:
    // Uses dir, which is declared before spool and so is built first and destroyed last. Swapping
    // the two members would open the spool on a directory object that does not exist yet.
    ServerTest() : spool(dir / "spool", kUsers) {}
    // Alice sends `file` in a session of her own; true when it was accepted.
    bool SendFromAlice(const fs::path& file)
    {
        // The link lives just for this call, so the message reaches later sessions through the
        // shared spool and not through any session state.
        Link alice(spool, faults);
        alice.Connect("alice@example.com", "alice-pw");
        alice.client.SendMessageFile(file);
        alice.Pump();
        return !alice.events.empty() && alice.events.back().kind == EventKind::MessageSent;
    }
    ScopedDir dir;
    MailSpool spool;
    ServerFaults faults;
};

} // namespace

TEST_F(ServerTest, LogInChecksBothDigests)
{
    // The cases are a wrong password, an unknown domain with a right password, and a right address
    // in another case. Each gets its own link, and the client sees the same text for all three, so
    // it cannot tell which part was wrong.
    const std::pair<std::string, std::string> refused[] = {
        {"alice@example.com", "wrong"},
        {"alice@example.org", "alice-pw"},
        {"Alice@example.com", "alice-pw"}, // the name is digested as typed
    };
    for (const auto& [user, password] : refused) {
        Link link(spool, faults);
        link.Connect(user, password);
        ASSERT_TRUE(link.Last(EventKind::LoginRefused)) << user;
        EXPECT_EQ(link.Last(EventKind::LoginRefused)->text, "Incorrect username or password");
    }
    Link ok(spool, faults);
    ok.Connect("alice@example.com", "alice-pw");
    EXPECT_TRUE(ok.Last(EventKind::LoginAccepted));
    ASSERT_TRUE(ok.server.User());
    EXPECT_EQ(ok.server.User()->fullName, "Alice Example");
    // Domain case does not matter for the domain digest.
    Link upper(spool, faults);
    // Only the domain differs in case here. That passes the domain digest, yet the log-in is still
    // refused because the other digest covers the address exactly as typed.
    upper.Connect("alice@EXAMPLE.com", "alice-pw");
    EXPECT_TRUE(upper.Last(EventKind::LoginRefused)) << "credentials digest is case-sensitive";
}

TEST_F(ServerTest, FullExchangeSendListDeliverRemoveEnd)
{
    // Carol has no account on this server, and her presence must not stop the delivery to Bob. The
    // second message spells Bob's address in capitals and must still reach him, since addressees
    // are matched without regard to case, unlike log-in names.
    const std::string id1(32, 'a'), id2(32, 'b');
    MakeMessage(dir / "m1.dat", id1, "Hello Bob", {"bob@example.com", "carol@elsewhere.net"});
    MakeMessage(dir / "m2.dat", id2, "Second", {"BOB@example.com"});

    // The rounds share one spool, so each must leave Bob's part empty or the next would list more
    // than two messages. Sizes 1 and 7 split replies inside their packet headers, which the client
    // has to join again.
    for (size_t fragment : {size_t(0), size_t(1), size_t(7)}) {
        SCOPED_TRACE(fragment);
        faults.fragmentSize = fragment;
        {
            Link alice(spool, faults);
            alice.Connect("alice@example.com", "alice-pw");
            for (const fs::path& file : {dir / "m1.dat", dir / "m2.dat"}) {
                alice.client.SendMessageFile(file);
                alice.Pump();
                ASSERT_EQ(alice.events.back().kind, EventKind::MessageSent);
            }
            // Sends the quit command. The server then asks for a close, Pump passes it on as
            // OnClosed, and that produces the SessionClosed event.
            alice.client.EndSession();
            alice.Pump();
            EXPECT_EQ(alice.events.back().kind, EventKind::SessionClosed);
            EXPECT_TRUE(alice.serverClosed);
        }
        Link bob(spool, faults);
        bob.Connect("bob@example.com", "bob-pw");
        bob.client.RequestList();
        bob.Pump();
        const SessionEvent* list = bob.Last(EventKind::ListReceived);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->entries.size(), 2u);
        EXPECT_EQ(list->entries[0].id, id1);
        EXPECT_EQ(list->entries[0].subject, "Hello Bob");
        EXPECT_EQ(list->entries[1].subject, "Second");
        // Copied because list points into bob.events, and the pumps in the loop append to that
        // vector and may move its storage.
        const std::vector<ListEntry> entries = list->entries;
        for (const ListEntry& entry : entries) {
            bob.client.RequestMessage(entry.id);
            bob.Pump();
            const SessionEvent* got = bob.Last(EventKind::MessageReceived);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->id, entry.id);
            const std::string bytes = ReadFile(got->file);
            // The client stores the reply as it came, packet header included: byte 4 is the reply
            // code, and bytes 9 to 12 held the checksum, which is set to zero in the stored file.
            EXPECT_EQ(bytes[4], '\x31');
            EXPECT_EQ(bytes.substr(9, 4), std::string(4, '\0'));
            velmar::THead head;
            ASSERT_TRUE(velmar::ReadContainerHeader(got->file, head));
            EXPECT_EQ(head.Subject, entry.subject);
            ASSERT_EQ(head.PostMasters.size(), 1u);
            EXPECT_TRUE(head.PostMasters[0].Verified);
            fs::remove(got->file);
            // The received file was deleted just above, so this concerns the server's copy alone.
            // Without it the list request after the loop would find mail again.
            bob.client.RemoveMessage(entry.id);
            bob.Pump();
            EXPECT_EQ(bob.events.back().kind, EventKind::Removed);
        }
        bob.client.RequestList();
        bob.Pump();
        EXPECT_EQ(bob.events.back().kind, EventKind::NoNewMessages);
        bob.client.EndSession();
        bob.Pump();
        EXPECT_EQ(bob.events.back().kind, EventKind::SessionClosed);
        // Bob sent eight packets: log-in, list, two requests and two removals, a second list and
        // quit. With a log line for each, eight is the least to expect.
        EXPECT_GE(bob.serverLog.size(), 8u);
    }
}

// One sent message for two local users: each spool holds its own whole copy.
TEST_F(ServerTest, SentMessageReachesEveryLocalAddressee)
{
    const std::string id(32, 'e');
    // Bob is named twice in different case and must still get a single copy. Alice is both sender
    // and addressee, so her own spool gets one as well.
    MakeMessage(dir / "m.dat", id, "For both", {"bob@example.com", "alice@example.com", "Bob@Example.com"});
    ASSERT_TRUE(SendFromAlice(dir / "m.dat"));
    for (const ServerUser& user : kUsers) {
        SCOPED_TRACE(user.address);
        ASSERT_EQ(spool.Entries(user).size(), 1u);
        Link link(spool, faults);
        link.Connect(user.address, user.password);
        link.client.RequestMessage(id);
        link.Pump();
        const SessionEvent* got = link.Last(EventKind::MessageReceived);
        ASSERT_TRUE(got); // the reply's checksum held
        velmar::THead head;
        ASSERT_TRUE(velmar::ReadContainerHeader(got->file, head));
        EXPECT_EQ(head.Subject, "For both");
        EXPECT_EQ(head.PostMasters.size(), 1u);
        fs::remove(got->file);
    }
}

TEST_F(ServerTest, SendFaultsAndCorruptContainersGet0x22)
{
    MakeMessage(dir / "m.dat", std::string(32, 'c'), "Retry", {"bob@example.com"});
    // The first two sends are answered with 0x22 and the third is accepted. The client repeats by
    // itself, so one Pump covers all three attempts, and Bob must end up with one message, not
    // three.
    faults.failSends = 2;
    Link alice(spool, faults);
    alice.Connect("alice@example.com", "alice-pw");
    alice.client.SendMessageFile(dir / "m.dat");
    alice.Pump();
    int retries = 0;
    for (const SessionEvent& e : alice.events)
        retries += e.kind == EventKind::SendRetry;
    EXPECT_EQ(retries, 2);
    EXPECT_EQ(alice.events.back().kind, EventKind::MessageSent);
    EXPECT_EQ(spool.Messages(kUsers[1]).size(), 1u);

    // A container whose bytes do not match its CRC is refused.
    std::string bytes = ReadFile(dir / "m.dat");
    // Flipping one bit of the last byte leaves the size and the stored checksum as they were, so
    // the packet is complete and fails on its checksum alone.
    bytes.back() ^= 0x40;
    ServerSession raw(spool, faults);
    // The container file is itself a whole packet and is sent as it stands. It arrives in the same
    // read as the log-in, so the server has to split the two and answer them in order.
    raw.OnBytesReceived(LoginPacket("alice@example.com", "alice-pw") + bytes);
    EXPECT_EQ(raw.NextOutgoing(), Header(0x01));
    EXPECT_EQ(raw.NextOutgoing(), Header(0x22));
}

// Sends cut before the end of a container's fixed part, or before the end of
// the header it declares, are refused and the session goes on.
TEST_F(ServerTest, TruncatedSendsAreRefusedNotFatal)
{
    std::string declaresLongHeader(velmar::kFixedPartSize, '\0');
    declaresLongHeader[13] = 100; // a header of 100 bytes, of which none follow
    // LongPacket gives each body a matching size and checksum, so these sends pass the packet
    // checks and are refused for their contents: the answer is a malformed command and not 0x22.
    for (const std::string& body : {std::string(), std::string(1, 'x'), std::string(3, '\0'), declaresLongHeader}) {
        SCOPED_TRACE(body.size());
        ServerSession raw(spool, faults);
        raw.OnBytesReceived(LoginPacket("alice@example.com", "alice-pw") + LongPacket(kCmdSend, body));
        EXPECT_EQ(raw.NextOutgoing(), Header(0x01));
        const std::optional<std::string> refusal = raw.NextOutgoing();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->substr(0, 5), Header(kReplyMalformedCommand));
        // Any answer will do here. It shows that the refusal neither closed the session nor left
        // bytes behind that would spoil the next command.
        raw.OnBytesReceived(CommandPacket(kCmdPersonalInfo));
        EXPECT_TRUE(raw.NextOutgoing());
    }
    EXPECT_TRUE(spool.Messages(kUsers[1]).empty());
}

TEST_F(ServerTest, MissingMessageFaultAndCommandsBeforeLogIn)
{
    for (char c : {'1', '2', '3'}) {
        MakeMessage(dir / "m.dat", std::string(32, c), std::string("S") + c, {"bob@example.com"});
        ASSERT_TRUE(SendFromAlice(dir / "m.dat"));
    }
    // Counted from 1: the value 2 hits the message whose id is all '2', the second one sent. The
    // list still shows three entries, so the client asks for a message it was told about and is
    // answered that it is not found.
    faults.missingIndex = 2;
    Link bob(spool, faults);
    bob.Connect("bob@example.com", "bob-pw");
    bob.client.RequestList();
    bob.Pump();
    ASSERT_EQ(bob.Last(EventKind::ListReceived)->entries.size(), 3u);
    bob.client.RequestMessage(std::string(32, '2'));
    bob.Pump();
    EXPECT_EQ(bob.events.back().kind, EventKind::MessageNotFound);

    ServerSession raw(spool, faults);
    // Before log-in, commands the server knows (0x40 and 0xB0) get 0xE0, while the unknown 0x55
    // gets 0xE3. The three come in one read and are answered one by one in order.
    raw.OnBytesReceived(Header(0x40) + Header(0x55) + Header(0xB0));
    EXPECT_EQ(raw.NextOutgoing(), Header(0xE0));
    EXPECT_EQ(raw.NextOutgoing(), Header(0xE3));
    EXPECT_EQ(raw.NextOutgoing(), Header(0xE0));
}

TEST_F(ServerTest, PersonalInformationAndRefusedLogInFault)
{
    ServerSession raw(spool, faults);
    raw.OnBytesReceived(LoginPacket("bob@example.com", "bob-pw") + Header(0xB0));
    EXPECT_EQ(raw.NextOutgoing(), Header(0x01));
    const std::optional<std::string> info = raw.NextOutgoing();
    ASSERT_TRUE(info);
    // This reply has just the five header bytes before its text, not the 13 bytes of a packet with
    // size and checksum.
    const PersonalInfo parsed = ParsePersonalInfo(info->substr(5));
    EXPECT_EQ(parsed.creationDate, "2012-01-02T03:04:05Z");
    EXPECT_EQ(parsed.fullName, "Bob Example");

    // The credentials are right, so the refusal comes from the fault, and the client turns code
    // 0x05 into its text.
    faults.refuseLoginCode = 0x05;
    Link link(spool, faults);
    link.Connect("bob@example.com", "bob-pw");
    ASSERT_TRUE(link.Last(EventKind::LoginRefused));
    EXPECT_EQ(link.client.LastError(), "Account closed");
}

TEST_F(ServerTest, CutLongReplyAndSilentServer)
{
    MakeMessage(dir / "m.dat", std::string(32, 'd'), "Cut", {"bob@example.com"});
    ASSERT_TRUE(SendFromAlice(dir / "m.dat"));
    // Twenty bytes reach past the 13-byte packet start, so the client knows the full size but does
    // not get it. The close must then end the session without reporting a message.
    faults.cutAfter = 20;
    Link bob(spool, faults);
    bob.Connect("bob@example.com", "bob-pw");
    bob.client.RequestMessage(std::string(32, 'd'));
    bob.Pump();
    EXPECT_EQ(bob.events.back().kind, EventKind::SessionClosed);
    EXPECT_FALSE(bob.Last(EventKind::MessageReceived));

    faults.cutAfter = 0;
    faults.silent = true;
    Link quiet(spool, faults);
    quiet.Connect("bob@example.com", "bob-pw");
    EXPECT_FALSE(quiet.Last(EventKind::LoginAccepted));
    // Sixty ticks count the time down and the 61st fires. Tick only queues its results, so a Pump
    // is needed before the event can be seen.
    for (int i = 0; i < 61; ++i)
        quiet.client.Tick();
    quiet.Pump();
    EXPECT_EQ(quiet.events.back().kind, EventKind::TimedOut);
}

// A spool opened again over the same directories delivers what it held: a
// message larger than one streamed piece arrives whole with a valid checksum,
// and a removed file is gone once the spool closes.
TEST(ServerSpool, ReopenedSpoolStreamsLargeMessageAndDeletesRemoved)
{
    ScopedDir dir;
    std::string data(300000, '\0');
    // The fixed seed gives the same bytes on each run. Random data keeps its size when packed, so
    // the container stays above 196608 bytes, three pieces of 65536.
    std::mt19937 random(5); // does not compress
    for (char& c : data)
        c = static_cast<char>(random());
    WriteFile(dir / "blob.bin", data);
    velmar::MessageToSave m;
    m.Head.From = {"Alice", "alice@example.com"};
    m.Head.Addressees = {"bob@example.com"};
    m.Head.Subject = "Large";
    m.Attachments = {{dir / "blob.bin", "blob.bin", std::nullopt}};
    ASSERT_TRUE(velmar::SaveComposedMessage(m, dir / "large.dat", velmar::IsoStampNow()).Ok);
    ASSERT_GT(fs::file_size(dir / "large.dat"), 3u * 65536u); // several pieces
    ServerFaults faults;
    fs::path spooled;
    {
        MailSpool first(dir / "spool", kUsers);
        // The result is the number of local copies stored. The block closes this spool before
        // another is opened on the same directory, so what is found later was read back from disk.
        ASSERT_EQ(first.Deliver(dir / "large.dat"), 1);
        spooled = first.Entries(kUsers[1]).at(0).file;
    }
    // The second size is larger than a 65536-byte piece, so cutting and piece borders do not fall
    // together.
    for (size_t fragment : {size_t(0), size_t(100000)}) {
        SCOPED_TRACE(fragment);
        faults.fragmentSize = fragment;
        MailSpool again(dir / "spool", kUsers);
        Link bob(again, faults);
        bob.Connect("bob@example.com", "bob-pw");
        bob.client.RequestList();
        bob.Pump();
        const SessionEvent* list = bob.Last(EventKind::ListReceived);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->entries.size(), 1u);
        bob.client.RequestMessage(list->entries[0].id);
        bob.Pump();
        const SessionEvent* got = bob.Last(EventKind::MessageReceived);
        ASSERT_TRUE(got);
        const std::string received = ReadFile(got->file), stored = ReadFile(spooled);
        ASSERT_EQ(received.size(), stored.size());
        // The first 13 bytes are left out because the received file carries the reply's code and a
        // zeroed checksum there. From byte 13 on, both files must be equal.
        EXPECT_EQ(received.substr(13), stored.substr(13));
        fs::remove(got->file);
    }
    {
        MailSpool last(dir / "spool", kUsers);
        // The entry disappears from the list at once, but the file is checked only after this
        // block, when the spool has closed.
        EXPECT_TRUE(last.Remove(kUsers[1], last.Entries(kUsers[1]).at(0).id));
        EXPECT_TRUE(last.Entries(kUsers[1]).empty());
    }
    EXPECT_FALSE(fs::exists(spooled));
}

TEST(VlmpTestd, AnswersALogInOverLoopback)
{
    const std::string binary = ::velmar::testing::TestdPath();
    ASSERT_TRUE(fs::exists(binary)) << binary;
    ScopedDir dir;
    WriteFile(dir / "users.ini", "[a]\r\nAddress=alice@example.com\r\nPassword=pw\r\nFullName=Alice\r\n");
    // Started directly (no shell) so that its own pid can be ended.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Kept in named strings so that the pointers given to execl are still valid in the child.
    const std::string users = (dir / "users.ini").string(), spoolDir = (dir / "spool").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child makes the pipe its standard output before the program replaces it. If execl fails,
    // _exit leaves without running the test program's exit handlers or flushing buffers copied by
    // fork.
    if (child == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        execl(binary.c_str(), binary.c_str(), "--port", "0", "--lifetime", "20", "--users", users.c_str(), "--spool",
              spoolDir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held this end open, reading would not see the end of the stream if the
    // child died, and fgets would wait for good.
    close(pipeFds[1]);
    FILE* server = fdopen(pipeFds[0], "r");
    ASSERT_TRUE(server);
    char line[64] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, server));
    // Port 0 lets the system choose, and the program prints the chosen port as its first line.
    // Text that is not a number gives 0 and fails the next check.
    const int port = std::atoi(line);
    ASSERT_GT(port, 0);

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string login = LoginPacket("alice@example.com", "pw") + Header(0xFF);
    ASSERT_EQ(send(fd, login.data(), login.size(), 0), static_cast<ssize_t>(login.size()));
    std::string reply;
    char buffer[64];
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<size_t>(got));
    close(fd); // the server closed after 0xFF, so recv ended
    EXPECT_EQ(reply, Header(0x01));
    // The server logs one line per packet.
    std::string log;
    // A line longer than 63 characters comes in several reads, and appending them joins it again
    // before the search.
    for (int i = 0; i < 3 && std::fgets(line, sizeof line, server); ++i)
        log += line;
    EXPECT_NE(log.find("0x00 log-in alice@example.com"), std::string::npos) << log;
    // The signal goes to the server process itself, and waitpid then collects it so that no zombie
    // stays behind.
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(server);
}
