/*
 * Turns the sender of a message into a contact and words the result as a box. The card is parsed
 * from the header's card text or, when the header has none, built from the From name and address.
 * AddCardAsContact then reloads the store, looks up the card's addresses and adds the card if none
 * is known.
 */
#include "core/mailbox/add_sender.h"

#include "core/common/comma_text.h"
#include "core/container/container.h"
#include "core/contacts/contacts.h"

#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

Result<int> AddCardAsContact(ContactsStore& contacts, const TCar& card, const TIsoTime& now)
{
    // Asked of the contacts as they are on disk now.
    (void)contacts.Load();
    if (contacts.CardByAddress(card.Personal.MainEmail))
        return kCardAlreadyKnown;
    for (const std::string& a : CommaTextItems(card.Personal.EmailList))
        if (contacts.CardByAddress(a))
            return kCardAlreadyKnown;
    if (auto added = contacts.AddCard(card, now); !added)
        return Failure{added.error()};
    return kCardAdded;
}

TCardBox AddSender(ContactsStore& contacts, const THead& head, const TIsoTime& now)
{
    using I = TCardBox::Icon;
    TCar card;
    if (!head.Card.empty()) {
        // CardReadBox gives a box for a failed read, which ends the action here: an unreadable
        // card does not fall back to the From address.
        if (auto box = CardReadBox(ReadCardText(head.Card, card)))
            return *box;
        // A card file carries no PDS; a sender's own claim is never taken as one.
        card.Personal.PDS.clear();
    } else {
        const std::string& address = head.From.Email;
        if (address.empty())
            return {"Save card...", "E-mail address not found.", "Cannot continue...", I::Question};
        // Without a name the address stands in, so the new contact still has a caption.
        const std::string& name = head.From.Name.empty() ? address : head.From.Name;
        card.Filled = 1;
        card.Personal.FirstName = name;
        card.Personal.FullName = name;
        card.Personal.Gender = "Unspecified";
        card.Personal.MainEmail = address;
        card.Personal.EmailList = CommaText({address});
    }
    const Result<int> added = AddCardAsContact(contacts, card, now);
    if (!added)
        return CardWriteFailedBox(added.error());
    // A known address is a successful result with its own value, so it is told apart after the
    // error check.
    if (*added == kCardAlreadyKnown)
        return {"Save card...", "This user seems to be already in your contacts", "Cannot continue...", I::Question};
    return {"Save card...", "This user has been successfully added to your contacts", "", I::Information};
}

std::optional<TCardBox> AddSenderOfFile(ContactsStore& contacts, const fs::path& messageFile, const TIsoTime& now)
{
    std::error_code ec;
    THead head;
    // The error_code overload turns a failed lookup into false instead of an exception.
    if (messageFile.empty() || !fs::is_regular_file(messageFile, ec) || !ReadContainerHeader(messageFile, head))
        return std::nullopt;
    return AddSender(contacts, head, now);
}

} // namespace velmar
