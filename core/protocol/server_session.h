#pragma once
// The server side of VLMP, without I/O, for the test server tools/vlmp-testd
// and for tests that run a client session against it in memory. A MailSpool
// holds the users and one spool directory per user; a ServerSession handles
// one connection.
#include "core/protocol/packets.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::vlmp {

struct ServerUser {
    std::string address;
    std::string password;
    std::string fullName;
    std::string creationDate; // ISO 8601 text as sent in the personal information
};

// Users from an INI file: one section per user with Address, Password,
// FullName and Created. Sections without an address are skipped.
std::optional<std::vector<ServerUser>> LoadServerUsers(const std::filesystem::path& iniPath);

// Faults a test can ask for; shared by all connections of one server.
struct ServerFaults {
    size_t fragmentSize = 0;    // 0: replies in one piece; else pieces of this size
    int failSends = 0;          // answer 0x22 to this many sends (counted down)
    uint8_t refuseLoginCode = 0;// non-zero: every log-in gets this reply
    bool silent = false;        // read everything, answer nothing
    uint64_t cutAfter = 0;      // non-zero: close after this many bytes of a long reply
    int missingIndex = 0;       // non-zero: the n-th listed message (1-based) answers 0x32 / 0x72
};

class MailSpool {
public:
    // `root` gets one directory per user; `hostName` goes into PostMaster entries.
    MailSpool(std::filesystem::path root, std::vector<ServerUser> users, std::string hostName = "vlmp-testd");

    // The user whose two log-in digests match, or nullptr.
    const ServerUser* FindUser(std::string_view domainDigest, std::string_view userDigest) const;
    const ServerUser* FindByAddress(std::string_view address) const;
    std::filesystem::path UserDirectory(const ServerUser& user) const;

    // Files a checked container (as sent, code 0x20) for every addressee that
    // is a local user, with a PostMaster entry added to its header. Returns the
    // number of copies filed, or nullopt when the container cannot be read.
    std::optional<int> Deliver(const std::filesystem::path& container);
    // The user's messages in arrival order.
    std::vector<std::filesystem::path> Messages(const ServerUser& user) const;
    // The spool file of message `id`, when there is one.
    std::optional<std::filesystem::path> FindMessage(const ServerUser& user, std::string_view id) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    std::vector<ServerUser> users_;
    std::string hostName_;
    uint64_t sequence_ = 0;
};

class ServerSession {
public:
    ServerSession(MailSpool& spool, ServerFaults& faults);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    void OnBytesReceived(std::string_view bytes);

    // The next piece to write (one piece per fragment when fragmenting), or
    // nullopt when there is nothing to send.
    std::optional<std::string> NextOutgoing();
    bool HasOutgoing() const { return !outgoing_.empty(); }
    // Close once everything queued has been written.
    bool CloseRequested() const { return closeRequested_; }
    // One line per packet, in order.
    std::vector<std::string> TakeLogLines();
    const ServerUser* User() const { return user_; }

private:
    void HandlePacket(uint8_t code, std::string_view bytes);
    void BeginUpload(std::string_view head);
    void ContinueUpload(std::string_view bytes);
    void FinishUpload();
    void Reply(uint8_t code, std::string_view what);
    void Queue(std::string bytes, bool isLong);
    void Log(std::string line);
    std::vector<std::filesystem::path> Listed() const;

    MailSpool& spool_;
    ServerFaults& faults_;
    PacketReader reader_{Direction::Commands};
    const ServerUser* user_ = nullptr;
    std::deque<std::string> outgoing_;
    std::vector<std::string> log_;
    bool closeRequested_ = false;
    // the upload in progress
    std::filesystem::path uploadPath_;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> uploadFile_{nullptr, &std::fclose};
    uint32_t uploadCrc_ = 0;
    uint32_t uploadExpected_ = 0;
    bool uploadFailed_ = false;
    // identifiers of the last list, in order (for the missing-message fault)
    std::vector<std::string> lastList_;
};

} // namespace velmar::vlmp
