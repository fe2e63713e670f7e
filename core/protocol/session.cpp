/*
 * Runs the client end of a VLMP connection without touching a socket: what should happen outside
 * is queued in outputs_ as actions, reports, progress and events, and the owner collects it with
 * NextOutput or TakeOutputs. The owner in turn reports connection results, received bytes,
 * finished writes and one-second ticks. Received bytes pass through reader_, which splits them
 * into short packets for HandlePacket and long replies that are stored in a file piece by piece. A
 * connection must be up before commands have an effect, and state_ and requestedId_ describe a
 * single exchange, so the owner waits for one command's event before giving the next. Connections
 * end in ClosedHandling, which drops open files and queues SessionClosed.
 */
#include "core/protocol/session.h"

#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/common/temp_file.h"
#include "core/common/text_util.h"
#include "core/container/head.h"
#include "core/protocol/reception.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmar::vlmp {

namespace {

// Counted in calls of Tick, not measured by a clock, so it means seconds only while Tick is called
// once a second.
constexpr int kTimeOutSeconds = 60;
constexpr int kCountdownFrom = 50;
constexpr std::string_view kFailPrefix = ">>>  ";

// Both letter cases pass, but the length must be exactly kIdLength. ProcessList leaves out list
// entries whose identifier fails this test.
bool IsHexId(std::string_view id)
{
    return id.size() == kIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

SessionEvent MakeEvent(EventKind kind, uint8_t code = 0, std::string text = {}, std::filesystem::path file = {},
                       std::string id = {})
{
    SessionEvent event;
    event.kind = kind;
    event.code = code;
    event.text = std::move(text);
    event.file = std::move(file);
    event.id = std::move(id);
    return event;
}

} // namespace

// Holds the files and counters of the transfer in either direction. The two halves share nothing,
// so closing one leaves the other alone.
struct Session::Impl {
    // sending: the file is read in large blocks and sent in chunks
    std::vector<char> sendBuffer; // outlives sendFile, which uses it
    FilePtr sendFile;
    std::filesystem::path sendPath;
    uint64_t sendSize = 0;
    // Counts bytes read from the file and queued, not bytes the server has confirmed. Reaching
    // sendSize is the mark that no further chunk follows.
    uint64_t sendPosition = 0;
    // receiving
    FilePtr receiveFile;
    // While this is not empty the session owns the file and DropReception deletes it.
    // FinishReception clears it when the file passes to someone else.
    std::filesystem::path receivePath;
    uint32_t expectedCrc = 0;
    uint32_t crc = 0;
    uint64_t total = 0;
    uint64_t received = 0;
    // Set when opening, writing or flushing the file fails. It is kept apart from a CRC mismatch
    // because the two lead to different events.
    bool receiveFailed = false;
};

Session::Session() : Session(Options{}) {}

Session::Session(Options options) : options_(std::move(options)), impl_(std::make_unique<Impl>())
{
}

// Also deletes a reception that was still unfinished; no event is queued for it.
Session::~Session()
{
    CloseFiles();
}

// Gives a path only while a long reply is being stored; once the reply is finished or dropped it
// is empty again.
std::filesystem::path Session::ReceptionFile() const
{
    return impl_->receivePath;
}

// ---- outputs -------------------------------------------------------------------

void Session::Emit(SessionOutput output)
{
    outputs_.push_back(std::move(output));
}

// The callback is optional: without one, log lines simply carry no time.
std::string Session::TimePrefix() const
{
    return options_.localDateTimeText ? "[" + options_.localDateTimeText() + "] " : std::string();
}

void Session::Log(ReportKind kind, std::string text)
{
    Emit(Report{kind, std::move(text)});
}

void Session::Event(SessionEvent event)
{
    Emit(std::move(event));
}

std::optional<SessionOutput> Session::NextOutput()
{
    if (outputs_.empty())
        return std::nullopt;
    SessionOutput output = std::move(outputs_.front());
    outputs_.pop_front();
    return output;
}

std::vector<SessionOutput> Session::TakeOutputs()
{
    std::vector<SessionOutput> all(std::make_move_iterator(outputs_.begin()), std::make_move_iterator(outputs_.end()));
    outputs_.clear();
    return all;
}

// Sending counts as activity, so each command and each chunk restarts the idle count that Tick
// checks.
void Session::SendBytes(std::string bytes)
{
    idleSeconds_ = 0;
    Emit(SendAction{std::move(bytes)});
}

// Queues an update only when the rounded percentage changes, so many small chunks do not flood the
// outputs. 1 of 3 bytes gives 33; 999 of 1000 gives 99.9 and so already 100. A total of 0 returns
// early, before the division.
void Session::SetProgress(uint64_t done, uint64_t total)
{
    if (total == 0)
        return;
    const int percent =
        static_cast<int>(std::min<double>(100.0, std::round(static_cast<double>(done) * 100.0 / static_cast<double>(total))));
    if (percent != progressPercent_) {
        progressPercent_ = percent;
        Emit(ProgressUpdate{percent});
    }
}

// -1 stands for no transfer. The test keeps repeated calls quiet, as when StopSession runs after a
// finished transfer.
void Session::ResetProgress()
{
    if (progressPercent_ != -1) {
        progressPercent_ = -1;
        Emit(ProgressUpdate{-1});
    }
}

// A previous count of -1 means no sample yet, so the first tick of a transfer shows no speed
// instead of a difference against an older transfer.
void Session::ResetTransferCounters()
{
    transferCount_ = 0;
    previousTransferCount_ = -1;
}

// Stops only the progress, the abort flag and the timer. The callers set state_, open_ and
// connected_ themselves.
void Session::StopSession()
{
    ResetProgress();
    abortEnabled_ = false;
    timerRunning_ = false;
}

// ---- connecting and closing --------------------------------------------------------

void Session::ConnectSession(const ConnectionData& data, const TProxy& proxy)
{
    if (open_ || connected_) {
        const std::string text = "Error, socket already in use";
        Log(ReportKind::LogAndStatus, std::string(kFailPrefix) + text);
        lastError_ = text;
        StopSession();
        Event(MakeEvent(EventKind::SessionFailed, 0, text));
        return;
    }
    data_ = data;
    proxy_ = proxy;
    // open_ covers the attempt as well as the connection; connected_ follows only in OnConnected.
    // It has to be set before the result arrives, because OnConnected and OnConnectStartFailed
    // ignore calls while it is false.
    open_ = true;
    state_ = ProtocolState::Connecting;
    abortEnabled_ = true;
    reader_.Reset();
    Log(ReportKind::LogOnly, TimePrefix() + "Connecting to " + data_.accountName + "...");
    Log(ReportKind::StatusOnly, "Connecting to " + data_.accountName + "...");
    ResetTransferCounters();
    idleSeconds_ = 0;
    timerRunning_ = true;
    Emit(ConnectAction{data_.server, data_.port, proxy});
}

// For an attempt that never got under way. No CloseAction is queued here, unlike a failure
// reported to OnConnected, but the owner still gets SessionFailed followed by SessionClosed.
void Session::OnConnectStartFailed()
{
    if (!open_ || connected_)
        return;
    StopSession();
    state_ = ProtocolState::Idle;
    const std::string text = "Error, cannot connect to server";
    Log(ReportKind::LogAndStatus, std::string(kFailPrefix) + text);
    lastError_ = text;
    Event(MakeEvent(EventKind::SessionFailed, 0, text));
    ClosedHandling();
}

// Returns an empty string for codes that are not proxy failures; OnConnected then falls back to
// its general text.
std::string ProxyFailureText(int code, const TProxy& proxy)
{
    const char* reason = nullptr;
    switch (code) {
    case kProxyRefused: reason = "the proxy refused the connection"; break;
    case kProxyClosed: reason = "the proxy closed the connection"; break;
    case kProxyTimedOut: reason = "the proxy did not answer in time"; break;
    case kProxyNotFound: reason = "the proxy's address was not found"; break;
    case kProxyProtocol: reason = "the proxy does not speak SOCKS5"; break;
    case kProxyAuthentication: reason = "the proxy refused the user name or password"; break;
    default: return {};
    }
    return "Error, cannot connect through the proxy " + proxy.Address + ":" + proxy.Port + ": " + reason;
}

// A result counts only while an attempt is waiting for it, so a late or repeated call changes
// nothing. Code 0 is success, and the log-in packet is then queued at once without waiting for the
// server to speak first.
void Session::OnConnected(int errorCode)
{
    if (!open_ || connected_ || state_ != ProtocolState::Connecting)
        return;
    if (errorCode != 0) {
        StopSession();
        state_ = ProtocolState::Idle;
        const std::string viaProxy = ProxyFailureText(errorCode, proxy_);
        const std::string text = viaProxy.empty() ? std::string("Error, cannot connect to server") : viaProxy;
        Log(ReportKind::LogOnly, std::string(kFailPrefix) + text + " (code " + std::to_string(errorCode) + ")");
        Log(ReportKind::StatusOnly, text);
        lastError_ = text;
        Event(MakeEvent(EventKind::SessionFailed, 0, text));
        // Queued before ClosedHandling so the owner sees the close request ahead of SessionClosed.
        // As open_ is false afterwards, a later OnClosed for the same socket has no effect.
        Emit(CloseAction{});
        ClosedHandling();
        return;
    }
    connected_ = true;
    Event(MakeEvent(EventKind::Connected, 0));
    state_ = ProtocolState::LoginSent;
    idleSeconds_ = 0;
    Log(ReportKind::LogAndStatus, "Requesting log-in...");
    SendBytes(LoginPacket(data_.userName, data_.password));
}

// The file is closed before it is deleted, since some platforms refuse to delete an open file.
// Clearing the path makes a second call harmless.
void Session::DropReception()
{
    impl_->receiveFile.reset();
    if (!impl_->receivePath.empty())
        RemoveQuietly(impl_->receivePath);
    impl_->receivePath.clear();
}

void Session::CloseFiles()
{
    if (!impl_)
        return;
    impl_->sendFile.reset();
    DropReception();
}

// Clears open_, which CloseSession, OnClosed and OnError test first, so whichever of them comes
// later does nothing and SessionClosed is queued once for a connection.
void Session::ClosedHandling()
{
    CloseFiles();
    reader_.Reset();
    Log(ReportKind::LogAndStatus, "Connection closed");
    connected_ = false;
    open_ = false;
    state_ = ProtocolState::Idle;
    StopSession();
    Event(MakeEvent(EventKind::SessionClosed, 0));
}

void Session::CloseSession()
{
    if (!open_)
        return;
    Emit(CloseAction{});
    ClosedHandling();
}

void Session::OnClosed()
{
    if (!open_)
        return;
    ClosedHandling();
}

// The exception text goes to the log only; the status line, lastError_ and the event carry the
// general text.
void Session::OnError(std::string_view exception)
{
    if (!open_)
        return;
    const std::string text = "Connection error";
    if (exception.empty())
        Log(ReportKind::LogOnly, std::string(kFailPrefix) + text);
    else
        Log(ReportKind::LogOnly,
            std::string(kFailPrefix) + text + " (exception occured: " + std::string(exception) + ")");
    Log(ReportKind::StatusOnly, text);
    lastError_ = text;
    state_ = ProtocolState::Idle;
    connected_ = false;
    StopSession();
    Event(MakeEvent(EventKind::SessionFailed, 0, text));
    // The socket is of no further use; close it so the closed handling runs
    // exactly once whatever the socket reports next.
    Emit(CloseAction{});
    ClosedHandling();
}

// The speed is the growth of transferCount_ since the previous tick: 40960 followed by 81920 shows
// the text for 40960 bytes per second. A countdown replaces the speed once the connection has been
// idle long enough.
void Session::Tick()
{
    if (!timerRunning_)
        return;
    std::string speed;
    if (state_ == ProtocolState::Sending || state_ == ProtocolState::ReceivingList ||
        state_ == ProtocolState::ReceivingMessage) {
        // A transfer that has not moved since the last tick shows no speed rather than zero.
        if (previousTransferCount_ >= 0 && transferCount_ > previousTransferCount_)
            speed = SizeText(static_cast<uint64_t>(transferCount_ - previousTransferCount_)) + "/s";
        previousTransferCount_ = transferCount_;
    }
    // Tested before the count goes up. After the last activity the 51st tick shows "10 sec...",
    // the 60th "1 sec...", and the 61st times out. Only the timer stops here; the connection stays
    // open until the owner reacts to TimedOut, which comes once because the timer is off.
    if (idleSeconds_ >= kTimeOutSeconds) {
        Emit(SpeedUpdate{speed});
        timerRunning_ = false;
        Log(ReportKind::LogOnly, ">>>  Time Out, aborting connection...");
        Event(MakeEvent(EventKind::TimedOut, 0));
        return;
    }
    if (idleSeconds_ >= kCountdownFrom)
        speed = std::to_string(kTimeOutSeconds - idleSeconds_) + " sec...";
    ++idleSeconds_;
    Emit(SpeedUpdate{speed});
}

// ---- commands ----------------------------------------------------------------------

void Session::RequestList()
{
    // connected_ is already true while the log-in reply is pending, so the owner should wait for
    // LoginAccepted before calling this.
    if (!connected_)
        return;
    SendBytes(CommandPacket(kCmdList));
}

void Session::RequestMessage(std::string_view id)
{
    if (!connected_)
        return;
    // The events for the reply take their identifier from here, not from the reply. A second
    // request before the first is answered would put the wrong identifier on the first one's
    // event.
    requestedId_ = std::string(id);
    SendBytes(IdCommandPacket(kCmdDeliver, id));
}

void Session::RemoveMessage(std::string_view id)
{
    if (!connected_)
        return;
    requestedId_ = std::string(id);
    SendBytes(IdCommandPacket(kCmdRemove, id));
}

void Session::RequestPersonalInfo()
{
    if (!connected_)
        return;
    SendBytes(CommandPacket(kCmdPersonalInfo));
}

// Only asks the server to end the session. The connection counts as open until OnClosed or
// CloseSession is called.
void Session::EndSession()
{
    if (!connected_)
        return;
    Log(ReportKind::LogOnly,
        TimePrefix() + "Disconnecting from " + data_.accountName + "...");
    Log(ReportKind::StatusOnly, "Disconnecting from " + data_.accountName + "...");
    SendBytes(CommandPacket(kCmdQuit));
}

// ---- sending -------------------------------------------------------------------------

void Session::SendMessageFile(const std::filesystem::path& path)
{
    // The file goes out byte for byte as it is, so it must already be a complete container with
    // its header and CRC. Only its size is checked here.
    if (!connected_)
        return;
    // Closes an earlier stream before its buffer may be resized below; the stream would otherwise
    // be left with a pointer to freed memory.
    impl_->sendFile.reset();
    impl_->sendPath = path;
    impl_->sendFile = OpenFile(path, "rb");
    if (impl_->sendFile) {
        impl_->sendBuffer.resize(256u << 10);
        // setvbuf must come before any other operation on the stream, so this stands ahead of
        // FileSize.
        std::setvbuf(impl_->sendFile.get(), impl_->sendBuffer.data(), _IOFBF, impl_->sendBuffer.size());
    }
    const std::optional<uint64_t> size = impl_->sendFile ? FileSize(impl_->sendFile.get()) : std::nullopt;
    if (!size || *size < kLongHeaderSize) {
        impl_->sendFile.reset();
        const std::string text = "Error, cannot read the e-mail file";
        Log(ReportKind::LogAndStatus, std::string(kFailPrefix) + text);
        lastError_ = text;
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::SendFileFailed, 0, text));
        return;
    }
    impl_->sendSize = *size;
    impl_->sendPosition = 0;
    Log(ReportKind::LogAndStatus, "Sending e-mail (" + SizeText(*size) + ")...");
    state_ = ProtocolState::Sending;
    // Only the first chunk is queued here; each later one waits for OnAllSent, so a large file
    // never piles up in outputs_.
    SendChunk();
}

// Reads and queues one chunk. A file of two and a half chunks takes three calls: after the first
// two sendPosition is below sendSize, and the short third read makes them equal.
void Session::SendChunk()
{
    if (state_ != ProtocolState::Sending || !connected_ || !impl_->sendFile)
        return;
    std::string chunk(kChunkSize, '\0');
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), impl_->sendFile.get());
    chunk.resize(got);
    impl_->sendPosition += got;
    // A file that shrank while being sent ends here; the server's reply decides.
    if (got == 0)
        impl_->sendPosition = impl_->sendSize;
    if (got > 0)
        SendBytes(std::move(chunk));
    if (impl_->sendPosition < impl_->sendSize) {
        transferCount_ = static_cast<int64_t>(impl_->sendPosition);
        SetProgress(impl_->sendPosition, impl_->sendSize);
    } else {
        // state_ stays Sending here although everything is read, because the last chunk is only
        // queued. OnAllSent moves on to WaitingSendReply once it is written.
        ResetTransferCounters();
        Log(ReportKind::LogOnly, "Data sent, waiting confirmation...");
        ResetProgress();
    }
}

void Session::OnAllSent()
{
    if (!connected_)
        return;
    idleSeconds_ = 0;
    // Written commands are reported here too; they only restart the idle count.
    if (state_ != ProtocolState::Sending)
        return;
    if (impl_->sendPosition < impl_->sendSize) {
        SendChunk();
    } else {
        ResetTransferCounters();
        state_ = ProtocolState::WaitingSendReply;
        impl_->sendFile.reset();
    }
}

// ---- receiving -------------------------------------------------------------------------

void Session::OnBytesReceived(std::string_view bytes)
{
    // A call may bring part of a packet or several at once; reader_ keeps an incomplete rest for
    // the next call, and the loop runs until it has no further item.
    if (!open_ || bytes.empty())
        return;
    idleSeconds_ = 0;
    reader_.Feed(bytes);
    while (open_) {
        std::optional<PacketReader::Item> item = reader_.Next();
        if (!item)
            break;
        using Kind = PacketReader::Item::Kind;
        switch (item->kind) {
        case Kind::Packet: HandlePacket(item->code, item->bytes); break;
        case Kind::LongBegin: BeginReception(item->code, item->totalSize, item->bytes); break;
        case Kind::LongData: ContinueReception(item->bytes); break;
        case Kind::LongEnd: FinishReception(); break;
        case Kind::Garbage: break;
        case Kind::BadSize: {
            const std::string text =
                "Protocol error, invalid reply size (" + std::to_string(item->totalSize) + " bytes)";
            Log(ReportKind::LogOnly, std::string(kFailPrefix) + text);
            // Leaving the receiving states makes ContinueReception and FinishReception ignore what
            // might still follow. The connection itself stays open, and the owner decides what to
            // do on ErrorReply.
            state_ = ProtocolState::Idle;
            Event(MakeEvent(EventKind::ErrorReply, item->code, text));
            break;
        }
        }
    }
}

// Chooses by the reply code alone. Known codes bring state_ back to Idle before their event is
// queued, so the session is ready for the next command when the owner sees it.
void Session::HandlePacket(uint8_t code, std::string_view bytes)
{
    switch (code) {
    case kReplyLoginOk:
        Log(ReportKind::LogAndStatus, std::string(LoginReplyText(code)));
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::LoginAccepted, code));
        return;
    case kReplyLoginBadPassword:
    case kReplyLoginUnavailable:
    case kReplyLoginInaccessible:
    case kReplyLoginClosed:
    case kReplyLoginNotLocal:
    case kReplyLoginNoHost: {
        const std::string text(LoginReplyText(code));
        lastError_ = text;
        Log(ReportKind::LogOnly, std::string(kFailPrefix) + text);
        Log(ReportKind::StatusOnly, text);
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::LoginRefused, code, text));
        return;
    }
    case kReplySendOk:
        impl_->sendFile.reset();
        Log(ReportKind::LogOnly, "Integrity verification correct");
        Log(ReportKind::LogAndStatus, "E-mail successfully sent");
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::MessageSent, code));
        return;
    case kReplySendBadCrc:
        impl_->sendFile.reset();
        Log(ReportKind::LogOnly, ">>>  Integrity verification FAILED");
        Log(ReportKind::LogAndStatus, "E-mail not sent");
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::SendRetry, code));
        // The session resends the file itself, after SendRetry is queued, so the owner must not
        // send it again. The path is copied because SendMessageFile assigns its argument to
        // sendPath. If the file has gone meanwhile, SendFileFailed follows.
        if (!impl_->sendPath.empty())
            SendMessageFile(std::filesystem::path(impl_->sendPath));
        return;
    case kReplyMessageNotFound:
    case kReplyRemoveNotFound:
        Log(ReportKind::LogAndStatus, ">>>  Requested e-mail (ID) not found");
        state_ = ProtocolState::Idle;
        // Both a delivery and a removal can end here; the code in the event tells which.
        Event(MakeEvent(EventKind::MessageNotFound, code, {}, {}, requestedId_));
        return;
    case kReplyNoMessages:
        Log(ReportKind::LogAndStatus, "No new messages");
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::NoNewMessages, code));
        return;
    case kReplyRemoved:
        Log(ReportKind::LogAndStatus, "E-mail successfully removed");
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::Removed, code, {}, {}, requestedId_));
        return;
    case kReplyUndefinedError:
    case kReplyInternalError:
    case kReplyServiceUnavailable:
    case kReplyUnknownCommand:
    case kReplyMalformedCommand: {
        const std::string text(GeneralErrorText(code));
        Log(ReportKind::LogOnly, std::string(kFailPrefix) + text);
        state_ = ProtocolState::Idle;
        Event(MakeEvent(EventKind::ErrorReply, code, text));
        return;
    }
    case kReplyPersonalInfo: {
        SessionEvent event = MakeEvent(EventKind::PersonalInfoReceived, code);
        // bytes still starts with the packet header, which the parser must not see.
        event.info = ParsePersonalInfo(bytes.substr(kHeaderSize));
        state_ = ProtocolState::Idle;
        Event(std::move(event));
        return;
    }
    case kReplyNoPersonalInfo:
    case kReplyInfoUnavailable:
    case kReplyInfoUndefined:
        state_ = ProtocolState::Idle;
        // These replies carry neither a text nor a log line, so the owner has to go by the code.
        Event(MakeEvent(EventKind::ErrorReply, code));
        return;
    default:
        return; // unknown codes are ignored
    }
}

// `first` must be exactly the long header: it counts fully as received, but only kLongHeaderSize
// bytes of it are stored and checked. The expected CRC sits at offset 9 and is taken from `first`,
// whose bytes stay untouched while the copy is changed.
void Session::BeginReception(uint8_t code, uint32_t totalSize, std::string_view first)
{
    Impl& r = *impl_;
    DropReception();
    r.total = totalSize;
    r.received = first.size();
    r.receiveFailed = false;
    r.expectedCrc = ReadLe32(first.data() + 9);
    // The stored file keeps a zero CRC field; the CRC is computed as it is written.
    char head[kLongHeaderSize];
    std::memcpy(head, first.data(), kLongHeaderSize);
    // The sender's CRC is compared with one taken over a zero CRC field, so the field must be
    // cleared before the sum starts.
    WriteLe32(head + 9, 0);
    r.crc = Crc32Update(0, head, sizeof head);
    if (!options_.receptionDirectory.empty()) {
        r.receiveFile.reset(OpenReceptionFile(options_.receptionDirectory, r.receivePath));
    } else {
        try {
            r.receiveFile.reset(OpenFreshTempFile(r.receivePath));
        } catch (const std::exception&) {
            // A failure to create the file does not stop the reception: receiveFailed is set
            // below, the rest of the reply is still consumed, and FinishReception reports it.
            r.receivePath.clear();
        }
    }
    if (!r.receiveFile || std::fwrite(head, 1, sizeof head, r.receiveFile.get()) != sizeof head)
        r.receiveFailed = true;
    state_ = code == kReplyList ? ProtocolState::ReceivingList : ProtocolState::ReceivingMessage;
    transferCount_ += static_cast<int64_t>(first.size());
    if (code == kReplyList)
        Log(ReportKind::LogOnly, "Receiving e-mail list (" + SizeText(totalSize) + ")...");
    else
        Log(ReportKind::LogAndStatus, "Receiving e-mail (" + SizeText(totalSize) + ")...");
    SetProgress(r.received, r.total);
}

void Session::ContinueReception(std::string_view bytes)
{
    Impl& r = *impl_;
    if (state_ != ProtocolState::ReceivingList && state_ != ProtocolState::ReceivingMessage)
        return;
    r.crc = Crc32Update(r.crc, bytes.data(), bytes.size());
    // receiveFile may be null after a failed open, so receiveFailed must be tested before fwrite.
    // Bytes are still counted after a failure, which keeps the progress moving to the end of the
    // reply.
    if (!r.receiveFailed && std::fwrite(bytes.data(), 1, bytes.size(), r.receiveFile.get()) != bytes.size())
        r.receiveFailed = true;
    r.received += bytes.size();
    transferCount_ += static_cast<int64_t>(bytes.size());
    SetProgress(r.received, r.total);
}

// Decides between three results: not stored, damaged, or intact. Storage failure is tested first,
// since a CRC that matches says nothing about bytes that never reached the disk.
void Session::FinishReception()
{
    Impl& r = *impl_;
    const bool isList = state_ == ProtocolState::ReceivingList;
    if (!isList && state_ != ProtocolState::ReceivingMessage)
        return;
    ResetTransferCounters();
    // Buffered bytes may fail to reach the disk only at this point, and resetting the pointer
    // afterwards would hide that error.
    if (r.receiveFile && std::fflush(r.receiveFile.get()) != 0)
        r.receiveFailed = true;
    r.receiveFile.reset();
    const bool intact = !r.receiveFailed && r.crc == r.expectedCrc;
    ResetProgress();
    state_ = ProtocolState::Idle;
    if (r.receiveFailed) {
        // Asking again cannot help while the disk refuses: the run ends and
        // the message stays on the server for the next one.
        const std::filesystem::path dir = !options_.receptionDirectory.empty() ? options_.receptionDirectory
                                          : !r.receivePath.empty()             ? r.receivePath.parent_path()
                                                                               : std::filesystem::temp_directory_path();
        // The free room has to be checked before DropReception, as deleting the partial file would
        // give room back and hide a full disk.
        const std::string text = NoRoomLeft(dir) ? std::string(kDiskFullText) : std::string(kNotStoredText);
        DropReception();
        Log(ReportKind::LogAndStatus, text);
        Event(MakeEvent(EventKind::ReceptionNotStored, isList ? kReplyList : kReplyMessage, text));
        return;
    }
    if (!intact) {
        DropReception();
        Log(ReportKind::LogOnly, ">>>  Integrity verification FAILED");
        if (isList)
            Log(ReportKind::LogOnly, "List not received");
        else
            Log(ReportKind::LogAndStatus, "E-mail not received");
        // Nothing is requested again here; the owner decides whether to repeat the command.
        Event(MakeEvent(EventKind::ReceptionFailed, isList ? kReplyList : kReplyMessage));
        return;
    }
    Log(ReportKind::LogOnly, "Integrity verification correct");
    std::filesystem::path file = std::move(r.receivePath);
    // A moved-from path has no guaranteed value. Clearing it makes sure the next DropReception
    // does not delete the file now handed on.
    r.receivePath.clear();
    if (isList) {
        Log(ReportKind::LogOnly, "List successfully received");
        ProcessList(file);
    } else {
        Log(ReportKind::LogAndStatus, "E-mail successfully received");
        // From here on the file belongs to whoever takes the event; the session no longer deletes
        // it.
        Event(MakeEvent(EventKind::MessageReceived, kReplyMessage, {}, file, requestedId_));
    }
}

// Turns the stored list into one ListReceived event and deletes the file on either way out. The
// event comes even when no entry could be read, with an empty or partial list.
void Session::ProcessList(const std::filesystem::path& listFile)
{
    FilePtr in = OpenFile(listFile, "rb");
    char head[kLongHeaderSize];
    if (!in || std::fread(head, 1, sizeof head, in.get()) != sizeof head ||
        std::string_view(head, 4) != kMagic) {
        in.reset();
        RemoveQuietly(listFile);
        Log(ReportKind::LogOnly, ">>>  Error in e-mail list, requesting again...");
        RequestList();
        return;
    }
    // The total includes the header, so position also counts from the start of the file.
    const uint64_t total = ReadLe32(head + 5);
    uint64_t position = kLongHeaderSize;
    SessionEvent event = MakeEvent(EventKind::ListReceived, kReplyList);
    // Each entry is 8 bytes, with the length in the last four, followed by that much compressed
    // data. With a total of 100 and a 13-byte header, a first length of 50 fits into the 79 bytes
    // left and moves position to 71. A second length of 30 exceeds the 21 left after its entry
    // head, and reading stops.
    while (position + 8 <= total) {
        char entryHead[8];
        if (std::fread(entryHead, 1, sizeof entryHead, in.get()) != sizeof entryHead)
            break;
        position += 8;
        const uint64_t length = ReadLe32(entryHead + 4);
        // The loop condition keeps position at or below total, so this subtraction cannot wrap
        // around.
        if (length > total - position)
            break; // the entry runs past the list
        position += length;
        // An oversized entry is skipped by seeking, before memory is set aside for it. position
        // already points behind it, so the next entry is read normally.
        if (length > options_.maxListHeaderSize) {
            if (std::fseek(in.get(), static_cast<long>(position), SEEK_SET) != 0)
                break;
            continue;
        }
        std::string compressed(static_cast<size_t>(length), '\0');
        if (std::fread(compressed.data(), 1, compressed.size(), in.get()) != compressed.size())
            break;
        const std::optional<std::string> xml = InflateLimited(compressed, options_.maxListHeaderSize);
        // The entry's bytes are already consumed, so continue loses just this entry. The breaks
        // above are for cases where the place in the file is no longer known.
        if (!xml)
            continue;
        THead head;
        if (!ReadHeaderXmlText(*xml, head) || !IsHexId(head.Id))
            continue;
        event.entries.push_back(ListEntry{head.Id, head.Subject});
    }
    in.reset();
    RemoveQuietly(listFile);
    Event(std::move(event));
}

} // namespace velmar::vlmp
