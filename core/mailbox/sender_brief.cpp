/*
 * Builds the summary of one message from two sources. The container header supplies the name,
 * address, subject, date and sizes, and without it there is no result; a contact card then adds
 * the city and photo, and a name if the header had none. When no card can be read, the header's
 * part is still returned.
 */
#include "core/mailbox/sender_brief.h"

#include "core/common/codecs.h"
#include "core/common/text_util.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/container/container.h"

#include <string_view>
#include <vector>

namespace velmar {

namespace {

// The photo's base64 lines, CR LF between them; empty lines are skipped.
std::string PhotoBytes(std::string_view text)
{
    std::vector<std::string> lines;
    // `<=` with a step of two past each line's end finishes the loop even when no CR LF follows:
    // for "ab\r\ncd" `at` goes 0, 4, 8 against a size of 6.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > at)
            lines.emplace_back(text.substr(at, end - at));
        at = end + 2;
    }
    return Base64DecodeLines(lines);
}

} // namespace

std::optional<TSenderBrief> ReadSenderBrief(const std::filesystem::path& messageFile,
                                            const std::filesystem::path& contactsDir)
{
    THead head;
    if (!ReadContainerHeader(messageFile, head))
        return std::nullopt;
    TSenderBrief b;
    b.Name = head.From.Name;
    b.Email = head.From.Email;
    b.Subject = head.Subject;
    b.Created = head.Created;
    b.Sizes = "Bodies " + SizeText(head.BodiesSize) + ", Attachments " + SizeText(head.AttachmentsSize);
    TCar card;
    bool haveCard = false;
    // A card carried by the message decides alone: if its text cannot be read, the contacts are
    // not searched instead.
    if (!head.Card.empty()) {
        b.CardInMessage = true;
        haveCard = ReadCardText(head.Card, card) == kCardRead;
    } else if (const auto contact = FindCardByAddress(contactsDir, head.From.Email)) {
        if (const auto path = CardFilePath(contactsDir, contact->Id); !path.empty())
            haveCard = ReadCardFile(path, card) == kCardRead;
    }
    if (!haveCard)
        return b;
    if (b.Name.empty())
        b.Name = card.Personal.FullName;
    const std::string& city = card.Home.City;
    const std::string& state = card.Home.State;
    b.City = !city.empty() && !state.empty() ? city + " - " + state : city + state;
    if (!card.Personal.Photo.empty())
        b.Photo = PhotoBytes(card.Personal.Photo);
    return b;
}

} // namespace velmar
