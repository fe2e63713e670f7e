/*
 * Runs the server end of a mail protocol over byte strings, with switchable faults for testing
 * clients. Bytes given to OnBytesReceived are cut into items by a packet reader; commands go to
 * HandlePacket, sends go through the upload methods, and replies collect in a queue that
 * NextOutgoing empties piece by piece. Messages live as files in one directory per user, with an
 * in-memory list per user that MailSpool keeps in arrival order. An upload runs as begin, continue
 * and finish, and only a checked one reaches the spool. Once closeRequested_ is set, nothing more
 * is queued or handled, but pieces already queued can still be taken.
 */
#include "core/protocol/server_session.h"

#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/common/ini_file.h"
#include "core/common/random.h"
#include "core/common/iso_time.h"
#include "core/common/text_util.h"
#include "core/container/container.h"
#include "core/container/head.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <cstring>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace velmar::vlmp {

namespace {

namespace fs = std::filesystem;

// A sent container whose stored header is larger goes the slow way: kept as
// sent, then copied with its PostMaster entry.
constexpr uint64_t kMaxDirectHeader = 1u << 20;
// Deliveries the faults change are held whole; test messages are small.
constexpr uint64_t kMaxHeldInMemory = 64u << 20;

// Accepts only an id of exactly kIdLength hex digits in either case. Ids become part of spool file
// names, so this check also keeps separators and dots out of those paths.
bool IsHexId(std::string_view id)
{
    return id.size() == kIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Two upper-case digits with a prefix: code 65 gives "0x41". The text takes five bytes with its
// terminator, so the buffer of eight suffices.
std::string Hex(uint8_t code)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// Returns the MD5 as 16 raw bytes, the form in which log-in packets carry it. The bytes may
// include zeros, hence the explicit length when the string is built.
std::string Digest(std::string_view text)
{
    const auto bytes = HexToBytes16(Md5Hex(text));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The spool file name carries an arrival number so that lists keep the order
// in which messages arrived: "<10 digits>-<id>.dat".
std::string SpoolName(uint64_t sequence, std::string_view id)
{
    // Padding to ten digits makes the order of names the order of numbers: 42 becomes "0000000042"
    // and sorts before "0000000100". The MailSpool constructor sorts by path and depends on this.
    char number[16];
    std::snprintf(number, sizeof number, "%010llu", static_cast<unsigned long long>(sequence));
    return std::string(number) + "-" + std::string(id) + ".dat";
}

// The reverse of SpoolName. An empty result means the name does not have the spool layout, judged
// by its total length and the dash after ten characters; the constructor skips such files, among
// them the longer ".incoming-" names of partial copies.
std::string IdOfSpoolName(const std::string& name)
{
    if (name.size() != 10 + 1 + kIdLength + 4 || name[10] != '-')
        return {};
    return name.substr(11, kIdLength);
}

// The container with a PostMaster entry added to its header, written to
// `target`: fixed part with the new header length, the new stored header,
// then the parts copied unchanged. `head` is the header as read; it gets the
// entry.
bool WriteWithPostMaster(const fs::path& source, const fs::path& target, THead& head, const THpm& master)
{
    // The entry is added before anything can fail, so after a false return the header may already
    // hold it. Deliver therefore passes a copy and resets it before its fallback.
    head.PostMasters.push_back(master);
    std::optional<StoredPart> stored = StoreHeader(head);
    if (!stored)
        return false;
    FilePtr in = OpenFile(source, "rb");
    FilePtr header = OpenFile(stored->file.path(), "rb");
    FilePtr out = OpenFile(target, "wb");
    const std::optional<uint64_t> size = in ? FileSize(in.get()) : std::nullopt;
    if (!in || !header || !out || !size)
        return false;
    // The old stored length tells where the unchanged parts begin. If the old header took 500
    // bytes and the new one takes 620, copying resumes 500 bytes after the fixed part and the
    // result is 120 bytes longer than the source.
    const uint64_t oldHeaderEnd = kFixedPartSize + uint64_t(head.HeaderStoredSize);
    if (*size < oldHeaderEnd)
        return false;
    char fixed[kFixedPartSize];
    // Reading and writing go through the descriptors, past the stdio buffers. Buffered writes to
    // the same file must not be mixed in, as they would land out of order.
    if (::pread(::fileno(in.get()), fixed, sizeof fixed, 0) != static_cast<ssize_t>(sizeof fixed))
        return false;
    WriteLe32(fixed + 13, stored->size);
    return ::write(::fileno(out.get()), fixed, sizeof fixed) == static_cast<ssize_t>(sizeof fixed) &&
           CopyFileRegion(::fileno(header.get()), 0, ::fileno(out.get()), stored->size) &&
           CopyFileRegion(::fileno(in.get()), oldHeaderEnd, ::fileno(out.get()), *size - oldHeaderEnd);
}

// The entry a client gets for this message in a list reply: the header XML, deflated. Computed
// once per message and then kept in SpoolMessage.
std::string ListDocument(const THead& head) { return DeflateText(HeaderXmlText(head)); }

} // namespace

// Each section of the ini file describes one user; a section without an address is skipped. An
// unreadable file gives nullopt, which a caller can tell from a readable file with no users.
std::optional<std::vector<ServerUser>> LoadServerUsers(const fs::path& iniPath)
{
    std::optional<IniFile> ini = IniFile::Load(iniPath);
    if (!ini)
        return std::nullopt;
    std::vector<ServerUser> users;
    for (const IniFile::Section& section : ini->sections()) {
        ServerUser user;
        user.address = ini->ReadString(section.name, "Address");
        user.password = ini->ReadString(section.name, "Password");
        user.fullName = ini->ReadString(section.name, "FullName");
        user.creationDate = ini->ReadString(section.name, "Created");
        if (!user.address.empty())
            users.push_back(std::move(user));
    }
    return users;
}

// ---- MailSpool ----------------------------------------------------------------------

// Unlinking a file costs more than a round trip on some file systems; the
// spool forgets a message at once and a worker deletes its file.
class MailSpool::Deleter {
public:
    // The worker starts at once and uses the mutex, the queue and the flags, so worker_ must stay
    // the last member: members are initialised in the order of their declaration.
    Deleter() : worker_([this] { Work(); }) {}
    ~Deleter()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        worker_.join(); // everything queued is deleted first
    }
    void Delete(fs::path file)
    {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(file));
        }
        // Both the worker and callers of Wait sleep on this one condition variable. Waking a
        // single thread could pick a waiter whose condition is still false and leave the worker
        // asleep.
        wake_.notify_all();
    }
    // Blocks until no deletion is queued or running. An empty queue is not enough, because the
    // worker takes a path out before it removes the file; busy_ covers that gap.
    void Wait()
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

private:
    void Work()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            while (!queue_.empty()) {
                const fs::path file = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
                // The lock is released while the file is removed, so Delete can queue further
                // files without waiting for the file system.
                lock.unlock();
                RemoveQuietly(file);
                lock.lock();
                busy_ = false;
            }
            wake_.notify_all(); // for Wait
            // Checked only after the queue has run empty, which is why stopping does not drop
            // files still queued.
            if (stop_)
                return;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<fs::path> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread worker_;
};

MailSpool::~MailSpool() = default;

void MailSpool::DeleteLater(fs::path file) { deleter_->Delete(std::move(file)); }

void MailSpool::WaitForDeletions() { deleter_->Wait(); }

// Rebuilds the spools from the directories left by an earlier run. Checksums and list documents
// are not read here; Complete and HasListDocument fetch them at first use, so starting does not
// read whole messages. A directory that cannot be opened yields an empty spool.
MailSpool::MailSpool(fs::path root, std::vector<ServerUser> users, std::string hostName)
    : root_(std::move(root)), users_(std::move(users)), spools_(users_.size()), hostName_(std::move(hostName)),
      deleter_(std::make_unique<Deleter>())
{
    std::error_code ec;
    for (size_t slot = 0; slot < users_.size(); ++slot) {
        const fs::path dir = UserDirectory(users_[slot]);
        fs::create_directories(dir, ec);
        std::vector<SpoolMessage>& spool = spools_[slot];
        for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            const std::string id = IdOfSpoolName(name);
            std::error_code sizeError;
            const uint64_t size = entry.file_size(sizeError);
            if (id.empty() || sizeError)
                continue;
            SpoolMessage m;
            // The conversion stops at the dash, so "0000000042-..." gives 42.
            m.sequence = std::strtoull(name.c_str(), nullptr, 10);
            m.id = id;
            m.file = entry.path();
            m.size = size;
            spool.push_back(std::move(m));
        }
        std::sort(spool.begin(), spool.end(),
                  [](const SpoolMessage& a, const SpoolMessage& b) { return a.file < b.file; });
        // New messages continue after the highest number found for any user, so they sort behind
        // everything already stored.
        for (const SpoolMessage& m : spool)
            sequence_ = std::max(sequence_, m.sequence);
    }
}

// Maps a user to the index shared by users_ and spools_. A reference into users_ is resolved by
// pointer distance; a user object from elsewhere is looked up by address. An unknown user gives
// users_.size(), which callers must test before indexing.
size_t MailSpool::SlotOf(const ServerUser& user) const
{
    if (!users_.empty() && &user >= users_.data() && &user < users_.data() + users_.size())
        return static_cast<size_t>(&user - users_.data());
    const ServerUser* known = FindByAddress(user.address);
    return known ? static_cast<size_t>(known - users_.data()) : users_.size();
}

// The client sends digests, so each user's own are computed and compared. Both must match: the one
// over the log-in domain and the one over "address:password", with the address spelled as in the
// ini file. The result points into users_.
const ServerUser* MailSpool::FindUser(std::string_view domainDigest, std::string_view userDigest) const
{
    for (const ServerUser& user : users_) {
        if (Digest(LoginDomain(user.address)) == domainDigest && Digest(user.address + ":" + user.password) == userDigest)
            return &user;
    }
    return nullptr;
}

const ServerUser* MailSpool::FindByAddress(std::string_view address) const
{
    const std::string wanted = ToLowerAscii(Trim(address));
    for (const ServerUser& user : users_)
        if (ToLowerAscii(user.address) == wanted)
            return &user;
    return nullptr;
}

// The address is lowered first, so spellings that differ only in case share one directory, just as
// FindByAddress treats them as one user. The name is 32 hex digits.
fs::path MailSpool::UserDirectory(const ServerUser& user) const
{
    // Hex of the address: no address can make a path of its own.
    return root_ / BytesToHex(reinterpret_cast<const uint8_t*>(Digest(ToLowerAscii(user.address)).data()), 16);
}

THpm MailSpool::PostMasterEntry() const
{
    THpm master;
    master.Name = "Velmar test PostMaster";
    master.Address = "postmaster@" + hostName_;
    master.Host = hostName_;
    master.ArrivalTime = IsoStampNow();
    master.Verified = true;
    return master;
}

// Files a finished container for its local addressees and leaves the source in place. A result of
// nullopt means the header is unreadable or its id is not hex; 0 means that nobody here received
// it or that no copy could be made.
std::optional<int> MailSpool::Deliver(const fs::path& container)
{
    THead head;
    if (!ReadContainerHeader(container, head) || !IsHexId(head.Id))
        return std::nullopt;
    // Prepared under root_, above the user directories, so that FileCopies can move it into a
    // spool by renaming instead of copying.
    const fs::path prepared = root_ / (".incoming-" + RandomNameText(12) + ".dat");
    THead copy = head;
    std::error_code ec;
    if (!WriteWithPostMaster(container, prepared, copy, PostMasterEntry())) {
        // Without the added entry the message is filed as it was sent, so the header used for the
        // list document must lose the entry too.
        copy = head;
        fs::copy_file(container, prepared, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            RemoveQuietly(prepared);
            return 0;
        }
    }
    const uint64_t size = fs::file_size(prepared, ec);
    return FileCopies(prepared, copy, ec ? 0 : size, std::nullopt);
}

// Takes over the prepared file: it is renamed into the first addressee's spool, and later copies
// are made from there. For addressees A, B, A again and one unknown here, A gets the renamed file,
// B a copy, and the result is 2. A given tailCrc serves all copies, since their bytes are
// identical.
int MailSpool::FileCopies(const fs::path& prepared, const THead& head, uint64_t size, std::optional<uint32_t> tailCrc)
{
    int copies = 0;
    std::vector<size_t> done;
    fs::path first; // the prepared file, once renamed into the first spool
    for (const std::string& address : head.Addressees) {
        const ServerUser* user = FindByAddress(address);
        if (!user)
            continue;
        const size_t slot = SlotOf(*user);
        // Two addressees can lead to the same user, for instance when they differ only in case;
        // that user gets one copy.
        if (std::find(done.begin(), done.end(), slot) != done.end())
            continue;
        done.push_back(slot);
        SpoolMessage m;
        // Taken before the file work, so a failed copy leaves a gap in the numbers. Only their
        // order matters.
        m.sequence = ++sequence_;
        m.id = ToLowerAscii(head.Id);
        m.file = UserDirectory(*user) / SpoolName(m.sequence, m.id);
        m.size = size;
        m.tailCrc = tailCrc;
        m.listDocument = ListDocument(head);
        std::error_code ec;
        if (first.empty()) {
            // After this rename the prepared path is gone, which is why further copies read from
            // `first`.
            fs::rename(prepared, m.file, ec);
        } else {
            // Further copies are made inside the kernel and appear whole.
            const fs::path partial = m.file.parent_path() / (".incoming-" + m.file.filename().string());
            FilePtr in = OpenFile(first, "rb"), out = OpenFile(partial, "wb");
            if (!in || !out || !CopyFileRegion(::fileno(in.get()), 0, ::fileno(out.get()), size))
                ec = std::make_error_code(std::errc::io_error);
            out.reset();
            if (!ec)
                fs::rename(partial, m.file, ec);
            if (ec)
                RemoveQuietly(partial);
        }
        // Without a known checksum it is taken once, on arrival.
        if (ec || !Complete(m)) {
            if (!ec)
                RemoveQuietly(m.file);
            continue;
        }
        if (first.empty())
            first = m.file;
        spools_[slot].push_back(std::move(m));
        ++copies;
    }
    // With no copy filed, whatever is still under the prepared name has no owner and is removed.
    if (first.empty())
        RemoveQuietly(prepared);
    return copies;
}

std::vector<fs::path> MailSpool::Messages(const ServerUser& user) const
{
    std::vector<fs::path> files;
    for (const SpoolMessage& m : Entries(user))
        files.push_back(m.file);
    return files;
}

// An unknown user gets the shared empty list none_ instead of an error.
const std::vector<SpoolMessage>& MailSpool::Entries(const ServerUser& user) const
{
    const size_t slot = SlotOf(user);
    return slot < spools_.size() ? spools_[slot] : none_;
}

std::vector<SpoolMessage>& MailSpool::Entries(const ServerUser& user)
{
    const size_t slot = SlotOf(user);
    return slot < spools_.size() ? spools_[slot] : none_;
}

// Ids are stored in lower case, so only the wanted one is converted. The pointer leads into the
// user's vector and becomes invalid when a message is filed or removed there.
SpoolMessage* MailSpool::FindMessage(const ServerUser& user, std::string_view id)
{
    const size_t slot = SlotOf(user);
    if (slot >= spools_.size())
        return nullptr;
    const std::string wanted = ToLowerAscii(id);
    for (SpoolMessage& m : spools_[slot])
        if (m.id == wanted)
            return &m;
    return nullptr;
}

// The message leaves the list at once, while its file may exist a little longer. Use
// WaitForDeletions before looking at the directory itself.
bool MailSpool::Remove(const ServerUser& user, std::string_view id)
{
    const size_t slot = SlotOf(user);
    if (slot >= spools_.size())
        return false;
    const std::string wanted = ToLowerAscii(id);
    auto& spool = spools_[slot];
    const auto it = std::find_if(spool.begin(), spool.end(), [&](const SpoolMessage& m) { return m.id == wanted; });
    if (it == spool.end())
        return false;
    // The path must be taken before the erase, which invalidates the iterator.
    deleter_->Delete(std::move(it->file));
    spool.erase(it);
    return true;
}



// Reads the container header at first use and keeps the resulting document. False means the header
// could not be read; nothing is cached then, so the next call tries again.
bool MailSpool::HasListDocument(SpoolMessage& m)
{
    if (!m.listDocument) {
        THead head;
        if (!ReadContainerHeader(m.file, head))
            return false;
        m.listDocument = ListDocument(head);
    }
    return true;
}

// Makes sure everything a delivery needs is known: list document, size and checksum of the bytes
// after the long packet header. Once the checksum is set, the file is not read for it again.
bool MailSpool::Complete(SpoolMessage& m)
{
    if (!HasListDocument(m))
        return false;
    if (!m.tailCrc) {
        FilePtr file = OpenFile(m.file, "rb");
        const std::optional<uint64_t> size = file ? FileSize(file.get()) : std::nullopt;
        // The file becomes a long packet when delivered, so it must hold at least a packet header
        // and stay within the packet limit. The seek puts the checksum's start behind that header.
        if (!size || *size < kLongHeaderSize || *size > kMaxLongPacketSize ||
            std::fseek(file.get(), static_cast<long>(kLongHeaderSize), SEEK_SET) != 0)
            return false;
        m.size = *size;
        m.tailCrc = Crc32OfStream(file.get());
    }
    return true;
}

// ---- ServerSession ------------------------------------------------------------------

ServerSession::ServerSession(MailSpool& spool, ServerFaults& faults) : spool_(spool), faults_(faults) {}

ServerSession::~ServerSession()
{
    // Close before removing. Closing also flushes through uploadBuffer_, so that buffer must still
    // exist at this point.
    uploadFile_.reset();
    if (!uploadPath_.empty())
        RemoveQuietly(uploadPath_);
}

void ServerSession::Log(std::string line)
{
    log_.push_back(std::move(line));
}

std::vector<std::string> ServerSession::TakeLogLines()
{
    return std::exchange(log_, {});
}

std::optional<std::string> ServerSession::NextOutgoing()
{
    // Queued pieces leave before any file bytes, so the header queued by QueueFile comes ahead of
    // the body it announces.
    if (!outgoing_.empty()) {
        std::string piece = std::move(outgoing_.front());
        outgoing_.pop_front();
        return piece;
    }
    if (streamLeft_ == 0)
        return std::nullopt;
    // File bytes are read only when asked for, at most 256 KiB at a time, so a large message is
    // not held in memory. With the fragment fault the piece is the fragment size instead.
    constexpr uint64_t kStreamPiece = 256u << 10;
    std::string piece(static_cast<size_t>(std::min<uint64_t>(
                          streamLeft_, faults_.fragmentSize ? faults_.fragmentSize : kStreamPiece)),
                      '\0');
    if (std::fread(piece.data(), 1, piece.size(), streamFile_.get()) != piece.size()) {
        // The spool file shrank under us: the client sees a cut reply.
        Log("spool file ended early, closing");
        streamFile_.reset();
        streamLeft_ = 0;
        closeRequested_ = true;
        return std::nullopt;
    }
    streamLeft_ -= piece.size();
    if (streamLeft_ == 0)
        streamFile_.reset();
    return piece;
}

// Sends `header` followed by the rest of `file`. It takes ownership of the file, which must
// already be positioned behind the long packet header; `size` counts the whole packet, header
// included.
void ServerSession::QueueFile(std::string header, std::FILE* file, uint64_t size)
{
    streamFile_.reset(file);
    uint64_t allowed = size;
    if (faults_.cutAfter > 0 && size > faults_.cutAfter)
        allowed = faults_.cutAfter;
    // Queue does the actual cut here: with cutAfter at 5, the 13 header bytes are shortened to 5
    // and the close is requested.
    if (allowed < header.size()) {
        // the fault cuts inside the header: no file bytes at all
        streamFile_.reset();
        Queue(std::move(header), true);
        return;
    }
    const bool cut = allowed < size;
    // For a 5000-byte packet cut after 1000, 987 file bytes remain to follow the 13 of the header.
    // They fit the first write, so the client gets one piece of 1000 bytes.
    streamLeft_ = allowed - kLongHeaderSize;
    if (faults_.fragmentSize == 0 && !faults_.silent) {
        // A small message leaves in one write with its header.
        const size_t first = static_cast<size_t>(std::min<uint64_t>(streamLeft_, 64u << 10));
        const size_t at = header.size();
        header.resize(at + first);
        if (std::fread(header.data() + at, 1, first, streamFile_.get()) != first) {
            header.resize(at);
            closeRequested_ = true;
        }
        streamLeft_ -= first;
    }
    Queue(std::move(header), false);
    if (faults_.silent || closeRequested_) {
        streamFile_.reset();
        streamLeft_ = 0;
        return;
    }
    if (streamLeft_ == 0)
        streamFile_.reset();
    // Set only after the header was queued, because Queue drops everything once a close is
    // requested.
    if (cut) {
        closeRequested_ = true;
        Log("fault: long reply cut after " + std::to_string(faults_.cutAfter) + " bytes, closing");
    }
}

// The single way into outgoing_, so the silent, cut and fragment faults take effect here. Only
// long replies are cut. With a fragment size of 10, a reply of 25 bytes becomes pieces of 10, 10
// and 5.
void ServerSession::Queue(std::string bytes, bool isLong)
{
    if (faults_.silent || closeRequested_)
        return;
    if (isLong && faults_.cutAfter > 0 && bytes.size() > faults_.cutAfter) {
        bytes.resize(static_cast<size_t>(faults_.cutAfter));
        closeRequested_ = true;
        Log("fault: long reply cut after " + std::to_string(faults_.cutAfter) + " bytes, closing");
    }
    if (faults_.fragmentSize == 0) {
        outgoing_.push_back(std::move(bytes));
        return;
    }
    for (size_t at = 0; at < bytes.size(); at += faults_.fragmentSize)
        outgoing_.push_back(bytes.substr(at, faults_.fragmentSize));
}

// Sends a reply that consists of a code alone. It is logged even when the silent fault keeps it
// from leaving, so the log still shows what was decided.
void ServerSession::Reply(uint8_t code, std::string_view what)
{
    Log("-> " + Hex(code) + " " + std::string(what) + (faults_.silent ? " (silent)" : ""));
    Queue(PacketHeader(code), false);
}

void ServerSession::OnBytesReceived(std::string_view bytes)
{
    if (closeRequested_)
        return;
    reader_.Feed(bytes);
    // Tested before each item, so commands that arrive in the same bytes behind a quit or a
    // refused log-in are not carried out.
    while (!closeRequested_) {
        std::optional<PacketReader::Item> item = reader_.Next();
        if (!item)
            break;
        using Kind = PacketReader::Item::Kind;
        switch (item->kind) {
        case Kind::Packet: HandlePacket(item->code, item->bytes); break;
        case Kind::LongBegin: BeginUpload(item->bytes); break;
        case Kind::LongData: ContinueUpload(item->bytes); break;
        case Kind::LongEnd: FinishUpload(); break;
        case Kind::Garbage:
            Log("<- " + std::to_string(item->bytes.size()) + " bytes without the magic, ignored");
            break;
        case Kind::BadSize:
            Log("<- send with invalid size " + std::to_string(item->totalSize));
            Reply(kReplyMalformedCommand, "malformed command");
            break;
        }
    }
}

void ServerSession::HandlePacket(uint8_t code, std::string_view bytes)
{
    if (code == kCmdLogin) {
        // The two digests of 16 bytes each follow the magic and the code. The result replaces any
        // earlier user, so a failed second log-in also ends the first.
        user_ = spool_.FindUser(bytes.substr(5, 16), bytes.substr(21, 16));
        Log(std::string("<- 0x00 log-in ") + (user_ ? user_->address : "unknown user"));
        if (faults_.refuseLoginCode != 0) {
            user_ = nullptr;
            Reply(faults_.refuseLoginCode, "log-in refused (fault)");
        } else if (user_) {
            Reply(kReplyLoginOk, "log-in accepted");
            return;
        } else {
            Reply(kReplyLoginBadPassword, "log-in refused");
        }
        // A refused client sends nothing more and waits for the close.
        if (!faults_.silent) {
            closeRequested_ = true;
            Log("closing after the refusal");
        }
        return;
    }
    if (code == kCmdQuit) {
        Log("<- 0xFF end of session");
        closeRequested_ = true;
        return;
    }
    Log("<- " + Hex(code));
    if (code != kCmdList && code != kCmdDeliver && code != kCmdRemove && code != kCmdPersonalInfo) {
        Reply(kReplyUnknownCommand, "unrecognised command");
        return;
    }
    if (!user_) {
        Reply(kReplyUndefinedError, "not logged in");
        return;
    }
    if (code == kCmdPersonalInfo) {
        if (user_->creationDate.empty() && user_->fullName.empty()) {
            Reply(kReplyNoPersonalInfo, "no personal information");
            return;
        }
        Log("-> 0xB1 personal information");
        Queue(PersonalInfoPacket(user_->creationDate, user_->fullName), false);
        return;
    }
    if (code == kCmdList) {
        std::string body;
        // Rebuilt with each list reply, because missingIndex counts positions in the list the
        // client saw last.
        lastList_.clear();
        for (SpoolMessage& m : spool_.Entries(*user_)) {
            if (!spool_.HasListDocument(m))
                continue;
            char entry[8];
            // Each entry starts with its number, counted from 1, and the length of its document,
            // both little-endian. A third document of 300 bytes is preceded by 3 and 300.
            // Unreadable messages are passed over without leaving a gap in the numbers.
            WriteLe32(entry, static_cast<uint32_t>(lastList_.size() + 1));
            WriteLe32(entry + 4, static_cast<uint32_t>(m.listDocument->size()));
            body.append(entry, sizeof entry);
            body += *m.listDocument;
            lastList_.push_back(m.id);
        }
        if (lastList_.empty()) {
            Reply(kReplyNoMessages, "no new messages");
            return;
        }
        Log("-> 0x41 list of " + std::to_string(lastList_.size()) + " messages");
        Queue(LongPacket(kReplyList, body), true);
        return;
    }
    // deliver and remove
    std::string id(bytes.substr(5, kIdLength));
    // The id field has a fixed width; a zero byte ends a shorter id. Without one, find returns
    // npos and the whole field is kept.
    id = id.substr(0, id.find('\0'));
    const bool deliver = code == kCmdDeliver;
    const uint8_t notFound = deliver ? kReplyMessageNotFound : kReplyRemoveNotFound;
    // missingIndex counts from 1, with 0 for off: at 2, the second message of the last list is
    // reported as not found although it is still in the spool.
    const bool hidden = faults_.missingIndex > 0 && static_cast<size_t>(faults_.missingIndex) <= lastList_.size() &&
                        lastList_[faults_.missingIndex - 1] == ToLowerAscii(id);
    SpoolMessage* message = IsHexId(id) && !hidden ? spool_.FindMessage(*user_, id) : nullptr;
    if (!message) {
        Reply(notFound, "no message " + id);
        return;
    }
    if (!deliver) {
        if (faults_.keepRemoved) {
            Reply(kReplyRemoved, "removed " + id + " (fault: kept)");
            return;
        }
        spool_.Remove(*user_, id);
        Reply(kReplyRemoved, "removed " + id);
        return;
    }
    if (faults_.swapDelivery) {
        SpoolMessage* other = nullptr;
        for (SpoolMessage& m : spool_.Entries(*user_))
            if (m.id != message->id && !other)
                other = &m;
        if (!other) {
            Reply(notFound, "no other message than " + id + " (fault)");
            return;
        }
        Log("fault: delivering " + other->id + " for " + id);
        message = other;
    }
    if (faults_.alterDelivery || faults_.garbleHeader) {
        DeliverAltered(*message);
        return;
    }
    // Complete must succeed first, since both the size and the tail checksum used below come from
    // it.
    std::FILE* file = spool_.Complete(*message) ? std::fopen(message->file.c_str(), "rb") : nullptr;
    std::string header(kLongHeaderSize, '\0');
    if (!file || std::fread(header.data(), 1, 4, file) != 4 ||
        std::fseek(file, static_cast<long>(kLongHeaderSize), SEEK_SET) != 0) {
        if (file)
            std::fclose(file);
        Reply(kReplyInternalError, "cannot read " + id);
        return;
    }
    // The packet is the spool file with its own code, size and CRC in front.
    header[4] = static_cast<char>(kReplyMessage);
    WriteLe32(header.data() + 5, static_cast<uint32_t>(message->size));
    // The header is summed with its CRC field still zero, then joined with the stored checksum of
    // the remaining bytes. The message body need not be read before the first byte is sent.
    const uint32_t crc = Crc32Combine(Crc32OfText(header), *message->tailCrc, message->size - kLongHeaderSize);
    WriteLe32(header.data() + 9, crc);
    Log("-> 0x31 message " + id + " (" + std::to_string(message->size) + " bytes)");
    QueueFile(std::move(header), file, message->size);
}

// A delivery changed on the way, yet with a correct CRC: the client's
// integrity check passes and only what it makes of the content counts.
void ServerSession::DeliverAltered(const SpoolMessage& message)
{
    std::optional<std::string> bytes = ReadFileText(message.file, kMaxHeldInMemory);
    if (!bytes || bytes->size() < kFixedPartSize + 1) {
        Reply(kReplyInternalError, "cannot read " + message.id);
        return;
    }
    std::string& packet = *bytes;
    if (faults_.garbleHeader) {
        const uint64_t length = ReadLe32(packet.data() + 13);
        // The stored length may point past the end of the packet, so the overwritten range is
        // limited to the bytes that exist.
        const size_t end = static_cast<size_t>(std::min<uint64_t>(packet.size(), kFixedPartSize + length));
        std::fill(packet.begin() + static_cast<long>(kFixedPartSize), packet.begin() + static_cast<long>(end), 'x');
    }
    if (faults_.alterDelivery)
        packet.back() = static_cast<char>(packet.back() ^ 0x5A);
    packet[4] = static_cast<char>(kReplyMessage);
    WriteLe32(packet.data() + 5, static_cast<uint32_t>(packet.size()));
    // The checksum is defined over a packet whose CRC field is zero, so the field is cleared
    // before it is computed and filled in.
    WriteLe32(packet.data() + 9, 0);
    WriteLe32(packet.data() + 9, LongPacketCrc(packet));
    Log("-> 0x31 message " + message.id + " (" + std::to_string(packet.size()) + " bytes, fault: " +
        (faults_.garbleHeader ? "header overwritten" : "last byte changed") + ")");
    Queue(std::move(packet), true);
}

// Starts a new upload and discards the file of an unfinished one. The announced checksum is set
// aside and its field zeroed before the running sum starts, since the sum is taken that way.
void ServerSession::BeginUpload(std::string_view head)
{
    Log("<- 0x20 send (" + std::to_string(ReadLe32(head.data() + 5)) + " bytes)");
    uploadFile_.reset();
    if (!uploadPath_.empty())
        RemoveQuietly(uploadPath_);
    uploadPath_.clear();
    uploadFailed_ = false;
    uploadDirect_ = false;
    uploadExpected_ = ReadLe32(head.data() + 9);
    uploadHead_.assign(head.data(), kLongHeaderSize);
    WriteLe32(uploadHead_.data() + 9, 0);
    uploadCrc_ = Crc32OfText(uploadHead_);
    uploadWritten_ = 0;
    uploadTailCrc_ = 0;
}

void ServerSession::ContinueUpload(std::string_view bytes)
{
    // The sum covers the bytes as sent and is kept up even after a write error. It is separate
    // from uploadTailCrc_, which covers the bytes as written.
    uploadCrc_ = Crc32Update(uploadCrc_, bytes.data(), bytes.size());
    if (uploadFailed_)
        return;
    if (uploadFile_) {
        WriteUpload(bytes);
        return;
    }
    // Until the container header is complete, bytes gather in memory. Afterwards the file is open
    // and chunks go straight to it.
    uploadHead_.append(bytes);
    if (uploadHead_.size() < kFixedPartSize)
        return;
    const uint64_t headerEnd = kFixedPartSize + uint64_t(ReadLe32(uploadHead_.data() + 13));
    // A header above the direct limit is not waited for: the file starts at once, and
    // StartUploadFile then writes the container as sent.
    if (headerEnd <= kMaxDirectHeader && uploadHead_.size() < headerEnd)
        return; // the header is not complete yet
    StartUploadFile(headerEnd);
}

// The header of the sent container is complete: its spool copy, with the
// PostMaster entry, is written from here on as the bytes arrive, so that an
// accepted message needs no second copy. A header that cannot be read leaves
// the container as sent, for the delivery to refuse.
void ServerSession::StartUploadFile(uint64_t headerEnd)
{
    uploadPath_ = spool_.root() / (".upload-" + RandomNameText(12) + ".dat");
    uploadFile_.reset(std::fopen(uploadPath_.c_str(), "wb"));
    if (!uploadFile_) {
        uploadFailed_ = true;
        return;
    }
    // The client's chunks are small; write them out in large blocks.
    uploadBuffer_.resize(256u << 10);
    // The buffer must be set before the first write and outlive the open file, which is why it is
    // a member and not a local.
    std::setvbuf(uploadFile_.get(), uploadBuffer_.data(), _IOFBF, uploadBuffer_.size());
    const std::string bytes = std::exchange(uploadHead_, {});
    std::optional<std::string> header;
    THead head;
    // A send shorter than the fixed part has no header to read (headerEnd 0).
    if (headerEnd >= kFixedPartSize && headerEnd <= kMaxDirectHeader && headerEnd <= bytes.size()) {
        const std::optional<std::string> xml = InflateLimited(
            std::string_view(bytes).substr(kFixedPartSize, headerEnd - kFixedPartSize), kMaxHeaderPlainSize);
        if (xml && ReadHeaderXmlText(*xml, head) && IsHexId(head.Id)) {
            head.PostMasters.push_back(spool_.PostMasterEntry());
            if (const std::optional<StoredPart> stored = StoreHeader(head))
                header = ReadFileText(stored->file.path(), kMaxDirectHeader);
        }
    }
    // uploadDirect_ stays false here, which sends the finished file through Deliver. That reads
    // the header again and either files the message or refuses it.
    if (!header) {
        WriteUpload(bytes);
        return;
    }
    uploadDirect_ = true;
    uploadHeadParsed_ = std::move(head);
    std::string fixed = bytes.substr(0, kFixedPartSize);
    // The rewritten header has another length, so the field in the fixed part must follow it. Body
    // bytes that arrived in the same chunk as the end of the header are written right after.
    WriteLe32(fixed.data() + 13, static_cast<uint32_t>(header->size()));
    WriteUpload(fixed);
    WriteUpload(*header);
    WriteUpload(std::string_view(bytes).substr(static_cast<size_t>(headerEnd)));
}

void ServerSession::WriteUpload(std::string_view bytes)
{
    if (bytes.empty() || uploadFailed_)
        return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), uploadFile_.get()) != bytes.size())
        uploadFailed_ = true;
    // The reply checksum of a delivery covers the file from byte 13 on.
    const size_t skip = uploadWritten_ < kLongHeaderSize
                            ? static_cast<size_t>(std::min<uint64_t>(kLongHeaderSize - uploadWritten_, bytes.size()))
                            : 0;
    uploadTailCrc_ = Crc32Update(uploadTailCrc_, bytes.data() + skip, bytes.size() - skip);
    uploadWritten_ += bytes.size();
}

void ServerSession::FinishUpload()
{
    if (!uploadFile_ && !uploadFailed_)
        StartUploadFile(0); // shorter than its header: kept as sent
    // Flushed explicitly so that an error in writing the last buffered block is noticed before the
    // message is accepted.
    if (uploadFile_ && std::fflush(uploadFile_.get()) != 0)
        uploadFailed_ = true;
    uploadFile_.reset();
    // The path is cleared now because the file is about to be removed or handed over; neither the
    // destructor nor the next BeginUpload may touch it again.
    const fs::path path = std::exchange(uploadPath_, {});
    if (!user_) {
        RemoveQuietly(path);
        Reply(kReplyUndefinedError, "not logged in");
        return;
    }
    // Each forced failure uses up one count, so with failSends at 2 the client's third attempt can
    // succeed. Sends without a log-in do not count.
    if (faults_.failSends > 0) {
        --faults_.failSends;
        RemoveQuietly(path);
        Reply(kReplySendBadCrc, "integrity check failed (fault)");
        return;
    }
    if (uploadFailed_ || uploadCrc_ != uploadExpected_) {
        RemoveQuietly(path);
        Reply(kReplySendBadCrc, "integrity check failed");
        return;
    }
    std::optional<int> copies;
    if (uploadDirect_) {
        // FileCopies takes the upload over by renaming it, and the checksum gathered while writing
        // saves reading it back. Deliver works on a copy of its own, so the upload is deleted
        // afterwards.
        copies = spool_.FileCopies(path, uploadHeadParsed_, uploadWritten_, uploadTailCrc_);
    } else {
        copies = spool_.Deliver(path);
        spool_.DeleteLater(path);
    }
    if (!copies) {
        Reply(kReplyMalformedCommand, "not a readable message");
        return;
    }
    // A message with no addressee here is accepted as well, with 0 copies; only an unreadable one
    // is refused.
    Reply(kReplySendOk, "accepted, " + std::to_string(*copies) + " local copies");
}

} // namespace velmar::vlmp
