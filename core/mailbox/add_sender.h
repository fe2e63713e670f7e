#pragma once
// Adding the sender of a message to the contacts, with the card the message
// carries when there is one.
#include "core/common/iso_time.h"
#include "core/common/result.h"
#include "core/container/head.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts_store.h"
#include "core/mailbox/card_form.h"

#include <filesystem>
#include <optional>

namespace velmar {

inline constexpr int kCardAdded = 0;
inline constexpr int kCardAlreadyKnown = 1;

// Adds `card` as a new contact at the end of the top level unless one of its
// addresses (main address first, then the list in order) already belongs to
// a contact. A failure (nothing added, no card file left) says why.
Result<int> AddCardAsContact(ContactsStore& contacts, const TCar& card, const TIsoTime& now);

// The whole action for a message header; the box to show the user.
TCardBox AddSender(ContactsStore& contacts, const THead& head, const TIsoTime& now);
// For a message chosen in a list: nothing (no box either) when the file is
// gone or its header cannot be read.
std::optional<TCardBox> AddSenderOfFile(ContactsStore& contacts, const std::filesystem::path& messageFile,
                                        const TIsoTime& now);

} // namespace velmar
