/*
 * Checks and takes apart the fixed-width PDS text and computes the keyed checksum of a message.
 * The validity tests compare the stored check characters with ones computed afresh, while the two
 * extraction functions look at the length alone, so a caller that needs a valid value has to run
 * the matching test first.
 */
#include "core/pds/pds.h"

#include "core/common/digests.h"

#include <array>

namespace velmar {

bool PdsIsValid(std::string_view text)
{
    // The length is tested first because substr(60, 4) throws on a text shorter than 60
    // characters.
    return text.size() == kPdsLength && text.substr(60, 4) == Crc16Text(text.substr(0, 60));
}

bool PdsIdentityIsValid(std::string_view text)
{
    // A full 64-character PDS can pass too, since the text may run on after its first 44
    // characters.
    return text.size() >= kPdsIdentityLength && text.substr(40, 4) == Crc16Text(text.substr(0, 40));
}

std::string PdsIdentity(std::string_view text)
{
    return text.size() >= kPdsIdentityLength ? std::string(text.substr(0, kPdsIdentityLength)) : std::string();
}

std::string PdsPassword(std::string_view text)
{
    return text.size() == kPdsLength ? std::string(text.substr(kPdsIdentityLength, kPdsPasswordLength))
                                     : std::string();
}

std::string ComputePdsChecksum(std::string_view identity, std::string_view fromAddress, std::string_view subject,
                               std::string_view messageId, std::span<const uint32_t> storedLengths)
{
    // Unsigned arithmetic wraps modulo 2^32 as the sum requires.
    uint32_t sum = Crc32OfText(fromAddress) + Crc32OfText(subject) + Crc32OfText(messageId);
    // Each length enters as its decimal text, 1200 as "1200". Addition makes the order of the
    // parts irrelevant.
    for (const uint32_t length : storedLengths)
        sum += Crc32OfText(std::to_string(length));
    // Low byte first whatever the machine's byte order: a sum of 0x12345678 gives the key 78 56 34
    // 12.
    const std::array<uint8_t, 4> key = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
                                        static_cast<uint8_t>(sum >> 16), static_cast<uint8_t>(sum >> 24)};
    const std::array<uint8_t, 16> digest = HmacMd5(key.data(), key.size(),
                                                   reinterpret_cast<const uint8_t*>(identity.data()), identity.size());
    return BytesToHex(digest.data(), digest.size());
}

std::string PdsStatusText(int status)
{
    const char* text = nullptr;
    switch (status) {
    case 0:
        text = "The e-mail address was found in your contact list, it |has PDS Signature and it can VERIFY the PDS "
               "Checksum |found in the received e-mail.";
        break;
    case 1:
        text = "The e-mail address was found in your contact list and it |has PDS Signature, but the PDS Checksum "
               "found in the |received e-mail seems to be INVALID.";
        break;
    case 2:
        text = "The received e-mail or the e-mail address found in your |contact list has not PDS information, "
               "consequently the |validity of the e-mail cannot be verified.";
        break;
    case 3:
        text = "The received e-mail has PDS Checksum but the e-mail |address wasn't found in your contact list, "
               "consequently |the validity of the e-mail cannot be verified.";
        break;
    case 4:
        text = "The e-mail has no PDS Checksum and the e-mail address |wasn't found in your contact list, or it was "
               "found, but |it has no PDS Signature information.";
        break;
    default:
        // Returns before the loop below, which would otherwise read through a null pointer.
        return "Unknown status code.";
    }
    std::string out;
    for (const char* p = text; *p; ++p) {
        // A bar in the texts marks a line break and becomes CR LF.
        if (*p == '|')
            out += "\r\n";
        else
            out += *p;
    }
    return out;
}

} // namespace velmar
