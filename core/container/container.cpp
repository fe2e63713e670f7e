#include "core/container/container.h"

#include "core/common/atomic_file.h"
#include "core/common/digests.h"
#include "core/common/file_util.h"
#include "core/container/encryption.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace velmar {

namespace {

constexpr size_t kChunk = 1u << 18;

void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t GetLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Copies `count` bytes from the start of `in` to the end of `out`; neither
// stream may hold buffered data.
bool CopyFileRange(std::FILE* in, std::FILE* out, uint64_t count)
{
    return ::lseek(::fileno(out), 0, SEEK_END) >= 0 && CopyFileRegion(::fileno(in), 0, ::fileno(out), count);
}

struct Deflater {
    z_stream z{};
    bool ready = false;
    Deflater() { ready = deflateInit(&z, 9) == Z_OK; }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&z);
    }
};

struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit(&z) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&z);
    }
};

// Deflates everything `source` yields and hands each output chunk to `emit`.
template <typename Emit>
bool DeflateAll(ByteSource& source, Emit&& emit)
{
    Deflater d;
    if (!d.ready)
        return false;
    std::vector<uint8_t> in(kChunk), out(kChunk);
    int flush = Z_NO_FLUSH;
    do {
        const size_t got = source.Read(in.data(), in.size());
        if (source.failed())
            return false;
        flush = got < in.size() ? Z_FINISH : Z_NO_FLUSH;
        d.z.next_in = in.data();
        d.z.avail_in = static_cast<uInt>(got);
        do {
            d.z.next_out = out.data();
            d.z.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&d.z, flush);
            if (rc == Z_STREAM_ERROR)
                return false;
            const size_t produced = out.size() - d.z.avail_out;
            if (produced && !emit(out.data(), produced))
                return false;
        } while (d.z.avail_out == 0);
    } while (flush != Z_FINISH);
    return true;
}

} // namespace

std::string EncodePartRecordHead(std::string_view id, std::string_view ownerId, uint8_t contentType,
                                 uint32_t originalSize, uint8_t orderOrNameLength, std::string_view fileName)
{
    std::string head(kPartRecordFixed, '\0');
    std::memcpy(head.data(), id.data(), std::min<size_t>(id.size(), 32));
    std::memcpy(head.data() + 32, ownerId.data(), std::min<size_t>(ownerId.size(), 32));
    head[64] = static_cast<char>(contentType);
    PutLe32(reinterpret_cast<uint8_t*>(head.data() + 65), originalSize);
    head[69] = static_cast<char>(orderOrNameLength);
    head.append(fileName.substr(0, orderOrNameLength));
    return head;
}

std::optional<StoredPart> StorePart(ByteSource& record, std::string_view password)
{
    StoredPart stored;
    FilePtr out = OpenForWriting(stored.file.path());
    if (!out)
        return std::nullopt;
    uint64_t written = 0;
    uint32_t crc = 0;
    auto put = [&](const uint8_t* data, size_t n) {
        written += n;
        crc = Crc32Update(crc, data, n);
        return std::fwrite(data, 1, n, out.get()) == n;
    };
    std::unique_ptr<TEncryption> crypt;
    if (!password.empty()) {
        crypt = std::make_unique<TEncryption>(std::string(password));
        const std::vector<uint8_t> prefix = crypt->StartEncryption();
        if (prefix.empty() || !put(prefix.data(), prefix.size()))
            return std::nullopt;
    }
    const bool ok = DeflateAll(record, [&](uint8_t* data, size_t n) {
        if (crypt)
            crypt->EncryptInPlace(data, n);
        return put(data, n);
    });
    if (!ok)
        return std::nullopt;
    if (crypt) {
        const auto code = crypt->FinishCode();
        if (!put(code.data(), code.size()))
            return std::nullopt;
    }
    if (std::fclose(out.release()) != 0 || written > UINT32_MAX)
        return std::nullopt;
    stored.size = static_cast<uint32_t>(written);
    stored.crc = crc;
    return stored;
}

std::optional<StoredPart> StoreHeader(const THead& head)
{
    const std::string xml = HeaderXmlText(head);
    if (xml.empty())
        return std::nullopt;
    MemorySource source(xml);
    return StorePart(source, {});
}

bool WriteContainer(const fs::path& path, const StoredPart& header, const std::vector<PartToWrite>& parts)
{
    AtomicFileWriter writer(path);
    if (!writer.ok())
        return false;
    std::FILE* out = writer.file();
    std::array<uint8_t, kFixedPartSize> fixed{};
    PutLe32(fixed.data(), kContainerSignature);
    fixed[4] = kCodeSend;
    PutLe32(fixed.data() + 13, header.size);
    if (std::fwrite(fixed.data(), 1, fixed.size(), out) != fixed.size())
        return false;

    // The checksum covers the whole file with its checksum field zero. Each
    // stored part brings the CRC of its bytes, so the parts are copied inside
    // the kernel and their CRCs joined with the fixed part's once the total
    // size is known: the file is written in one pass and never read back.
    uint32_t bodyCrc = 0;
    uint64_t bodyLength = 0;
    auto appendBytes = [&](const uint8_t* data, size_t n) {
        bodyCrc = Crc32Update(bodyCrc, data, n);
        bodyLength += n;
        return std::fwrite(data, 1, n, out) == n;
    };
    auto appendFile = [&](const StoredPart& part) {
        FilePtr in = OpenFile(part.file.path(), "rb");
        // The copy goes past stdio, so the stream is flushed before and
        // repositioned after it.
        if (!in || std::fflush(out) != 0 || !CopyFileRange(in.get(), out, part.size) ||
            std::fseek(out, 0, SEEK_END) != 0)
            return false;
        bodyCrc = static_cast<uint32_t>(crc32_combine(bodyCrc, part.crc, static_cast<z_off_t>(part.size)));
        bodyLength += part.size;
        return true;
    };
    if (!appendFile(header))
        return false;
    for (const PartToWrite& part : parts) {
        uint8_t head[kPartHeadSize];
        PutLe32(head, part.signature);
        PutLe32(head + 4, part.stored->size);
        if (!appendBytes(head, sizeof head) || !appendFile(*part.stored))
            return false;
    }
    const uint64_t total = kFixedPartSize + bodyLength;
    if (total > UINT32_MAX)
        return false;
    PutLe32(fixed.data() + 5, static_cast<uint32_t>(total));
    const uint32_t fixedCrc = Crc32Update(0, fixed.data(), fixed.size());
    const uint32_t crc = static_cast<uint32_t>(crc32_combine(fixedCrc, bodyCrc, static_cast<z_off_t>(bodyLength)));
    uint8_t le[4];
    PutLe32(le, static_cast<uint32_t>(total));
    if (std::fseek(out, 5, SEEK_SET) != 0 || std::fwrite(le, 1, 4, out) != 4)
        return false;
    PutLe32(le, crc);
    if (std::fwrite(le, 1, 4, out) != 4)
        return false;
    return writer.Commit();
}

namespace {

// The fixed part of an open container and its length, checked.
struct ContainerStart {
    FilePtr file;
    uint64_t size = 0;
    uint32_t headerLength = 0;
};

std::optional<ContainerStart> OpenContainer(const fs::path& path)
{
    ContainerStart start;
    start.file = OpenFile(path, "rb");
    if (!start.file)
        return std::nullopt;
    const auto size = FileSize(start.file.get());
    uint8_t fixed[kFixedPartSize];
    if (!size || *size < kFixedPartSize || std::fread(fixed, 1, sizeof fixed, start.file.get()) != sizeof fixed)
        return std::nullopt;
    if (GetLe32(fixed) != kContainerSignature)
        return std::nullopt;
    start.size = *size;
    start.headerLength = GetLe32(fixed + 13);
    if (start.headerLength > start.size - kFixedPartSize)
        return std::nullopt; // a stored header that runs past the end
    return start;
}

// Inflates exactly `length` bytes from `in` into memory, refusing output
// beyond `limit`.
std::optional<std::string> InflateToMemory(std::FILE* in, uint64_t length, uint64_t limit)
{
    Inflater inf;
    if (!inf.ready)
        return std::nullopt;
    std::string out;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(length, kChunk)));
    int rc = Z_OK;
    while (length > 0 && rc != Z_STREAM_END) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buffer.size()));
        if (std::fread(buffer.data(), 1, want, in) != want)
            return std::nullopt;
        length -= want;
        inf.z.next_in = buffer.data();
        inf.z.avail_in = static_cast<uInt>(want);
        while (inf.z.avail_in > 0 && rc != Z_STREAM_END) {
            uint8_t chunk[16384];
            inf.z.next_out = chunk;
            inf.z.avail_out = sizeof chunk;
            rc = inflate(&inf.z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                return std::nullopt;
            const size_t produced = sizeof chunk - inf.z.avail_out;
            if (out.size() + produced > limit)
                return std::nullopt;
            out.append(reinterpret_cast<char*>(chunk), produced);
            if (produced == 0 && rc == Z_OK && inf.z.avail_in > 0)
                return std::nullopt; // no progress
        }
    }
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}

} // namespace

bool ReadContainerHeader(const fs::path& path, THead& head)
{
    FreeHeader(head);
    auto start = OpenContainer(path);
    if (!start)
        return false;
    const auto xml = InflateToMemory(start->file.get(), start->headerLength, kMaxHeaderPlainSize);
    if (!xml || !ReadHeaderXmlText(*xml, head))
        return false;
    head.HeaderStoredSize = start->headerLength;
    head.HeaderPlainSize = static_cast<uint32_t>(xml->size());
    return true;
}

std::optional<std::vector<TFilePart>> ListParts(const fs::path& path)
{
    auto start = OpenContainer(path);
    if (!start)
        return std::nullopt;
    std::vector<TFilePart> parts;
    uint64_t pos = kFixedPartSize + uint64_t(start->headerLength);
    while (pos < start->size) {
        uint8_t head[kPartHeadSize];
        if (start->size - pos < kPartHeadSize || std::fseek(start->file.get(), static_cast<long>(pos), SEEK_SET) != 0 ||
            std::fread(head, 1, sizeof head, start->file.get()) != sizeof head)
            return std::nullopt;
        TFilePart part;
        part.Signature = GetLe32(head);
        part.StoredSize = GetLe32(head + 4);
        part.PayloadOffset = pos + kPartHeadSize;
        if (part.StoredSize > start->size - part.PayloadOffset)
            return std::nullopt; // truncated
        pos = part.PayloadOffset + part.StoredSize;
        parts.push_back(std::move(part));
    }
    return parts;
}

namespace {

// Where an opened record goes: a file, or nowhere but its fixed fields.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    virtual bool Write(const uint8_t* data, size_t count) = 0;
};

class FileRecordSink final : public RecordSink {
public:
    explicit FileRecordSink(std::FILE* out) : out_(out) {}
    bool Write(const uint8_t* data, size_t count) override { return std::fwrite(data, 1, count, out_) == count; }

private:
    std::FILE* out_;
};

// Keeps the record's fixed fields and name and counts the rest, so a part is
// checked to its end without its content being written anywhere.
class HeadRecordSink final : public RecordSink {
public:
    bool Write(const uint8_t* data, size_t count) override
    {
        const size_t keep = std::min(count, kKeep - std::min(kKeep, head.size()));
        head.append(reinterpret_cast<const char*>(data), keep);
        total += count;
        return true;
    }
    static constexpr size_t kKeep = kPartRecordFixed + 255;
    std::string head;
    uint64_t total = 0;
};

// How far a stored payload is inflated.
enum class OpenDepth {
    Whole, // to its end; more or less content than the record declares is damage
    Head,  // only the fixed fields and the name; the content is not inflated
};

// What a record's first 70 bytes say about its size: its head (fixed fields
// and an attachment's name) ends at `headEnd`, and the whole record holds
// from `minimum` to `maximum` bytes. The two differ only for a kind that is
// not known, which allows for a name of the length byte's value.
struct RecordBounds {
    uint64_t headEnd = kPartRecordFixed;
    uint64_t minimum = 0;
    uint64_t maximum = 0;
};

RecordBounds BoundsOf(const uint8_t* fixed, uint32_t signature)
{
    RecordBounds b;
    const uint64_t content = GetLe32(fixed + 65);
    const uint64_t nameLength = fixed[69];
    const bool attachment = signature == kAttachmentSignature;
    b.headEnd = kPartRecordFixed + (attachment ? nameLength : 0);
    b.minimum = b.headEnd + content;
    b.maximum = kPartRecordFixed + (attachment || signature == 0 ? nameLength : 0) + content;
    return b;
}

// The streaming buffers of opening parts, allocated once for all the parts
// of a container: a message of thousands of small parts would otherwise spend
// its time clearing fresh buffers.
struct PayloadBuffers {
    std::vector<uint8_t> in = std::vector<uint8_t>(kChunk);
    std::vector<uint8_t> out = std::vector<uint8_t>(kChunk);
};

// Decrypts (with a password) and inflates `length` bytes of `in` from its
// position into `sink`, authenticating the whole payload even when the
// inflation fails or stops early, so altered data reads as result 2, not 3.
// Inflation never goes past the size the record declares, so a small stream
// that would inflate to gigabytes is refused after the declared bytes.
int OpenPayload(std::FILE* in, uint64_t length, std::string_view password, uint32_t signature, OpenDepth depth,
                PayloadBuffers& buffers, RecordSink& sink)
{
    std::unique_ptr<TEncryption> crypt;
    uint64_t dataLength = length;
    if (!password.empty()) {
        crypt = std::make_unique<TEncryption>(std::string(password));
        const size_t overhead = crypt->Overhead();
        if (crypt->Mode() == 0 || length < overhead)
            return kOpenWrongPassword;
        std::vector<uint8_t> prefix(crypt->SaltSize() + kVerifierSize);
        if (std::fread(prefix.data(), 1, prefix.size(), in) != prefix.size())
            return kOpenCannotOpen;
        if (!crypt->StartDecryption(prefix.data(), prefix.size()))
            return kOpenWrongPassword;
        dataLength = length - overhead;
    }

    Inflater inf;
    if (!inf.ready)
        return kOpenCannotDecompress;
    uint8_t fixed[kPartRecordFixed];
    std::optional<RecordBounds> bounds; // known once the fixed fields are in
    uint64_t produced = 0;
    bool inflateFailed = false;
    bool inflateDone = false; // the stream ended, or the head is all a Head open needs
    std::vector<uint8_t>& inBuf = buffers.in;
    std::vector<uint8_t>& outBuf = buffers.out;
    uint64_t left = dataLength;
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, inBuf.size()));
        if (std::fread(inBuf.data(), 1, want, in) != want)
            return kOpenCannotOpen;
        left -= want;
        if (crypt)
            crypt->DecryptInPlace(inBuf.data(), want);
        if (inflateFailed || inflateDone)
            continue; // keep authenticating the rest
        inf.z.next_in = inBuf.data();
        inf.z.avail_in = static_cast<uInt>(want);
        // Run while output fills the buffer: more may be pending. A call that
        // only consumes input (a block header at the chunk's end) is progress.
        do {
            inf.z.next_out = outBuf.data();
            inf.z.avail_out = static_cast<uInt>(outBuf.size());
            const int rc = inflate(&inf.z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                inflateFailed = true;
                break;
            }
            const size_t n = outBuf.size() - inf.z.avail_out;
            if (!bounds && produced + n >= kPartRecordFixed) {
                const size_t from = static_cast<size_t>(produced);
                std::memcpy(fixed + from, outBuf.data(), kPartRecordFixed - from);
                bounds = BoundsOf(fixed, signature);
            } else if (!bounds) {
                std::memcpy(fixed + produced, outBuf.data(), n);
            }
            if (bounds && produced + n > bounds->maximum) {
                inflateFailed = true; // more than declared: a damaged part or a bomb
                break;
            }
            produced += n;
            if (n > 0 && !sink.Write(outBuf.data(), n))
                return kOpenCannotOpen;
            if (rc == Z_STREAM_END || (depth == OpenDepth::Head && bounds && produced >= bounds->headEnd)) {
                inflateDone = true;
                break;
            }
        } while (inf.z.avail_out == 0);
        if (inflateDone && !crypt)
            break; // nothing left to authenticate
    }
    if (crypt) {
        std::array<uint8_t, kAuthCodeSize> code{};
        if (std::fread(code.data(), 1, code.size(), in) != code.size())
            return kOpenCannotOpen;
        const auto expected = crypt->FinishCode();
        if (crypt->Failed() || CRYPTO_memcmp(code.data(), expected.data(), code.size()) != 0)
            return kOpenWrongPassword;
    }
    if (inflateFailed || !inflateDone || !bounds)
        return kOpenCannotDecompress;
    if (depth == OpenDepth::Whole && produced < bounds->minimum)
        return kOpenCannotDecompress; // the content is not all there
    return kOpenOk;
}

// Opens a stored file and positions it at `offset`, checking the range.
FilePtr OpenRange(const fs::path& file, uint64_t offset, uint64_t length)
{
    FilePtr in = OpenFile(file, "rb");
    if (!in)
        return nullptr;
    const auto size = FileSize(in.get());
    if (!size || offset > *size || length > *size - offset || std::fseek(in.get(), static_cast<long>(offset), SEEK_SET) != 0)
        return nullptr;
    return in;
}

} // namespace

namespace {

int OpenRangeToFile(const fs::path& file, uint64_t offset, uint64_t length, const fs::path& output,
                    std::string_view password, uint32_t signature, PayloadBuffers& buffers)
{
    FilePtr in = OpenRange(file, offset, length);
    if (!in)
        return kOpenCannotOpen;
    FilePtr out = OpenForWriting(output);
    if (!out)
        return kOpenCannotOpen;
    FileRecordSink sink(out.get());
    int rc = OpenPayload(in.get(), length, password, signature, OpenDepth::Whole, buffers, sink);
    if (std::fclose(out.release()) != 0 && rc == kOpenOk)
        rc = kOpenCannotOpen;
    if (rc != kOpenOk)
        RemoveQuietly(output); // no partial record is left behind
    return rc;
}

} // namespace

int OpenPartRange(const fs::path& file, uint64_t offset, uint64_t length, const fs::path& output,
                  std::string_view password, uint32_t signature)
{
    PayloadBuffers buffers;
    return OpenRangeToFile(file, offset, length, output, password, signature, buffers);
}

int OpenPart(const fs::path& storedFile, const fs::path& output, std::string_view password, uint32_t signature)
{
    std::error_code ec;
    const auto size = fs::file_size(storedFile, ec);
    if (ec)
        return kOpenCannotOpen;
    return OpenPartRange(storedFile, 0, size, output, password, signature);
}

namespace {

// Parses the record's fixed fields and name from its first bytes; true when
// a record of `recordSize` bytes holds all the content it claims (not checked
// without a size: only the head was opened).
bool ParseRecordHead(std::string_view head, std::optional<uint64_t> recordSize, TFilePart& part)
{
    if (head.size() < kPartRecordFixed)
        return false;
    const auto* fixed = reinterpret_cast<const uint8_t*>(head.data());
    auto field = [&](size_t at) {
        std::string text(head.substr(at, 32));
        text.resize(std::strlen(text.c_str())); // shorter values are zero-filled
        return text;
    };
    part.Id = field(0);
    part.OwnerId = field(32);
    part.ContentType = fixed[64];
    part.OriginalSize = GetLe32(fixed + 65);
    part.OrderOrNameLength = fixed[69];
    part.FileName.clear();
    uint64_t contentAt = kPartRecordFixed;
    if (part.Signature == kAttachmentSignature) {
        if (head.size() < kPartRecordFixed + part.OrderOrNameLength)
            return false;
        part.FileName = std::string(head.substr(kPartRecordFixed, part.OrderOrNameLength));
        contentAt += part.OrderOrNameLength;
    }
    return !recordSize || *recordSize - contentAt >= part.OriginalSize; // the content is all there
}

// Reads the record's fixed fields and name; leaves the file at the content.
bool ReadRecordHead(std::FILE* in, uint64_t fileSize, TFilePart& part)
{
    std::string head(static_cast<size_t>(std::min<uint64_t>(fileSize, HeadRecordSink::kKeep)), '\0');
    if (std::fread(head.data(), 1, head.size(), in) != head.size() || !ParseRecordHead(head, fileSize, part))
        return false;
    const long contentAt = long(kPartRecordFixed + (part.Signature == kAttachmentSignature ? part.OrderOrNameLength : 0));
    return std::fseek(in, contentAt, SEEK_SET) == 0;
}

} // namespace
bool ReadPartRecord(const fs::path& openedFile, TFilePart& part)
{
    FilePtr in = OpenFile(openedFile, "rb");
    if (!in)
        return false;
    const auto size = FileSize(in.get());
    return size && ReadRecordHead(in.get(), *size, part);
}

bool ExtractPartContent(uint32_t signature, const fs::path& openedFile, const fs::path& target)
{
    FilePtr in = OpenFile(openedFile, "rb");
    if (!in)
        return false;
    const auto size = FileSize(in.get());
    TFilePart part;
    part.Signature = signature;
    if (!size || !ReadRecordHead(in.get(), *size, part))
        return false;
    fs::path destination = target;
    if (!target.has_filename())
        destination = target / PlainFileName(part.FileName);
    FilePtr out = OpenForWriting(destination);
    if (!out)
        return false;
    const bool copied = CopyBytes(in.get(), out.get(), part.OriginalSize);
    const bool closed = std::fclose(out.release()) == 0;
    if (!copied || !closed) {
        RemoveQuietly(destination);
        return false;
    }
    std::error_code ec;
    return fs::exists(destination, ec);
}

OpenedParts OpenAllParts(const fs::path& path, std::string_view password, PartFiles files)
{
    OpenedParts opened;
    auto listed = ListParts(path);
    FilePtr in = listed ? OpenFile(path, "rb") : nullptr;
    if (!in) {
        opened.result = kOpenCannotOpen;
        return opened;
    }
    PayloadBuffers buffers;
    for (TFilePart& part : *listed) {
        const bool keep = files == PartFiles::All || (files == PartFiles::Bodies && part.Signature == kBodySignature);
        const OpenDepth depth = files == PartFiles::Heads ? OpenDepth::Head : OpenDepth::Whole;
        int rc = kOpenCannotOpen;
        std::optional<TempFile> file;
        if (std::fseek(in.get(), static_cast<long>(part.PayloadOffset), SEEK_SET) == 0) {
            if (keep) {
                file.emplace();
                rc = OpenRangeToFile(path, part.PayloadOffset, part.StoredSize, file->path(), password, part.Signature,
                                     buffers);
                if (rc == kOpenOk && !ReadPartRecord(file->path(), part))
                    rc = kOpenCannotDecompress; // a record shorter than it claims
            } else {
                HeadRecordSink sink;
                rc = OpenPayload(in.get(), part.StoredSize, password, part.Signature, depth, buffers, sink);
                const auto size = depth == OpenDepth::Whole ? std::optional<uint64_t>(sink.total) : std::nullopt;
                if (rc == kOpenOk && !ParseRecordHead(sink.head, size, part))
                    rc = kOpenCannotDecompress;
            }
        }
        if (rc != kOpenOk) {
            opened.result = rc;
            opened.parts.clear();
            opened.files.clear();
            return opened;
        }
        if (file) {
            part.StoreFile = file->path();
            opened.files.push_back(std::move(*file));
        }
        opened.parts.push_back(std::move(part));
    }
    return opened;
}

int ExtractPartFromContainer(const fs::path& container, const TFilePart& part, std::string_view password,
                             const fs::path& target)
{
    TempFile record;
    const int rc = OpenPartRange(container, part.PayloadOffset, part.StoredSize, record.path(), password, part.Signature);
    if (rc != kOpenOk)
        return rc;
    return ExtractPartContent(part.Signature, record.path(), target) ? kOpenOk : kOpenCannotOpen;
}

std::string SignatureText(uint32_t signature)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", signature);
    return text;
}

} // namespace velmar
