#include "core/mailbox/add_sender.h"

#include "core/common/comma_text.h"
#include "core/container/container.h"
#include "core/contacts/contacts.h"

#include <system_error>

namespace velmar {

namespace fs = std::filesystem;

int AddCardAsContact(const fs::path& contactsDir, const TCar& card, const TIsoTime& now)
{
    if (FindCardByAddress(contactsDir, card.Personal.MainEmail))
        return kCardAlreadyKnown;
    for (const std::string& a : CommaTextItems(card.Personal.EmailList))
        if (FindCardByAddress(contactsDir, a))
            return kCardAlreadyKnown;
    std::error_code ec;
    fs::create_directories(contactsDir, ec);
    const std::string id = NewCardId(contactsDir);
    const fs::path file = CardFilePath(contactsDir, id);
    if (file.empty() || !WriteCardFile(file, card))
        return kCardNotWritten;
    if (!StoreCardEntry(contactsDir, NewCardIndexEntry(card, id, now))) {
        fs::remove(file, ec);
        return kCardNotWritten;
    }
    return kCardAdded;
}

TCardBox AddSender(const fs::path& contactsDir, const THead& head, const TIsoTime& now)
{
    using I = TCardBox::Icon;
    TCar card;
    if (!head.Card.empty()) {
        if (auto box = CardReadBox(ReadCardText(head.Card, card)))
            return *box;
        // A card file carries no PDS; a sender's own claim is never taken as one.
        card.Personal.PDS.clear();
    } else {
        const std::string& address = head.From.Email;
        if (address.empty())
            return {"Save card...", "E-mail address not found.", "Cannot continue...", I::Question};
        const std::string& name = head.From.Name.empty() ? address : head.From.Name;
        card.Filled = 1;
        card.Personal.FirstName = name;
        card.Personal.FullName = name;
        card.Personal.Gender = "Unspecified";
        card.Personal.MainEmail = address;
        card.Personal.EmailList = CommaText({address});
    }
    switch (AddCardAsContact(contactsDir, card, now)) {
    case kCardAdded: return {"Save card...", "This user has been successfully added to your contacts", "", I::Information};
    case kCardAlreadyKnown:
        return {"Save card...", "This user seems to be already in your contacts", "Cannot continue...", I::Question};
    default: return CardWriteFailedBox();
    }
}

std::optional<TCardBox> AddSenderOfFile(const fs::path& contactsDir, const fs::path& messageFile, const TIsoTime& now)
{
    std::error_code ec;
    THead head;
    if (messageFile.empty() || !fs::is_regular_file(messageFile, ec) || !ReadContainerHeader(messageFile, head))
        return std::nullopt;
    return AddSender(contactsDir, head, now);
}

} // namespace velmar
