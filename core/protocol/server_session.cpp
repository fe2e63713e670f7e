#include "core/protocol/server_session.h"

#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/common/ini_file.h"
#include "core/common/random.h"
#include "core/common/iso_time.h"
#include "core/common/text_util.h"
#include "core/container/container.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace velmar::vlmp {

namespace {

namespace fs = std::filesystem;

bool IsHexId(std::string_view id)
{
    return id.size() == kIdLength && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string Hex(uint8_t code)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

std::string Digest(std::string_view text)
{
    const auto bytes = HexToBytes16(Md5Hex(text));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The spool file name carries an arrival number so that lists keep the order
// in which messages arrived: "<10 digits>-<id>.dat".
std::string SpoolName(uint64_t sequence, std::string_view id)
{
    char number[16];
    std::snprintf(number, sizeof number, "%010llu", static_cast<unsigned long long>(sequence));
    return std::string(number) + "-" + std::string(id) + ".dat";
}

std::string IdOfSpoolName(const std::string& name)
{
    if (name.size() != 10 + 1 + kIdLength + 4 || name[10] != '-')
        return {};
    return name.substr(11, kIdLength);
}

// The container with a PostMaster entry added to its header, written to
// `target`: fixed part with the new header length, the new stored header,
// then the parts copied unchanged.
bool WriteWithPostMaster(const fs::path& source, const fs::path& target, const THpm& master)
{
    THead head;
    if (!ReadContainerHeader(source, head))
        return false;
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
    const uint64_t oldHeaderEnd = kFixedPartSize + uint64_t(head.HeaderStoredSize);
    if (*size < oldHeaderEnd)
        return false;
    char fixed[kFixedPartSize];
    if (std::fread(fixed, 1, sizeof fixed, in.get()) != sizeof fixed)
        return false;
    WriteLe32(fixed + 13, stored->size);
    if (std::fwrite(fixed, 1, sizeof fixed, out.get()) != sizeof fixed || !CopyBytes(header.get(), out.get(), stored->size) ||
        std::fseek(in.get(), static_cast<long>(oldHeaderEnd), SEEK_SET) != 0 ||
        !CopyBytes(in.get(), out.get(), *size - oldHeaderEnd))
        return false;
    return std::fflush(out.get()) == 0;
}

} // namespace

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

MailSpool::MailSpool(fs::path root, std::vector<ServerUser> users, std::string hostName)
    : root_(std::move(root)), users_(std::move(users)), hostName_(std::move(hostName))
{
    std::error_code ec;
    for (const ServerUser& user : users_) {
        fs::create_directories(UserDirectory(user), ec);
        for (const fs::path& file : Messages(user)) {
            const std::string name = file.filename().string();
            sequence_ = std::max<uint64_t>(sequence_, std::strtoull(name.c_str(), nullptr, 10));
        }
    }
}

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

fs::path MailSpool::UserDirectory(const ServerUser& user) const
{
    // Hex of the address: no address can make a path of its own.
    return root_ / BytesToHex(reinterpret_cast<const uint8_t*>(Digest(ToLowerAscii(user.address)).data()), 16);
}

std::optional<int> MailSpool::Deliver(const fs::path& container)
{
    THead head;
    if (!ReadContainerHeader(container, head) || !IsHexId(head.Id))
        return std::nullopt;
    THpm master;
    master.Name = "Velmar test PostMaster";
    master.Address = "postmaster@" + hostName_;
    master.Host = hostName_;
    master.ArrivalTime = IsoStampNow();
    master.Verified = true;
    int copies = 0;
    std::vector<const ServerUser*> done;
    for (const std::string& address : head.Addressees) {
        const ServerUser* user = FindByAddress(address);
        if (!user || std::find(done.begin(), done.end(), user) != done.end())
            continue;
        done.push_back(user);
        const fs::path dir = UserDirectory(*user);
        const fs::path target = dir / SpoolName(++sequence_, ToLowerAscii(head.Id));
        const fs::path partial = dir / (".incoming-" + target.filename().string());
        std::error_code ec;
        if (!WriteWithPostMaster(container, partial, master)) {
            fs::copy_file(container, partial, fs::copy_options::overwrite_existing, ec);
            if (ec)
                continue;
        }
        fs::rename(partial, target, ec);
        if (!ec)
            ++copies;
    }
    return copies;
}

std::vector<fs::path> MailSpool::Messages(const ServerUser& user) const
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(UserDirectory(user), ec))
        if (!IdOfSpoolName(entry.path().filename().string()).empty())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<fs::path> MailSpool::FindMessage(const ServerUser& user, std::string_view id) const
{
    const std::string wanted = ToLowerAscii(id);
    for (const fs::path& file : Messages(user))
        if (IdOfSpoolName(file.filename().string()) == wanted)
            return file;
    return std::nullopt;
}

// ---- ServerSession ------------------------------------------------------------------

ServerSession::ServerSession(MailSpool& spool, ServerFaults& faults) : spool_(spool), faults_(faults) {}

ServerSession::~ServerSession()
{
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
    if (outgoing_.empty())
        return std::nullopt;
    std::string piece = std::move(outgoing_.front());
    outgoing_.pop_front();
    return piece;
}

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
        lastList_.clear();
        for (const fs::path& file : spool_.Messages(*user_)) {
            THead head;
            if (!ReadContainerHeader(file, head))
                continue;
            const std::string compressed = DeflateText(HeaderXmlText(head));
            char entry[8];
            WriteLe32(entry, static_cast<uint32_t>(lastList_.size() + 1));
            WriteLe32(entry + 4, static_cast<uint32_t>(compressed.size()));
            body.append(entry, sizeof entry);
            body += compressed;
            lastList_.push_back(ToLowerAscii(head.Id));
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
    id = id.substr(0, id.find('\0'));
    const bool deliver = code == kCmdDeliver;
    const uint8_t notFound = deliver ? kReplyMessageNotFound : kReplyRemoveNotFound;
    const bool hidden = faults_.missingIndex > 0 && static_cast<size_t>(faults_.missingIndex) <= lastList_.size() &&
                        lastList_[faults_.missingIndex - 1] == ToLowerAscii(id);
    const std::optional<fs::path> file = IsHexId(id) && !hidden ? spool_.FindMessage(*user_, id) : std::nullopt;
    if (!file) {
        Reply(notFound, "no message " + id);
        return;
    }
    if (!deliver) {
        std::error_code ec;
        fs::remove(*file, ec);
        Reply(kReplyRemoved, "removed " + id);
        return;
    }
    std::optional<std::string> packet = ReadFileText(*file, kMaxLongPacketSize);
    if (!packet || packet->size() < kLongHeaderSize) {
        Reply(kReplyInternalError, "cannot read " + id);
        return;
    }
    (*packet)[4] = static_cast<char>(kReplyMessage);
    WriteLe32(packet->data() + 5, static_cast<uint32_t>(packet->size()));
    WriteLe32(packet->data() + 9, LongPacketCrc(*packet));
    Log("-> 0x31 message " + id + " (" + std::to_string(packet->size()) + " bytes)");
    Queue(std::move(*packet), true);
}

void ServerSession::BeginUpload(std::string_view head)
{
    Log("<- 0x20 send (" + std::to_string(ReadLe32(head.data() + 5)) + " bytes)");
    uploadFile_.reset();
    if (!uploadPath_.empty())
        RemoveQuietly(uploadPath_);
    uploadFailed_ = false;
    uploadExpected_ = ReadLe32(head.data() + 9);
    char fixed[kLongHeaderSize];
    std::memcpy(fixed, head.data(), sizeof fixed);
    WriteLe32(fixed + 9, 0);
    uploadCrc_ = Crc32Update(0, fixed, sizeof fixed);
    uploadPath_ = spool_.root() / (".upload-" + RandomNameText(12) + ".dat");
    uploadFile_.reset(std::fopen(uploadPath_.c_str(), "wb"));
    if (!uploadFile_ || std::fwrite(fixed, 1, sizeof fixed, uploadFile_.get()) != sizeof fixed)
        uploadFailed_ = true;
}

void ServerSession::ContinueUpload(std::string_view bytes)
{
    uploadCrc_ = Crc32Update(uploadCrc_, bytes.data(), bytes.size());
    if (!uploadFailed_ && std::fwrite(bytes.data(), 1, bytes.size(), uploadFile_.get()) != bytes.size())
        uploadFailed_ = true;
}

void ServerSession::FinishUpload()
{
    if (uploadFile_ && std::fflush(uploadFile_.get()) != 0)
        uploadFailed_ = true;
    uploadFile_.reset();
    const fs::path path = std::exchange(uploadPath_, {});
    if (!user_) {
        RemoveQuietly(path);
        Reply(kReplyUndefinedError, "not logged in");
        return;
    }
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
    const std::optional<int> copies = spool_.Deliver(path);
    RemoveQuietly(path);
    if (!copies) {
        Reply(kReplyMalformedCommand, "not a readable message");
        return;
    }
    Reply(kReplySendOk, "accepted, " + std::to_string(*copies) + " local copies");
}

} // namespace velmar::vlmp
