#pragma once
#include "core/common/ema.h"
#include "core/common/iso_time.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// One server that handled a received message.
struct THpm {
    std::string Name;
    std::string Address;
    std::string Host;
    TIsoTime ArrivalTime;
    bool Verified = false;
};

// The message header. Field groups follow the on-disk document.
struct THead {
    // file info: set by the container reader only
    uint32_t HeaderStoredSize = 0;
    uint32_t HeaderPlainSize = 0;
    std::string Version;

    std::vector<THpm> PostMasters;

    // sender
    std::string SenderAddress;
    std::string Mailer;
    std::string LanguageCode;
    std::string CountryCode;

    // user
    TEma From;
    TEma Return;
    TEma Reply;
    std::string Card; // base64 lines of the sender's card file

    std::vector<std::string> Addressees;
    uint16_t OriginalCount = 0;

    // message
    std::string Id;
    std::string Subject;
    TIsoTime Created;
    uint32_t BodiesSize = 0;
    uint32_t AttachmentsSize = 0;
    std::string PDSchecksum;
    std::string Compression;
    std::string Encryption;
    std::string Password;

    // flags
    std::string Priority;
    std::string Status;
};

// The header document as UTF-8 XML text (two-space indent, one element a line).
std::string HeaderXmlText(const THead& head);
bool WriteHeaderXml(const THead& head, const std::filesystem::path& path);
// Fills `head` from a header document; false (and `head` reset) when it is
// not well-formed, its root is not "Header" (any case), a number element is
// not a number, or a date has a malformed 6-character zone.
bool ReadHeaderXmlText(std::string_view xml, THead& head);
bool ReadHeaderXml(const std::filesystem::path& path, THead& head);
void FreeHeader(THead& head);

// A reader treats every Encryption value other than "none" as protected.
bool HeadIsProtected(const THead& head);

} // namespace velmar
