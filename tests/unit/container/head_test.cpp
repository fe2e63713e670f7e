/*
 * Checks how a THead record is written as XML and read back. FullHeader fills a record with values
 * that are hard on XML, and ExpectSameHeader compares two records after a round trip; Doc and Read
 * wrap small fragments and parse them. One test pins the written text byte for byte, while further
 * ones cover which defaults apply, how names, counts and numbers are taken, and what gets a
 * document refused. A failed read empties the record whatever it held before, so the failing cases
 * start from a full one.
 */
#include "core/container/head.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace velmar {
namespace {

using testing::ScopedDir;

// Builds a valid stamp from the clock time at the given offset, which is in minutes: 14:03:22 with
// 120 is written as 14:03:22+02:00, without shifting the hour.
TIsoTime Stamp(int year, int month, int day, int hour, int minute, int second, int16_t offset)
{
    TIsoTime stamp;
    stamp.Time = CivilToDays({year, month, day, hour, minute, second});
    stamp.Offset = offset;
    stamp.Valid = 1;
    return stamp;
}

// Every field of two headers, stamps by their text (the only form they travel in).
void ExpectSameHeader(const THead& a, const THead& b)
{
    // HeaderStoredSize and HeaderPlainSize are left out of the comparison, as the XML doesn't
    // carry them.
    EXPECT_EQ(a.Version, b.Version);
    // Must stop on a mismatch, because the loop indexes both lists by the size of the first.
    ASSERT_EQ(a.PostMasters.size(), b.PostMasters.size());
    for (size_t i = 0; i < a.PostMasters.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.PostMasters[i].Name, b.PostMasters[i].Name);
        EXPECT_EQ(a.PostMasters[i].Address, b.PostMasters[i].Address);
        EXPECT_EQ(a.PostMasters[i].Host, b.PostMasters[i].Host);
        EXPECT_EQ(IsoToText(a.PostMasters[i].ArrivalTime), IsoToText(b.PostMasters[i].ArrivalTime));
        EXPECT_EQ(a.PostMasters[i].ArrivalTime.Valid, b.PostMasters[i].ArrivalTime.Valid);
        EXPECT_EQ(a.PostMasters[i].Verified, b.PostMasters[i].Verified);
    }
    EXPECT_EQ(a.SenderAddress, b.SenderAddress);
    EXPECT_EQ(a.Mailer, b.Mailer);
    EXPECT_EQ(a.LanguageCode, b.LanguageCode);
    EXPECT_EQ(a.CountryCode, b.CountryCode);
    EXPECT_EQ(a.From, b.From);
    EXPECT_EQ(a.Return, b.Return);
    EXPECT_EQ(a.Reply, b.Reply);
    EXPECT_EQ(a.Card, b.Card);
    EXPECT_EQ(a.Addressees, b.Addressees);
    EXPECT_EQ(a.OriginalCount, b.OriginalCount);
    EXPECT_EQ(a.Id, b.Id);
    EXPECT_EQ(a.Subject, b.Subject);
    EXPECT_EQ(IsoToText(a.Created), IsoToText(b.Created));
    EXPECT_EQ(a.Created.Valid, b.Created.Valid);
    EXPECT_EQ(a.BodiesSize, b.BodiesSize);
    EXPECT_EQ(a.AttachmentsSize, b.AttachmentsSize);
    EXPECT_EQ(a.PDSchecksum, b.PDSchecksum);
    EXPECT_EQ(a.Compression, b.Compression);
    EXPECT_EQ(a.Encryption, b.Encryption);
    EXPECT_EQ(a.Password, b.Password);
    EXPECT_EQ(a.Priority, b.Priority);
    EXPECT_EQ(a.Status, b.Status);
}

THead FullHeader()
{
    THead head;
    // Nonzero, so that the round trip can show that reading leaves both at 0.
    head.HeaderStoredSize = 11;
    head.HeaderPlainSize = 22;
    head.Version = "1.0";
    head.PostMasters.push_back({"relay one", "10.0.0.1", "mx1.example.org", Stamp(2011, 5, 7, 14, 3, 22, 120), true});
    head.PostMasters.push_back({"", "", "mx2.example.org", TIsoTime{}, false});
    head.SenderAddress = "127.0.0.1";
    head.Mailer = "Velmar Mail, version 0.9 Beta (build 009000)";
    head.LanguageCode = "ro";
    head.CountryCode = "RO";
    head.From = {"Ana Pop \xC8\x98tef\xC4\x83nescu", "ana@example.org"};
    head.Return = {"Returns & \"Co\"", "return@example.org"};
    head.Reply = {"", "reply@example.org"};
    head.Card = std::string(76, 'Q') + "\r\n" + std::string(76, 'w') + "\r\nAB==\r\n";
    head.Addressees = {"bob@example.org", "carol@example.org", "<dan>@example.org"};
    head.OriginalCount = 3;
    head.Id = "0123456789abcdef0123456789abcdef";
    // Holds what an XML round trip can easily change: spaces at both ends, markup characters, a
    // tab, a bare CR and a three-byte UTF-8 character.
    head.Subject = "  Re: <offer> & \"more\" \xE2\x82\xAC\tend\r ";
    head.Created = Stamp(2012, 12, 31, 23, 59, 59, -90);
    head.BodiesSize = 4294967295u;
    head.AttachmentsSize = 123456;
    head.PDSchecksum = "00112233445566778899aabbccddeeff";
    head.Compression = "Deflate";
    head.Encryption = "AES";
    head.Password = "PDS";
    head.Priority = "High";
    head.Status = "Warning";
    return head;
}

TEST(HeaderXml, FullHeaderSurvivesWriteAndRead)
{
    ScopedDir dir;
    const THead head = FullHeader();
    ASSERT_TRUE(WriteHeaderXml(head, dir / "header.xml"));
    EXPECT_EQ(testing::ReadFile(dir / "header.xml"), HeaderXmlText(head));

    THead back;
    ASSERT_TRUE(ReadHeaderXml(dir / "header.xml", back));
    EXPECT_EQ(back.HeaderStoredSize, 0u); // only the container reader sets these
    EXPECT_EQ(back.HeaderPlainSize, 0u);

    // XML reading turns the CR LF inside the card's CDATA into LF; every
    // other field, a CR in the subject included, comes back exactly.
    THead expected = head;
    expected.Card = std::string(76, 'Q') + "\n" + std::string(76, 'w') + "\nAB==\n";
    ExpectSameHeader(back, expected);

    // And the document is stable from then on.
    EXPECT_EQ(HeaderXmlText(back), HeaderXmlText(expected));
}

TEST(HeaderXml, WrittenDocumentIsExact)
{
    THead head;
    head.Version = "1.0";
    head.Mailer = "Velmar Mail";
    head.From = {"Ann", "ann@example.org"};
    head.Reply = {"A & B", "ab@example.org"};
    head.Card = "QUJD\r\n";
    head.Addressees = {"bob@example.org"};
    head.OriginalCount = 1;
    head.Id = "0123456789abcdef0123456789abcdef";
    head.Subject = "Hi <there>";
    head.Created = Stamp(2011, 5, 7, 14, 3, 22, 120);
    head.BodiesSize = 12;
    head.Compression = "Deflate";
    head.Encryption = "None";
    head.Password = "External";
    head.Priority = "Normal";
    head.Status = "Correct";
    // Set last but written first: the order of elements comes from the writer, not from the order
    // of assignment. A zero offset is written as Z.
    head.PostMasters.push_back({"relay", "10.1.2.3", "mx.example.org", Stamp(2011, 5, 7, 12, 0, 0, 0), true});

    // Empty values become self-closing elements, yet Return keeps its empty Name attribute and the
    // unset AttachmentsSize is written as 0. The card's CR LF goes into the CDATA section
    // unchanged.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Header Version=\"1.0\">\n"
        "  <PostMasters>\n"
        "    <PostMaster Name=\"relay\">\n"
        "      <Address>10.1.2.3</Address>\n"
        "      <Host>mx.example.org</Host>\n"
        "      <ArrivalTime>2011-05-07T12:00:00Z</ArrivalTime>\n"
        "      <Verified>true</Verified>\n"
        "    </PostMaster>\n"
        "  </PostMasters>\n"
        "  <Sender>\n"
        "    <Address />\n"
        "    <Mailer>Velmar Mail</Mailer>\n"
        "    <LanguageCode />\n"
        "    <CountryCode />\n"
        "  </Sender>\n"
        "  <User>\n"
        "    <From Name=\"Ann\">ann@example.org</From>\n"
        "    <Return Name=\"\" />\n"
        "    <Reply Name=\"A &amp; B\">ab@example.org</Reply>\n"
        "    <Card><![CDATA[QUJD\r\n]]></Card>\n"
        "  </User>\n"
        "  <Addressee>\n"
        "    <To>bob@example.org</To>\n"
        "    <OriginalCount>1</OriginalCount>\n"
        "  </Addressee>\n"
        "  <Message>\n"
        "    <Id>0123456789abcdef0123456789abcdef</Id>\n"
        "    <Subject>Hi &lt;there&gt;</Subject>\n"
        "    <Created>2011-05-07T14:03:22+02:00</Created>\n"
        "    <BodiesSize>12</BodiesSize>\n"
        "    <AttachmentsSize>0</AttachmentsSize>\n"
        "    <PDSchecksum />\n"
        "    <Compression>Deflate</Compression>\n"
        "    <Encryption>None</Encryption>\n"
        "    <Password>External</Password>\n"
        "  </Message>\n"
        "  <Flags>\n"
        "    <Priority>Normal</Priority>\n"
        "    <Status>Correct</Status>\n"
        "  </Flags>\n"
        "</Header>\n";
    EXPECT_EQ(HeaderXmlText(head), expected);

    head.PostMasters.clear();
    head.Card.clear();
    const std::string text = HeaderXmlText(head);
    // An empty list still leaves its group element in place, and an empty card drops the CDATA
    // section.
    EXPECT_NE(text.find("  <PostMasters />\n  <Sender>"), std::string::npos) << text;
    EXPECT_NE(text.find("    <Card />\n"), std::string::npos) << text;
}

// A header document with the given elements below the root.
std::string Doc(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Header Version=\"1.0\">" + body + "</Header>";
}

THead Read(const std::string& xml)
{
    THead head;
    EXPECT_TRUE(ReadHeaderXmlText(xml, head)) << xml;
    return head;
}

TEST(HeaderXml, DefaultsApplyOnlyInsidePresentGroups)
{
    // With no groups present, just the version from the root is filled; a missing group leaves its
    // strings empty, not at their defaults.
    const THead missing = Read(Doc(""));
    EXPECT_EQ(missing.Version, "1.0");
    EXPECT_EQ(missing.Priority, "");
    EXPECT_EQ(missing.Status, "");
    EXPECT_EQ(missing.Compression, "");
    EXPECT_EQ(missing.Encryption, "");
    EXPECT_EQ(missing.Password, "");
    EXPECT_EQ(missing.OriginalCount, 0);
    EXPECT_FALSE(missing.Created.Valid);

    // Empty text elements count as absent, so they take the defaults too.
    const THead empty = Read(Doc("<Message><Compression/><Encryption></Encryption></Message><Flags/>"));
    EXPECT_EQ(empty.Priority, "Normal");
    EXPECT_EQ(empty.Status, "Correct");
    EXPECT_EQ(empty.Compression, "Deflate");
    EXPECT_EQ(empty.Encryption, "None");
    EXPECT_EQ(empty.Password, "External");
    EXPECT_EQ(empty.BodiesSize, 0u);
    EXPECT_FALSE(empty.Created.Valid);
    // The header without a Message group, whose Encryption stays empty, counts as protected; the
    // one that got the default "None" doesn't.
    EXPECT_TRUE(HeadIsProtected(missing));
    EXPECT_FALSE(HeadIsProtected(empty));

    // The root name is accepted in lower and upper case, and a root without a Version attribute
    // leaves the version empty.
    EXPECT_EQ(Read("<header/>").Version, "");
    EXPECT_EQ(Read("<HEADER><Flags/></HEADER>").Priority, "Normal");
}

TEST(HeaderXml, Addressees)
{
    struct Case { const char* body; std::vector<std::string> addressees; int count; };
    // Without an OriginalCount the number of kept addressees is used, and an empty element counts
    // as absent; a stated 5 wins over three names. To matches in any letter case, while Address, a
    // To with just a nested element and an empty To are skipped, which leaves 2 in the third case.
    // The count keeps its low 16 bits: 65537 is 65536 + 1 and gives 1.
    const Case cases[] = {
        {"<To>a@x.org</To><To>b@x.org</To><To>c@x.org</To>", {"a@x.org", "b@x.org", "c@x.org"}, 3},
        {"<To>a@x.org</To><To>b@x.org</To><To>c@x.org</To><OriginalCount>5</OriginalCount>",
         {"a@x.org", "b@x.org", "c@x.org"}, 5},
        {"<TO>a@x.org</TO><Address>z@x.org</Address><to>b@x.org</to><tO><b>c</b></tO><To/>", {"a@x.org", "b@x.org"}, 2},
        {"<OriginalCount/><To>a@x.org</To>", {"a@x.org"}, 1},
        {"<OriginalCount>65537</OriginalCount>", {}, 1},
        {"", {}, 0},
    };
    for (const Case& c : cases) {
        const THead head = Read(Doc(std::string("<Addressee>") + c.body + "</Addressee>"));
        EXPECT_EQ(head.Addressees, c.addressees) << c.body;
        EXPECT_EQ(head.OriginalCount, c.count) << c.body;
    }
}

TEST(HeaderXml, NameAndAddressNeedATextElement)
{
    // From has its address inside a nested element and Return has no content, so both lose even
    // their Name. Reply has text but no Name attribute and keeps its address.
    const THead head = Read(Doc("<User>"
                                "<From Name=\"Ann\"><Email>ann@x.org</Email></From>"
                                "<Return Name=\"Ret\"/>"
                                "<Reply>rep@x.org</Reply>"
                                "<Card>QUJD<![CDATA[\r\nREVG]]><![CDATA[]]>=\n</Card>"
                                "</User>"));
    EXPECT_EQ(head.From, TEma{});
    EXPECT_EQ(head.Return, TEma{});
    EXPECT_EQ(head.Reply, (TEma{"", "rep@x.org"}));
    // Plain text and CDATA pieces are joined in order, the empty one adding nothing: QUJD, a CR LF
    // read as LF, REVG, then the equals sign and a line feed.
    EXPECT_EQ(head.Card, "QUJD\nREVG=\n");
}

TEST(HeaderXml, TextIsKeptAsWritten)
{
    // One record serves all rounds, so a read that left old text behind would show up in the next
    // comparison.
    THead head;
    // Three spaces are text and must be kept, unlike an empty element. The last subject holds the
    // end mark of a CDATA section, which the card has to carry without ending its section early.
    for (const char* subject : {" padded ", "   ", "line\r\nbreak\rcr", "tab\tand\nlf", "]]> <![CDATA[ x"}) {
        THead written;
        written.Subject = subject;
        written.Card = std::string("card ]]> with\r\nend ") + subject;
        ASSERT_TRUE(ReadHeaderXmlText(HeaderXmlText(written), head)) << subject;
        EXPECT_EQ(head.Subject, subject);
        std::string card = written.Card;
        // Applies XML's line-end rule to the expected card: the CR of a CR LF pair is dropped and
        // a lone CR becomes LF. Each round removes one CR, so the loop ends.
        for (size_t pos; (pos = card.find('\r')) != std::string::npos;)
            card.replace(pos, 1, card.compare(pos, 2, "\r\n") == 0 ? "" : "\n");
        EXPECT_EQ(head.Card, card) << subject;
    }
}

TEST(HeaderXml, NumbersKeepTheirLow32Bits)
{
    struct Case { const char* text; uint32_t value; };
    // Values wrap modulo 2^32 and aren't capped: 4294967297 is 2^32 + 1 and gives 1, and -1 gives
    // the largest value. White space around the number and a plus sign are accepted.
    const Case cases[] = {
        {"0", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"4294967297", 1},
        {"18446744073709551617", 1},                 // 2^64 + 1
        {"340282366920938463463374607431768211458", 2}, // 2^128 + 2
        {" 42\n", 42},
        {"+7", 7},
        {"-1", 4294967295u},
    };
    for (const Case& c : cases) {
        const THead head = Read(Doc(std::string("<Message><BodiesSize>") + c.text +
                                    "</BodiesSize><AttachmentsSize>" + c.text + "</AttachmentsSize></Message>"));
        EXPECT_EQ(head.BodiesSize, c.value) << c.text;
        EXPECT_EQ(head.AttachmentsSize, c.value) << c.text;
    }
}

TEST(HeaderXml, PostMasters)
{
    const THead head = Read(Doc("<PostMasters>"
                                "<PostMaster Name=\"a\"><Address>1.2.3.4</Address><Host>h</Host>"
                                "<ArrivalTime>2011-05-07T14:03:22+02:00</ArrivalTime><Verified>TRUE</Verified></PostMaster>"
                                "<Relay/>"
                                "<PostMaster><Verified>-3</Verified><ArrivalTime>not a date</ArrivalTime></PostMaster>"
                                "<PostMaster><Verified>0</Verified></PostMaster>"
                                "<PostMaster><Verified>yes</Verified></PostMaster>"
                                "</PostMasters>"));
    // The Relay element makes an entry too, despite its name, so it takes index 1 with empty
    // fields.
    ASSERT_EQ(head.PostMasters.size(), 5u);
    EXPECT_EQ(head.PostMasters[0].Name, "a");
    EXPECT_EQ(head.PostMasters[0].Address, "1.2.3.4");
    EXPECT_EQ(head.PostMasters[0].Host, "h");
    EXPECT_EQ(IsoToText(head.PostMasters[0].ArrivalTime), "2011-05-07T14:03:22+02:00");
    // In order the inputs are TRUE, no element, -3, 0 and yes. A nonzero number counts as true; an
    // unknown word is false and doesn't refuse the document.
    const bool verified[] = {true, false, true, false, false};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(head.PostMasters[i].Verified, verified[i]) << i;
    EXPECT_FALSE(head.PostMasters[1].ArrivalTime.Valid);
    // Text that isn't a date gives an invalid stamp and the document is still read, whereas
    // letters among the offset digits refuse it, as the next test shows.
    EXPECT_FALSE(head.PostMasters[2].ArrivalTime.Valid);
}

TEST(HeaderXml, RefusedDocumentsLeaveAnEmptyRecord)
{
    // Covers input that isn't well-formed XML, a wrong root name and single bad values. One bad
    // number or time offset deep inside is enough to refuse the whole document.
    const char* cases[] = {
        "",
        "not xml at all",
        "<Header><Message></Header>",
        "<?xml version=\"1.0\"?><Heading Version=\"1.0\"/>",
        "<Header><Message><BodiesSize>12a</BodiesSize></Message></Header>",
        "<Header><Message><AttachmentsSize>0x10</AttachmentsSize></Message></Header>",
        "<Header><Message><BodiesSize>-</BodiesSize></Message></Header>",
        "<Header><Addressee><To>a@x.org</To><OriginalCount>three</OriginalCount></Addressee></Header>",
        "<Header><Message><Created>2011-05-07T14:03:22+0a:00</Created></Message></Header>",
        "<Header><PostMasters><PostMaster><ArrivalTime>2011-05-07T14:03:22+02:x0</ArrivalTime>"
        "</PostMaster></PostMasters></Header>",
    };
    const std::string emptyText = HeaderXmlText(THead{});
    for (const char* xml : cases) {
        // Starts full, so fields left over from before or from a half-finished read would be seen.
        THead head = FullHeader();
        EXPECT_FALSE(ReadHeaderXmlText(xml, head)) << xml;
        EXPECT_EQ(HeaderXmlText(head), emptyText) << xml;
        // Checked separately because the XML text doesn't contain this field.
        EXPECT_EQ(head.HeaderStoredSize, 0u);
    }
}

TEST(HeaderXml, FileErrors)
{
    ScopedDir dir;
    THead head = FullHeader();
    EXPECT_FALSE(ReadHeaderXml(dir / "missing.xml", head));
    EXPECT_TRUE(head.Addressees.empty());
    // The writer doesn't create missing folders; it reports failure.
    EXPECT_FALSE(WriteHeaderXml(FullHeader(), dir / "no-such-dir" / "header.xml"));
}

TEST(HeaderXml, FreeHeaderReleasesTheLists)
{
    THead head = FullHeader();
    FreeHeader(head);
    EXPECT_TRUE(head.PostMasters.empty());
    EXPECT_TRUE(head.Addressees.empty());
    // Zero capacity shows that the memory itself was given back; clear() alone would empty the
    // list but could keep its buffer.
    EXPECT_EQ(head.PostMasters.capacity(), 0u);
    EXPECT_EQ(head.Addressees.capacity(), 0u);
    EXPECT_EQ(head.Subject, FullHeader().Subject);
}

} // namespace
} // namespace velmar
