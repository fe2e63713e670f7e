#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmar {

struct TCarPers {
    std::string FirstName;
    std::string MiddleName;
    std::string LastName;
    std::string FullName;
    std::string PDS; // kept in the contact's index entry, never in the card file
    std::string Gender;
    std::string PersonalTitle;
    std::string MainEmail;
    std::string EmailList; // comma text
    std::string Birthday;  // ISO text of a stamp with offset 0, or empty
    std::string Photo;     // base64 lines of a JPEG, CR LF between lines
    bool operator==(const TCarPers&) const = default;
};

struct TCarHome {
    std::string Street;
    std::string City;
    std::string State;
    std::string PostalCode;
    std::string Country;
    std::string CountryCode;
    std::string Phone;
    std::string Fax;
    std::string Cell;
    std::string Website;
    bool operator==(const TCarHome&) const = default;
};

struct TCarWork {
    std::string Street;
    std::string City;
    std::string State;
    std::string PostalCode;
    std::string Country;
    std::string CountryCode;
    std::string Company;
    std::string JobTitle;
    std::string Department;
    std::string Office;
    std::string Phone;
    std::string Fax;
    std::string Cell;
    std::string Website;
    bool operator==(const TCarWork&) const = default;
};

// One personal card.
struct TCar {
    uint32_t Filled = 0;
    TCarPers Personal;
    TCarHome Home;
    TCarWork Work;
    std::string Notes;
    bool operator==(const TCar&) const = default;
};

// Results of reading a card.
inline constexpr int kCardRead = 0;
inline constexpr int kCardCannotOpen = 1;
inline constexpr int kCardCannotDecompress = 2;

// Card files hold a photo of 100 x 100 pixels and a few texts; anything far
// beyond these bounds is not a card and is refused rather than loaded.
inline constexpr uint64_t kMaxCardFileBytes = 8u << 20;
inline constexpr size_t kMaxCardXmlBytes = 16u << 20;
inline constexpr size_t kMaxCardPhotoTextBytes = 1u << 20;

// The card document as UTF-8 XML text; the PDS is left out.
std::string CardXmlText(const TCar& card);
// Fills `card` from a card document; unknown elements are ignored and missing
// ones read as empty. False when the document is not well-formed (`card` then
// holds what came before the fault).
bool ReadCardXml(std::string_view xml, TCar& card);

// The card file's bytes (a zlib stream) into `card`; kCardRead, or
// kCardCannotDecompress when the stream is broken or too large (what could be
// inflated is still read into `card`).
int ReadCardData(std::string_view compressed, TCar& card);
int ReadCardFile(const std::filesystem::path& path, TCar& card);
// Replaces the file atomically; the PDS is not written.
bool WriteCardFile(const std::filesystem::path& path, const TCar& card);
// A card carried in a message header: base64 lines of a card file.
int ReadCardText(std::string_view text, TCar& card);
// The base64 lines (CR LF after each) of a card file; empty when it cannot be read.
std::string CardFileText(const std::filesystem::path& path);

// A card id with no card file of that name in `contactsDir`.
std::string NewCardId(const std::filesystem::path& contactsDir);
// `<contactsDir>/<id>.dat`; empty when the id is not a plain file name.
std::filesystem::path CardFilePath(const std::filesystem::path& contactsDir, std::string_view id);

} // namespace velmar
