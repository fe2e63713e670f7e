#pragma once
// The client side of one VLMP session (log-in, commands and replies) as a
// state machine without I/O. The socket adapter feeds it socket events and a
// one-second tick and carries out the actions it asks for; the runner calls
// its operations and reacts to its events. Nothing here blocks, touches a
// socket or reads a clock it was not given.
#include "core/protocol/packets.h"
#include "core/protocol/proxy.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmar::vlmp {

// Protocol states; the numbers are those of the protocol description.
enum class ProtocolState : uint8_t {
    Idle = 0,
    Connecting = 1,
    LoginSent = 2,
    Sending = 3,
    ReceivingList = 4,
    ReceivingMessage = 5,
    WaitingSendReply = 7,
};

// Connection data of one session (from the runner's TSrvInfo).
struct ConnectionData {
    std::string accountName; // only used in messages
    std::string server;
    std::string port;
    std::string userName;
    SecretText password;
};

// ---- outputs ---------------------------------------------------------------

enum class ReportKind : uint8_t { LogOnly, StatusOnly, LogAndStatus };

// A line for the communication log and/or the transfer status.
struct Report {
    ReportKind kind = ReportKind::LogOnly;
    std::string text;
};

// Open a TCP connection to host:port, through the proxy when it is enabled
// (RFC 1929 credentials when Authenticate). The adapter answers with
// OnConnected(0) or OnConnected(error) (or OnConnectStartFailed()).
struct ConnectAction {
    std::string host;
    std::string port;
    TProxy proxy;
};
// Write these bytes to the socket; report OnAllSent() when they are passed on.
struct SendAction {
    std::string bytes;
};
// Close the socket now. No OnClosed() is needed afterwards (it is ignored).
struct CloseAction {};
// The progress bar and its "%" label: 0..100, or -1 to reset (clear) them.
struct ProgressUpdate {
    int percent = -1;
};
// The speed label: "1.50KB/s", the countdown "7 sec...", or empty to clear.
struct SpeedUpdate {
    std::string text;
};

// A received message the local disk would not take.
inline constexpr std::string_view kDiskFullText =
    "Error, the disk is full: the e-mail was not received and stays on the server";
inline constexpr std::string_view kNotStoredText =
    "Error, the received e-mail cannot be written: it stays on the server";

// Connect failures the socket adapter reports: the system's error numbers,
// else kProxyErrorBase plus what went wrong with the proxy.
enum ProxyFailure : int {
    kProxyErrorBase = 2000,
    kProxyRefused = kProxyErrorBase + 1,
    kProxyClosed = kProxyErrorBase + 2,
    kProxyTimedOut = kProxyErrorBase + 3,
    kProxyNotFound = kProxyErrorBase + 4,
    kProxyProtocol = kProxyErrorBase + 5,
    kProxyAuthentication = kProxyErrorBase + 6,
};
// "Error, cannot connect through the proxy HOST:PORT: REASON" for a proxy
// failure code, else empty.
std::string ProxyFailureText(int code, const TProxy& proxy);

enum class EventKind : uint8_t {
    Connected,        // TCP is up, log-in sent: mark the connect task done, clear busy
    LoginAccepted,    // 0x01: go on with the next task
    LoginRefused,     // 0x02..0x07 (`text`, `code`): task failed; wait for SessionClosed
    SessionFailed,    // connect failure or socket error (`text`): task failed; SessionClosed follows
    SessionClosed,    // the session is over (always once per ConnectSession): next account
    MessageSent,      // 0x21: mark the send task done, move the Outbox entry to Sent, advance
    SendRetry,        // 0x22: the file is being sent again (information only)
    ListReceived,     // list processed (`entries`, in list order): add deliver tasks, done, advance
    NoNewMessages,    // 0x42: list task done, advance
    MessageReceived,  // message checked (`file`, `id`): the owner files it, then advance
    MessageNotFound,  // 0x32 / 0x72 (`code`, `id`): task failed, advance
    Removed,          // 0x71 (`id`): task done, advance
    ReceptionFailed,  // integrity failure of a list or message: task stays pending
    ReceptionNotStored, // our own disk refused the bytes (`text`): the runner ends the run, mail stays on the server
    ErrorReply,       // 0xE0..0xE4 or a protocol error (`code`, `text`): no advance
    TimedOut,         // 60 idle seconds: the runner aborts the run (AbortRun)
    SendFileFailed,   // the file to send cannot be opened (`text`): task failed, advance
    PersonalInfoReceived, // 0xB1 (`info`); 0xB2, 0xBE, 0xBF come as ErrorReply
};

// One listed message whose identifier is 32 hexadecimal digits.
struct ListEntry {
    std::string id;
    std::string subject;
};

struct SessionEvent {
    EventKind kind = EventKind::Connected;
    uint8_t code = 0;
    std::string text;
    std::vector<ListEntry> entries;
    // MessageReceived: the received container (byte 4 = 0x31, CRC field zero)
    // in a reception file. It now belongs to the receiver of the event.
    std::filesystem::path file;
    // MessageReceived / MessageNotFound / Removed: the identifier requested.
    std::string id;
    PersonalInfo info;
};

using SessionOutput =
    std::variant<ConnectAction, SendAction, CloseAction, Report, ProgressUpdate, SpeedUpdate, SessionEvent>;

// ---- the session -----------------------------------------------------------

class Session {
public:
    struct Options {
        // "<short date> <short time>" of the local now, for the connect and
        // disconnect log lines; the caller owns the clock. Without it the
        // lines carry no time.
        std::function<std::string()> localDateTimeText;
        // Upper bound of the inflated size of one listed header document.
        size_t maxListHeaderSize = 16u << 20;
        // Where lists and messages are received (see OpenReceptionFile);
        // empty: fresh files in the temporary directory.
        std::filesystem::path receptionDirectory;
    };

    Session();
    explicit Session(Options options);
    ~Session(); // closes files; deletes a reception file not handed over
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // -- operations (the runner) --
    // Opens the session: ConnectAction now, the log-in packet once connected.
    void ConnectSession(const ConnectionData& data, const TProxy& proxy);
    // Closes at once (abort): CloseAction, open files closed, a partial
    // reception file deleted, then the closed handling (SessionClosed).
    void CloseSession();
    // Only while connected.
    void RequestList();
    void RequestMessage(std::string_view id);
    void RemoveMessage(std::string_view id);
    void RequestPersonalInfo();
    void EndSession();
    // Sends the container at `path` in 4096-byte chunks, each next chunk after
    // OnAllSent(). A file that cannot be opened gives SendFileFailed.
    void SendMessageFile(const std::filesystem::path& path);

    // -- socket events (the adapter) --
    // The asynchronous connect ended: 0 success, otherwise the socket's error code.
    void OnConnected(int errorCode = 0);
    // Starting the asynchronous connect failed at once.
    void OnConnectStartFailed();
    void OnBytesReceived(std::string_view bytes);
    // Everything queued so far has been passed on by the socket.
    void OnAllSent();
    void OnClosed();
    // A socket error; `exception` non-empty when the event handling itself
    // failed ("type: message"), which also closes the socket.
    void OnError(std::string_view exception = {});
    // One tick of the one-second timer; ignored while TimerRunning() is false.
    void Tick();

    // -- outputs, in the order they arose --
    bool HasOutput() const { return !outputs_.empty(); }
    std::optional<SessionOutput> NextOutput();
    std::vector<SessionOutput> TakeOutputs();

    // -- state --
    ProtocolState State() const { return state_; }
    bool Connected() const { return connected_; }
    // From ConnectSession until the session has closed.
    bool Open() const { return open_; }
    bool TimerRunning() const { return timerRunning_; }
    bool AbortEnabled() const { return abortEnabled_; }
    int IdleSeconds() const { return idleSeconds_; }
    // Without the ">>>  " that starts failure lines in the log.
    const std::string& LastError() const { return lastError_; }
    void ClearLastError() { lastError_.clear(); }
    // A failure outside the session that the run's summary must show.
    void NoteError(std::string text) { lastError_ = std::move(text); }
    // Progress of the transfer in flight: -1 when reset, else 0..100.
    int ProgressPercent() const { return progressPercent_; }
    // Bytes moved by the transfer in flight (for the speed display).
    int64_t TransferCount() const { return transferCount_; }
    const std::string& AccountName() const { return data_.accountName; }
    // The file a list or message is being received into (empty when none).
    std::filesystem::path ReceptionFile() const;

private:
    struct Impl;
    void Emit(SessionOutput output);
    void Log(ReportKind kind, std::string text);
    // "[<local now>] " when the caller gave a clock, else nothing.
    std::string TimePrefix() const;
    void Event(SessionEvent event);
    void SendBytes(std::string bytes);
    void SetProgress(uint64_t done, uint64_t total);
    void ResetProgress();
    void ResetTransferCounters();
    void StopSession(); // progress, abort, timer
    void HandlePacket(uint8_t code, std::string_view bytes);
    void BeginReception(uint8_t code, uint32_t totalSize, std::string_view first);
    void ContinueReception(std::string_view bytes);
    void FinishReception();
    void ProcessList(const std::filesystem::path& listFile);
    void SendChunk();
    void CloseFiles();
    void DropReception();
    void ClosedHandling();

    Options options_;
    ConnectionData data_;
    TProxy proxy_; // of the connection being made, to name it when it fails
    ProtocolState state_ = ProtocolState::Idle;
    bool open_ = false;
    bool connected_ = false;
    bool timerRunning_ = false;
    bool abortEnabled_ = false;
    int idleSeconds_ = 0;
    std::string lastError_;
    int progressPercent_ = -1;
    int64_t transferCount_ = 0;
    int64_t previousTransferCount_ = -1;
    std::string requestedId_;
    PacketReader reader_{Direction::Replies};
    std::deque<SessionOutput> outputs_;
    std::unique_ptr<Impl> impl_; // open files
};

} // namespace velmar::vlmp
