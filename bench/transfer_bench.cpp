// VLMP transfers over a real loopback TCP connection: the client session
// state machine driven by plain blocking sockets against an in-process server
// thread running the server session, compared with bare socket work on the
// same loopback in the same run.
//   - a 16 MiB container sent, and delivered back, against a bare socket copy
//     of the same bytes (file read on one side, file written on the other);
//   - 1,000 small messages received in one session (list, deliver, file in the
//     Inbox through the store operations, remove) against 3,000 bare 37-byte
//     request / 5-byte reply round trips.
#include "bench_support.h"

#include "core/accounts/accounts.h"
#include "core/container/message_save.h"
#include "core/mailbox/folder_mail_store.h"
#include "core/protocol/runner.h"
#include "core/protocol/server_session.h"
#include "core/protocol/session.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmar;

// 16,777,216 bytes. The loop that fills the data writes 8 bytes at a time and needs this to be a
// multiple of 8.
constexpr size_t kBigSize = 16u << 20;
constexpr int kSmallCount = 1000;
// Three round trips for each of the 1,000 small messages.
constexpr int kRoundTrips = 3000;
constexpr size_t kReadPiece = 64 * 1024;

// perror reads errno, so this has to be called straight after the failed call, before anything
// else can change it.
[[noreturn]] void Die(const char* what)
{
    std::perror(what);
    std::abort();
}

// send may accept fewer bytes than it was given, so the loop moves on by what was taken until
// nothing is left. MSG_NOSIGNAL turns a write to a closed connection into an error return instead
// of a SIGPIPE, so it ends in Die with a message.
void WriteAll(int fd, const char* p, size_t n)
{
    while (n) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            Die("send");
        p += w;
        n -= size_t(w);
    }
}

// Gives false on an error or when the peer closes, even if some of the n bytes had arrived. The
// echo server depends on this: its loop ends when the client closes the connection.
bool ReadExactly(int fd, char* p, size_t n)
{
    while (n) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Turns off Nagle's algorithm. Otherwise a small write could be held back until earlier data is
// acknowledged, and the round trips would measure that wait.
void NoDelay(int fd)
{
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Returns a connected socket or ends the process, so callers don't check the result. The caller
// owns the descriptor and closes it.
int ConnectLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Die("connect");
    NoDelay(fd);
    return fd;
}

// Accepts connections on 127.0.0.1 one after another and hands each to the
// handler on its own thread, for the whole run.
class LoopbackServer {
public:
    // The port is left at zero in the address, so the system picks a free one, and getsockname
    // reads back which. The socket is already listening when the constructor returns, so a client
    // may connect before the thread has reached accept.
    explicit LoopbackServer(std::function<void(int)> handler) : handler_(std::move(handler))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            Die("listen");
        port_ = ntohs(a.sin_port);
        // One thread both accepts and serves, so a second connection waits in the listen queue
        // until the handler has returned. The lambda holds this, so the object has to stay at its
        // address while the thread uses it.
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                if (fd < 0)
                    return;
                NoDelay(fd);
                // The handler leaves the descriptor open. It is closed here after the handler
                // returns, and for the bare download that close is what tells the client the data
                // is complete.
                handler_(fd);
                ::close(fd);
            }
        });
        thread_.detach(); // lives as long as the process
    }
    uint16_t port() const { return port_; }

private:
    std::function<void(int)> handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// ---- fixture ---------------------------------------------------------------

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("velmar-transfer-bench-" + std::to_string(::getpid()));
    fs::path bigContainer;
    std::vector<fs::path> smallContainers;
    std::unique_ptr<vlmp::MailSpool> spool;
    vlmp::ServerFaults faults;
    std::unique_ptr<LoopbackServer> vlmpServer, sink, source, echo;

    Fixture()
    {
        fs::create_directories(root / "spool");
        // Random bytes do not compress, so the container is 16 MiB too.
        std::string data(kBigSize, '\0');
        // The fixed seed gives the same bytes in every run, so runs can be compared.
        std::mt19937_64 rng(7);
        // The last step copies to offset 16,777,208 and ends exactly at the end of the string.
        for (size_t i = 0; i < kBigSize; i += 8) {
            const uint64_t v = rng();
            std::memcpy(&data[i], &v, 8);
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before Save reads the file.
        std::ofstream(root / "big.bin", std::ios::binary).write(data.data(), long(data.size()));
        bigContainer = root / "big.dat";
        Save(bigContainer, "big", root / "big.bin", "bob@example.org");
        spool = std::make_unique<vlmp::MailSpool>(
            root / "spool", std::vector<vlmp::ServerUser>{{"alice@example.org", "alice-pw", "Alice", ""},
                                                          {"bob@example.org", "bob-pw", "Bob", ""},
                                                          {"home@example.org", "home-pw", "Home", ""}});
        // The handlers use the spool and the big container's path, so the servers are created
        // after both are set.
        vlmpServer = std::make_unique<LoopbackServer>([this](int fd) { ServeVlmp(fd); });
        sink = std::make_unique<LoopbackServer>([this](int fd) { BareSink(fd); });
        source = std::make_unique<LoopbackServer>([this](int fd) { BareSource(fd); });
        // The bare counterpart of a small request: each full 37 bytes are answered with 5, on the
        // same connection, until the client closes it.
        echo = std::make_unique<LoopbackServer>([](int fd) {
            char request[37];
            static const char reply[5] = {'V', 'e', 'l', 0, 0x71};
            while (ReadExactly(fd, request, sizeof request))
                WriteAll(fd, reply, sizeof reply);
        });
    }
    ~Fixture()
    {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Made on first use: only the 1,000-message benchmark needs them.
    const std::vector<fs::path>& SmallContainers()
    {
        // The list is filled once and kept. Later rounds and repetitions get the same files back,
        // and only their delivery is repeated.
        if (smallContainers.empty())
            for (int i = 0; i < kSmallCount; ++i) {
                smallContainers.push_back(root / ("small" + std::to_string(i) + ".dat"));
                Save(smallContainers.back(), "small message " + std::to_string(i), {}, "home@example.org");
            }
        return smallContainers;
    }

    // Writes one container from Alice to a single addressee. An empty attachment path gives a
    // message with a body only, as for the small ones; the big one carries its random data as the
    // attachment. A failure ends the process, as the benchmarks cannot run without these files.
    static void Save(const fs::path& out, const std::string& subject, const fs::path& attachment,
                     const std::string& to)
    {
        MessageToSave m;
        m.Head.From = {"Bench", "alice@example.org"};
        m.Head.Addressees = {to};
        m.Head.Subject = subject;
        m.Bodies = {{"", "A short body of " + subject}};
        if (!attachment.empty())
            m.Attachments = {{attachment, "data.bin", std::nullopt}};
        if (!SaveComposedMessage(m, out, IsoStampNow()).Ok)
            std::abort();
    }

    // The server session over a blocking socket: every read is fed in, every
    // queued piece written out.
    void ServeVlmp(int fd)
    {
        // Each connection gets a session of its own, but all share the spool, so a message sent in
        // one session can be fetched in a later one.
        vlmp::ServerSession session(*spool, faults);
        std::vector<char> buf(kReadPiece);
        for (;;) {
            // Everything queued is written before the close check and before the blocking read. A
            // last reply would otherwise be lost on close, and with a reply still queued both
            // sides could wait in recv for each other.
            while (auto piece = session.NextOutgoing())
                WriteAll(fd, piece->data(), piece->size());
            session.TakeLogLines();
            if (session.CloseRequested())
                return;
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n <= 0)
                return;
            session.OnBytesReceived(std::string_view(buf.data(), size_t(n)));
        }
    }

    // Bare upload: reads the size, then the bytes into a file; answers 5 bytes.
    void BareSink(int fd)
    {
        // The size travels in the machine's own byte order, which works because both ends are in
        // this process.
        uint64_t size = 0;
        if (!ReadExactly(fd, reinterpret_cast<char*>(&size), sizeof size))
            return;
        std::FILE* out = std::fopen((root / "sink.bin").c_str(), "wb");
        std::vector<char> buf(kReadPiece);
        while (size) {
            // Never asks for more than is still due. For 16 MiB in pieces of at most 64 KiB this
            // takes at least 256 reads.
            const ssize_t n = ::recv(fd, buf.data(), std::min<uint64_t>(size, buf.size()), 0);
            if (n <= 0)
                break;
            std::fwrite(buf.data(), 1, size_t(n), out);
            size -= uint64_t(n);
        }
        // The file is closed before the reply goes out, so the client's wait for the reply
        // includes writing the file.
        std::fclose(out);
        static const char reply[5] = {'V', 'e', 'l', 0, 0x21};
        WriteAll(fd, reply, sizeof reply);
    }

    // Bare download: sends the big container's bytes read from its file.
    void BareSource(int fd)
    {
        // The request only starts the transfer; its bytes are not looked at. No size is sent
        // either, so the client reads until the connection closes.
        char request[5];
        if (!ReadExactly(fd, request, sizeof request))
            return;
        std::FILE* in = std::fopen(bigContainer.c_str(), "rb");
        std::vector<char> buf(kReadPiece);
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
            WriteAll(fd, buf.data(), n);
        std::fclose(in);
    }
};

// Built on the first call, which main makes before the benchmarks, so creating the big container
// and starting the servers is not timed.
Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

// ---- the client session over a blocking socket ----------------------------

// Runs one session to its end: carries out the session's actions on a real
// socket and hands every event to `onEvent`, which calls the next operation.
void RunSession(uint16_t port, const std::string& user, const std::string& password,
                const std::function<void(vlmp::Session&, const vlmp::SessionEvent&)>& onEvent)
{
    vlmp::Session s;
    int fd = -1;
    // allSentDue remembers that bytes were written and the session has not yet been told. closed
    // ends the outer loop, but only after the queued output has been drained.
    bool allSentDue = false, closed = false;
    std::vector<char> buf(kReadPiece);
    // No socket exists yet. It is opened when a ConnectAction comes out of the queue below.
    s.ConnectSession({"Bench", "127.0.0.1", std::to_string(port), user, password}, TProxy{});
    for (;;) {
        // onEvent may start the next operation from inside this loop. Output queued by that call
        // is picked up by a later pass of the same loop, before anything blocks.
        while (auto out = s.NextOutput()) {
            if (auto* send = std::get_if<vlmp::SendAction>(&*out)) {
                WriteAll(fd, send->bytes.data(), send->bytes.size());
                allSentDue = true;
            } else if (std::holds_alternative<vlmp::ConnectAction>(*out)) {
                // ConnectLoopback returns only with an open connection, so the session can be told
                // at once.
                fd = ConnectLoopback(port);
                s.OnConnected(0);
            } else if (std::holds_alternative<vlmp::CloseAction>(*out)) {
                closed = true;
            } else if (auto* ev = std::get_if<vlmp::SessionEvent>(&*out)) {
                // The end of the session is handled here and not passed to onEvent. A callback
                // that waits for a result has to set its own flag, which the benchmarks check
                // after RunSession returns.
                if (ev->kind == vlmp::EventKind::SessionClosed)
                    closed = true;
                else if (ev->kind == vlmp::EventKind::ErrorReply || ev->kind == vlmp::EventKind::ReceptionFailed ||
                         ev->kind == vlmp::EventKind::LoginRefused || ev->kind == vlmp::EventKind::SessionFailed) {
                    std::fprintf(stderr, "transfer_bench: session failed: %s\n", ev->text.c_str());
                    std::abort();
                } else
                    onEvent(s, *ev);
            }
        }
        if (closed)
            break;
        // OnAllSent may queue more output, so the loop goes back to drain it. Going straight on to
        // recv could wait for the answer to something not yet sent.
        if (allSentDue) {
            allSentDue = false;
            s.OnAllSent();
            continue;
        }
        // Reached only with no output queued and no notice due, so blocking is right here. A
        // closed connection or an error is passed on as OnClosed, and the loop then goes on until
        // the session reports its end.
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n > 0)
            s.OnBytesReceived(std::string_view(buf.data(), size_t(n)));
        else
            s.OnClosed();
    }
    if (fd >= 0)
        ::close(fd);
}

// ---- benchmarks ------------------------------------------------------------

void BM_Send16MiB(benchmark::State& state)
{
    // The timed part is a whole session: connecting, logging in, sending the container and ending.
    // The bare upload likewise opens a new connection in each round.
    Fixture& f = TheFixture();
    for (auto _ : state) {
        // Set only by the MessageSent event, so a session that ends early without an error event
        // is still caught.
        bool sent = false;
        RunSession(f.vlmpServer->port(), "alice@example.org", "alice-pw",
                   [&](vlmp::Session& s, const vlmp::SessionEvent& ev) {
                       if (ev.kind == vlmp::EventKind::LoginAccepted)
                           s.SendMessageFile(f.bigContainer);
                       else if (ev.kind == vlmp::EventKind::MessageSent) {
                           sent = true;
                           s.EndSession();
                       }
                   });
        if (!sent)
            std::abort();
        state.PauseTiming();
        // Keep one copy in Bob's spool for the delivery benchmark.
        const auto* bob = f.spool->FindByAddress("bob@example.org");
        // The entries are read again on each pass because Remove changes them. With two entries
        // the last one goes and the loop stops at one.
        while (f.spool->Entries(*bob).size() > 1)
            f.spool->Remove(*bob, f.spool->Entries(*bob).back().id);
        f.spool->WaitForDeletions(); // not during the next round
        state.ResumeTiming();
    }
}

void BM_BareUpload16MiB(benchmark::State& state)
{
    Fixture& f = TheFixture();
    std::vector<char> buf(kReadPiece);
    for (auto _ : state) {
        const int fd = ConnectLoopback(f.sink->port());
        // The size goes first, so that the sink knows when the file is complete while the
        // connection stays open for its reply.
        const uint64_t size = fs::file_size(f.bigContainer);
        WriteAll(fd, reinterpret_cast<const char*>(&size), sizeof size);
        std::FILE* in = std::fopen(f.bigContainer.c_str(), "rb");
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0)
            WriteAll(fd, buf.data(), n);
        std::fclose(in);
        // Waiting for the reply makes the time cover the sink's work too, not just handing the
        // bytes to the local socket.
        char reply[5];
        if (!ReadExactly(fd, reply, sizeof reply))
            std::abort();
        ::close(fd);
    }
}

void BM_Receive16MiB(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const auto* bob = f.spool->FindByAddress("bob@example.org");
    // When the send benchmark has run, Bob's spool already holds its message. If it was left out,
    // one is delivered here. The container has one addressee, so any result but 1, including an
    // empty one, ends the run.
    if (f.spool->Messages(*bob).empty() && f.spool->Deliver(f.bigContainer).value_or(0) != 1)
        std::abort();
    for (auto _ : state) {
        bool received = false;
        RunSession(f.vlmpServer->port(), "bob@example.org", "bob-pw",
                   [&](vlmp::Session& s, const vlmp::SessionEvent& ev) {
                       switch (ev.kind) {
                       case vlmp::EventKind::LoginAccepted: s.RequestList(); break;
                       case vlmp::EventKind::ListReceived:
                           // More than one message would mean that the spool was not left as
                           // expected, and the wrong one might be fetched and timed.
                           if (ev.entries.size() != 1)
                               std::abort();
                           s.RequestMessage(ev.entries[0].id);
                           break;
                       case vlmp::EventKind::MessageReceived:
                           // A size check only: a file shorter than the container counts as not
                           // received. It has to come before the file is removed.
                           received = fs::file_size(ev.file) >= fs::file_size(f.bigContainer);
                           fs::remove(ev.file); // left on the server for the next round
                           s.EndSession();
                           break;
                       default: break;
                       }
                   });
        if (!received)
            std::abort();
    }
}

void BM_BareDownload16MiB(benchmark::State& state)
{
    Fixture& f = TheFixture();
    std::vector<char> buf(kReadPiece);
    const fs::path out = f.root / "download.bin";
    for (auto _ : state) {
        const int fd = ConnectLoopback(f.source->port());
        // BareSource waits for exactly five bytes before it sends anything.
        static const char request[5] = {'V', 'e', 'l', 0, 0x30};
        WriteAll(fd, request, sizeof request);
        std::FILE* file = std::fopen(out.c_str(), "wb");
        ssize_t n;
        // The server closing the connection marks the end of the data, so a result of zero is the
        // normal way out of this loop.
        while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0)
            std::fwrite(buf.data(), 1, size_t(n), file);
        std::fclose(file);
        ::close(fd);
        // Removed inside the timed loop, as the session benchmark does with its received file.
        fs::remove(out);
    }
}

// The Send / Receive runner over a blocking socket, as the program's socket
// adapter drives it: connect, write, read, close.
class BlockingHost final : public TransferHost {
public:
    explicit BlockingHost(uint16_t port) : port_(port) {}
    // Only notes the request. Run connects later and then calls OnConnected, so the runner is not
    // entered again from within its own call. Send puts off OnAllSent in the same way.
    void Connect(const vlmp::ConnectAction&) override { connectDue_ = true; }
    // Writes at once, so it needs an open socket. Several sends before Run gets to look at the
    // flag lead to a single OnAllSent.
    void Send(std::string bytes) override
    {
        WriteAll(fd_, bytes.data(), bytes.size());
        sentDue_ = true;
    }
    // May be called more than once: the descriptor is set to -1 after closing, so a later call
    // does nothing and cannot close a number that has since been reused.
    void CloseSocket() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void Report(const vlmp::Report& report) override
    {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // leading >>>. Such a report ends the benchmark; other reports are ignored.
        if (report.text.rfind(">>>", 0) == 0) {
            std::fprintf(stderr, "transfer_bench: run failed: %s\n", report.text.c_str());
            std::abort();
        }
    }
    void RunEnded() override { ended_ = true; }

    // Turns the runner's requests into blocking calls until it reports RunEnded. A due connection
    // comes first, then a due sent notice, and only when neither is waiting does it read. Each
    // pass handles one event, since each can set the flags again.
    void Run(TransferRunner& runner)
    {
        std::vector<char> buf(kReadPiece);
        runner.StartTransfer(false, "", kTransferReceive);
        while (!ended_) {
            if (connectDue_) {
                connectDue_ = false;
                fd_ = ConnectLoopback(port_);
                runner.OnConnected(0);
            } else if (sentDue_) {
                sentDue_ = false;
                runner.OnAllSent();
            } else {
                // Without a socket there is nothing to read, so the count is taken as 0 and the
                // runner gets OnClosed, the same as when the peer closes.
                const ssize_t n = fd_ >= 0 ? ::recv(fd_, buf.data(), buf.size(), 0) : 0;
                if (n > 0) {
                    runner.OnBytesReceived(std::string_view(buf.data(), size_t(n)));
                } else {
                    CloseSocket();
                    runner.OnClosed();
                }
            }
        }
        // Covers a run that ended without asking for the socket to be closed.
        CloseSocket();
    }

private:
    uint16_t port_;
    int fd_ = -1;
    bool connectDue_ = false, sentDue_ = false, ended_ = false;
};

// Argument 1: one Send / Receive run through the runner, filing every message
// in the Inbox through the store (index committed before the removes).
// Argument 0: the session alone, each message only moved into the Inbox.
void BM_Receive1000(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const fs::path accounts = f.root / "Accounts";
    // The runner takes its server and login from this account list; the session alone gets the
    // same values directly. The port is known only at run time, because the system chose it.
    TAccountList list;
    auto a = std::make_unique<TAccInfo>();
    a->AccName = "Home";
    a->VlmpServer = "127.0.0.1";
    a->VlmpPort = std::to_string(f.vlmpServer->port());
    a->Username = "home@example.org";
    a->Password = "home-pw";
    list.push_back(std::move(a));
    const auto* home = f.spool->FindByAddress("home@example.org");
    for (auto _ : state) {
        // Each round starts with an empty account directory and 1,000 newly delivered messages,
        // all prepared outside the timing. On the first use this also creates the small
        // containers.
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(accounts, ec);
        fs::create_directories(accounts);
        CreateAccountDirectory(accounts, "Home");
        f.spool->WaitForDeletions(); // those of the last round
        for (const fs::path& c : f.SmallContainers())
            if (f.spool->Deliver(c).value_or(0) != 1)
                std::abort();
        FolderTree tree(accounts, list);
        tree.RebuildFolderTree({}, true);
        const TSortSettings sort{};
        MessageStore messages(tree, sort, {}, LocalTimeNow);
        FolderMailStore store(messages);
        state.ResumeTiming();

        size_t filed = 0;
        if (state.range(0) == 1) {
            BlockingHost host(f.vlmpServer->port());
            TransferRunner runner(host, list, store, TProxy{});
            host.Run(runner);
            // Counted from the folder's entries rather than from the runner, so a message that was
            // received but not filed shows up as missing. A folder without entries counts as 0.
            TFolderInfo* inbox = tree.FindFolder("Home", "Home\\Inbox\\");
            filed = inbox && inbox->Entries ? inbox->Entries->Items.size() : 0;
        } else {
            // Ids still to be fetched. They are taken from the front, so messages are requested in
            // the order of the list.
            std::deque<std::string> pending;
            RunSession(f.vlmpServer->port(), "home@example.org", "home-pw",
                       [&](vlmp::Session& s, const vlmp::SessionEvent& ev) {
                           // Asks for one message at a time. It is called after the list arrives
                           // and then after each Removed, so each message goes through request,
                           // move and removal before the next begins. An empty list ends the
                           // session straight away.
                           auto next = [&] {
                               if (pending.empty()) {
                                   s.EndSession();
                                   return;
                               }
                               s.RequestMessage(pending.front());
                               pending.pop_front();
                           };
                           switch (ev.kind) {
                           case vlmp::EventKind::LoginAccepted: s.RequestList(); break;
                           case vlmp::EventKind::ListReceived:
                               for (const auto& e : ev.entries)
                                   pending.push_back(e.id);
                               next();
                               break;
                           case vlmp::EventKind::MessageReceived: {
                               // The file is moved before its removal is requested, so the server
                               // still has its copy until the message is in the Inbox. rename does
                               // not copy the data, but it needs both paths on the same file
                               // system and throws otherwise.
                               fs::rename(ev.file, *store.InboxDirectory("Home") / (ev.id + ".dat"));
                               ++filed;
                               s.RemoveMessage(ev.id);
                               break;
                           }
                           case vlmp::EventKind::Removed: next(); break;
                           default: break;
                           }
                       });
        }
        // Both halves are checked: all 1,000 messages were filed and none is left on the server. A
        // run that skipped the removals would look faster than it is.
        if (filed != kSmallCount || !f.spool->Entries(*home).empty())
            std::abort();
    }
}

void BM_BareRoundTrips3000(benchmark::State& state)
{
    Fixture& f = TheFixture();
    // 5 leading bytes and 32 filler bytes make up the 37 that the echo server reads at a time.
    char request[37] = {'V', 'e', 'l', 0, 0x30};
    std::memset(request + 5, 'a', 32);
    for (auto _ : state) {
        const int fd = ConnectLoopback(f.echo->port());
        char reply[5];
        // All 3,000 trips share one connection, and each request waits for the previous reply, so
        // nothing overlaps.
        for (int i = 0; i < kRoundTrips; ++i) {
            WriteAll(fd, request, sizeof request);
            if (!ReadExactly(fd, reply, sizeof reply))
                std::abort();
        }
        ::close(fd);
    }
}

// Iterations and Repetitions become part of the registered names, which main uses to find the
// times.
BENCHMARK(BM_BareUpload16MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_Send16MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_BareDownload16MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
// Comes after the send benchmark, which leaves one message in Bob's spool for it.
BENCHMARK(BM_Receive16MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5);
BENCHMARK(BM_BareRoundTrips3000)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
// The arguments appear in the names as /1 and /0: the full runner first, then the session alone.
BENCHMARK(BM_Receive1000)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    TheFixture();
    const auto times = velmar::bench::RunAll(argc, argv);
    using velmar::bench::PrintRatio;
    // The names must match the registrations above with every suffix. Changing a count there means
    // changing it here and in the list below.
    PrintRatio("transfer_send_ratio", times, "BM_Send16MiB/iterations:5/repeats:5", "BM_BareUpload16MiB/iterations:5/repeats:5", 2);
    PrintRatio("transfer_receive_ratio", times, "BM_Receive16MiB/iterations:5/repeats:5", "BM_BareDownload16MiB/iterations:5/repeats:5", 2);
    // One timed run of 1,000 messages is set against one of 3,000 bare round trips, so the ratio
    // compares whole batches, not single messages.
    PrintRatio("receive_1000_ratio", times, "BM_Receive1000/1/iterations:1/repeats:3", "BM_BareRoundTrips3000/iterations:3/repeats:3", 4);
    PrintRatio("receive_1000_files_only_ratio", times, "BM_Receive1000/0/iterations:1/repeats:3",
               "BM_BareRoundTrips3000/iterations:3/repeats:3", 4);
    for (const char* name : {"BM_Send16MiB/iterations:5/repeats:5", "BM_Receive16MiB/iterations:5/repeats:5", "BM_Receive1000/1/iterations:1/repeats:3",
                             "BM_Receive1000/0/iterations:1/repeats:3", "BM_BareRoundTrips3000/iterations:3/repeats:3"}) {
        const auto t = times.find(name);
        // The times are in seconds, so 0.25 is printed as 250.0.
        if (t != times.end())
            std::printf("%s_ms=%.1f\n", name, t->second * 1000);
    }
    return 0;
}
