#pragma once
// VLMP packets: the 5-byte header shared by every packet, the command packets
// the client sends, the reply codes with their texts, and a stream reader that
// cuts a TCP byte stream back into packets.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmar::vlmp {

inline constexpr size_t kHeaderSize = 5;       // "Vel", 0, code
inline constexpr size_t kLongHeaderSize = 13;  // header, total size, CRC-32
inline constexpr size_t kLoginPacketSize = 37;
inline constexpr size_t kIdLength = 32;
inline constexpr size_t kChunkSize = 4096;
// The total size of a long packet is read as a signed 32-bit value.
inline constexpr uint32_t kMaxLongPacketSize = 0x7FFFFFFFu;
inline constexpr std::string_view kMagic{"Vel\0", 4};

// Command codes (client to server).
inline constexpr uint8_t kCmdLogin = 0x00;
inline constexpr uint8_t kCmdSend = 0x20;
inline constexpr uint8_t kCmdDeliver = 0x30;
inline constexpr uint8_t kCmdList = 0x40;
inline constexpr uint8_t kCmdRemove = 0x70;
inline constexpr uint8_t kCmdPersonalInfo = 0xB0;
inline constexpr uint8_t kCmdQuit = 0xFF;

// Reply codes (server to client).
inline constexpr uint8_t kReplyLoginOk = 0x01;
inline constexpr uint8_t kReplyLoginBadPassword = 0x02;
inline constexpr uint8_t kReplyLoginUnavailable = 0x03;
inline constexpr uint8_t kReplyLoginInaccessible = 0x04;
inline constexpr uint8_t kReplyLoginClosed = 0x05;
inline constexpr uint8_t kReplyLoginNotLocal = 0x06;
inline constexpr uint8_t kReplyLoginNoHost = 0x07;
inline constexpr uint8_t kReplySendOk = 0x21;
inline constexpr uint8_t kReplySendBadCrc = 0x22;
inline constexpr uint8_t kReplyMessage = 0x31;
inline constexpr uint8_t kReplyMessageNotFound = 0x32;
inline constexpr uint8_t kReplyList = 0x41;
inline constexpr uint8_t kReplyNoMessages = 0x42;
inline constexpr uint8_t kReplyRemoved = 0x71;
inline constexpr uint8_t kReplyRemoveNotFound = 0x72;
inline constexpr uint8_t kReplyPersonalInfo = 0xB1;
inline constexpr uint8_t kReplyNoPersonalInfo = 0xB2;
inline constexpr uint8_t kReplyInfoUnavailable = 0xBE;
inline constexpr uint8_t kReplyInfoUndefined = 0xBF;
inline constexpr uint8_t kReplyUndefinedError = 0xE0;
inline constexpr uint8_t kReplyInternalError = 0xE1;
inline constexpr uint8_t kReplyServiceUnavailable = 0xE2;
inline constexpr uint8_t kReplyUnknownCommand = 0xE3;
inline constexpr uint8_t kReplyMalformedCommand = 0xE4;

// "Vel", 0, code.
std::string PacketHeader(uint8_t code);
// A 5-byte command or reply.
inline std::string CommandPacket(uint8_t code) { return PacketHeader(code); }
// Header plus the identifier as 32 bytes: zero-padded when shorter, cut when
// longer (deliver and remove).
std::string IdCommandPacket(uint8_t code, std::string_view id);
// The domain whose digest the log-in carries: the part after the first "@",
// ASCII letters lowered; the whole name when it has no "@".
std::string LoginDomain(std::string_view userName);
// The 37-byte log-in packet: MD5 of the domain, MD5 of "user:password".
std::string LoginPacket(std::string_view userName, std::string_view password);

// Text of a log-in reply code 0x01..0x07 ("Login successful", ...); empty for
// any other code.
std::string_view LoginReplyText(uint8_t code);
// Text of a general error 0xE0..0xE4 ("Undefined error", ...); empty otherwise.
std::string_view GeneralErrorText(uint8_t code);

// Little-endian helpers for packet fields.
uint32_t ReadLe32(const void* bytes);
void WriteLe32(void* bytes, uint32_t value);
uint16_t ReadLe16(const void* bytes);

// A long packet (send 0x20, message 0x31, list 0x41) built in memory around a
// body: header, total size, CRC-32 of the whole with the CRC field zero.
std::string LongPacket(uint8_t code, std::string_view body);
// CRC-32 of a long packet held in memory, computed with bytes 9..12 as zero.
uint32_t LongPacketCrc(std::string_view packet);

// Personal-information reply (0xB1): header, then 2-byte length and the
// creation date text, 2-byte length and the full name.
std::string PersonalInfoPacket(std::string_view creationDate, std::string_view fullName);
struct PersonalInfo {
    std::string creationDate;
    std::string fullName;
};
// Reads the fields after the header of a 0xB1 reply (`afterHeader` = the bytes
// from offset 5 on). Fewer than 4 bytes give two empty texts; a length that
// runs past the data yields only the bytes present.
PersonalInfo ParsePersonalInfo(std::string_view afterHeader);

// How a stream reader sizes the packets that start with a given code.
enum class Direction : uint8_t {
    Replies,  // the client reads what the server sends
    Commands, // the server reads what the client sends
};

// Cuts a byte stream into packets. Bytes are fed as they arrive, in pieces of
// any size; a header split across reads or several packets in one read come
// out the same. Short packets come out whole; a long packet comes out as
// LongBegin (its first 13 bytes), LongData pieces and LongEnd, so that it can
// be streamed to a file; it takes exactly its total size, and the bytes after
// it start the next packet.
class PacketReader {
public:
    struct Item {
        enum class Kind : uint8_t {
            Packet,    // a whole short packet in `bytes` (header included)
            LongBegin, // first 13 bytes of a long packet in `bytes`; `totalSize` set
            LongData,  // the next piece of the long packet's bytes
            LongEnd,   // the long packet is complete (no bytes)
            Garbage,   // bytes that do not start with the magic; dropped
            BadSize,   // a long packet whose total size is below 13 or above 2 GiB
        };
        Kind kind = Kind::Packet;
        uint8_t code = 0;
        uint32_t totalSize = 0;
        // Valid until the next call of Feed or Next.
        std::string_view bytes;
    };

    explicit PacketReader(Direction direction) : direction_(direction) {}

    void Feed(std::string_view bytes);
    // The next complete item, or nullopt when more bytes are needed.
    std::optional<Item> Next();
    // Forgets everything buffered (after a protocol error or a new connection).
    void Reset();
    // Bytes still waiting for the rest of their packet.
    size_t Buffered() const { return buffer_.size() - start_; }
    bool InLongPacket() const { return longLeft_ > 0; }
    // Of the long packet in progress: the bytes still to come.
    uint64_t LongBytesLeft() const { return longLeft_; }

private:
    // 0 for a long packet; otherwise the whole packet's length, or nullopt
    // when the header alone does not tell it yet.
    std::optional<size_t> ShortLength(uint8_t code, std::string_view available) const;

    Direction direction_;
    std::string buffer_;
    size_t start_ = 0;
    uint64_t longLeft_ = 0;
    bool longEndPending_ = false;
    uint8_t longCode_ = 0;
};

// Inflates a zlib stream, refusing to produce more than `limit` bytes.
std::optional<std::string> InflateLimited(std::string_view compressed, size_t limit);
// Deflates at level 9 into a zlib stream.
std::string DeflateText(std::string_view plain);

} // namespace velmar::vlmp
