/*
 * Looks up the PDS of a sender and turns it, with the checksum a message carries, into one status
 * value. The user's own accounts are tried before the contacts. PdsStatusOf settles the cases that
 * need no recomputation first, and opens the container only when there are both a checksum and an
 * identity to verify it with.
 */
#include "core/pds/pds_status.h"

#include "core/common/text_util.h"
#include "core/container/container.h"
#include "core/contacts/contacts.h"
#include "core/pds/pds.h"

#include <vector>

namespace velmar {

namespace {

// The pointer belongs to the account list and lasts no longer than the account does. Null entries
// are skipped and the first match wins.
const TAccInfo* AccountByAddress(const PdsSources& sources, std::string_view address)
{
    if (!sources.Accounts || address.empty())
        return nullptr;
    for (const auto& account : *sources.Accounts)
        if (account && EqualsIgnoreCase(account->Username, address))
            return account.get();
    return nullptr;
}

std::optional<TContInfo> ContactByAddress(const PdsSources& sources, std::string_view address)
{
    if (sources.ContactsDir.empty() || address.empty())
        return std::nullopt;
    return FindCardByAddress(sources.ContactsDir, address);
}

} // namespace

std::string AccountPdsPublicPart(const TAccountList& accounts, std::string_view accountName)
{
    const TAccInfo* account = FindAccount(accounts, accountName);
    return account && PdsIsValid(account->PDS) ? PdsIdentity(account->PDS) : std::string();
}

std::string AccountPdsPassword(const TAccountList& accounts, std::string_view accountName)
{
    const TAccInfo* account = FindAccount(accounts, accountName);
    return account && PdsIsValid(account->PDS) ? PdsPassword(account->PDS) : std::string();
}

std::string SenderPdsIdentity(const PdsSources& sources, std::string_view address)
{
    // An own account without a valid PDS does not end the search; the contact is still tried.
    if (const TAccInfo* account = AccountByAddress(sources, address); account && PdsIsValid(account->PDS))
        return PdsIdentity(account->PDS);
    if (const auto contact = ContactByAddress(sources, address); contact && PdsIdentityIsValid(contact->Pds))
        return PdsIdentity(contact->Pds);
    return {};
}

std::string SenderPdsPassword(const PdsSources& sources, std::string_view address)
{
    if (const TAccInfo* account = AccountByAddress(sources, address); account && PdsIsValid(account->PDS))
        return PdsPassword(account->PDS);
    // The full test is needed here: a card with just the 44-character identity has no password to
    // give.
    if (const auto contact = ContactByAddress(sources, address); contact && PdsIsValid(contact->Pds))
        return PdsPassword(contact->Pds);
    return {};
}

std::string ContainerPdsChecksum(const std::filesystem::path& container, const THead& head, std::string_view identity)
{
    const auto parts = ListParts(container);
    // No list of parts gives an empty text, which PdsStatusOf reports as a mismatch because it
    // gets here with a non-empty checksum.
    if (!parts)
        return {};
    std::vector<uint32_t> lengths;
    lengths.reserve(parts->size());
    for (const TFilePart& p : *parts)
        lengths.push_back(p.StoredSize);
    return ComputePdsChecksum(PdsIdentity(identity), head.From.Email, head.Subject, head.Id, lengths);
}

void PdsStatusOf(const PdsSources& sources, std::string_view checksum, std::string_view senderAddress,
                 const std::filesystem::path& container, uint8_t& status)
{
    // A status once computed is kept, so repeated calls cost no lookup.
    if (status != kPdsStatusPending)
        return;
    const bool found = AccountByAddress(sources, senderAddress) != nullptr ||
                       ContactByAddress(sources, senderAddress).has_value();
    const std::string identity = found ? SenderPdsIdentity(sources, senderAddress) : std::string();
    if (checksum.empty()) {
        // Without a checksum, a sender with an identity gives 2; an unknown one, or one without an
        // identity, gives 4.
        status = !found || identity.empty() ? kPdsStatusNoChecksum : kPdsStatusNoPdsInfo;
        return;
    }
    if (!found) {
        status = kPdsStatusSenderUnknown;
        return;
    }
    if (identity.empty()) {
        status = kPdsStatusNoPdsInfo;
        return;
    }
    THead head;
    // Leaves 255 in place, so a later call tries again.
    if (!ReadContainerHeader(container, head))
        return;
    status = ContainerPdsChecksum(container, head, identity) == checksum ? kPdsStatusVerified : kPdsStatusMismatch;
}

} // namespace velmar
