// vlmp-testd: a small VLMP server on 127.0.0.1 for tests, the demo and the
// benchmarks. The protocol lives in core/protocol/server_session; this file
// only moves bytes with poll().
#include "core/protocol/server_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmar::vlmp;

// Goes to stderr, together with exit code 2, when the command line cannot be used.
const char kUsage[] =
    "usage: vlmp-testd --users FILE --spool DIR [options]\n"
    "  --port N             port on 127.0.0.1 (0: a free one); the port is the first line printed\n"
    "  --lifetime SECONDS   stop after this time (default 600)\n"
    "  --fragment N         write replies in pieces of N bytes\n"
    "  --fail-sends K       answer 0x22 to the first K sends\n"
    "  --refuse-login CODE  answer every log-in with CODE (2..7, decimal or 0x..)\n"
    "  --silent             never answer\n"
    "  --cut-after N        close after N bytes of a long reply\n"
    "  --missing N          the N-th message of a list answers \"not found\"\n"
    "  --keep-removed       answer removes as done but keep the messages\n"
    "  --alter-delivery     deliver each message with its last byte changed (correct CRC)\n"
    "  --garble-header      deliver each message with its stored header overwritten (correct CRC)\n"
    "  --swap-delivery      deliver another message of the user than the one asked for\n";

// One accepted client. It owns its session, but fd is a plain number that no destructor closes, so
// the main loop must call close() before it erases the entry.
struct Connection {
    int fd = -1;
    std::unique_ptr<ServerSession> session;
    std::string pending; // piece being written
    // Bytes of pending already sent. If send() takes 4 of 10 bytes, written is 4 and the next
    // send() starts there with 6 left.
    size_t written = 0;
    int id = 0;
};

// Takes the whole text or nothing: end == text rejects an empty argument and *end rejects a tail
// as in "12x". Base 0 reads the prefix, so "0x22" gives 34 and "010" gives 8. errno is cleared
// first because strtoull sets it on overflow but never resets it.
bool ParseNumber(const char* text, unsigned long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0';
}

// The flush matters when stdout is a pipe, where lines would otherwise sit in the buffer until it
// fills.
void Print(int id, const std::string& line)
{
    std::printf("[%d] %s\n", id, line.c_str());
    std::fflush(stdout);
}

} // namespace

// Runs on one thread: options, spool, listener, then a poll() loop until the lifetime ends.
// Returns 2 for bad arguments or an unreadable users file, 1 when the port cannot be opened, and 0
// once the loop is left.
int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    unsigned long long port = 0, lifetime = 600;
    std::string usersFile, spoolDir;
    ServerFaults faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reads the argument after the current one and moves i past it, so the for loop does not
        // take the number for an option. Exits the process if it is missing or malformed.
        auto number = [&](unsigned long long& value) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], value)) {
                std::fprintf(stderr, "vlmp-testd: %s needs a number\n%s", arg.c_str(), kUsage);
                std::exit(2);
            }
            ++i;
        };
        unsigned long long value = 0;
        if (arg == "--port") {
            number(port);
        } else if (arg == "--lifetime") {
            number(lifetime);
        } else if (arg == "--users" && i + 1 < argc) {
            // Without a value after it, --users fails the condition above and ends up as an
            // unknown argument; --spool behaves the same way.
            usersFile = argv[++i];
        } else if (arg == "--spool" && i + 1 < argc) {
            spoolDir = argv[++i];
        } else if (arg == "--fragment") {
            number(value);
            faults.fragmentSize = static_cast<size_t>(value);
        } else if (arg == "--fail-sends") {
            number(value);
            faults.failSends = static_cast<int>(value);
        } else if (arg == "--refuse-login") {
            number(value);
            faults.refuseLoginCode = static_cast<uint8_t>(value);
        } else if (arg == "--silent") {
            faults.silent = true;
        } else if (arg == "--cut-after") {
            number(value);
            faults.cutAfter = value;
        } else if (arg == "--missing") {
            number(value);
            faults.missingIndex = static_cast<int>(value);
        } else if (arg == "--keep-removed") {
            faults.keepRemoved = true;
        } else if (arg == "--alter-delivery") {
            faults.alterDelivery = true;
        } else if (arg == "--garble-header") {
            faults.garbleHeader = true;
        } else if (arg == "--swap-delivery") {
            faults.swapDelivery = true;
        } else {
            std::fprintf(stderr, "vlmp-testd: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    // The port must fit 16 bits before the cast below, which would turn 65536 into 0 and so into
    // "any free port".
    if (usersFile.empty() || spoolDir.empty() || port > 65535) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::optional<std::vector<ServerUser>> users = LoadServerUsers(usersFile);
    if (!users) {
        std::fprintf(stderr, "vlmp-testd: cannot read %s\n", usersFile.c_str());
        return 2;
    }
    MailSpool spool(spoolDir, std::move(*users));

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // getsockname() overwrites address with the bound one, which is how the port chosen by the
    // system for port 0 becomes known.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::fprintf(stderr, "vlmp-testd: cannot listen on 127.0.0.1:%llu: %s\n", port, std::strerror(errno));
        return 1;
    }
    // Printed and flushed only after listen() has succeeded, so whoever reads this line can
    // connect at once.
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    // The steady clock keeps the lifetime right when the wall clock is set.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    std::list<Connection> connections;
    int nextId = 1;
    std::string buffer(65536, '\0');
    while (std::chrono::steady_clock::now() < deadline) {
        // Rebuilt each round: slot 0 is the listener and the connections follow in list order. The
        // walk below relies on that order.
        std::vector<pollfd> fds;
        fds.push_back({listener, POLLIN, 0});
        for (Connection& c : connections) {
            // POLLOUT is asked for only with data waiting, since an idle socket is nearly always
            // writable and poll() would return at once in a busy loop.
            const bool wantsWrite = !c.pending.empty() || c.session->HasOutgoing();
            fds.push_back({c.fd, static_cast<short>(POLLIN | (wantsWrite ? POLLOUT : 0)), 0});
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Kept within 0 and 1000 ms: 2500 ms left waits 1000, and -3 ms becomes 0, because a
        // negative timeout would make poll() wait without end.
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left.count(), 0, 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            // Non-blocking, so that one slow client cannot hold up the others in recv() or send().
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // Without this the kernel may join small writes and undo --fragment.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
                Connection c;
                c.fd = fd;
                c.id = nextId++;
                c.session = std::make_unique<ServerSession>(spool, faults);
                Print(c.id, "connected");
                connections.push_back(std::move(c));
            }
        }
        // Advances once per connection, also after an erase, because the erased one had a slot
        // too. A client accepted in this round has no slot yet and gets events 0.
        size_t index = 1;
        for (auto it = connections.begin(); it != connections.end(); ++index) {
            Connection& c = *it;
            bool drop = false;
            const short events = index < fds.size() && fds[index].fd == c.fd ? fds[index].revents : 0;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = recv(c.fd, buffer.data(), buffer.size(), 0);
                if (got > 0)
                    c.session->OnBytesReceived(std::string_view(buffer.data(), static_cast<size_t>(got)));
                else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    drop = true;
            }
            // Taken even when the connection is about to be dropped, so its last lines appear
            // before "closed".
            for (const std::string& line : c.session->TakeLogLines())
                Print(c.id, line);
            // Write what can be written; one piece per send() so fragments stay apart.
            while (!drop) {
                if (c.pending.empty()) {
                    std::optional<std::string> piece = c.session->NextOutgoing();
                    if (!piece)
                        break;
                    c.pending = std::move(*piece);
                    c.written = 0;
                }
                const ssize_t sent = send(c.fd, c.pending.data() + c.written, c.pending.size() - c.written, MSG_NOSIGNAL);
                if (sent < 0) {
                    // A full socket buffer is no failure: pending and written stay as they are and
                    // POLLOUT resumes the piece in a later round.
                    if (errno != EAGAIN && errno != EINTR)
                        drop = true;
                    break;
                }
                c.written += static_cast<size_t>(sent);
                if (c.written < c.pending.size())
                    break;
                c.pending.clear();
            }
            // A close asked for by the session waits until its last reply has been written out.
            if (!drop && c.session->CloseRequested() && c.pending.empty() && !c.session->HasOutgoing())
                drop = true;
            if (drop) {
                Print(c.id, "closed");
                close(c.fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Connection& c : connections)
        close(c.fd);
    close(listener);
    std::printf("[0] lifetime over, stopping\n");
    return 0;
}
