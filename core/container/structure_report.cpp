/*
 * Gathers what a message file shows about its own structure: the header as a label tree and as
 * XML, the card's XML, and a tree of the file, its header and its parts. BuildStructureReport
 * works in stages and returns what it has so far when the header cannot be read, a needed password
 * is missing or the parts cannot be opened. HeaderRead, Password and PartsResult tell the caller
 * how far it got. Header and card text are both unpacked by InflateBytes, which limits their size.
 */
#include "core/container/structure_report.h"

#include "core/common/codecs.h"
#include "core/common/file_util.h"
#include "core/common/text_util.h"

#include <zlib.h>

namespace velmar {

namespace {

// Limits the inflated card, since a small packed text can expand enormously. A card over the limit
// gives an empty CardXml, not a shortened one.
constexpr uint64_t kMaxCardXml = 16u << 20;

ReportNode Node(std::string label, int32_t colour = ReportNode::kDefaultColour)
{
    return ReportNode{std::move(label), colour, {}};
}

// The reference points into parent.Children, and a vector that grows moves its elements. Finish a
// node's own children before adding its next sibling, as the callers here do.
ReportNode& Add(ReportNode& parent, std::string label, int32_t colour = ReportNode::kDefaultColour)
{
    parent.Children.push_back(Node(std::move(label), colour));
    return parent.Children.back();
}

// Inflates a whole zlib stream held in memory, bounded.
std::optional<std::string> InflateBytes(std::string_view in, uint64_t limit)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    std::string out;
    // zlib only reads the input; the cast is there because next_in is not declared const by
    // default.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    // Each pass yields at most 16384 bytes: a 20000-byte text takes one full pass and one of 3616
    // that ends with Z_STREAM_END. Other codes also leave the loop, and the check after it turns
    // them into nullopt.
    while (rc == Z_OK) {
        char chunk[16384];
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t n = sizeof chunk - z.avail_out;
        // The limit is tested before appending, so `out` never grows past it. The second condition
        // stops a truncated stream, where the input is used up and nothing more comes out.
        if (out.size() + n > limit || (rc == Z_OK && n == 0 && z.avail_in == 0)) {
            rc = Z_DATA_ERROR;
            break;
        }
        out.append(chunk, n);
    }
    inflateEnd(&z);
    // Only a stream that reached its end mark counts; partial output from a damaged or cut stream
    // is dropped.
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

// The stored header again, decompressed, for the XML tab.
std::string HeaderDocument(const std::filesystem::path& path, uint32_t storedSize)
{
    // `storedSize` must be the value the container reader put into the head, because the packed
    // header is read as exactly that many bytes after the fixed part. A short read or failed
    // inflation gives an empty string, so the XML is missing while the rest of the report goes on.
    FilePtr in = OpenFile(path, "rb");
    if (!in || std::fseek(in.get(), kFixedPartSize, SEEK_SET) != 0)
        return {};
    std::string stored(storedSize, '\0');
    if (std::fread(stored.data(), 1, stored.size(), in.get()) != stored.size())
        return {};
    return InflateBytes(stored, kMaxHeaderPlainSize).value_or(std::string());
}

ReportNode HeaderTree(const THead& h)
{
    ReportNode root = Node("Header information", kReportLightBlue);
    // This reference and the section references below are used only until the next Add on `root`.
    ReportNode& pm = Add(root, "Post Masters", kReportBlue);
    for (const THpm& p : h.PostMasters) {
        ReportNode& n = Add(pm, "Name: " + p.Name);
        Add(n, "Address: " + p.Address);
        Add(n, "Host: " + p.Host);
        Add(n, "Arrival time: " + IsoDisplayText(p.ArrivalTime, true));
        Add(n, p.Verified ? "Verified: Yes" : "Verified: No");
    }
    ReportNode& sender = Add(root, "Sender", kReportBlue);
    Add(sender, "Address: " + h.SenderAddress);
    Add(sender, "Mailer: " + h.Mailer, kReportRed);
    Add(sender, "Language code: " + h.LanguageCode);
    Add(sender, "Country code: " + h.CountryCode);
    ReportNode& user = Add(root, "User", kReportBlue);
    Add(user, "From name: " + h.From.Name, kReportRed);
    Add(user, "From e-mail: " + h.From.Email, kReportRed);
    Add(user, "Return name: " + h.Return.Name, kReportNavy);
    Add(user, "Return e-mail: " + h.Return.Email, kReportNavy);
    Add(user, "Reply name: " + h.Reply.Name, kReportReplyBlue);
    Add(user, "Reply e-mail: " + h.Reply.Email, kReportReplyBlue);
    // The size is that of the base64 text in the header, not of the unpacked card.
    Add(user, h.Card.empty() ? std::string("Card included: No")
                             : "Card included: Yes (" + SizeText(h.Card.size()) + ")");
    ReportNode& to = Add(root, "Addressee", kReportBlue);
    for (const std::string& a : h.Addressees)
        Add(to, a, kReportGreen);
    Add(to, "Original count: " + std::to_string(h.OriginalCount), kReportGrey);
    ReportNode& msg = Add(root, "Message", kReportBlue);
    Add(msg, "Id: " + h.Id);
    Add(msg, "Subject: " + h.Subject, kReportRed);
    Add(msg, "Time: " + IsoDisplayText(h.Created, true), kReportRed);
    Add(msg, "Bodies size: " + SizeText(h.BodiesSize));
    Add(msg, "Attachments size: " + SizeText(h.AttachmentsSize));
    Add(msg, "PDS checksum: " + h.PDSchecksum);
    Add(msg, "Compression: " + h.Compression, kReportGrey);
    Add(msg, "Encryption: " + h.Encryption, kReportGrey);
    Add(msg, "Password: " + h.Password, kReportGrey);
    ReportNode& flags = Add(root, "Flags", kReportBlue);
    Add(flags, "Priority: " + h.Priority);
    Add(flags, "Status: " + h.Status);
    return root;
}

} // namespace

TMessageText OpenFailureText(int result)
{
    switch (result) {
    case kOpenCannotOpen:
        return {"Open e-mail...", "Error occurred...", "Cannot open file."};
    case kOpenWrongPassword:
        return {"Open e-mail...", "Invalid password...", "Cannot read e-mail bodies and attachments."};
    // Every code other than the two above gets the decompression text.
    default:
        return {"Open e-mail...", "Error occurred...", "Cannot decompress data."};
    }
}

StructureReport BuildStructureReport(const std::filesystem::path& path, const ReportOptions& options)
{
    StructureReport report;
    if (!ReadContainerHeader(path, report.Head))
        return report;
    report.HeaderRead = true;
    const THead& h = report.Head;
    std::error_code ec;
    report.FileSize = std::filesystem::file_size(path, ec);

    std::string password;
    // Only "external" and "pds" choose a password source. With another kind, `password` stays
    // empty and report.Password keeps its initial value.
    if (!EqualsIgnoreCase(h.Encryption, "none")) {
        if (EqualsIgnoreCase(h.Password, "external")) {
            // Emptiness is judged after Trim, so an entry that trims to nothing counts as missing;
            // the sender's PDS password is used as returned.
            password = options.Password ? Trim(*options.Password) : std::string();
            report.Password = password.empty() ? ReportPassword::Missing : ReportPassword::Given;
        } else if (EqualsIgnoreCase(h.Password, "pds")) {
            password = options.SenderPdsPassword ? options.SenderPdsPassword(h.From.Email) : std::string();
            report.Password = password.empty() ? ReportPassword::PdsMissing : ReportPassword::Given;
        }
    }

    report.HeaderTree = HeaderTree(h);
    report.HeaderXml = HeaderDocument(path, h.HeaderStoredSize);
    if (!h.Card.empty()) {
        // The card is base64 lines around a zlib stream, so it is decoded first and then inflated.
        // If inflation fails, CardXml is empty although the header tree still says that a card is
        // included.
        const std::string packed = Base64DecodeLines(SplitLines(h.Card));
        report.CardXml = InflateBytes(packed, kMaxCardXml).value_or(std::string());
    }

    ReportNode& file = Add(report.StructureTree, "E-mail file", kReportBlue);
    Add(file, "Compressed size: " + SizeText(report.FileSize), kReportGrey);
    // Widening the first term makes the whole sum 64-bit: 3000000000 + 2000000000 gives
    // 5000000000, where 32 bits would leave 705032704.
    Add(file, "Uncompressed size: " + SizeText(uint64_t(h.HeaderPlainSize) + h.BodiesSize + h.AttachmentsSize),
        kReportGrey);
    ReportNode& header = Add(report.StructureTree, "Header", kReportBlue);
    Add(header, "Signature: " + SignatureText(kContainerSignature));
    Add(header, "Id: " + h.Id);
    Add(header, "Implementation version: " + h.Version);
    Add(header, "Compressed size: " + SizeText(h.HeaderStoredSize), kReportGrey);
    Add(header, "Uncompressed size: " + SizeText(h.HeaderPlainSize), kReportGrey);

    // Both trees for the header are complete by now, so a missing password costs only the parts;
    // the added lines say so in the tree itself.
    if (report.Password == ReportPassword::Missing || report.Password == ReportPassword::PdsMissing) {
        Add(report.StructureTree, "");
        Add(report.StructureTree, "Cannot continue analyzing bodies and attachments...", kReportRed);
        return report;
    }
    // The report shows sizes and names, never contents: the records' heads are enough.
    OpenedParts opened = OpenAllParts(path, password, PartFiles::Heads);
    // Kept before the check, so that after a failure the caller has the code and can turn it into
    // a message with OpenFailureText.
    report.PartsResult = opened.result;
    if (opened.result != kOpenOk)
        return report;
    for (const TFilePart& p : opened.parts) {
        const bool body = p.Signature == kBodySignature;
        if (!body && p.Signature != kAttachmentSignature)
            continue;
        // Two hex digits and the terminating zero: a content type of 10 shows as "0A".
        char type[3];
        std::snprintf(type, sizeof type, "%02X", p.ContentType);
        ReportNode& g = Add(report.StructureTree, body ? "Body" : "Attachment", kReportBlue);
        Add(g, "Signature: " + SignatureText(p.Signature));
        Add(g, "Id: " + p.Id);
        Add(g, "Owner Id: " + p.OwnerId);
        Add(g, std::string("Content type: ") + type);
        // One field serves both kinds of part: the save writes the body's index there for a body
        // and the length of the name for an attachment, so it is shown as an order only for
        // bodies.
        Add(g, body ? "Order: " + std::to_string(p.OrderOrNameLength) : "File name: " + p.FileName);
        Add(g, "Compressed size: " + SizeText(p.StoredSize), kReportGrey);
        Add(g, "Uncompressed size: " + SizeText(p.OriginalSize), kReportGrey);
        report.Parts.push_back(p);
    }
    return report;
}

} // namespace velmar
