#pragma once
#include "core/common/byte_stream.h"
#include "core/common/temp_file.h"
#include "core/container/head.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

namespace fs = std::filesystem;

// Signatures as little-endian numbers: 'V' 'e' 'l' + kind.
inline constexpr uint32_t kContainerSignature = 0x006C6556;
inline constexpr uint32_t kBodySignature = 0x016C6556;
inline constexpr uint32_t kAttachmentSignature = 0x026C6556;
inline constexpr uint8_t kCodeSend = 0x20;
inline constexpr size_t kFixedPartSize = 17;
inline constexpr size_t kPartHeadSize = 8;     // part signature + stored length
inline constexpr size_t kPartRecordFixed = 70; // up to the attachment name
inline constexpr size_t kMaxBodies = 10;
// The compose window refuses containers of this size and more.
inline constexpr uint64_t kContainerSizeLimit = 20971520;
// Header documents larger than this are refused as hostile.
inline constexpr uint64_t kMaxHeaderPlainSize = 64u << 20;

// One body or attachment while a container is written or read.
struct TFilePart {
    fs::path StoreFile;    // writing: stored payload; reading: the opened record
    uint32_t StoredSize = 0;
    std::string Id;
    std::string OwnerId;
    uint32_t Signature = 0;
    uint8_t ContentType = 0;
    uint32_t OriginalSize = 0;
    uint8_t OrderOrNameLength = 0;
    std::string FileName;
    // Reading: where the stored payload starts in its container, so parts are
    // opened straight from the container instead of from copies.
    uint64_t PayloadOffset = 0;
};

// A stored payload on its way into a container; the file is deleted with it.
struct StoredPart {
    TempFile file;
    uint32_t size = 0;
    uint32_t crc = 0; // CRC-32 of the stored bytes, so the container's checksum needs no second read
};

// The fixed fields of a part record (70 bytes, plus the name of an attachment).
std::string EncodePartRecordHead(std::string_view id, std::string_view ownerId, uint8_t contentType,
                                 uint32_t originalSize, uint8_t orderOrNameLength, std::string_view fileName);

// Compresses the record stream (zlib level 9) and, with a password, encrypts
// it, streaming into a fresh temporary file. nullopt on any failure.
std::optional<StoredPart> StorePart(ByteSource& record, std::string_view password);
// The header document compressed into a fresh temporary file.
std::optional<StoredPart> StoreHeader(const THead& head);

struct PartToWrite {
    uint32_t signature;
    const StoredPart* stored;
};
// Writes the container (fixed part, stored header, parts in the given order)
// and its CRC-32; the file at `path` is replaced atomically.
bool WriteContainer(const fs::path& path, const StoredPart& header, const std::vector<PartToWrite>& parts);

// Reads and decompresses the header; sets HeaderStoredSize/HeaderPlainSize.
bool ReadContainerHeader(const fs::path& path, THead& head);
// The parts' signatures, stored sizes and payload offsets; nullopt when the
// file is not a container or a length runs past its end.
std::optional<std::vector<TFilePart>> ListParts(const fs::path& path);

// Results of opening a part.
enum OpenPartResult : int {
    kOpenOk = 0,
    kOpenCannotOpen = 1,
    kOpenWrongPassword = 2, // or altered data
    kOpenCannotDecompress = 3,
};
// Decrypts (with a password) and decompresses `length` stored bytes of `file`
// from `offset` into `output`. The record must hold exactly the content its
// OriginalSize declares; inflation stops there, and a part that inflates to
// more is result 3. `signature` is the part's kind; 0 when not known, which
// allows for an attachment's name. On failure `output` is removed.
int OpenPartRange(const fs::path& file, uint64_t offset, uint64_t length, const fs::path& output,
                  std::string_view password, uint32_t signature = 0);
// The same for a whole file holding one stored payload.
int OpenPart(const fs::path& storedFile, const fs::path& output, std::string_view password, uint32_t signature = 0);

// Fills the record fields of `part` from an opened record file.
bool ReadPartRecord(const fs::path& openedFile, TFilePart& part);
// Copies a part's content to `target`; a target ending in a separator is a
// folder, and the attachment's name, reduced to a plain file name, is added.
bool ExtractPartContent(uint32_t signature, const fs::path& openedFile, const fs::path& target);

struct OpenedParts {
    int result = kOpenOk;        // the first failure, or kOpenOk
    std::vector<TFilePart> parts; // StoreFile = the opened record
    std::vector<TempFile> files;  // owns the opened records
};
// Which opened records OpenAllParts keeps as files. Except with Heads, every
// part is decrypted, authenticated and decompressed to its end; records not
// kept have their fields filled and an empty StoreFile, and their content is
// extracted later with ExtractPartFromContainer when the user asks for it.
// Heads keeps no files and inflates each record only as far as its fields
// and name (protected payloads are still authenticated whole): a report of
// the structure costs no time for a huge attachment, and damage after a
// record's name shows when its content is opened.
enum class PartFiles { All, Bodies, None, Heads };

// Every part opened in file order; stops at the first failure, discarding
// what was opened. A read error of the container is result 1.
OpenedParts OpenAllParts(const fs::path& path, std::string_view password, PartFiles files = PartFiles::All);

// Opens one listed part straight from its container and copies its content
// to `target` (as ExtractPartContent does). Result as for opening a part.
int ExtractPartFromContainer(const fs::path& container, const TFilePart& part, std::string_view password,
                             const fs::path& target);

// "Velmar" signature text as the structure report shows it: 8 upper-case hex digits.
std::string SignatureText(uint32_t signature);

} // namespace velmar
