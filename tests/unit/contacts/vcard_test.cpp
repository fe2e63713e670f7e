#include "core/contacts/vcard.h"

#include "core/common/codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

TCar FullCard()
{
    TCar c;
    c.Filled = 1;
    TCarPers& p = c.Personal;
    p.FirstName = "Zoë";
    p.MiddleName = "Q";
    p.LastName = "O'Neil; Jr, the \\ third";
    p.FullName = "Zoë Q O'Neil";
    p.Gender = "Female";
    p.PersonalTitle = "Dr.";
    p.MainEmail = "zoe@work.example";
    p.EmailList = "zoe@home.example,zoe@work.example";
    p.Birthday = "1980-02-29T00:00:00Z";
    std::string jpeg("\xFF\xD8\xFF\xE0", 4);
    jpeg += std::string(300, '\x42');
    p.Photo = JoinLinesCrLf(Base64EncodeLines(jpeg));
    c.Home = {"1 Long Road\r\nFlat 2", "Gent", "OV", "9000", "Belgium", "", "+32 1", "+32 2", "+32 3", "https://zoe.example"};
    c.Work = {"Quay 5", "Ghent", "East", "9050", "Belgium", "", "Acme, Inc.", "Engineer", "R&D", "Room 12",
              "+32 4", "+32 5", "+32 6", "https://acme.example"};
    // Long enough to fold, with characters of several bytes around the folds.
    c.Notes = "Line one\r\n" + std::string(200, 'x') + "\r\nçàé ünïcödé";
    for (int i = 0; i < 60; ++i)
        c.Notes += "€";
    return c;
}

TEST(VCard, RoundTripKeepsEveryFieldAVCardCanCarry)
{
    struct Case {
        VCardVersion version;
        const char* versionLine;
        bool keepsGender;
    };
    for (const Case& c : {Case{VCardVersion::V4, "VERSION:4.0", true}, Case{VCardVersion::V3, "VERSION:3.0", false}}) {
        TCar second = FullCard();
        second.Personal = {};
        second.Personal.FullName = "Only Name";
        second.Personal.Gender = "Unspecified";
        const std::string text = CardsToVCard({FullCard(), second}, c.version);
        EXPECT_NE(text.find(c.versionLine), std::string::npos);

        // Folded at 75 bytes, never inside a character.
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - start, 75u);
            if (end + 2 < text.size() && text[end + 2] == ' ')
                EXPECT_NE(static_cast<unsigned char>(text[end + 3]) & 0xC0, 0x80) << "split character";
            start = end + 2;
        }

        auto back = CardsFromVCard(text);
        ASSERT_TRUE(back.ok()) << back.error();
        ASSERT_EQ(back->size(), 2u);
        TCar expected = FullCard();
        if (!c.keepsGender)
            expected.Personal.Gender = "Unspecified";
        // The preferred address comes first.
        expected.Personal.EmailList = "zoe@work.example,zoe@home.example";
        EXPECT_EQ((*back)[0], expected);
        EXPECT_EQ((*back)[1].Personal.FullName, "Only Name");
        EXPECT_TRUE((*back)[1].Personal.EmailList.empty());
    }
}

TEST(VCard, ReadsWhatOtherProgramsWrite)
{
    const std::string text = "\xEF\xBB\xBF"
                             "BEGIN:VCARD\n"
                             "VERSION:2.1\n"
                             "N:Doe;Jane\n"
                             "item1.EMAIL;INTERNET:Jane@Example.ORG\n"
                             "TEL;WORK;VOICE:555\n"
                             "TEL;TYPE=\"cell,work\":556\n"
                             "BDAY:1970-01-31T08:00:00Z\n"
                             "PHOTO;VALUE=uri:http://example.org/x.jpg\n"
                             "NOTE:folded\n  across lines\n"
                             "X-UNKNOWN;foo=bar:ignored\n"
                             "END:VCARD\n";
    auto cards = CardsFromVCard(text);
    ASSERT_TRUE(cards.ok()) << cards.error();
    const TCar& c = cards->at(0);
    EXPECT_EQ(c.Personal.FullName, "Jane Doe");
    EXPECT_EQ(c.Personal.MainEmail, "jane@example.org");
    EXPECT_EQ(c.Work.Phone, "555");
    EXPECT_EQ(c.Work.Cell, "556");
    EXPECT_EQ(c.Personal.Birthday, "1970-01-31T00:00:00Z");
    EXPECT_TRUE(c.Personal.Photo.empty());
    EXPECT_EQ(c.Notes, "folded across lines");
}

TEST(VCard, RefusesWhatItCannotReadWithTheLineNumber)
{
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases{
        {"", "the file holds no vCard"},
        {"hello world\r\n", "line 1: not a vCard line"},
        {"FN:x\r\n", "line 1: BEGIN:VCARD expected"},
        {"BEGIN:VCARD\r\nVERSION:4.0\r\nFN:a\r\n", "line 1: the card has no END:VCARD"},
        {"BEGIN:VCARD\r\n\r\nBEGIN:VCARD\r\n", "line 3: a card begins inside another"},
        {"BEGIN:VCARD\r\nVERSION:9.9\r\nEND:VCARD\r\n", "line 2: vCard version 9.9 cannot be read"},
        {"BEGIN:VCARD\r\nEND:VCARD\r\nEND:VCARD\r\n", "line 3: BEGIN:VCARD expected"},
        {"BEGIN:VCALENDAR\r\n", "line 1: BEGIN:VCARD expected"},
    };
    for (const Case& c : cases) {
        auto cards = CardsFromVCard(c.text);
        ASSERT_FALSE(cards.ok()) << c.text;
        EXPECT_EQ(cards.error(), c.error) << c.text;
    }
}

TEST(VCard, UntrustedPhotosAndDatesAreDroppedNotStored)
{
    struct Case {
        std::string line;
        bool photo;
    };
    const std::vector<Case> cases{
        {"PHOTO:data:image/jpeg;base64,/9j/4AAQSkZJRg==", true},
        {"PHOTO:data:image/png;base64,iVBORw0KGgo=", false}, // not a JPEG
        {"PHOTO;ENCODING=b;TYPE=JPEG:" + std::string(2u << 20, 'A'), false}, // too large
        {"BDAY:19990231", false},                                      // 31 February
        {"BDAY:--0415", false},                                        // no year
    };
    for (const Case& c : cases) {
        auto cards = CardsFromVCard("BEGIN:VCARD\r\n" + c.line + "\r\nEND:VCARD\r\n");
        ASSERT_TRUE(cards.ok()) << c.line.substr(0, 40);
        EXPECT_EQ(!cards->at(0).Personal.Photo.empty(), c.photo) << c.line.substr(0, 40);
        EXPECT_TRUE(cards->at(0).Personal.Birthday.empty()) << c.line.substr(0, 40);
    }
}

} // namespace
} // namespace velmar
