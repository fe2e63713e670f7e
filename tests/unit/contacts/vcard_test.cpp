/*
 * Converts TCar contact cards to vCard text and back, and checks what the import makes of text
 * written by other programs. The export tests write the card built by FullCard as version 4.0 and
 * 3.0, walk the raw folded lines, then read the text back and compare whole cards. The import
 * tests use hand-written text and expect one of three outcomes: the line is read, it is skipped or
 * left out while the card still imports, or the whole text is refused with an error naming a line.
 */
#include "core/contacts/vcard.h"

#include "core/common/codecs.h"
#include "core/common/text_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmar {
namespace {

// The values contain what the format must escape or fold: semicolons, commas, a backslash, line
// breaks and characters of several bytes. Home and Work are filled by position, so they depend on
// the order of the members.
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
    // Sixty characters of three bytes make a run of 180 bytes, so at least two folds fall inside
    // it. A continuation line has room for 74 bytes after its space, and 74 is no multiple of 3,
    // so folding by byte count alone would split a character.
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
        // Only Personal is cleared; Home, Work and Notes keep their values. The second card shows
        // that the addresses of the first do not leak into it.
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
            // A leading space marks a continuation, so the byte after it must start a character.
            // Later bytes of a UTF-8 character have the top bits 10: the euro sign is E2 82 AC,
            // and a cut before 82 would give 0x82 & 0xC0 == 0x80.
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
    // The byte order mark is a literal of its own because a hex escape takes every hex digit after
    // it: joined to BEGIN, \xBF would swallow the B and the E.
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
    // There is no FN line, so the name is put together from N, which gives the family name first.
    EXPECT_EQ(c.Personal.FullName, "Jane Doe");
    EXPECT_EQ(c.Personal.MainEmail, "jane@example.org");
    EXPECT_EQ(c.Work.Phone, "555");
    EXPECT_EQ(c.Work.Cell, "556");
    EXPECT_EQ(c.Personal.Birthday, "1970-01-31T00:00:00Z");
    EXPECT_TRUE(c.Personal.Photo.empty());
    // Unfolding removes the line break and one space only; the second space survives as the gap
    // between the words.
    EXPECT_EQ(c.Notes, "folded across lines");
}

// One card per fault seen in files from phones, webmail and address-book
// exports; each must import with the fields as the writer meant them.
TEST(VCard, ReadsTheFlawsOfOtherProgramsFiles)
{
    // One row is one card body with what the import must make of it. The warning count is exact,
    // so 0 means the flaw is mended silently. A row without a website demands an empty one.
    struct Case {
        const char* what;
        std::string body; // the lines between BEGIN:VCARD and END:VCARD
        std::string fullName;
        std::string notes;
        size_t warnings;
        std::string website = {};
    };
    // In these literals \\n is a backslash and an n in the file, while \n ends a line. In the soft
    // break row each '=' at a line end vanishes with the break, so "sec", "ond " and "=C3=A9nd"
    // join to "second énd", and =0D=0A becomes CR LF. Of several FN lines the first one marked as
    // preferred wins, or simply the first when none is marked.
    const std::vector<Case> cases{
        {"quoted-printable on one line", "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:J=C3=BCrgen\n", "Jürgen", "", 0},
        {"bare QUOTED-PRINTABLE parameter", "FN;QUOTED-PRINTABLE;CHARSET=UTF-8:J=C3=BCrgen=20M=C3=BCller\n",
         "Jürgen Müller", "", 0},
        {"soft line breaks joined", "NOTE;ENCODING=QUOTED-PRINTABLE:first=0D=0Asec=\nond =\n=C3=A9nd\nFN:A\n", "A",
         "first\r\nsecond énd", 0},
        {"soft break on the last line keeps END", "FN:A\nNOTE;ENCODING=QUOTED-PRINTABLE:tail=\n", "A", "tail", 0},
        {"an '=' that is no code kept", "FN;ENCODING=QUOTED-PRINTABLE:a=zb=4\n", "a=zb=4", "", 0},
        {"ISO-8859-1 converted", "FN;CHARSET=ISO-8859-1:J\xFCrgen\n", "Jürgen", "", 0},
        {"quoted-printable in windows-1252", "FN;CHARSET=WINDOWS-1252;ENCODING=QUOTED-PRINTABLE:=80 Fran=E7ois\n",
         "€ François", "", 0},
        {"unknown character set keeps ASCII", "FN;CHARSET=X-NO-SUCH-SET:Ann\xFF Lee\n", "Ann Lee", "", 1},
        {"invalid bytes left out", "FN;CHARSET=US-ASCII:Ann\xE9 Lee\n", "Ann Lee", "", 1},
        {"unnamed non-UTF-8 read as Latin-1", "FN:Ren\xE9\n", "René", "", 1},
        {"comment line skipped", "# exported by a phone\nFN:A\n", "A", "", 1},
        {"line without colon skipped", "FN:A\nthis is no property\n", "A", "", 1},
        {"nested agent card skipped", "FN:Boss\nAGENT:\nBEGIN:VCARD\nFN:Assistant\nEND:VCARD\nNOTE:after\n", "Boss",
         "after", 1},
        {"agent card begun on its line", "FN:Boss\nAGENT:BEGIN:VCARD\nFN:Assistant\nEND:VCARD\n", "Boss", "", 1},
        {"one-line agent of version 3.0 ignored", "FN:Boss\nAGENT:BEGIN:VCARD\\nFN:Assistant\\nEND:VCARD\n", "Boss",
         "", 0},
        {"backslash line continuation", "FN:A\nNOTE:one\\\ntwo\n", "A", "one\r\ntwo", 0},
        {"escaped backslash at the end is no continuation", "FN:A\\\\\nNOTE:n\n", "A\\", "n", 0},
        {"backslash before the next property is no continuation", "FN:A\nNOTE:C:\\Temp\\\nTITLE:x\n", "A",
         "C:\\Temp\\", 0},
        {"escapes undone", "FN:a\\:b\\,c\\;d\\\\e\nNOTE:x\\ny\\Nz\n", "a:b,c;d\\e", "x\r\ny\r\nz", 0},
        {"escaped colon in a URL", "FN:A\nURL:http\\://example.org/a\\,b\n", "A", "", 0, "http://example.org/a,b"},
        {"a line break is no part of a URL", "FN:A\nURL:http://example.org/\\n\n", "A", "", 0, "http://example.org/"},
        {"first FN when none preferred", "FN:First\nFN:Second\n", "First", "", 0},
        {"PREF=1 FN wins", "FN:First\nFN;PREF=1:Chosen\nFN:Third\n", "Chosen", "", 0},
        {"TYPE=pref FN wins", "FN:First\nFN;TYPE=pref:Chosen\nFN;PREF=1:Later\n", "Chosen", "", 0},
    };
    struct LineEnd {
        const char* name;
        const char* text;
    };
    // Every row runs with each line ending. CR CR LF must count as one break, or an empty line
    // would separate a soft break from its rest.
    for (const LineEnd& end : {LineEnd{"LF", "\n"}, LineEnd{"CR LF", "\r\n"}, LineEnd{"CR CR LF", "\r\r\n"},
                               LineEnd{"CR", "\r"}}) {
        for (const Case& c : cases) {
            std::string text = "BEGIN:VCARD\nVERSION:2.1\n" + c.body + "END:VCARD\n";
            std::string ended;
            for (char ch : text)
                ended += ch == '\n' ? std::string(end.text) : std::string(1, ch);
            const std::string label = std::string(c.what) + " with " + end.name;
            std::vector<std::string> warnings;
            auto cards = CardsFromVCard(ended, &warnings);
            ASSERT_TRUE(cards.ok()) << label << ": " << cards.error();
            // This holds for the AGENT rows too: the nested card must not come out as a second
            // contact.
            ASSERT_EQ(cards->size(), 1u) << label;
            const TCar& card = cards->front();
            EXPECT_EQ(card.Personal.FullName, c.fullName) << label;
            EXPECT_EQ(card.Notes, c.notes) << label;
            EXPECT_EQ(card.Home.Website, c.website) << label;
            EXPECT_EQ(warnings.size(), c.warnings) << label;
            for (const std::string& w : warnings)
                EXPECT_EQ(w.rfind("line ", 0), 0u) << label << ": " << w;
        }
    }
}

TEST(VCard, WarningsNameTheLineOfTheSkippedText)
{
    const std::string text = "BEGIN:VCARD\r\n"
                             "FN:A\r\n"
                             "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\n"
                             "garbage\r\n"
                             "AGENT:\r\nBEGIN:VCARD\r\nFN:B\r\nEND:VCARD\r\n"
                             "TITLE;CHARSET=NO-SUCH:x\r\n"
                             "END:VCARD\r\n";
    std::vector<std::string> warnings;
    auto cards = CardsFromVCard(text, &warnings);
    ASSERT_TRUE(cards.ok()) << cards.error();
    EXPECT_EQ(cards->front().Notes, "ab");
    // The extra parentheses keep the commas between the strings from separating macro arguments;
    // braces alone would not do that.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "line 5: not a vCard line; skipped",
                            "line 7: a nested card (AGENT) is skipped",
                            "line 10: character set NO-SUCH is unknown; only its ASCII characters are kept",
                        }));

    // Lines are counted as written, whatever ends them.
    for (const char* end : {"\n", "\r", "\r\n", "\r\r\n"}) {
        const std::string e = end;
        warnings.clear();
        ASSERT_TRUE(CardsFromVCard("BEGIN:VCARD" + e + e + "FN:A" + e + e + "junk" + e + "END:VCARD" + e, &warnings).ok());
        EXPECT_EQ(warnings, std::vector<std::string>{"line 5: not a vCard line; skipped"}) << int(e.size());
    }

    // A nested card cut off still refuses the file.
    auto cut = CardsFromVCard("BEGIN:VCARD\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:B\r\n");
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), "line 3: the nested card has no END:VCARD");
}

// Every exported line is valid UTF-8 of at most 75 octets and reads back to
// the same fields, also for a card whose fields an older import left in a
// single-byte character set.
TEST(VCard, ExportIsFoldedUtf8AndReadsBack)
{
    TCar card = FullCard();
    card.Personal.FullName = std::string(30, 'a') + "€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€€";
    card.Work.JobTitle = "Ren\xE9 "; // Latin-1, as kept by an older import
    card.Work.JobTitle += std::string(80, 'b');
    for (VCardVersion version : {VCardVersion::V4, VCardVersion::V3}) {
        const std::string text = CardsToVCard({card}, version);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find("\r\n", start);
            ASSERT_NE(end, std::string::npos);
            const std::string line = text.substr(start, end - start);
            EXPECT_LE(line.size(), 75u) << line;
            // A folded line read on its own is still whole characters.
            const std::string own = line[0] == ' ' ? line.substr(1) : line;
            EXPECT_EQ(TerminalSafeText(own), own) << "not UTF-8: " << line;
            start = end + 2;
        }
        std::vector<std::string> warnings;
        auto back = CardsFromVCard(text, &warnings);
        ASSERT_TRUE(back.ok()) << back.error();
        EXPECT_TRUE(warnings.empty());
        TCar expected = card;
        // The lone byte E9 is not valid UTF-8. The export writes it as é, so the title comes back
        // converted, not byte for byte.
        expected.Work.JobTitle = "René " + std::string(80, 'b');
        expected.Personal.EmailList = "zoe@work.example,zoe@home.example";
        if (version == VCardVersion::V3)
            expected.Personal.Gender = "Unspecified";
        EXPECT_EQ(back->front(), expected);
    }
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

// An unusable photo or date costs only that field: the card still imports, with the field left
// empty.
TEST(VCard, UntrustedPhotosAndDatesAreDroppedNotStored)
{
    struct Case {
        std::string line;
        bool photo;
    };
    // 2u << 20 is 2,097,152 base64 characters, which decode to 1,572,864 bytes.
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
        // The label is cut to 40 characters so that a failure does not print the
        // two-million-character line.
        EXPECT_EQ(!cards->at(0).Personal.Photo.empty(), c.photo) << c.line.substr(0, 40);
        EXPECT_TRUE(cards->at(0).Personal.Birthday.empty()) << c.line.substr(0, 40);
    }
}

} // namespace
} // namespace velmar
