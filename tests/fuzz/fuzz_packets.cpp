// The VLMP stream reader on both sides of the wire: the client reading what a
// server sends and the test server reading what a client sends. Whatever the
// bytes, items are well formed, and a stream the reader frames without
// dropping anything comes out the same however it is cut into reads. Packets
// built by this side are read back as they were built.
#include "core/protocol/packets.h"
#include "fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vlmp = velmar::vlmp;
using Kind = vlmp::PacketReader::Item::Kind;

namespace {

using velmar::fuzz::Check;

struct Framed {
    Kind kind;
    uint8_t code;
    uint32_t totalSize;
    std::string bytes; // a long packet's data pieces joined into its LongData item
    bool operator==(const Framed&) const = default;
};

struct Run {
    std::vector<Framed> items;
    bool dropped = false; // garbage or a bad size: later framing depends on the cuts
};

// Drains the reader, checking each item against the bytes fed so far.
void Drain(vlmp::PacketReader& reader, Run& run, uint64_t& longLeft)
{
    while (auto item = reader.Next()) {
        // Copied at once: the view dies with the next call.
        const std::string bytes(item->bytes);
        switch (item->kind) {
        case Kind::Packet:
            Check(bytes.size() >= vlmp::kHeaderSize);
            Check(std::string_view(bytes).substr(0, 4) == vlmp::kMagic);
            Check(static_cast<uint8_t>(bytes[4]) == item->code);
            Check(longLeft == 0);
            run.items.push_back({item->kind, item->code, 0, bytes});
            break;
        case Kind::LongBegin:
            Check(bytes.size() == vlmp::kLongHeaderSize);
            Check(item->totalSize >= vlmp::kLongHeaderSize && item->totalSize <= vlmp::kMaxLongPacketSize);
            Check(vlmp::ReadLe32(bytes.data() + 5) == item->totalSize);
            Check(longLeft == 0);
            longLeft = item->totalSize - vlmp::kLongHeaderSize;
            run.items.push_back({item->kind, item->code, item->totalSize, bytes});
            run.items.push_back({Kind::LongData, item->code, 0, {}});
            break;
        case Kind::LongData:
            Check(!bytes.empty() && bytes.size() <= longLeft);
            Check(!run.items.empty() && run.items.back().kind == Kind::LongData);
            longLeft -= bytes.size();
            run.items.back().bytes += bytes;
            Check(reader.LongBytesLeft() == longLeft);
            break;
        case Kind::LongEnd:
            Check(longLeft == 0 && !reader.InLongPacket());
            run.items.push_back({item->kind, item->code, 0, {}});
            break;
        case Kind::Garbage:
        case Kind::BadSize:
            Check(!bytes.empty());
            run.dropped = true;
            run.items.push_back({item->kind, item->code, 0, bytes});
            break;
        }
    }
}

Run Read(vlmp::Direction direction, std::string_view stream, size_t piece)
{
    vlmp::PacketReader reader(direction);
    Run run;
    uint64_t longLeft = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
        reader.Feed(stream.substr(at, piece));
        Drain(reader, run, longLeft);
    }
    Drain(reader, run, longLeft);
    return run;
}

// A stream of packets that this side builds, from the fuzz bytes.
void BuiltPacketsReadBack(std::string_view input)
{
    if (input.size() < 2)
        return;
    const size_t cut = static_cast<uint8_t>(input[0]) % input.size();
    const std::string_view a = input.substr(1, cut);
    const std::string_view b = input.substr(1 + cut > input.size() ? input.size() : 1 + cut);

    const std::string info = vlmp::PersonalInfoPacket(a, b);
    const std::string longReply = vlmp::LongPacket(vlmp::kReplyList, b);
    Check(vlmp::LongPacketCrc(longReply) == vlmp::ReadLe32(longReply.data() + 9));
    std::vector<std::string> replies = {vlmp::CommandPacket(vlmp::kReplyLoginOk), longReply};
    if (a.size() <= 0xFFFF && b.size() <= 0xFFFF)
        replies.insert(replies.begin() + 1, info);
    std::string replyStream;
    for (const std::string& p : replies)
        replyStream += p;
    const Run got = Read(vlmp::Direction::Replies, replyStream, 1 + static_cast<uint8_t>(input[0]) % 7);
    Check(!got.dropped);
    size_t k = 0;
    for (const std::string& p : replies) {
        Check(k < got.items.size());
        if (got.items[k].kind == Kind::Packet) {
            Check(got.items[k].bytes == p);
            if (p == info) {
                const vlmp::PersonalInfo parsed = vlmp::ParsePersonalInfo(std::string_view(p).substr(vlmp::kHeaderSize));
                Check(parsed.creationDate == a && parsed.fullName == b);
            }
            ++k;
        } else {
            Check(got.items[k].kind == Kind::LongBegin && k + 2 < got.items.size());
            Check(got.items[k].bytes + got.items[k + 1].bytes == p);
            Check(got.items[k + 2].kind == Kind::LongEnd);
            k += 3;
        }
    }
    Check(k == got.items.size());

    const std::string commands = vlmp::LoginPacket(a, b) + vlmp::IdCommandPacket(vlmp::kCmdDeliver, a) +
                                 vlmp::CommandPacket(vlmp::kCmdList) + vlmp::LongPacket(vlmp::kCmdSend, b) +
                                 vlmp::IdCommandPacket(vlmp::kCmdRemove, b) + vlmp::CommandPacket(vlmp::kCmdQuit);
    const Run cmds = Read(vlmp::Direction::Commands, commands, 3);
    Check(!cmds.dropped && cmds.items.size() == 8);
    Check(cmds.items[0].bytes.size() == vlmp::kLoginPacketSize);
    Check(cmds.items[1].bytes.size() == vlmp::kHeaderSize + vlmp::kIdLength);
    Check(cmds.items[7].code == vlmp::kCmdQuit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const vlmp::Direction direction = (data[0] & 1) ? vlmp::Direction::Commands : vlmp::Direction::Replies;
    const size_t piece = 1 + (data[0] >> 1) % 17;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    const Run whole = Read(direction, stream, stream.size() + 1);
    const Run cut = Read(direction, stream, piece);
    // Dropped bytes take whatever was buffered with them, so only a stream
    // framed without loss must not depend on how it arrived.
    if (!whole.dropped && !cut.dropped)
        Check(whole.items == cut.items);
    else
        Check(whole.dropped && cut.dropped);

    const vlmp::PersonalInfo info = vlmp::ParsePersonalInfo(stream);
    Check(info.creationDate.size() + info.fullName.size() <= stream.size());

    BuiltPacketsReadBack(stream);
    return 0;
}
