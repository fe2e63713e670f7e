#pragma once
#include "core/accounts/accounts.h"
#include "core/container/head.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmar {

// Where a sender's PDS is looked up: the user's own accounts first, then the
// contacts index in `ContactsDir`.
struct PdsSources {
    const TAccountList* Accounts = nullptr;
    std::filesystem::path ContactsDir;
};

// The identity (first 44 characters) and the password (characters 45 to 60)
// of the named account's PDS; empty unless the PDS is a valid full one.
std::string AccountPdsPublicPart(const TAccountList& accounts, std::string_view accountName);
std::string AccountPdsPassword(const TAccountList& accounts, std::string_view accountName);

// The identity to verify a message from `address` with: an own account's
// (address compared without letter case) when it has a valid full PDS, else
// the identity on the contact's card; empty when neither has one.
std::string SenderPdsIdentity(const PdsSources& sources, std::string_view address);
// The same for opening a PDS-protected message: the card must hold a full PDS.
std::string SenderPdsPassword(const PdsSources& sources, std::string_view address);

// The checksum recomputed from a stored container: the header's From
// address, Subject and Id and the stored lengths of every part. Empty when
// the file is not a container or a part length runs past its end.
std::string ContainerPdsChecksum(const std::filesystem::path& container, const THead& head, std::string_view identity);

// Computes the status of a message into `status` when it is still pending
// (255); a container whose header cannot be read leaves it pending.
void PdsStatusOf(const PdsSources& sources, std::string_view checksum, std::string_view senderAddress,
                 const std::filesystem::path& container, uint8_t& status);

} // namespace velmar
