/*
 * Builds the packets of both directions and cuts a received byte stream back into packets. The
 * builders start from the common header and append fixed or counted fields. PacketReader holds
 * unread bytes in one buffer with a read offset: after a Feed, Next is called until it returns
 * nullopt, and the views it hands out point into that buffer. A long packet spans several Next
 * calls, so its remaining length, code and pending end are kept as state between them. The two
 * zlib helpers work on whole texts in memory and share nothing with the reader.
 */
#include "core/protocol/packets.h"

#include "core/common/digests.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace velmar::vlmp {

std::string PacketHeader(uint8_t code)
{
    // kMagic carries its length, so the zero byte is copied too and the code lands at offset 4,
    // where Next reads it.
    std::string packet(kMagic);
    packet.push_back(static_cast<char>(code));
    return packet;
}

std::string IdCommandPacket(uint8_t code, std::string_view id)
{
    std::string packet = PacketHeader(code);
    // Cut first, then padded, so the packet is 37 bytes for any id. ShortLength counts on exactly
    // that for deliver and remove.
    std::string field(id.substr(0, kIdLength));
    field.resize(kIdLength, '\0');
    return packet + field;
}

std::string LoginDomain(std::string_view userName)
{
    const size_t at = userName.find('@');
    std::string domain(at == std::string_view::npos ? userName : userName.substr(at + 1));
    // Lowered by hand so that the digest does not depend on the locale; bytes outside A to Z stay
    // as they are.
    for (char& c : domain)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return domain;
}

std::string LoginPacket(std::string_view userName, std::string_view password)
{
    std::string packet = PacketHeader(kCmdLogin);
    // The user name goes in as given, case included; only the domain digest is taken from lowered
    // text. Two 16-byte digests after the 5-byte header make the 37 bytes.
    std::string credentials(userName);
    credentials += ':';
    credentials += password;
    const auto domainDigest = HexToBytes16(Md5Hex(LoginDomain(userName)));
    const auto userDigest = HexToBytes16(Md5Hex(credentials));
    WipeBytes(credentials.data(), static_cast<std::ptrdiff_t>(credentials.size()));
    packet.append(reinterpret_cast<const char*>(domainDigest.data()), domainDigest.size());
    packet.append(reinterpret_cast<const char*>(userDigest.data()), userDigest.size());
    return packet;
}

std::string_view LoginReplyText(uint8_t code)
{
    switch (code) {
    case kReplyLoginOk: return "Login successful";
    case kReplyLoginBadPassword: return "Incorrect username or password";
    case kReplyLoginUnavailable: return "Account temporarily unavailable";
    case kReplyLoginInaccessible: return "Account temporarily inaccesible";
    case kReplyLoginClosed: return "Account closed";
    case kReplyLoginNotLocal: return "User not local, forward to server address";
    case kReplyLoginNoHost: return "Hostname not found in this server";
    default: return {};
    }
}

std::string_view GeneralErrorText(uint8_t code)
{
    switch (code) {
    case kReplyUndefinedError: return "Undefined error";
    case kReplyInternalError: return "Internal system error";
    case kReplyServiceUnavailable: return "Service not available";
    case kReplyUnknownCommand: return "Unrecognized command";
    case kReplyMalformedCommand: return "Malformed command";
    default: return {};
    }
}

uint32_t ReadLe32(const void* bytes)
{
    // Read byte by byte, so the address needs no alignment and the host's byte order does not
    // matter. Each byte is widened before its shift, as a top byte of 0x80 or more would overflow
    // a signed int. The bytes 10 27 00 00 give 0x2710, or 10000.
    const auto* b = static_cast<const uint8_t*>(bytes);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void WriteLe32(void* bytes, uint32_t value)
{
    auto* b = static_cast<uint8_t*>(bytes);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t ReadLe16(const void* bytes)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t LongPacketCrc(std::string_view packet)
{
    // Too short to hold a CRC field, so all of it is summed as it stands; the offsets further down
    // need at least 13 bytes.
    if (packet.size() < kLongHeaderSize)
        return Crc32Update(0, packet.data(), packet.size());
    static constexpr char kZero[4] = {0, 0, 0, 0};
    // Bytes 0 to 8, four zeros in place of the CRC field, then the body from 13 on. The packet
    // itself is not touched, and the result is the same whether its CRC field is filled in or not.
    uint32_t crc = Crc32Update(0, packet.data(), 9);
    crc = Crc32Update(crc, kZero, 4);
    return Crc32Update(crc, packet.data() + kLongHeaderSize, packet.size() - kLongHeaderSize);
}

std::string LongPacket(uint8_t code, std::string_view body)
{
    std::string packet = PacketHeader(code);
    packet.resize(kLongHeaderSize, '\0');
    packet.append(body);
    // The size goes in before the CRC is taken, because the CRC covers it. A body of 10 bytes
    // gives a total of 23, stored as 17 00 00 00.
    WriteLe32(packet.data() + 5, static_cast<uint32_t>(packet.size()));
    WriteLe32(packet.data() + 9, LongPacketCrc(packet));
    return packet;
}

std::string PersonalInfoPacket(std::string_view creationDate, std::string_view fullName)
{
    std::string packet = PacketHeader(kReplyPersonalInfo);
    auto appendField = [&packet](std::string_view text) {
        // The length field has two bytes, so longer text is cut at 65535 bytes. A text of 300
        // bytes gets the prefix 2C 01.
        text = text.substr(0, 0xFFFF);
        packet.push_back(static_cast<char>(text.size() & 0xFF));
        packet.push_back(static_cast<char>(text.size() >> 8));
        packet.append(text);
    };
    appendField(creationDate);
    appendField(fullName);
    return packet;
}

PersonalInfo ParsePersonalInfo(std::string_view data)
{
    PersonalInfo info;
    if (data.size() < 4)
        return info;
    // Each call takes its field off the front of data, so the calls must follow the order in the
    // packet: date, then name.
    auto takeField = [&data]() {
        if (data.size() < 2) {
            data = {};
            return std::string();
        }
        const size_t length = ReadLe16(data.data());
        data.remove_prefix(2);
        // substr stops at the end of the data by itself, but remove_prefix does not, hence the
        // min. With a length of 10 and 3 bytes left, the text has 3 bytes, data ends up empty and
        // a following field comes out empty.
        std::string text(data.substr(0, length));
        data.remove_prefix(std::min(length, data.size()));
        return text;
    };
    info.creationDate = takeField();
    info.fullName = takeField();
    return info;
}

// ---- PacketReader ------------------------------------------------------------

void PacketReader::Feed(std::string_view bytes)
{
    // Consumed bytes are dropped when nothing unread remains or more than 64 KiB has been
    // consumed, which saves moving the rest on each call. This and the append can move the buffer,
    // which ends the life of earlier views.
    if (start_ > 0 && (start_ >= buffer_.size() || start_ > (64u << 10))) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

void PacketReader::Reset()
{
    buffer_.clear();
    start_ = 0;
    // longCode_ can keep its old value: it is read only while one of these two marks a long packet
    // as open, and LongBegin sets it first.
    longLeft_ = 0;
    longEndPending_ = false;
}

std::optional<size_t> PacketReader::ShortLength(uint8_t code, std::string_view available) const
{
    if (direction_ == Direction::Commands) {
        switch (code) {
        case kCmdSend: return 0;
        case kCmdLogin:
        case kCmdDeliver:
        case kCmdRemove: return kHeaderSize + kIdLength;
        // An unlisted code counts as a bare header. If it did carry more bytes, they would be
        // judged as the start of the next packet.
        default: return kHeaderSize;
        }
    }
    switch (code) {
    case kReplyMessage:
    case kReplyList: return 0;
    case kReplyPersonalInfo: {
        // No size field: the two counted texts tell where it ends.
        size_t need = kHeaderSize + 2;
        if (available.size() < need)
            return std::nullopt;
        // The second length can be found only once the first text is there, so the need grows in
        // steps. With a 10-byte date and an 8-byte name it is 7, then 19, then 27, the second
        // length being read at offset 17.
        need += ReadLe16(available.data() + kHeaderSize) + 2;
        if (available.size() < need)
            return std::nullopt;
        return need + ReadLe16(available.data() + need - 2);
    }
    default: return kHeaderSize;
    }
}

std::optional<PacketReader::Item> PacketReader::Next()
{
    const std::string_view available = std::string_view(buffer_).substr(start_);
    // Tested before the buffer is looked at, so the end is reported even when no further bytes
    // have arrived.
    if (longEndPending_) {
        longEndPending_ = false;
        Item item;
        item.kind = Item::Kind::LongEnd;
        item.code = longCode_;
        return item;
    }
    if (longLeft_ > 0) {
        if (available.empty())
            return std::nullopt;
        // Hands out what is there without waiting for more. With 10 bytes left and 16 buffered, 10
        // go out and the other 6 start the next packet.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(longLeft_, available.size()));
        Item item;
        item.kind = Item::Kind::LongData;
        item.code = longCode_;
        item.bytes = available.substr(0, take);
        start_ += take;
        longLeft_ -= take;
        longEndPending_ = longLeft_ == 0;
        return item;
    }
    if (available.empty())
        return std::nullopt;
    // A partial magic may still become a packet; anything else is not one.
    const size_t magicSeen = std::min(available.size(), kMagic.size());
    // "Ve" passes and waits for more, while "Vx" is garbage at once. The whole buffer is then
    // dropped, without a search for a later magic.
    if (available.substr(0, magicSeen) != kMagic.substr(0, magicSeen)) {
        Item item;
        item.kind = Item::Kind::Garbage;
        item.bytes = available;
        start_ = buffer_.size();
        return item;
    }
    if (available.size() < kHeaderSize)
        return std::nullopt;
    const uint8_t code = static_cast<uint8_t>(available[4]);
    const std::optional<size_t> length = ShortLength(code, available);
    if (!length)
        return std::nullopt;
    Item item;
    item.code = code;
    if (*length > 0) {
        // Nothing is consumed yet, so the next call measures the same packet again from its start.
        if (available.size() < *length)
            return std::nullopt;
        item.kind = Item::Kind::Packet;
        item.bytes = available.substr(0, *length);
        start_ += *length;
        return item;
    }
    if (available.size() < kLongHeaderSize)
        return std::nullopt;
    const uint32_t total = ReadLe32(available.data() + 5);
    item.totalSize = total;
    // A total below 13 would make the subtraction for longLeft_ wrap round to a huge count.
    if (total < kLongHeaderSize || total > kMaxLongPacketSize) {
        // The stream cannot be framed any more: drop what is here.
        item.kind = Item::Kind::BadSize;
        item.bytes = available.substr(0, kLongHeaderSize);
        start_ = buffer_.size();
        return item;
    }
    item.kind = Item::Kind::LongBegin;
    item.bytes = available.substr(0, kLongHeaderSize);
    start_ += kLongHeaderSize;
    longCode_ = code;
    longLeft_ = total - kLongHeaderSize;
    // A total of exactly 13 has no body: LongEnd then follows with no LongData between.
    longEndPending_ = longLeft_ == 0;
    return item;
}

// ---- zlib ------------------------------------------------------------------------

std::optional<std::string> InflateLimited(std::string_view compressed, size_t limit)
{
    // Zeroed allocator fields make zlib use its own default allocation.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    std::string out;
    char buffer[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - z.avail_out;
        // Tested before the append, so the output never grows past the limit; exactly limit bytes
        // are still accepted.
        if (out.size() + produced > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buffer, produced);
        if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && z.avail_in == 0))
            break;
    }
    inflateEnd(&z);
    // Only a stream that reached its end counts. Truncated or damaged input loses its partial
    // output, while bytes after the end are ignored.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::string DeflateText(std::string_view plain)
{
    // compressBound gives the worst case, so one call is enough. size goes in as the room and
    // comes back as the length used. An empty result means failure, since even empty input
    // deflates to a few bytes.
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(plain.data()),
                  static_cast<uLong>(plain.size()), 9) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

} // namespace velmar::vlmp
