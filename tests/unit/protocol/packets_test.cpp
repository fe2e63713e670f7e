/*
 * These tests pin the byte layout of the packets that the builders produce, then run the same
 * builders' output through PacketReader and the parsers. Raw and Header make the expected bytes,
 * and ReadAll turns a whole stream into a flat list of strings, so that different ways of cutting
 * the stream can be compared with one expected list. The reader cases always feed before they
 * drain with Next, and they choose Replies or Commands to match the side that would send the
 * stream. The tests share no state, and the last one covers the bounded decompression of zlib
 * data.
 */
#include "core/protocol/packets.h"

#include "core/common/digests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmar::vlmp;

namespace {

std::string Raw(std::string_view hex)
{
    // Takes 32 hex digits, the printed form of an MD5 digest, and gives its 16 raw bytes. The size
    // is passed on explicitly, so a zero byte inside a digest would not end the string.
    const auto bytes = velmar::HexToBytes16(hex);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Header(uint8_t code)
{
    // The count of 4 keeps the zero byte that belongs to the magic. Without it the string would
    // stop after "Vel" and each expected header would be 4 bytes long instead of 5.
    return std::string("Vel\0", 4) + static_cast<char>(code);
}

} // namespace

TEST(LoginPacket, CarriesDomainAndCredentialDigests)
{
    struct Case {
        const char* user;
        const char* password;
        const char* domainMd5;
        const char* credentialsMd5;
    };
    // Digests computed independently (Python hashlib).
    const Case cases[] = {
        // domain lowered, credentials exactly as typed
        {"John.Doe@Example.COM", "Pa:ss", "5ababd603b22780302dd8d83498e5172", "4d84a9d66ae5dd49912c4ff55488f37f"},
        // two "@": everything after the first one
        {"a@b@C.org", "x", "a4bf295043085726e5eddf70d25ac1dc", "1fcd8a2b1c031eed5b04834101b0ce88"},
        // no "@": the whole name is the domain
        {"nodomain", "pw", "83b83d960238dc69f9013d1157167308", "0163688f9c1abb550bdf0997d11dbda1"},
    };
    for (const Case& c : cases) {
        const std::string packet = LoginPacket(c.user, c.password);
        // 5 header bytes and two digests of 16 bytes make 37. The size is asserted first because
        // the substr calls below depend on it: the domain digest fills offsets 5 to 20, the
        // credentials digest 21 to 36.
        ASSERT_EQ(packet.size(), 37u) << c.user;
        EXPECT_EQ(packet.substr(0, 5), Header(0x00));
        EXPECT_EQ(packet.substr(5, 16), Raw(c.domainMd5)) << c.user;
        EXPECT_EQ(packet.substr(21, 16), Raw(c.credentialsMd5)) << c.user;
    }
}

TEST(CommandPackets, IdentifierIsPaddedOrCutTo32Bytes)
{
    const std::string id(32, 'a');
    // The three lengths around the fixed field: exactly 32 is left alone, 3 gets 29 zero bytes,
    // and 35 loses its last 3.
    EXPECT_EQ(IdCommandPacket(0x30, id), Header(0x30) + id);
    EXPECT_EQ(IdCommandPacket(0x70, "abc"), Header(0x70) + "abc" + std::string(29, '\0'));
    EXPECT_EQ(IdCommandPacket(0x30, id + "XYZ"), Header(0x30) + id);
    EXPECT_EQ(CommandPacket(0x40), Header(0x40));
    EXPECT_EQ(CommandPacket(0xFF), Header(0xFF));
}

TEST(ReplyTexts, EveryCodeHasItsText)
{
    const std::pair<uint8_t, const char*> login[] = {
        {0x01, "Login successful"},
        {0x02, "Incorrect username or password"},
        {0x03, "Account temporarily unavailable"},
        {0x04, "Account temporarily inaccesible"},
        {0x05, "Account closed"},
        {0x06, "User not local, forward to server address"},
        {0x07, "Hostname not found in this server"},
    };
    for (const auto& [code, text] : login)
        EXPECT_EQ(LoginReplyText(code), text) << int(code);
    // The first code past the table gives an empty text, which is how a caller can tell an unknown
    // code.
    EXPECT_EQ(LoginReplyText(0x08), "");
    const std::pair<uint8_t, const char*> general[] = {
        {0xE0, "Undefined error"},       {0xE1, "Internal system error"}, {0xE2, "Service not available"},
        {0xE3, "Unrecognized command"}, {0xE4, "Malformed command"},
    };
    for (const auto& [code, text] : general)
        EXPECT_EQ(GeneralErrorText(code), text) << int(code);
    EXPECT_EQ(GeneralErrorText(0xE5), "");
}

TEST(LongPacket, SizeAndCrcFieldsAreConsistent)
{
    const std::string packet = LongPacket(0x41, "body bytes");
    // 13 bytes come before the body: magic and code (5), total size (4) and CRC (4). With 10 body
    // bytes the size field at offset 5 must read 23, since it counts the whole packet and not just
    // the body.
    ASSERT_EQ(packet.size(), 13u + 10u);
    EXPECT_EQ(ReadLe32(packet.data() + 5), packet.size());
    std::string zeroed = packet;
    // The CRC is computed over the packet with its own field at zero, so the check has to clear
    // those 4 bytes in a copy first.
    WriteLe32(zeroed.data() + 9, 0);
    EXPECT_EQ(ReadLe32(packet.data() + 9), velmar::Crc32OfText(zeroed));
}

TEST(PersonalInfo, ReadsCountedTextsAndToleratesShortData)
{
    const std::string packet = PersonalInfoPacket("2011-05-07T14:03:22+02:00", "Alice Example");
    // The parser expects the body alone, hence the 5 header bytes are skipped.
    PersonalInfo info = ParsePersonalInfo(std::string_view(packet).substr(5));
    EXPECT_EQ(info.creationDate, "2011-05-07T14:03:22+02:00");
    EXPECT_EQ(info.fullName, "Alice Example");
    // Under 4 bytes: nothing; a length running past the data: what is there.
    info = ParsePersonalInfo(std::string("\x05\x00", 2));
    EXPECT_EQ(info.creationDate, "");
    // Each text follows a two-byte little-endian length; the second claims 9 bytes but only 3
    // remain. The literals are split because "\x00ab" would be read as one hex escape, and the 9
    // is needed to carry the zero bytes.
    info = ParsePersonalInfo(std::string("\x02\x00" "ab" "\x09\x00" "Bob", 9));
    EXPECT_EQ(info.creationDate, "ab");
    EXPECT_EQ(info.fullName, "Bob");
}

namespace {

// What a reader made of a stream: one line per item, long packets joined.
std::vector<std::string> ReadAll(Direction direction, const std::vector<std::string_view>& pieces)
{
    PacketReader reader(direction);
    std::vector<std::string> out;
    // Declared outside the loop because a long packet may begin in one piece and end in a later
    // one. It reaches the output only at LongEnd, so an unfinished packet leaves no entry.
    std::string longBytes;
    for (std::string_view piece : pieces) {
        reader.Feed(piece);
        // Each piece is drained before the next is fed, so an item must come out as soon as its
        // bytes allow.
        while (auto item = reader.Next()) {
            using K = PacketReader::Item::Kind;
            switch (item->kind) {
            case K::Packet: out.push_back("packet:" + std::string(item->bytes)); break;
            case K::LongBegin: longBytes = std::string(item->bytes); break;
            case K::LongData: longBytes += item->bytes; break;
            case K::LongEnd: out.push_back("long:" + longBytes); break;
            case K::Garbage: out.push_back("garbage"); break;
            case K::BadSize: out.push_back("badsize:" + std::to_string(item->totalSize)); break;
            }
        }
    }
    return out;
}

} // namespace

TEST(PacketReader, SameResultWhateverTheSplit)
{
    const std::string list = LongPacket(0x41, "twelve bytes");
    const std::string info = PersonalInfoPacket("2011", "Al");
    // Mixes bare 5-byte replies with long ones, including one with an empty body, which must still
    // begin and end.
    const std::string stream = Header(0x01) + list + Header(0x42) + info + LongPacket(0x31, "") + Header(0x71);
    const std::vector<std::string> expected = {
        "packet:" + Header(0x01), "long:" + list, "packet:" + Header(0x42), "packet:" + info,
        "long:" + LongPacket(0x31, ""), "packet:" + Header(0x71),
    };
    // All in one read (coalesced).
    EXPECT_EQ(ReadAll(Direction::Replies, {stream}), expected);
    // One byte per read.
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < stream.size(); ++i)
        bytes.push_back(std::string_view(stream).substr(i, 1));
    EXPECT_EQ(ReadAll(Direction::Replies, bytes), expected);
    // Every split into three reads.
    for (size_t a = 0; a <= stream.size(); ++a)
        for (size_t b = a; b <= stream.size(); b += 3) {
            const std::string_view s(stream);
            // Pieces can be empty here, for example the first when a is 0 or the middle when b
            // equals a, and must change nothing. ASSERT stops at the first failing split.
            ASSERT_EQ(ReadAll(Direction::Replies, {s.substr(0, a), s.substr(a, b - a), s.substr(b)}), expected)
                << a << " " << b;
        }
}

TEST(PacketReader, CommandsAreSizedByCode)
{
    const std::string login = LoginPacket("a@b.c", "p");
    const std::string send = LongPacket(0x20, "xyz");
    // Commands carry three shapes that only the code tells apart: 5 bytes bare, 37 bytes for
    // log-in and identifier commands, and a long packet that states its own size.
    const std::string stream = login + CommandPacket(0x40) + send + IdCommandPacket(0x30, "id") + CommandPacket(0xFF);
    EXPECT_EQ(ReadAll(Direction::Commands, {stream}),
              (std::vector<std::string>{"packet:" + login, "packet:" + Header(0x40), "long:" + send,
                                        "packet:" + IdCommandPacket(0x30, "id"), "packet:" + Header(0xFF)}));
}

TEST(PacketReader, BadTotalSizesAndGarbageAreReportedNotFatal)
{
    std::string tooSmall = LongPacket(0x41, "");
    // 12 is one less than the 13 bytes of a long packet without a body.
    WriteLe32(tooSmall.data() + 5, 12);
    EXPECT_EQ(ReadAll(Direction::Replies, {tooSmall}), std::vector<std::string>{"badsize:12"});
    std::string tooBig = LongPacket(0x31, "");
    // One past the largest signed 32-bit value, so the reported size must stay positive.
    WriteLe32(tooBig.data() + 5, 0x80000000u);
    EXPECT_EQ(ReadAll(Direction::Replies, {tooBig}), std::vector<std::string>{"badsize:2147483648"});
    // A stream that starts mid-packet is dropped; a later packet is read again.
    EXPECT_EQ(ReadAll(Direction::Replies, {"xyz", Header(0x42)}),
              (std::vector<std::string>{"garbage", "packet:" + Header(0x42)}));
    // A partial magic waits for more.
    EXPECT_EQ(ReadAll(Direction::Replies, {"Ve", std::string("l\0", 2), std::string(1, '\x71')}),
              std::vector<std::string>{"packet:" + Header(0x71)});
}

TEST(PacketReader, LongPacketTakesExactlyItsTotalSize)
{
    PacketReader reader(Direction::Replies);
    const std::string packet = LongPacket(0x31, std::string(5000, 'm'));
    // The short packet follows in the same feed, so a reader that takes a byte too many or too few
    // would spoil it. The argument is a temporary that is gone before Next runs, so the reader has
    // to hold its own bytes.
    reader.Feed(packet + Header(0x71));
    // Starts at 13 because LongBegin carries the fixed fields and the loop adds only LongData; the
    // sum must reach 5013.
    size_t data = 13;
    bool ended = false;
    std::string after;
    while (auto item = reader.Next()) {
        if (item->kind == PacketReader::Item::Kind::LongData)
            data += item->bytes.size();
        if (item->kind == PacketReader::Item::Kind::LongEnd)
            ended = true;
        if (item->kind == PacketReader::Item::Kind::Packet)
            after = std::string(item->bytes);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(data, packet.size());
    EXPECT_EQ(after, Header(0x71));
}

TEST(Zlib, InflateRefusesMoreThanTheLimit)
{
    const std::string plain(10000, 'q');
    const std::string packed = DeflateText(plain);
    // The limit is inclusive: 10000 bytes fit a limit of 10000, and 9999 refuses them instead of
    // returning a shortened text.
    EXPECT_EQ(InflateLimited(packed, 10000), plain);
    EXPECT_FALSE(InflateLimited(packed, 9999));
    EXPECT_FALSE(InflateLimited("not zlib", 100));
    // The limit is far above the plain size, so here it is the missing end of the stream that
    // causes the refusal.
    EXPECT_FALSE(InflateLimited(packed.substr(0, packed.size() / 2), 100000));
}
