#pragma once
// Adding the sender of a message to the contacts, with the card the message
// carries when there is one.
#include "core/common/iso_time.h"
#include "core/container/head.h"
#include "core/contacts/card.h"
#include "core/mailbox/card_form.h"

#include <filesystem>
#include <optional>

namespace velmar {

inline constexpr int kCardAdded = 0;
inline constexpr int kCardAlreadyKnown = 1;
inline constexpr int kCardNotWritten = 2;

// Adds `card` as a new contact at the end of the top level unless one of its
// addresses (main address first, then the list in order) already belongs to
// a contact. A card file whose index entry cannot be stored is removed again.
int AddCardAsContact(const std::filesystem::path& contactsDir, const TCar& card, const TIsoTime& now);

// The whole action for a message header; the box to show the user.
TCardBox AddSender(const std::filesystem::path& contactsDir, const THead& head, const TIsoTime& now);
// For a message chosen in a list: nothing (no box either) when the file is
// gone or its header cannot be read.
std::optional<TCardBox> AddSenderOfFile(const std::filesystem::path& contactsDir,
                                        const std::filesystem::path& messageFile, const TIsoTime& now);

} // namespace velmar
