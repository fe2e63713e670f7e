/*
 * Checks the card format in both directions: a TCar becomes an XML document, the document becomes
 * one zlib stream, and the stream travels as a file or as base64 text. Deflate and Inflate call
 * zlib directly, so input can be built and output inspected without the code under test.
 * kGoldenXml and GoldenCard describe the same card and must be edited together, because the tests
 * compare one through the other. Tests that touch files work in a ScopedDir of their own.
 */
#include "core/common/random.h"
#include "core/contacts/card.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace velmar {
namespace {

using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

// The default level 9 matters: the golden test expects the writer's file to equal this output byte
// for byte, which holds only while both compress the same text with the same settings.
std::string Deflate(const std::string& text, int level = 9)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), level),
              Z_OK);
    // compress2 has replaced the capacity in size with the number of bytes produced; without the
    // cut the stream would end in zero bytes that do not belong to it.
    out.resize(size);
    return out;
}

// Works for texts up to 1 MiB, the size of the buffer. For a longer one uncompress returns
// Z_BUF_ERROR and the expectation fails.
std::string Inflate(const std::string& bytes)
{
    std::string out(1 << 20, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                         static_cast<uLong>(bytes.size())),
              Z_OK);
    out.resize(size);
    return out;
}

// The card document as the layout fixes it: every element in order, empty
// ones included, the photo in a CDATA section.
const std::string kGoldenXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Card Version=\"1.0\">\n"
    "  <Personal>\n"
    "    <FirstName>Ann</FirstName>\n"
    "    <MiddleName />\n"
    "    <LastName>Lee</LastName>\n"
    "    <FullName>Ann Lee</FullName>\n"
    "    <Gender>Female</Gender>\n"
    "    <PersonalTitle>Dr.</PersonalTitle>\n"
    "    <MainEmail>ann@example.com</MainEmail>\n"
    "    <EmailList>ann@example.com,\"ann lee@example.org\"</EmailList>\n"
    "    <Birthday>1980-02-29T00:00:00Z</Birthday>\n"
    "    <Photo><![CDATA[/9j/4AAQSkZJRgABAQ\r\nAAAQABAAD/2wBDAA==]]></Photo>\n"
    "  </Personal>\n"
    "  <Home>\n"
    "    <Street>1 Main Street\r\nFlat 2</Street>\n"
    "    <City>Springfield</City>\n"
    "    <State />\n"
    "    <PostalCode>12345</PostalCode>\n"
    "    <Country>Ireland</Country>\n"
    "    <CountryCode>ie</CountryCode>\n"
    "    <Phone>+353 1 234</Phone>\n"
    "    <Fax />\n"
    "    <Cell>+353 87 1</Cell>\n"
    "    <Website>http://ann.example.com/?a=1&amp;b=2</Website>\n"
    "  </Home>\n"
    "  <Work>\n"
    "    <Street>Office Park 7</Street>\n"
    "    <City>Cork</City>\n"
    "    <State />\n"
    "    <PostalCode />\n"
    "    <Country>Ireland</Country>\n"
    "    <CountryCode>ie</CountryCode>\n"
    "    <Company>Acme &lt;Ltd&gt;</Company>\n"
    "    <JobTitle>Chemist</JobTitle>\n"
    "    <Department>R&amp;D</Department>\n"
    "    <Office>B-12</Office>\n"
    "    <Phone />\n"
    "    <Fax />\n"
    "    <Cell />\n"
    "    <Website />\n"
    "  </Work>\n"
    "  <Notes>Met at the \"conference\".\r\nLikes tea.</Notes>\n"
    "</Card>\n";

// The values follow the order of the struct members, so a member inserted in the middle shifts all
// that come after it. The fifth string of Personal has no element in kGoldenXml.
TCar GoldenCard()
{
    TCar card;
    card.Filled = 1;
    card.Personal = {"Ann", "", "Lee", "Ann Lee", "", "Female", "Dr.", "ann@example.com",
                     "ann@example.com,\"ann lee@example.org\"", "1980-02-29T00:00:00Z",
                     "/9j/4AAQSkZJRgABAQ\r\nAAAQABAAD/2wBDAA=="};
    card.Home = {"1 Main Street\r\nFlat 2", "Springfield", "", "12345", "Ireland", "ie", "+353 1 234", "", "+353 87 1",
                 "http://ann.example.com/?a=1&b=2"};
    card.Work = {"Office Park 7", "Cork", "", "", "Ireland", "ie", "Acme <Ltd>", "Chemist", "R&D", "B-12",
                 "", "", "", ""};
    card.Notes = "Met at the \"conference\".\r\nLikes tea.";
    return card;
}

// PDS is filled before writing, so equality with kGoldenXml shows that neither the file nor
// CardXmlText carries it.
TEST(CardFile, WritesTheDocumentLayoutAsOneBestCompressionZlibStream)
{
    ScopedDir dir;
    TCar card = GoldenCard();
    card.Personal.PDS = "secret-pds-text-that-must-not-leak";
    ASSERT_TRUE(WriteCardFile(dir / "a.dat", card));
    const std::string bytes = ReadFile(dir / "a.dat");
    ASSERT_GE(bytes.size(), 2u);
    // These two bytes are the zlib header. 0xDA is 11011010 in binary, and its top two bits, 3,
    // mark the highest compression class.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x78);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xDA); // level 9
    EXPECT_EQ(Inflate(bytes), kGoldenXml);
    EXPECT_EQ(CardXmlText(card), kGoldenXml);
}

TEST(CardFile, GoldenFileReadsAndWritesBackByteForByte)
{
    ScopedDir dir;
    const std::string golden = Deflate(kGoldenXml);
    WriteFile(dir / "in.dat", golden);
    TCar card;
    ASSERT_EQ(ReadCardFile(dir / "in.dat", card), kCardRead);
    EXPECT_EQ(card, GoldenCard());
    ASSERT_TRUE(WriteCardFile(dir / "out.dat", card));
    EXPECT_EQ(ReadFile(dir / "out.dat"), golden);
}

TEST(CardFile, PdsIsNeverStoredAndReadsBackEmpty)
{
    ScopedDir dir;
    TCar card = GoldenCard();
    card.Personal.PDS = "0123456789abcdefghijABCDEFGHIJ0123456789a7cb";
    ASSERT_TRUE(WriteCardFile(dir / "p.dat", card));
    // Looks for the last four characters of the value, which occur nowhere else in this card, so a
    // stored tail would be found as well as the whole.
    EXPECT_EQ(Inflate(ReadFile(dir / "p.dat")).find("a7cb"), std::string::npos);
    TCar back;
    ASSERT_EQ(ReadCardFile(dir / "p.dat", back), kCardRead);
    EXPECT_EQ(back.Personal.PDS, "");
    card.Personal.PDS.clear();
    EXPECT_EQ(back, card);
}

// Filled is no element of the document. An empty card is still written with its empty elements,
// and their presence makes it read back with Filled set.
TEST(CardFile, EmptyCardReadsFilledWithEmptyFields)
{
    ScopedDir dir;
    ASSERT_TRUE(WriteCardFile(dir / "e.dat", TCar{}));
    TCar back;
    ASSERT_EQ(ReadCardFile(dir / "e.dat", back), kCardRead);
    TCar expected;
    expected.Filled = 1;
    EXPECT_EQ(back, expected);
}

TEST(CardFile, ReadsDocumentsOfOtherWriters)
{
    struct Case {
        const char* what;
        std::string xml;
        TCar expected;
    };
    TCar reordered;
    reordered.Filled = 1;
    reordered.Personal.FirstName = "Bo";
    // The document holds the photo as two CDATA sections, "AAAA" with a line feed and then "BBBB":
    // they are joined and the LF becomes CRLF. In Notes the bare LF and the lone CR reference each
    // become CRLF too.
    reordered.Personal.Photo = "AAAA\r\nBBBB";
    reordered.Work.City = "Oslo";
    reordered.Notes = "one\r\ntwo\r\nthree";
    TCar blanks;
    blanks.Filled = 1;
    blanks.Home.City = "  ";
    // Mixed content empties only the field it stands in; the Personal element is there, so the
    // card still counts as filled.
    TCar filledOnly;
    filledOnly.Filled = 1;
    TCar latin;
    latin.Filled = 1;
    latin.Personal.FirstName = "Ren\xC3\xA9";

    const Case cases[] = {
        {"other order, extra elements, LF line breaks, lone CR reference",
         "<?xml version=\"1.0\"?><X><Extra>1</Extra><Notes>one\ntwo&#13;three</Notes><Work><City>Oslo</City></Work>"
         "<Personal><Photo><![CDATA[AAAA\n]]><![CDATA[BBBB]]></Photo><Unknown/><FirstName>Bo</FirstName>"
         "<FirstName>ignored</FirstName></Personal></X>",
         reordered},
        {"a blank field is a value", "<Card><Home><City>  </City></Home></Card>", blanks},
        {"a field with more than text reads empty",
         "<Card><Personal><FirstName>a<b/>c</FirstName><LastName><![CDATA[x]]>y</LastName></Personal></Card>",
         filledOnly},
        {"the declared encoding is honoured",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Card><Personal><FirstName>Ren\xE9</FirstName></Personal></Card>",
         latin},
        {"a root without children is no card", "<Card Version=\"1.0\"/>", TCar{}},
        {"layout whitespace is no content", "<Card Version=\"1.0\">\r\n  </Card>", TCar{}},
    };
    for (const Case& c : cases) {
        TCar card;
        // The last two cases also return kCardRead while the card stays empty, so the result code
        // alone does not tell whether a card was found.
        EXPECT_EQ(ReadCardData(Deflate(c.xml), card), kCardRead) << c.what;
        EXPECT_EQ(card, c.expected) << c.what;
    }
}

TEST(CardFile, ReadFailures)
{
    ScopedDir dir;
    // The tag replaces six spaces, so the length stays at kMaxCardXmlBytes + 1, one byte over the
    // bound.
    std::string bomb(kMaxCardXmlBytes + 1, ' ');
    bomb.replace(0, 6, "<Card>");
    const std::string valid = Deflate(kGoldenXml);
    struct Case {
        const char* what;
        std::string bytes;
        int result;
    };
    const Case cases[] = {
        {"not zlib", "<Card><Notes>x</Notes></Card>", kCardCannotDecompress},
        {"empty file", "", kCardCannotDecompress},
        {"truncated stream", valid.substr(0, valid.size() / 2), kCardCannotDecompress},
        {"inflates past the bound", Deflate(bomb), kCardCannotDecompress},
        {"not well-formed", Deflate("<Card><Notes>x</Card>"), kCardCannotDecompress},
        {"empty stream", Deflate(""), kCardRead},
        {"text only", Deflate("just text"), kCardCannotDecompress},
    };
    for (const Case& c : cases) {
        WriteFile(dir / "c.dat", c.bytes);
        TCar card;
        // Old content goes in first, so the empty stream, which counts as read, must also clear
        // the card. What a failed read leaves in it is not checked.
        card.Filled = 1;
        card.Notes = "stale";
        EXPECT_EQ(ReadCardFile(dir / "c.dat", card), c.result) << c.what;
        if (c.result == kCardRead) {
            EXPECT_EQ(card, TCar{}) << c.what;
        }
    }
    TCar card;
    EXPECT_EQ(ReadCardFile(dir / "missing.dat", card), kCardCannotOpen);
    EXPECT_EQ(ReadCardFile(dir.path(), card), kCardCannotOpen);
}

TEST(CardFile, PhotoPassesThroughCdataAndAnOversizedOneIsDropped)
{
    TCar card;
    card.Filled = 1;
    // The sequence "]]>" would end a CDATA section early, so the writer has to treat it specially
    // for the text to come back whole.
    card.Personal.Photo = "ab]]>cd\r\n+/==";
    TCar back;
    ReadCardXml(CardXmlText(card), back);
    EXPECT_EQ(back.Personal.Photo, card.Personal.Photo);

    // One byte over the limit costs the photo but not the card. Since back still holds the earlier
    // photo, the empty result also shows that reading replaces old values.
    card.Personal.Photo.assign(kMaxCardPhotoTextBytes + 1, 'A');
    card.Personal.FirstName = "Kept";
    ASSERT_TRUE(ReadCardXml(CardXmlText(card), back));
    EXPECT_EQ(back.Personal.Photo, "");
    EXPECT_EQ(back.Personal.FirstName, "Kept");
}

TEST(CardText, CardTravelsAsBase64LinesOfTheFile)
{
    ScopedDir dir;
    TCar card = GoldenCard();
    card.Personal.Photo = std::string(3000, 'Q'); // several base64 lines
    ASSERT_TRUE(WriteCardFile(dir / "t.dat", card));
    const std::string text = CardFileText(dir / "t.dat");
    // Without a line break find returns npos, which passes here but fails the next check; together
    // they ask for a first line of 1 to 76 characters.
    ASSERT_GT(text.find("\r\n"), 0u);
    EXPECT_LE(text.find("\r\n"), 76u);
    TCar back;
    ASSERT_EQ(ReadCardText(text, back), kCardRead);
    EXPECT_EQ(back, card);

    EXPECT_EQ(CardFileText(dir / "missing.dat"), "");
    EXPECT_EQ(ReadCardText("", back), kCardCannotDecompress);
    EXPECT_EQ(ReadCardText("!!!! not base64 ####", back), kCardCannotDecompress);
    // Four base64 characters carry three bytes, so this text stands for 1.5 times
    // kMaxCardFileBytes.
    EXPECT_EQ(ReadCardText(std::string(kMaxCardFileBytes * 2, 'A'), back), kCardCannotDecompress);
}

TEST(CardId, DrawsPlainNamesAndPathsStayInTheContactsFolder)
{
    ScopedDir dir;
    const std::string a = NewCardId(dir.path());
    const std::string b = NewCardId(dir.path());
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of(kNameCharacters), std::string::npos);
    EXPECT_EQ(CardFilePath(dir.path(), a), dir / (a + ".dat"));
    // Each of these names is empty, a dot name, or contains a separator or a line break; the
    // refusal is an empty path.
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "x\ny"})
        EXPECT_TRUE(CardFilePath(dir.path(), bad).empty()) << bad;
}

} // namespace
} // namespace velmar
