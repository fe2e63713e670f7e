/*
 * Saves messages into container files, reads them back, and alters or cuts the files to check
 * which result each reader gives. The fixture supplies a message with three bodies and two
 * attachments; SaveComposedMessage writes it and leaves the ids in it for later comparison. Parts
 * are listed bodies first, so indexes 0 to 2 are bodies and 3 and 4 attachments. Tests that patch
 * bytes rely on the start of the file: five leading bytes, then little-endian numbers for the file
 * size at 5, the checksum at 9 and the header length at 13.
 */
#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/container/container.h"
#include "core/container/message_save.h"
#include "core/container/structure_report.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace velmar {
namespace {

using testing::ReadFile;
using testing::ScopedDir;
using testing::WriteFile;

// The first half is noise that hardly compresses, the second a repeated 20-character phrase that
// compresses well. The fixed seed gives the same bytes on every run.
std::string MixedBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = i < n / 2 ? char(rng()) : "the quick brown fox "[i % 20];
    return s;
}

// Reads four bytes, lowest first: 10 02 00 00 gives 0x210, or 528. The cast to uint8_t comes first
// because char may be signed, and 0xFF would then set all upper bits. The caller must keep at + 3
// inside the string.
uint32_t Le32(const std::string& bytes, size_t at)
{
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The checksum is taken with its own four bytes, 9 to 12, set to zero, since it cannot cover its
// own value. The parameter is a copy, so the caller's bytes stay as they are.
uint32_t CrcWithZeroField(std::string bytes)
{
    bytes.replace(9, 4, 4, '\0');
    return Crc32OfText(bytes);
}

class ContainerTest : public ::testing::Test {
protected:
    // Each call writes report.bin again, so a test that wants other contents must overwrite the
    // file after this call. An empty password gives a plain message.
    MessageToSave Message(std::string password = {})
    {
        MessageToSave m;
        m.Head.From = {"Ann", "ann@example.com"};
        m.Head.Return = m.Head.From;
        m.Head.Reply = {"Desk", "desk@example.com"};
        m.Head.Addressees = {"bob@example.com", "carl@example.org"};
        m.Head.Subject = "Quarterly figures";
        m.Head.Mailer = MailerText();
        // The texts have 20, 0 and 5 bytes. The empty one shows that a body without content still
        // gets a part of its own.
        m.Bodies = {{"", "First body\r\nline two"}, {"", ""}, {"", "third"}};
        WriteFile(dir / "report.bin", attachment);
        // Both entries use one source file under two names. The last member picks the owner:
        // without a value it is the message, with 2 the third body.
        m.Attachments = {{dir / "report.bin", "report.bin", std::nullopt}, {dir / "report.bin", "second.bin", 2}};
        m.Password = std::move(password);
        // The member is tested because the parameter has already been moved from.
        if (!m.Password.empty())
            m.Head.Password = "External";
        return m;
    }

    ScopedDir dir;
    std::string attachment = MixedBytes(600000, 7);
};

// Plain and protected with each key size: everything written reads back.
TEST_F(ContainerTest, SavedMessageReadsBackWhole)
{
    for (const std::string& password : {std::string(), std::string(31, 'a'), std::string(32, 'b'), std::string(48, 'c')}) {
        SCOPED_TRACE(password.size());
        MessageToSave m = Message(password);
        const auto out = dir / "m.dat";
        const SaveResult saved = SaveComposedMessage(m, out, *IsoFromText("2011-05-07T14:03:22+02:00", 0, 0));
        ASSERT_TRUE(saved.Ok);
        EXPECT_TRUE(saved.Messages.empty());

        THead head;
        ASSERT_TRUE(ReadContainerHeader(out, head));
        EXPECT_EQ(head.Id, m.Head.Id);
        EXPECT_EQ(head.Subject, "Quarterly figures");
        EXPECT_EQ(head.Addressees, m.Head.Addressees);
        EXPECT_EQ(head.OriginalCount, 2);
        // 20 + 0 + 5 bytes of text. Like the 2 * 600000 bytes of attachments below, this is the
        // size before compression.
        EXPECT_EQ(head.BodiesSize, 25u);
        EXPECT_EQ(head.AttachmentsSize, 2 * attachment.size());
        EXPECT_EQ(head.Encryption, password.empty() ? "None" : "AES");
        EXPECT_EQ(head.Password, "External");
        EXPECT_EQ(head.Compression, "Deflate");
        EXPECT_EQ(head.Status, "Correct");
        EXPECT_EQ(head.Priority, "Normal");
        EXPECT_EQ(IsoToText(head.Created), "2011-05-07T14:03:22+02:00"); // the moment the caller gave

        OpenedParts opened = OpenAllParts(out, password);
        ASSERT_EQ(opened.result, kOpenOk);
        ASSERT_EQ(opened.parts.size(), 5u);
        for (size_t i = 0; i < 3; ++i) {
            const TFilePart& p = opened.parts[i];
            EXPECT_EQ(p.Signature, kBodySignature);
            EXPECT_EQ(p.Id, m.Bodies[i].Id);
            EXPECT_EQ(p.OwnerId, m.Head.Id);
            // For a body this field is its place in the message; for an attachment it is the
            // length of the file name.
            EXPECT_EQ(p.OrderOrNameLength, i);
            const auto target = dir / ("body" + std::to_string(i));
            ASSERT_TRUE(ExtractPartContent(p.Signature, p.StoreFile, target));
            EXPECT_EQ(ReadFile(target), m.Bodies[i].Text);
        }
        const TFilePart& a = opened.parts[4];
        EXPECT_EQ(a.Signature, kAttachmentSignature);
        EXPECT_EQ(a.FileName, "second.bin");
        EXPECT_EQ(a.OwnerId, m.Bodies[2].Id);
        EXPECT_EQ(opened.parts[3].OwnerId, m.Head.Id);
        EXPECT_EQ(a.OriginalSize, attachment.size());
        // The empty last element leaves a trailing separator, which makes the target a folder: the
        // attachment goes in under its stored name, while the bodies above were given full file
        // paths.
        const auto folder = dir / "out" / "";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(ExtractPartContent(a.Signature, a.StoreFile, folder));
        EXPECT_EQ(ReadFile(folder / "second.bin"), attachment);
    }
}

TEST_F(ContainerTest, FixedPartAndChecksumCoverTheWholeFile)
{
    MessageToSave m = Message();
    const auto out = dir / "m.dat";
    ASSERT_TRUE(SaveComposedMessage(m, out, IsoStampNow()).Ok);
    const std::string bytes = ReadFile(out);
    EXPECT_EQ(bytes.substr(0, 5), std::string("Vel\0\x20", 5));
    EXPECT_EQ(Le32(bytes, 5), bytes.size());
    EXPECT_EQ(Le32(bytes, 9), CrcWithZeroField(bytes));
    FilePtr f = OpenFile(out, "rb");
    std::string zeroed = bytes;
    zeroed.replace(9, 4, 4, '\0');
    WriteFile(dir / "z.dat", zeroed);
    FilePtr z = OpenFile(dir / "z.dat", "rb");
    EXPECT_EQ(Crc32OfStream(z.get()), Le32(bytes, 9));
    // Any changed byte outside the checksum field breaks the match.
    for (size_t at : {size_t(0), size_t(4), size_t(8), size_t(13), size_t(20), bytes.size() / 2, bytes.size() - 1}) {
        // Offsets 9 to 12 are not in the list because CrcWithZeroField blanks them. A CRC-32
        // detects every single-bit change, so the values are certain to differ.
        std::string changed = bytes;
        changed[at] = char(changed[at] ^ 0x01);
        EXPECT_NE(CrcWithZeroField(changed), Le32(bytes, 9)) << at;
    }
}

// With no bodies or attachments the file ends right after the header. ListParts must then return
// an empty list, not the missing value that stands for failure.
TEST_F(ContainerTest, EmptyMessageIsFixedPartPlusHeader)
{
    MessageToSave m;
    m.Head.From = {"", "ann@example.com"};
    m.Head.Addressees = {"bob@example.com"};
    const auto out = dir / "m.dat";
    ASSERT_TRUE(SaveComposedMessage(m, out, IsoStampNow()).Ok);
    const std::string bytes = ReadFile(out);
    EXPECT_EQ(bytes.size(), kFixedPartSize + Le32(bytes, 13));
    auto parts = ListParts(out);
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->empty());
}

TEST_F(ContainerTest, ReceivedFormReadsLikeWritten)
{
    MessageToSave m = Message();
    const auto out = dir / "m.dat";
    ASSERT_TRUE(SaveComposedMessage(m, out, IsoStampNow()).Ok);
    std::string bytes = ReadFile(out);
    // This form has 0x31 in byte 4 and zeros as its checksum. The header and all five parts must
    // still read, so the zero checksum must not stop the readers.
    bytes[4] = 0x31;
    bytes.replace(9, 4, 4, '\0');
    WriteFile(out, bytes);
    THead head;
    ASSERT_TRUE(ReadContainerHeader(out, head));
    EXPECT_EQ(head.Subject, m.Head.Subject);
    EXPECT_EQ(OpenAllParts(out, "").parts.size(), 5u);
}

TEST_F(ContainerTest, PasswordResults)
{
    MessageToSave m = Message("secret");
    const auto out = dir / "m.dat";
    ASSERT_TRUE(SaveComposedMessage(m, out, IsoStampNow()).Ok);
    // Callers can tell the cases apart: no password on a protected file is kOpenCannotDecompress,
    // a password that differs in case or has 129 characters is kOpenWrongPassword, and an absent
    // file is kOpenCannotOpen.
    EXPECT_EQ(OpenAllParts(out, "").result, kOpenCannotDecompress);
    EXPECT_EQ(OpenAllParts(out, "Secret").result, kOpenWrongPassword);
    EXPECT_EQ(OpenAllParts(out, std::string(129, 'x')).result, kOpenWrongPassword);
    EXPECT_EQ(OpenAllParts(dir / "missing.dat", "secret").result, kOpenCannotOpen);
    // An altered ciphertext byte fails authentication, not decompression.
    auto parts = ListParts(out);
    ASSERT_TRUE(parts && !parts->empty());
    std::string bytes = ReadFile(out);
    // Flips one bit 13 bytes into the first payload. XOR is certain to change the byte, and the
    // length fields stay intact, so only the content is wrong.
    bytes[(*parts)[0].PayloadOffset + 8 + 2 + 3] ^= 0x40;
    WriteFile(out, bytes);
    EXPECT_EQ(OpenAllParts(out, "secret").result, kOpenWrongPassword);
    // A failure discards everything opened so far.
    EXPECT_TRUE(OpenAllParts(out, "secret").files.empty());
}

// Parts not kept as files are still checked to their end and can be
// extracted from the container on demand.
TEST_F(ContainerTest, PartsCheckedWithoutFilesExtractOnDemand)
{
    MessageToSave m = Message("pw");
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", IsoStampNow()).Ok);
    // Only the three bodies become files, yet all five parts are listed with name and size. An
    // attachment then has an empty StoreFile, and its entry is used to extract it from the
    // container with the password.
    const OpenedParts bodiesOnly = OpenAllParts(dir / "m.dat", "pw", PartFiles::Bodies);
    ASSERT_EQ(bodiesOnly.result, kOpenOk);
    ASSERT_EQ(bodiesOnly.parts.size(), 5u);
    EXPECT_EQ(bodiesOnly.files.size(), 3u);
    const TFilePart& a = bodiesOnly.parts[4];
    EXPECT_TRUE(a.StoreFile.empty());
    EXPECT_EQ(a.FileName, "second.bin");
    EXPECT_EQ(a.OriginalSize, attachment.size());
    EXPECT_EQ(ExtractPartFromContainer(dir / "m.dat", a, "pw", dir / "a.bin"), kOpenOk);
    EXPECT_EQ(ReadFile(dir / "a.bin"), attachment);
    EXPECT_EQ(ExtractPartFromContainer(dir / "m.dat", a, "nope", dir / "b.bin"), kOpenWrongPassword);

    // Altering the last attachment's ciphertext is caught without files too.
    std::string bytes = ReadFile(dir / "m.dat");
    bytes[a.PayloadOffset + a.StoredSize / 2] ^= 0x01;
    WriteFile(dir / "m.dat", bytes);
    EXPECT_EQ(OpenAllParts(dir / "m.dat", "pw", PartFiles::None).result, kOpenWrongPassword);
}

// The first save leaves the ids in m, and the second finds them there and keeps them. Attachment
// ids are drawn anew, so they cannot identify an attachment across two saves.
TEST_F(ContainerTest, ResavingADraftKeepsIdsButDrawsNewAttachmentIds)
{
    MessageToSave m = Message();
    ASSERT_TRUE(SaveComposedMessage(m, dir / "1.dat", IsoStampNow()).Ok);
    const std::string messageId = m.Head.Id;
    const std::string bodyId = m.Bodies[0].Id;
    ASSERT_TRUE(SaveComposedMessage(m, dir / "2.dat", IsoStampNow()).Ok);
    EXPECT_EQ(m.Head.Id, messageId);
    EXPECT_EQ(m.Bodies[0].Id, bodyId);
    const auto first = OpenAllParts(dir / "1.dat", "");
    const auto second = OpenAllParts(dir / "2.dat", "");
    ASSERT_EQ(first.parts.size(), second.parts.size());
    EXPECT_EQ(first.parts[0].Id, second.parts[0].Id);
    EXPECT_NE(first.parts[3].Id, second.parts[3].Id);
}

// The first name is 251 + 4 = 255 bytes and is stored unchanged; the second is 280 + 2 + 14 + 7 =
// 303 bytes and must be shortened. Shortening keeps the final extension, and FitAttachmentName
// predicts the name that the save will store.
TEST_F(ContainerTest, AttachmentNamesAtAndBeyondTheLengthField)
{
    const std::string name255 = std::string(251, 'n') + ".pdf";
    const std::string name300 = std::string(280, 'x') + "\xc3\xa9" + std::string(14, 'y') + ".tar.gz";
    MessageToSave m = Message();
    m.Attachments = {{dir / "report.bin", name255, std::nullopt}, {dir / "report.bin", name300, std::nullopt}};
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", IsoStampNow()).Ok);
    const auto opened = OpenAllParts(dir / "m.dat", "");
    ASSERT_EQ(opened.result, kOpenOk);
    EXPECT_EQ(opened.parts[3].FileName, name255);
    EXPECT_EQ(opened.parts[3].OrderOrNameLength, 255);
    const std::string fitted = opened.parts[4].FileName;
    EXPECT_LE(fitted.size(), 255u);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), ".gz");
    EXPECT_EQ(FitAttachmentName(name300), fitted);
}

// The first two attachments exist, so the save fails on the third. It must report exactly one
// message and leave no file under the target name.
TEST_F(ContainerTest, MissingAttachmentStopsTheSave)
{
    MessageToSave m = Message();
    m.Attachments.push_back({dir / "gone.pdf", "gone.pdf", std::nullopt});
    const SaveResult r = SaveComposedMessage(m, dir / "m.dat", IsoStampNow());
    EXPECT_FALSE(r.Ok);
    ASSERT_EQ(r.Messages.size(), 1u);
    EXPECT_EQ(r.Messages[0], (TMessageText{"Attachments...", "Error occurred",
                                           "The file \"gone.pdf\" does not exist or cannot be accessed."}));
    EXPECT_FALSE(std::filesystem::exists(dir / "m.dat"));
}

TEST_F(ContainerTest, ChecksumExtensionPointSeesStoredLengths)
{
    MessageToSave m = Message();
    ChecksumInput seen;
    // The save passes in the stored size of each part, in file order, and puts the returned text
    // into the header as PDSchecksum. All stored sizes must therefore be known before the header
    // is complete.
    m.PdsChecksum = [&](const ChecksumInput& in) {
        seen = in;
        return std::string(32, 'f');
    };
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", IsoStampNow()).Ok);
    EXPECT_EQ(seen.FromAddress, "ann@example.com");
    EXPECT_EQ(seen.MessageId, m.Head.Id);
    auto parts = ListParts(dir / "m.dat");
    ASSERT_TRUE(parts);
    ASSERT_EQ(seen.StoredLengths.size(), parts->size());
    for (size_t i = 0; i < parts->size(); ++i)
        EXPECT_EQ(seen.StoredLengths[i], (*parts)[i].StoredSize);
    THead head;
    ASSERT_TRUE(ReadContainerHeader(dir / "m.dat", head));
    EXPECT_EQ(head.PDSchecksum, std::string(32, 'f'));
}

// Every prefix of a valid container and a set of hostile length fields are
// read errors, never a crash or a write outside the target.
TEST_F(ContainerTest, TruncatedAndHostileFilesAreReadErrors)
{
    MessageToSave m = Message("pw");
    m.Attachments.resize(1);
    // Replaces the 600000 bytes that Message wrote. The loop below writes and opens every prefix
    // of the container, so its cost grows with the square of the size.
    WriteFile(dir / "report.bin", "tiny");
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", IsoStampNow()).Ok);
    const std::string bytes = ReadFile(dir / "m.dat");
    const auto cut = dir / "cut.dat";
    auto parts = ListParts(dir / "m.dat");
    ASSERT_TRUE(parts);
    const uint64_t lastPartEnd = (*parts).back().PayloadOffset + (*parts).back().StoredSize;
    ASSERT_EQ(lastPartEnd, bytes.size());
    for (size_t n = 0; n < bytes.size(); ++n) {
        WriteFile(cut, bytes.substr(0, n));
        THead head;
        const bool headerOk = ReadContainerHeader(cut, head);
        // The header reads exactly when the prefix holds all of it: one byte less fails, and any
        // longer prefix succeeds whatever is cut off behind.
        EXPECT_EQ(headerOk, n >= kFixedPartSize + Le32(bytes, 13)) << n;
        // A cut at a part boundary is a shorter valid file; anywhere else it is an error.
        const auto listed = ListParts(cut);
        if (listed) {
            EXPECT_LT(listed->size(), parts->size()) << n;
        }
        const OpenedParts opened = OpenAllParts(cut, "pw");
        EXPECT_TRUE(opened.result != kOpenOk || opened.parts.size() < parts->size()) << n;
    }
    std::string hostile = bytes;
    // Lowest byte first, this is 0x7FFFFFFF, a header length of 2,147,483,647 bytes, far more than
    // the file holds.
    hostile.replace(13, 4, "\xff\xff\xff\x7f", 4);
    WriteFile(cut, hostile);
    THead head;
    EXPECT_FALSE(ReadContainerHeader(cut, head));
}

TEST_F(ContainerTest, AttachmentNamesFromOutsideStayInTheTarget)
{
    // A record whose stored name climbs out of the folder.
    const std::string record = EncodePartRecordHead(std::string(32, 'a'), std::string(32, 'b'), 0, 3, 16,
                                                    "../../escape.txt") + "abc";
    WriteFile(dir / "record", record);
    // The target is two levels deep, so ../../ would lead exactly to dir, where the file must not
    // appear. Only the last element of the stored name is used.
    std::filesystem::create_directories(dir / "a" / "b");
    ASSERT_TRUE(ExtractPartContent(kAttachmentSignature, dir / "record", dir / "a" / "b" / ""));
    EXPECT_EQ(ReadFile(dir / "a" / "b" / "escape.txt"), "abc");
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.txt"));
    // A record that claims more content than it holds is refused.
    WriteFile(dir / "short", record.substr(0, record.size() - 1));
    TFilePart part;
    part.Signature = kAttachmentSignature;
    EXPECT_FALSE(ReadPartRecord(dir / "short", part));
    EXPECT_FALSE(ExtractPartContent(kAttachmentSignature, dir / "short", dir / "x"));
}

TEST_F(ContainerTest, StructureReportShowsPartsOrTheMissingPassword)
{
    MessageToSave m = Message("pw");
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", IsoStampNow()).Ok);
    auto labels = [](const ReportNode& root) {
        std::vector<std::string> out;
        for (const ReportNode& n : root.Children)
            out.push_back(n.Label);
        return out;
    };
    // The header is readable without the password even in a protected file; the tree then ends
    // with a notice in place of the parts.
    const StructureReport locked = BuildStructureReport(dir / "m.dat", {});
    ASSERT_TRUE(locked.HeaderRead);
    EXPECT_EQ(locked.Password, ReportPassword::Missing);
    EXPECT_EQ(labels(locked.StructureTree),
              (std::vector<std::string>{"E-mail file", "Header", "", "Cannot continue analyzing bodies and attachments..."}));
    EXPECT_NE(locked.HeaderXml.find("<Subject>Quarterly figures</Subject>"), std::string::npos);

    ReportOptions options;
    // Spaces around the password must not matter: the parts open as with "pw".
    options.Password = "  pw ";
    const StructureReport open = BuildStructureReport(dir / "m.dat", options);
    EXPECT_EQ(labels(open.StructureTree),
              (std::vector<std::string>{"E-mail file", "Header", "Body", "Body", "Body", "Attachment", "Attachment"}));
    // The label shows the signature as a little-endian number: 'V', 'e', 'l', 0 are the bytes 56
    // 65 6C 00, hence 006C6556. A body differs in the top byte, which is 01.
    EXPECT_EQ(open.StructureTree.Children[1].Children[0].Label, "Signature: 006C6556");
    EXPECT_EQ(open.StructureTree.Children[3].Children[0].Label, "Signature: 016C6556");
    EXPECT_EQ(open.StructureTree.Children[3].Children[4].Label, "Order: 1");
    EXPECT_EQ(open.StructureTree.Children[5].Children[4].Label, "File name: report.bin");
    EXPECT_EQ(open.HeaderTree.Children[2].Children[6].Label, "Card included: No");

    options.Password = "wrong";
    EXPECT_EQ(BuildStructureReport(dir / "m.dat", options).PartsResult, kOpenWrongPassword);
    EXPECT_FALSE(BuildStructureReport(dir / "report.bin", options).HeaderRead);
}

} // namespace
} // namespace velmar
