#pragma once
// The server side of VLMP, without I/O, for the test server tools/vlmp-testd
// and for tests that run a client session against it in memory. A MailSpool
// holds the users and one spool directory per user; a ServerSession handles
// one connection.
#include "core/container/head.h"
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
    // Hostile deliveries, each a packet with a correct CRC:
    bool keepRemoved = false;   // a remove is answered 0x71 but the message stays
    bool alterDelivery = false; // the message's last byte is changed
    bool garbleHeader = false;  // the message's stored header is overwritten
    bool swapDelivery = false;  // another message of the user comes instead of the one asked for
};

// One message waiting in a user's spool.
struct SpoolMessage {
    uint64_t sequence = 0;
    std::string id; // lower case
    std::filesystem::path file;
    uint64_t size = 0;
    // CRC-32 of the file from byte 13 on, and the compressed header document
    // for lists: filled on arrival, or on first use for files found at start.
    std::optional<uint32_t> tailCrc;
    std::optional<std::string> listDocument;
};

// The spool directories, indexed in memory: the directories are scanned once
// when the spool opens, then every change goes through this object. Not
// thread-safe; one server drives it.
class MailSpool {
public:
    // `root` gets one directory per user; `hostName` goes into PostMaster entries.
    MailSpool(std::filesystem::path root, std::vector<ServerUser> users, std::string hostName = "vlmp-testd");
    ~MailSpool(); // waits until every removed file is deleted
    MailSpool(const MailSpool&) = delete;
    MailSpool& operator=(const MailSpool&) = delete;

    // The user whose two log-in digests match, or nullptr.
    const ServerUser* FindUser(std::string_view domainDigest, std::string_view userDigest) const;
    const ServerUser* FindByAddress(std::string_view address) const;
    std::filesystem::path UserDirectory(const ServerUser& user) const;

    // Files a checked container (as sent, code 0x20) for every addressee that
    // is a local user, with a PostMaster entry added to its header. Returns the
    // number of copies filed, or nullopt when the container cannot be read.
    std::optional<int> Deliver(const std::filesystem::path& container);
    // Files `prepared` (a file under the spool root whose header, `head`,
    // has its PostMaster entry) for every addressee that is a local user:
    // renamed into the first spool, copied into the others. `tailCrc` is the
    // CRC-32 of the file from byte 13 on, when known. Returns the number of
    // copies; `prepared` is gone afterwards.
    int FileCopies(const std::filesystem::path& prepared, const THead& head, uint64_t size,
                   std::optional<uint32_t> tailCrc);
    THpm PostMasterEntry() const;
    // The user's messages in arrival order.
    std::vector<std::filesystem::path> Messages(const ServerUser& user) const;
    const std::vector<SpoolMessage>& Entries(const ServerUser& user) const;
    std::vector<SpoolMessage>& Entries(const ServerUser& user);
    // Message `id` of the user, or nullptr.
    SpoolMessage* FindMessage(const ServerUser& user, std::string_view id);
    // Forgets message `id` and deletes its file in the background; false
    // when there was none.
    bool Remove(const ServerUser& user, std::string_view id);
    // Deletes a file of the spool's own in the background.
    void DeleteLater(std::filesystem::path file);
    // Returns once every file removed so far is deleted.
    void WaitForDeletions();
    // Fill the list document, or that and the CRC, of a message found at
    // start; false when its file cannot be read as a message.
    bool HasListDocument(SpoolMessage& message);
    bool Complete(SpoolMessage& message);

    const std::filesystem::path& root() const { return root_; }

private:
    size_t SlotOf(const ServerUser& user) const;
    class Deleter;

    std::filesystem::path root_;
    std::vector<ServerUser> users_;
    std::vector<std::vector<SpoolMessage>> spools_; // parallel to users_
    std::vector<SpoolMessage> none_;
    std::string hostName_;
    uint64_t sequence_ = 0;
    std::unique_ptr<Deleter> deleter_;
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
    bool HasOutgoing() const { return !outgoing_.empty() || streamLeft_ > 0; }
    // Close once everything queued has been written.
    bool CloseRequested() const { return closeRequested_; }
    // One line per packet, in order.
    std::vector<std::string> TakeLogLines();
    const ServerUser* User() const { return user_; }

private:
    void HandlePacket(uint8_t code, std::string_view bytes);
    void DeliverAltered(const SpoolMessage& message);
    void BeginUpload(std::string_view head);
    void ContinueUpload(std::string_view bytes);
    void StartUploadFile(uint64_t headerEnd);
    void WriteUpload(std::string_view bytes);
    void FinishUpload();
    void Reply(uint8_t code, std::string_view what);
    void Queue(std::string bytes, bool isLong);
    // Queues a long reply: its 13-byte header, then `size` - 13 bytes of
    // `file` from byte 13 on, read piece by piece as they are written.
    void QueueFile(std::string header, std::FILE* file, uint64_t size);
    void Log(std::string line);

    MailSpool& spool_;
    ServerFaults& faults_;
    PacketReader reader_{Direction::Commands};
    const ServerUser* user_ = nullptr;
    std::deque<std::string> outgoing_;
    // the long reply streamed from a spool file after outgoing_
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> streamFile_{nullptr, &std::fclose};
    uint64_t streamLeft_ = 0;
    std::vector<std::string> log_;
    bool closeRequested_ = false;
    // the upload in progress
    std::filesystem::path uploadPath_;
    std::vector<char> uploadBuffer_; // outlives uploadFile_, which uses it
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> uploadFile_{nullptr, &std::fclose};
    uint32_t uploadCrc_ = 0;
    std::string uploadHead_; // the first bytes, until the header is complete
    bool uploadDirect_ = false; // being written as the spool copy
    THead uploadHeadParsed_;
    uint64_t uploadWritten_ = 0;
    uint32_t uploadTailCrc_ = 0;
    uint32_t uploadExpected_ = 0;
    bool uploadFailed_ = false;
    // identifiers of the last list, in order (for the missing-message fault)
    std::vector<std::string> lastList_;
};

} // namespace velmar::vlmp
