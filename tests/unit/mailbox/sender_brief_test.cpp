/*
 * Saves messages to disk and checks what ReadSenderBrief gives back for each, given a contacts
 * folder. The fixture stores alice as a contact with a photo and prepares the text of a second
 * card. Each table row then puts a name, an address and an optional card text into a message
 * header, and the brief must pick its name, city and photo from the right source.
 */
#include "core/mailbox/sender_brief.h"

#include "core/common/codecs.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/container/message_save.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;

std::string PhotoText(std::string_view bytes)
{
    std::string text;
    for (const std::string& line : Base64EncodeLines(bytes))
        text += line + "\r\n";
    return text;
}

// A contact with a photo for alice, and a card that a message may carry.
class SenderBriefTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(contacts);
        TCar alice;
        alice.Personal.FullName = "Alice Liddell";
        alice.Personal.Photo = PhotoText(photo);
        alice.Home.City = "Oxford";
        ASSERT_TRUE(WriteCardFile(CardFilePath(contacts, "alice"), alice));
        // The entry holds the address while the card file holds the city and photo, so both must
        // use the id "alice" for an address lookup to reach the card.
        TContInfo entry;
        entry.Id = "alice";
        entry.Kind = kContactCard;
        entry.MainEmail = "alice@example.com";
        entry.EmailList = "alice@example.com";
        entry.FullName = alice.Personal.FullName;
        ASSERT_TRUE(StoreCardEntry(contacts, entry));

        // This card has neither a name nor a photo, so the row that carries it expects both to be
        // empty, not filled in from alice's contact.
        TCar carried;
        carried.Home.City = "Bergen";
        carried.Home.State = "Vestland";
        ASSERT_TRUE(WriteCardFile(dir / "carried.dat", carried));
        carriedText = CardFileText(dir / "carried.dat");
        ASSERT_FALSE(carriedText.empty());
    }

    fs::path Message(const std::string& name, const std::string& email, const std::string& card)
    {
        MessageToSave m;
        m.Head.From = {name, email};
        m.Head.Addressees = {"bob@example.com"};
        m.Head.Subject = "Tea";
        m.Head.Card = card;
        m.Bodies = {{"", "Come at five."}};
        // The file is named after the address, so rows with the same address reuse one file; each
        // row reads its message before the next is saved.
        const fs::path file = dir / (email + ".dat");
        EXPECT_TRUE(SaveComposedMessage(m, file, *IsoFromText("2011-05-07T17:00:00+01:00", 0, 0)).Ok);
        return file;
    }

    testing::ScopedDir dir;
    fs::path contacts = dir / "Contacts";
    std::string photo = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(300, 'j') + "\xFF\xD9";
    std::string carriedText;
};

TEST_F(SenderBriefTest, HeaderAndTheSendersCard)
{
    struct Case {
        const char* what;
        std::string name, email, card;
        std::string wantName, wantCity;
        bool cardInMessage, wantPhoto;
    };
    // A city and state are joined, as in "Bergen - Vestland", while alice's card without a state
    // gives just "Oxford". Card text that does not read still counts as a card in the message.
    const std::vector<Case> cases = {
        {"a known sender without a name: the contact's card", "", "alice@example.com", "", "Alice Liddell", "Oxford",
         false, true},
        {"the header's name goes first", "Ally", "ALICE@example.com", "", "Ally", "Oxford", false, true},
        {"a carried card wins over the contact", "", "alice@example.com", carriedText, "", "Bergen - Vestland", true,
         false},
        {"a stranger", "Bob", "bob@example.org", "", "Bob", "", false, false},
        {"a carried card that does not read", "Eve", "eve@example.org", "not a card", "Eve", "", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto b = ReadSenderBrief(Message(c.name, c.email, c.card), contacts);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->Name, c.wantName);
        EXPECT_EQ(b->Email, c.email);
        EXPECT_EQ(b->City, c.wantCity);
        EXPECT_EQ(b->CardInMessage, c.cardInMessage);
        EXPECT_EQ(b->Photo, c.wantPhoto ? photo : "");
        EXPECT_EQ(b->Subject, "Tea");
        EXPECT_EQ(IsoToText(b->Created), "2011-05-07T17:00:00+01:00");
        // A search limited to position 0 is a prefix test, so the sizes themselves are not fixed
        // here.
        EXPECT_EQ(b->Sizes.rfind("Bodies ", 0), 0u) << b->Sizes;
    }
    testing::WriteFile(dir / "broken.dat", "not a message");
    EXPECT_FALSE(ReadSenderBrief(dir / "broken.dat", contacts));
    EXPECT_FALSE(ReadSenderBrief(dir / "missing.dat", contacts));
}

} // namespace
} // namespace velmar
