// Containers crafted by an attacker: parts that inflate far beyond the size
// they declare, thousands of attachments of one name, control bytes in names.
#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/container/container.h"
#include "core/container/encryption.h"
#include "core/container/message_save.h"
#include "core/container/structure_report.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunCommand;
using testing::ScopedDir;
using testing::ShellQuote;
using testing::WriteFile;

constexpr uint64_t kMiB = 1u << 20;
const std::string kPartId(32, 'b');
const std::string kMessageId(32, 'a');

// Raw deflate of `bytes`, ended on a byte boundary (sync flush) so pieces can
// be laid end to end in one stream: a piece's matches only reach back into
// the piece itself.
std::string RawDeflatePiece(const std::string& bytes)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, uLong(bytes.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A valid zlib stream of `head` followed by `zeros` zero bytes, built from
// repeated pieces: a few MiB of stream stand for gigabytes of output, without
// the test ever compressing gigabytes. `damageTail` spoils the final checksum,
// which only a reader that inflates to the very end notices.
std::string ZerosStream(const std::string& head, uint64_t zeros, bool damageTail = false)
{
    std::string s = "\x78\x9c" + RawDeflatePiece(head);
    uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()), uInt(head.size()));
    const std::string mib(kMiB, '\0');
    const std::string piece = RawDeflatePiece(mib);
    const uLong pieceAdler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(mib.data()), uInt(kMiB));
    for (uint64_t i = 0; i < zeros / kMiB; ++i) {
        s += piece;
        adler = adler32_combine(adler, pieceAdler, z_off_t(kMiB));
    }
    if (const uint64_t rest = zeros % kMiB) {
        const std::string tail(rest, '\0');
        s += RawDeflatePiece(tail);
        adler = adler32(adler, reinterpret_cast<const Bytef*>(tail.data()), uInt(rest));
    }
    s += std::string("\x03\x00", 2); // an empty final block
    if (damageTail)
        adler ^= 1;
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(char(adler >> shift));
    return s;
}

// The stored payload: the stream itself, or encrypted as a protected part.
std::string Payload(const std::string& stream, const std::string& password)
{
    if (password.empty())
        return stream;
    TEncryption crypt(password);
    const std::vector<uint8_t> prefix = crypt.StartEncryption();
    std::string data = stream;
    crypt.EncryptInPlace(reinterpret_cast<uint8_t*>(data.data()), data.size());
    const auto code = crypt.FinishCode();
    return std::string(prefix.begin(), prefix.end()) + data + std::string(code.begin(), code.end());
}

struct RawPart {
    uint32_t signature;
    std::string payload;
};

// A container holding the given stored payloads as they are.
void WriteRawContainer(const fs::path& path, const std::vector<RawPart>& raw, bool protect)
{
    THead head;
    head.Id = kMessageId;
    head.From = {"Mallory", "mallory@example.com"};
    head.Addressees = {"victim@example.com"};
    head.Subject = "crafted";
    head.Encryption = protect ? "AES" : "None";
    head.Password = "External";
    const auto header = StoreHeader(head);
    ASSERT_TRUE(header);
    std::vector<StoredPart> stored(raw.size());
    std::vector<PartToWrite> parts;
    for (size_t i = 0; i < raw.size(); ++i) {
        WriteFile(stored[i].file.path(), raw[i].payload);
        stored[i].size = uint32_t(raw[i].payload.size());
        stored[i].crc = Crc32OfText(raw[i].payload);
        parts.push_back({raw[i].signature, &stored[i]});
    }
    ASSERT_TRUE(WriteContainer(path, *header, parts));
}

std::string RecordHead(uint32_t signature, uint32_t declared, const std::string& name = "data.bin")
{
    const bool attachment = signature == kAttachmentSignature;
    return EncodePartRecordHead(kPartId, kMessageId, 0, declared, attachment ? uint8_t(name.size()) : 0,
                                attachment ? name : std::string());
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

size_t FilesIn(const fs::path& dir)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A part that declares a few bytes but inflates to far more is damaged
// (result 3) and stops being inflated at once, plain or protected, body or
// attachment; no opened record stays on disk. Content one byte short or one
// byte over its declared size is damage too; the exact size opens.
TEST(ContainerBomb, InflationStopsAtTheDeclaredSize)
{
    struct Case {
        const char* what;
        uint32_t signature;
        std::string password;
        uint32_t declared;
        uint64_t actual;
        int result;
    };
    const Case cases[] = {
        {"plain attachment bomb", kAttachmentSignature, "", 16, 1024 * kMiB, kOpenCannotDecompress},
        {"protected attachment bomb", kAttachmentSignature, "secret", 16, 1024 * kMiB, kOpenCannotDecompress},
        {"plain body bomb", kBodySignature, "", 16, 1024 * kMiB, kOpenCannotDecompress},
        {"one byte over", kAttachmentSignature, "", 1000, 1001, kOpenCannotDecompress},
        {"one byte over, body", kBodySignature, "secret", 1000, 1001, kOpenCannotDecompress},
        {"one byte short", kAttachmentSignature, "", 1000, 999, kOpenCannotDecompress},
        {"exact, protected", kAttachmentSignature, "secret", uint32_t(kMiB + 5), kMiB + 5, kOpenOk},
        {"exact, body", kBodySignature, "", 1000, 1000, kOpenOk},
    };
    ScopedDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "m.dat";
        const std::string stream = ZerosStream(RecordHead(c.signature, c.declared), c.actual);
        WriteRawContainer(file, {{c.signature, Payload(stream, c.password)}}, !c.password.empty());

        const auto start = std::chrono::steady_clock::now();
        const OpenedParts opened = OpenAllParts(file, c.password);
        EXPECT_EQ(opened.result, c.result);
        EXPECT_EQ(opened.files.empty(), c.result != kOpenOk);
        EXPECT_EQ(OpenAllParts(file, c.password, PartFiles::None).result, c.result);
        // Reading heads only, content that ends early goes unnoticed; too much never does.
        EXPECT_EQ(OpenAllParts(file, c.password, PartFiles::Heads).result, c.actual < c.declared ? kOpenOk : c.result);

        const auto listed = ListParts(file);
        ASSERT_TRUE(listed && listed->size() == 1);
        const TFilePart& part = listed->front();
        const fs::path record = dir / "record";
        EXPECT_EQ(OpenPartRange(file, part.PayloadOffset, part.StoredSize, record, c.password, part.Signature), c.result);
        EXPECT_EQ(fs::exists(record), c.result == kOpenOk);
        const fs::path target = dir / "content.bin";
        EXPECT_EQ(ExtractPartFromContainer(file, part, c.password, target), c.result);
        EXPECT_EQ(fs::exists(target), c.result == kOpenOk);
        if (c.result == kOpenOk) {
            EXPECT_EQ(ReadFile(target), std::string(c.actual, '\0'));
        }
        EXPECT_LT(SecondsSince(start), 15.0);
        fs::remove(record);
        fs::remove(target);
    }
}

// A protected bomb is still authenticated to its end: altered bytes after the
// point where inflation stopped read as altered data, and a wrong password is
// caught before anything is inflated.
TEST(ContainerBomb, ProtectedBombIsAuthenticatedWhole)
{
    ScopedDir dir;
    const std::string payload = Payload(ZerosStream(RecordHead(kAttachmentSignature, 16), 64 * kMiB), "secret");
    std::string altered = payload;
    altered[altered.size() - 20] ^= 0x01;
    const struct {
        const char* what;
        std::string payload;
        std::string password;
        int result;
    } cases[] = {
        {"intact", payload, "secret", kOpenCannotDecompress},
        {"altered after the stop", altered, "secret", kOpenWrongPassword},
        {"wrong password", payload, "Secret", kOpenWrongPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRawContainer(dir / "m.dat", {{kAttachmentSignature, c.payload}}, true);
        for (PartFiles mode : {PartFiles::All, PartFiles::None, PartFiles::Heads})
            EXPECT_EQ(OpenAllParts(dir / "m.dat", c.password, mode).result, c.result) << int(mode);
    }
}

// The structure report reads every record's fields and name without
// inflating the content: a damaged stream end (which full reading reports) and
// a 4 GiB attachment cost it nothing.
TEST(ContainerBomb, StructureReportDoesNotInflateContents)
{
    ScopedDir dir;
    const std::string name = "huge.iso";
    WriteRawContainer(dir / "damaged.dat",
                      {{kAttachmentSignature, ZerosStream(RecordHead(kAttachmentSignature, uint32_t(kMiB), name), kMiB, true)}},
                      false);
    EXPECT_EQ(OpenAllParts(dir / "damaged.dat", "", PartFiles::None).result, kOpenCannotDecompress);
    const OpenedParts heads = OpenAllParts(dir / "damaged.dat", "", PartFiles::Heads);
    ASSERT_EQ(heads.result, kOpenOk);
    ASSERT_EQ(heads.parts.size(), 1u);
    EXPECT_TRUE(heads.files.empty());
    EXPECT_EQ(heads.parts[0].FileName, name);
    EXPECT_EQ(heads.parts[0].OriginalSize, kMiB);

    const uint64_t huge = 4095 * kMiB; // just below the 32-bit limit
    for (const std::string password : {"", "secret"}) {
        SCOPED_TRACE(password);
        const fs::path file = dir / "huge.dat";
        WriteRawContainer(file,
                          {{kBodySignature, Payload(ZerosStream(RecordHead(kBodySignature, 4), 4), password)},
                           {kAttachmentSignature,
                            Payload(ZerosStream(RecordHead(kAttachmentSignature, uint32_t(huge), name), huge), password)}},
                          !password.empty());
        auto start = std::chrono::steady_clock::now();
        ReportOptions options;
        options.Password = password;
        const StructureReport report = BuildStructureReport(file, options);
        EXPECT_LT(SecondsSince(start), 10.0);
        ASSERT_EQ(report.PartsResult, kOpenOk);
        ASSERT_EQ(report.Parts.size(), 2u);
        EXPECT_EQ(report.Parts[1].OriginalSize, huge);

        start = std::chrono::steady_clock::now();
        std::string out, err;
        const std::string cmd = ShellQuote(::velmar::testing::CliPath()) + " inspect " + ShellQuote(file.string()) +
                                (password.empty() ? "" : " --password " + password);
        EXPECT_EQ(RunCommand(cmd, &out, &err), 0) << err;
        EXPECT_LT(SecondsSince(start), 10.0);
        EXPECT_NE(out.find("File name: huge.iso"), std::string::npos) << out;
        EXPECT_NE(out.find("Uncompressed size: 4.00GB"), std::string::npos) << out;
    }
}

// Through the command-line tool: a bomb fails extraction with the reader's
// failure, and leaves nothing in the target folder or the temporary folder.
TEST(ContainerBomb, ExtractLeavesNothingBehind)
{
    ScopedDir dir;
    ScopedDir tmp;
    for (const std::string password : {"", "secret"}) {
        SCOPED_TRACE(password);
        WriteRawContainer(dir / "bomb.dat",
                          {{kBodySignature, Payload(ZerosStream(RecordHead(kBodySignature, 2), 2), password)},
                           {kAttachmentSignature,
                            Payload(ZerosStream(RecordHead(kAttachmentSignature, 16), 1024 * kMiB), password)}},
                          !password.empty());
        const auto start = std::chrono::steady_clock::now();
        std::string out, err;
        const std::string cmd = "TMPDIR=" + ShellQuote(tmp.path().string()) + " " + ShellQuote(::velmar::testing::CliPath()) +
                                " extract " + ShellQuote((dir / "bomb.dat").string()) + " " +
                                ShellQuote((dir / "out").string()) + (password.empty() ? "" : " --password " + password);
        EXPECT_EQ(RunCommand(cmd, &out, &err), 1) << out << err;
        EXPECT_LT(SecondsSince(start), 15.0);
        EXPECT_NE(err.find("Cannot decompress data."), std::string::npos) << err;
        EXPECT_EQ(FilesIn(dir / "out"), 0u);
        EXPECT_EQ(FilesIn(tmp.path()), 0u);
    }
}

// One stored attachment listed `count` times: the parts of a message that
// names thousands of attachments alike.
void WriteSameNameContainer(const fs::path& path, size_t count)
{
    const std::string record = RecordHead(kAttachmentSignature, 3, "same.txt") + "abc";
    MemorySource source(record);
    const auto stored = StorePart(source, "");
    ASSERT_TRUE(stored);
    THead head;
    head.Id = kMessageId;
    head.From = {"", "mallory@example.com"};
    head.Addressees = {"victim@example.com"};
    head.Encryption = "None";
    const auto header = StoreHeader(head);
    ASSERT_TRUE(header);
    ASSERT_TRUE(WriteContainer(path, *header, std::vector<PartToWrite>(count, PartToWrite{kAttachmentSignature, &*stored})));
}

// Thousands of attachments of one name extract under distinct names, none
// replacing a file already in the folder, in time that grows with the count
// and not faster.
TEST(ExtractNames, ManyPartsOfOneNameTakeLinearTime)
{
    ScopedDir dir;
    std::map<size_t, double> seconds;
    // Each size twice, interleaved, the faster run kept: a busy machine slows
    // one run, not the ratio.
    int round = 0;
    for (size_t count : {1000u, 4000u, 1000u, 4000u}) {
        SCOPED_TRACE(count);
        const fs::path file = dir / "same.dat";
        WriteSameNameContainer(file, count);
        const fs::path out = dir / ("out" + std::to_string(round++));
        fs::create_directories(out);
        WriteFile(out / "same-3.txt", "kept");
        const auto start = std::chrono::steady_clock::now();
        std::string printed, err;
        ASSERT_EQ(RunCommand(ShellQuote(::velmar::testing::CliPath()) + " extract " + ShellQuote(file.string()) + " " +
                                 ShellQuote(out.string()),
                             &printed, &err),
                  0)
            << err;
        const double took = SecondsSince(start);
        seconds[count] = seconds.count(count) ? std::min(seconds[count], took) : took;
        std::istringstream lines(printed);
        std::set<std::string> paths;
        for (std::string line; std::getline(lines, line);) {
            paths.insert(line);
            EXPECT_EQ(ReadFile(line), "abc") << line;
        }
        EXPECT_EQ(paths.size(), count);
        EXPECT_EQ(FilesIn(out), count + 1);
        EXPECT_EQ(ReadFile(out / "same-3.txt"), "kept");
        EXPECT_TRUE(paths.count((out / "same.txt").string()));
        EXPECT_TRUE(paths.count((out / ("same-" + std::to_string(count + 1) + ".txt")).string()));
    }
    // Four times the parts: about four times the time; a rescan per part
    // would be sixteen.
    EXPECT_LT(seconds[4000], std::max(6 * seconds[1000], 3.0)) << seconds[1000] << " s for 1000";
}

// Names, subject and addresses from the file reach the terminal escaped in
// the text report; the JSON report keeps them exactly (JSON-escaped); the
// extracted file keeps its plain name.
TEST(InspectText, ControlBytesFromTheFileAreShownEscaped)
{
    ScopedDir dir;
    const std::string name = "evil\x1b[2J\x07\x9b\xc2\x9b\xc3\xa9.txt";
    WriteFile(dir / "a.txt", "payload");
    MessageToSave m;
    m.Head.From = {"Eve\x1b]0;owned\x07", "eve@example.com"};
    m.Head.Addressees = {"bob@example.com"};
    m.Head.Subject = "Hi\r\nthere\x7f";
    m.Bodies = {{"", "text"}};
    m.Attachments = {{dir / "a.txt", name, std::nullopt}};
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", IsoStampNow()).Ok);

    std::string text, json, err;
    ASSERT_EQ(RunCommand(ShellQuote(::velmar::testing::CliPath()) + " inspect " + ShellQuote((dir / "m.dat").string()), &text, &err), 0)
        << err;
    for (char raw : {'\x1b', '\x07', '\x7f', '\r', '\x9b'})
        EXPECT_EQ(text.find(raw), std::string::npos) << int(raw);
    EXPECT_NE(text.find("File name: evil\\x1b[2J\\x07\\x9b\\u009b\xc3\xa9.txt\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: Hi\\x0d\\x0athere\\x7f\n"), std::string::npos) << text;
    EXPECT_NE(text.find("From name: Eve\\x1b]0;owned\\x07\n"), std::string::npos) << text;

    ASSERT_EQ(RunCommand(ShellQuote(::velmar::testing::CliPath()) + " inspect --json " + ShellQuote((dir / "m.dat").string()), &json,
                         &err),
              0)
        << err;
    EXPECT_EQ(json.find('\x1b'), std::string::npos);
    // The lone \x9b is not UTF-8: JSON carries U+FFFD in its place.
    EXPECT_NE(json.find("\"FileName\": \"evil\\u001b[2J\\u0007\xef\xbf\xbd\xc2\x9b\xc3\xa9.txt\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"Subject\": \"Hi\\r\\nthere\x7f\""), std::string::npos) << json;

    std::string printed;
    ASSERT_EQ(RunCommand(ShellQuote(::velmar::testing::CliPath()) + " extract " + ShellQuote((dir / "m.dat").string()) + " " +
                             ShellQuote((dir / "out").string()),
                         &printed, &err),
              0)
        << err;
    EXPECT_EQ(ReadFile(dir / "out" / "evil[2J\x9b\xc2\x9b\xc3\xa9.txt"), "payload");
}

} // namespace
} // namespace velmar
