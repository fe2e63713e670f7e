#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmar {

// A PDS is 64 characters: a 40-character identity body, its 4-digit check,
// a 16-character password and a 4-digit check over the first 60.
inline constexpr size_t kPdsLength = 64;
inline constexpr size_t kPdsIdentityLength = 44;
inline constexpr size_t kPdsPasswordLength = 16;

// PDS status of a received message; 255 until it has been computed.
inline constexpr uint8_t kPdsStatusVerified = 0;
inline constexpr uint8_t kPdsStatusMismatch = 1;
inline constexpr uint8_t kPdsStatusNoPdsInfo = 2;
inline constexpr uint8_t kPdsStatusSenderUnknown = 3;
inline constexpr uint8_t kPdsStatusNoChecksum = 4;
inline constexpr uint8_t kPdsStatusPending = 255;

// Exactly 64 characters whose last four are the lower-case check of the first 60.
bool PdsIsValid(std::string_view text);
// At least 44 characters whose characters 41 to 44 are the check of the first 40.
bool PdsIdentityIsValid(std::string_view text);
// The first 44 characters, or empty for a shorter text.
std::string PdsIdentity(std::string_view text);
// Characters 45 to 60 of a 64-character text, otherwise empty.
std::string PdsPassword(std::string_view text);

// HMAC-MD5 of the identity keyed with the CRC-32 sum of the sender address,
// subject, message id and the decimal texts of the parts' stored lengths;
// 32 lower-case hex digits. Only the lengths of the parts count, so the
// checksum survives nothing but a change of those header values or sizes.
std::string ComputePdsChecksum(std::string_view identity, std::string_view fromAddress, std::string_view subject,
                               std::string_view messageId, std::span<const uint32_t> storedLengths);

// The explanation shown with a status icon, lines separated by CR LF.
std::string PdsStatusText(int status);

} // namespace velmar
