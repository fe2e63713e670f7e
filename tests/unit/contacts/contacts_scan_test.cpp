/*
 * Holds the quick contacts reader to the results of the full XML parser: the same document goes
 * through both, and the two trees are compared as text. The quick reader is tried in two forms,
 * ScanContacts on a string and ScanContactsFile on a byte buffer, where cards may stay as raw
 * bytes in the tree until something looks at them. Input it does not take must be refused with the
 * tree and the buffer unchanged, because loading then hands the same bytes to the parser. The
 * direct scans and parses share one fixed Dates object, so a difference in a date comes from the
 * readers and not from their settings.
 */
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_scan.h"
#include "support/contacts_tree_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace velmar {
namespace {

using contacts_read::Dates;
using contacts_read::ParseContacts;
using contacts_read::ScanContacts;
using contacts_read::ScanContactsFile;
using testing::ContactsTreeText;

const Dates& FixedDates()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid
    // for each tree read with it. The time settings are given here instead of being taken from the
    // machine, which keeps the date results the same wherever the tests run.
    static const Dates dates(TLocalTime{60, 40000.5});
    return dates;
}

// Produces the expected text for a document by way of the parser. The check inside is EXPECT and
// not ASSERT because ASSERT returns without a value, which does not compile in a function
// returning a string; after a failed parse the text of whatever the tree holds is still returned,
// and the failure is recorded with the document.
std::string Parsed(const std::string& xml)
{
    ContactsTree tree;
    EXPECT_TRUE(ParseContacts(xml, FixedDates(), tree)) << xml;
    return ContactsTreeText(tree);
}

// Copies the text into a heap buffer of exactly its length, with no terminating NUL, so a reader
// has to stop at Size and cannot lean on an end marker. Empty text still gives a non-null pointer
// to a zero-length array.
FileBytes BytesOf(const std::string& text)
{
    FileBytes bytes;
    bytes.Data = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), bytes.Data.get());
    bytes.Size = text.size();
    return bytes;
}

// Read as a file is, the cards kept as their bytes; those bytes are then
// scribbled over, so a card decoded from anything but the tree's own copy
// shows.
bool ScanKept(const std::string& xml, ContactsTree& tree)
{
    FileBytes bytes = BytesOf(xml);
    const bool read = ScanContactsFile(bytes, FixedDates(), tree);
    // The scan may leave no buffer behind, and there is then nothing to overwrite. The fill also
    // runs after a refused scan, so a caller that wants to see the bytes kept on refusal has to
    // call ScanContactsFile itself.
    if (bytes.Data)
        std::fill_n(bytes.Data.get(), bytes.Size, 'x');
    return read;
}

// Each case is read three ways: from a string, from a buffer with the cards kept, and into a tree
// that already holds a node. The parser's result for the same document is the yardstick each time.
TEST(ContactsScan, ReadsTheWrittenLayoutExactlyAsTheParser)
{
    struct Case {
        const char* what;
        std::string xml;
        // Folders and cards together, without the root, so an empty document element counts 0. A
        // count written by hand is needed beside the text comparison, which would pass if both
        // readers dropped the same entry.
        size_t nodes;
    };
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // No decoded values are spelled out here, because agreement with the parser is what is asked.
    // That matters for the lenient cases: a colour of 12px, or 4294967296, which is one past the
    // largest unsigned 32-bit number, may come out as anything so long as both readers say the
    // same.
    const std::vector<Case> cases = {
        {"nested folders, an empty one, every card field",
         decl + "<Contacts>\n"
                "  <Folder Name=\"Friends\" Color=\"0\">\n"
                "    <Folder Name=\"Climbing &amp; more\" Color=\"255\">\n"
                "      <Card Name=\"Bob\" Id=\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" MainEmail=\"bob@x.com\" "
                "FullName=\"Bob Stone\" Pds=\"p\" _EmailList=\"bob@x.com,&quot;bob s@y.org&quot;\" "
                "_NameList=\"Bob,,Stone\" Date=\"2011-05-07T14:03:22+02:00\" Color=\"8421504\" />\n"
                "    </Folder>\n"
                "  </Folder>\n"
                "  <Card Name=\"Ann\" Id=\"a\" MainEmail=\"\" FullName=\"\" Pds=\"\" _EmailList=\"\" _NameList=\"\" "
                "Date=\"\" Color=\"8421504\" />\n"
                "  <Folder Name=\"Empty\" Color=\"16711680\" />\n"
                "</Contacts>\n",
         5},
        {"escapes, character references, UTF-8 and the other quote",
         "<Contacts><Card Name=\"&lt;a&gt; &apos;b&apos; &#10;&#09;&#x41;&#13;\" FullName=\"J\xc3\xb6rg 'x'\" "
         "_EmailList='say \"hi\"'/></Contacts>",
         1},
        {"no declaration, blanks of every kind, attributes in any order, open and closed tags",
         "\r\n <Contacts >\r\n\t<Folder Color = '5'  Name= \"f\" ></Folder >"
         "<Folder>\n<Card Date=\"2011-05-07T14:03:22Z\" Id=\"i\" Name=\"c\"></Card\n></Folder></Contacts\t>  \n",
         3},
        {"entries without attributes", "<Contacts><Card/><Folder/><Card /></Contacts>", 3},
        {"colours and dates read leniently",
         "<Contacts><Card Color=\"12px\" Date=\"2011-05-07T14:03:22+0x:00\"/><Card Color=\" -1\" Date=\"soon\"/>"
         "<Card Color=\"4294967295\" Date=\"2011-13-07T14:03:22Z\"/><Folder Color=\"4294967296\"/></Contacts>",
         4},
        {"an empty document element", decl + "<Contacts />\n", 0},
        {"an open and closed document element", "<Contacts></Contacts>", 0},
    };
    for (const Case& c : cases) {
        ContactsTree quick;
        ASSERT_TRUE(ScanContacts(c.xml, FixedDates(), quick)) << c.what;
        EXPECT_EQ(quick.Size(), c.nodes) << c.what;
        EXPECT_EQ(ContactsTreeText(quick), Parsed(c.xml)) << c.what;
        ContactsTree kept;
        ASSERT_TRUE(ScanKept(c.xml, kept)) << c.what;
        EXPECT_EQ(kept.Size(), c.nodes) << c.what;
        EXPECT_EQ(ContactsTreeText(kept), Parsed(c.xml)) << c.what;
        // Has to come after the text comparison. Writing the tree out as text looks at each card,
        // and only then is none left in its raw form; straight after the scan a document with
        // cards may still hold some.
        EXPECT_FALSE(kept.HasKeptEntries()) << c.what;
        // Appended after what the tree holds, as the parser does.
        ContactsTree held;
        held.Add(ContactsTree::kRoot, "held", {});
        ASSERT_TRUE(ScanContacts(c.xml, FixedDates(), held)) << c.what;
        ContactsTree heldParsed;
        // The parser's tree starts with the same entry, so the texts can match only if both
        // readers leave it in place and add the new entries in the same position.
        heldParsed.Add(ContactsTree::kRoot, "held", {});
        ASSERT_TRUE(ParseContacts(c.xml, FixedDates(), heldParsed)) << c.what;
        EXPECT_EQ(ContactsTreeText(held), ContactsTreeText(heldParsed)) << c.what;
    }
}

// Builds a tree in memory, writes it as XML and reads it back. The texts hold what XML has to
// escape or cannot carry plainly: quotes of both kinds, tab, line ends, control characters and
// multi-byte UTF-8.
TEST(ContactsScan, ReadsBackWhatTheWriterWritesForAwkwardTexts)
{
    ContactsTree tree;
    TContInfo folder;
    folder.Color = -1;
    const auto f = tree.Add(ContactsTree::kRoot, "a & b <c> \"d\" 'e'", folder);
    const auto inner = tree.Add(f, "tab\tline\ncr\rend\x01\x1f", {});
    TContInfo card;
    card.Kind = kContactCard;
    card.Id = "0123456789abcdef0123456789abcdef";
    card.MainEmail = "x@y.z";
    card.FullName = "Zo\xc3\xab \xe2\x82\xac \x7f";
    card.EmailList = "\"a, b\" <x@y.z>,c@d.e";
    card.NameList = "Zo\xc3\xab,,";
    // This is the five characters of the entity and not an ampersand. The writer has to escape its
    // first character again; otherwise it would read back as a single ampersand and the comparison
    // with the original tree would fail.
    card.Pds = "&amp;";
    card.Color = kContactCardColor;
    card.Date = IsoFromText("2011-05-07T14:03:22-05:30").value();
    // An empty caption here and one made only of blanks below: the first must not be taken for a
    // missing entry, and the second must not be trimmed.
    tree.Add(inner, "", card);
    tree.Add(ContactsTree::kRoot, "   ", card);

    const std::string written = ContactsXmlText(tree);
    ContactsTree quick;
    ASSERT_TRUE(ScanContacts(written, FixedDates(), quick)) << written;
    // Compared with the tree that was written, not just with the parser's reading. The next check
    // alone would miss a text that the writer damaged, since both readers would then agree on the
    // damaged form.
    EXPECT_EQ(ContactsTreeText(quick), ContactsTreeText(tree));
    EXPECT_EQ(ContactsTreeText(quick), Parsed(written));
    ContactsTree kept;
    ASSERT_TRUE(ScanKept(written, kept)) << written;
    EXPECT_EQ(ContactsTreeText(kept), ContactsTreeText(tree));
}

TEST(ContactsScan, RefusesAnythingElseLeavingTheTreeAndTheParserDecides)
{
    struct Case {
        const char* what;
        std::string xml;
        // The first caption as loaded, or null when nothing loads.
        const char* caption;
    };
    // Two sorts of input are mixed here. Some of it the parser still loads, such as a comment, a
    // DOCTYPE or a repeated attribute, where the first value wins and the caption is "one". Some
    // of it loads nothing, such as a wrong end tag or an unquoted value. The quick reader has to
    // refuse both sorts, so its refusal says nothing about whether the file is usable.
    const std::vector<Case> cases = {
        {"a comment", "<Contacts><!-- x --><Card Name=\"c\"/></Contacts>", "c"},
        {"a processing instruction", "<Contacts><?pi x?><Card Name=\"c\"/></Contacts>", "c"},
        {"a DOCTYPE", "<!DOCTYPE Contacts><Contacts><Card Name=\"c\"/></Contacts>", "c"},
        {"CDATA in a folder", "<Contacts><Folder Name=\"f\"><![CDATA[x]]></Folder></Contacts>", "f"},
        {"text in a folder", "<Contacts><Folder Name=\"f\">x</Folder></Contacts>", "f"},
        {"a byte order mark", "\xef\xbb\xbf<Contacts><Card Name=\"c\"/></Contacts>", "c"},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Contacts><Card Name=\"\xe9\"/></Contacts>",
         "\xc3\xa9"},
        {"an unknown entity", "<Contacts><Card Name=\"a&nbsp;b\"/></Contacts>", "a&nbsp;b"},
        {"a reference past ASCII", "<Contacts><Card Name=\"&#233;\"/></Contacts>", "\xc3\xa9"},
        {"a reference to NUL", "<Contacts><Card Name=\"a&#0;b\"/></Contacts>", "a"},
        {"an unfinished reference", "<Contacts><Card Name=\"&#x;\"/></Contacts>", "&#x;"},
        {"a raw tab in a value", "<Contacts><Card Name=\"a\tb\"/></Contacts>", "a b"},
        {"a raw line end in a value", "<Contacts><Card Name=\"a\r\nb\"/></Contacts>", "a b"},
        {"an unknown element", "<Contacts><Group><Card Name=\"hidden\"/></Group><Card Name=\"c\"/></Contacts>", "c"},
        {"an unknown attribute", "<Contacts><Card Nick=\"n\" Name=\"c\"/></Contacts>", "c"},
        {"a repeated attribute", "<Contacts><Card Name=\"one\" Name=\"two\"/></Contacts>", "one"},
        {"a card's attribute on a folder", "<Contacts><Folder Name=\"f\" Id=\"i\"/></Contacts>", "f"},
        {"an element inside a card", "<Contacts><Card Name=\"c\"><Card Name=\"d\"/></Card></Contacts>", "c"},
        {"attributes on the document element", "<Contacts Version=\"2\"><Card Name=\"c\"/></Contacts>", "c"},
        {"another document element", "<Index><Card Name=\"c\"/></Index>", "c"},
        {"a second document element", "<Contacts/><Contacts><Card Name=\"c\"/></Contacts>", nullptr},
        {"text after the end", "<Contacts><Card Name=\"c\"/></Contacts>x", "c"},
        {"no blank between attributes", "<Contacts><Card Name=\"c\"Id=\"i\"/></Contacts>", nullptr},
        {"an unquoted value", "<Contacts><Card Name=c/></Contacts>", nullptr},
        {"'<' in a value", "<Contacts><Card Name=\"a<b\"/></Contacts>", "a<b"},
        {"a NUL byte", std::string("<Contacts><Card Name=\"a\0b\"/></Contacts>", 38), nullptr},
        {"a wrong end tag", "<Contacts><Folder Name=\"f\"></Card></Contacts>", nullptr},
        {"a truncated file", "<Contacts><Folder Name=\"f\"><Card Name=\"c\"/>", nullptr},
        {"a truncated value", "<Contacts><Card Name=\"c", nullptr},
        {"a truncated tag", "<Contacts><Card Name=\"c\"", nullptr},
        {"nothing", "", nullptr},
        {"blanks", " \n", nullptr},
    };
    for (const Case& c : cases) {
        ContactsTree held;
        // A tree that already holds an entry shows both kinds of damage a refusal could do:
        // entries read before the fault and left behind, and earlier content cleared away. The
        // empty tree further down covers a first load.
        held.Add(ContactsTree::kRoot, "held", {});
        const std::string before = ContactsTreeText(held);
        EXPECT_FALSE(ScanContacts(c.xml, FixedDates(), held)) << c.what;
        EXPECT_EQ(ContactsTreeText(held), before) << c.what;
        ContactsTree empty;
        EXPECT_FALSE(ScanContacts(c.xml, FixedDates(), empty)) << c.what;
        EXPECT_TRUE(empty.Empty()) << c.what;
        // A refused file keeps its bytes for the parser.
        FileBytes bytes = BytesOf(c.xml);
        EXPECT_FALSE(ScanContactsFile(bytes, FixedDates(), held)) << c.what;
        EXPECT_EQ(ContactsTreeText(held), before) << c.what;
        EXPECT_EQ(std::string(bytes.Data.get(), bytes.Size), c.xml) << c.what;

        // Loading falls back on the parser, which reads these its own way.
        ContactsTree loaded;
        const bool read = ContactsTreeFromXml(c.xml, loaded);
        if (c.caption) {
            ASSERT_TRUE(read) << c.what;
            // Stops the test before the lookup below, which takes the first child of the root and
            // dereferences the node found for it without a further check.
            ASSERT_FALSE(loaded.Empty()) << c.what;
            EXPECT_EQ(loaded.Find(loaded.Children(ContactsTree::kRoot)[0])->Caption, c.caption) << c.what;
        } else {
            // Only the emptiness of the tree is asked for here. The returned flag is left open, so
            // these cases do not settle whether loading an empty or blank document counts as a
            // success.
            EXPECT_TRUE(loaded.Empty()) << c.what;
        }
    }
}

// Wraps one card in the given number of folders. A depth of 2 gives two folders, one inside the
// other, with the card at depth 3, so the tree holds depth + 1 entries.
std::string NestedFolders(int depth)
{
    std::string xml = "<Contacts>";
    for (int i = 0; i < depth; ++i)
        xml += "<Folder>";
    xml += "<Card/>";
    for (int i = 0; i < depth; ++i)
        xml += "</Folder>";
    return xml + "</Contacts>";
}

// Both readers must give up at the same nesting. If the quick one took more, a file would load
// that the parser refuses; if it took less, the result would still be right, but the shared limit
// would no longer hold.
TEST(ContactsScan, NestingHasTheParsersBoundAndAFileLoadsEitherWay)
{
    // The folders and the card at depths 1 to n + 1 add up to the bound at
    // 5,791 folders and pass it at 5,792.
    const std::string deepest = NestedFolders(5791);
    ContactsTree quick;
    ASSERT_TRUE(ScanContacts(deepest, FixedDates(), quick));
    EXPECT_EQ(quick.Size(), 5792u);
    EXPECT_EQ(ContactsTreeText(quick), Parsed(deepest));
    // One folder more moves the card to depth 5,793. The depths then add up to 16,782,321, against
    // 16,776,528 for the deepest document that is still read.
    const std::string tooDeep = NestedFolders(5792);
    ContactsTree refused, parsed;
    EXPECT_FALSE(ScanContacts(tooDeep, FixedDates(), refused));
    EXPECT_TRUE(refused.Empty());
    EXPECT_FALSE(ParseContacts(tooDeep, FixedDates(), parsed));

    // From a file, whichever reader takes it.
    testing::ScopedDir dir;
    // The two documents differ only in the comment, which the quick reader refuses. The second
    // therefore needs the parser, and the same checks on both show that a caller of
    // LoadContactsTree cannot tell which reader did the work.
    for (const std::string xml : {"<Contacts><Card Name=\"c\" Id=\"1\"/></Contacts>",
                                  "<Contacts><!-- x --><Card Name=\"c\" Id=\"1\"/></Contacts>"}) {
        testing::WriteFile(ContactsFilePath(dir.path()), xml);
        ContactsTree tree;
        ASSERT_TRUE(LoadContactsTree(dir.path(), tree)) << xml;
        ASSERT_EQ(tree.Size(), 1u) << xml;
        const ContactsTree::Node& card = *tree.Find(tree.Children(ContactsTree::kRoot)[0]);
        EXPECT_EQ(card.Caption, "c") << xml;
        EXPECT_EQ(card.Info.Id, "1") << xml;
        EXPECT_EQ(card.Info.Kind, kContactCard) << xml;
    }
}

// A card tag is checked at once when it is exactly as written and byte by
// byte otherwise; either way a file reads as the parser reads it. Each tag
// sits among others with room after it, where the quick check applies.
TEST(ContactsScan, CardTagsAsWrittenOrNotReadAsTheParserReadsThem)
{
    // Left without its closing characters, so that each case can add its own ending, or put
    // something wrong in front of it.
    const std::string written = "<Card Name=\"Bob\" Id=\"0123456789abcdef0123456789abcdef\" MainEmail=\"b@x.org\" "
                                "FullName=\"Bob O'Neil\" Pds=\"\" _EmailList=\"b@x.org,c@y.org\" _NameList=\"Bob,,O'Neil\" "
                                "Date=\"2011-05-07T14:03:22+02:00\" Color=\"8421504\"";
    // Returns a copy of the written tag with the first match replaced. The text to replace must
    // occur in the tag, since string::replace throws when find comes back with npos. For example,
    // replacing the quote, blank and Id= with the quote and Id= removes the blank between the
    // first two attributes.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string tag = written;
        tag.replace(tag.find(from), from.size(), to);
        return tag;
    };
    const std::string longName(2000, 'n');
    struct Case {
        const char* what;
        std::string tag;
        // Says whether the quick reader takes the tag, not whether the document is valid. For a
        // refused tag the parser's own verdict is worked out in the loop below.
        bool reads;
    };
    const std::vector<Case> cases = {
        {"as written, closed at once", written + " />", true},
        {"as written, without the blank", written + "/>", true},
        {"as written, with an end tag", written + "></Card>", true},
        {"as written, blanks before the end", written + " \n\t/>", true},
        {"an escape in a value", with("Bob O'Neil", "Bob &amp; Ann") + " />", true},
        {"a raw '>' in a value", with("Bob O'Neil", "Bob > Ann") + " />", true},
        {"a value in single quotes", with("Pds=\"\"", "Pds='a\"b'") + " />", true},
        {"attributes in another order", "<Card Id=\"i\" Name=\"c\" />", true},
        {"an attribute left out", with(" Pds=\"\"", "") + " />", true},
        {"an empty tag", "<Card/>", true},
        {"a value longer than the quick check looks", with("Bob O'Neil", longName) + " />", true},
        {"a blank in the name's place", with(" Id=", "  Id=") + " />", true},
        {"a raw tab in a value", with("Bob O'Neil", "Bob\tAnn") + " />", false},
        {"'<' in a value", with("Bob O'Neil", "Bob < Ann") + " />", false},
        {"a NUL in a value", with("Bob O'Neil", std::string("Bob\0Ann", 7)) + " />", false},
        {"an unknown attribute last", written + " Nick=\"n\" />", false},
        {"a repeated attribute last", written + " Name=\"again\" />", false},
        {"no blank between attributes", with("\" Id=", "\"Id=") + " />", false},
        {"a stray byte before the end", written + " x />", false},
        {"'/' apart from '>'", written + " / >", false},
        {"an unclosed value", with("Color=\"8421504\"", "Color=\"8421504") + " />", false},
    };
    // Blanks are allowed after the document element, so they change nothing in the tree. They
    // leave bytes to look at beyond the last card, which would otherwise sit close to the end of
    // the buffer.
    const std::string pad(300, ' ');
    for (const Case& c : cases) {
        // The tag under test stands between two good cards, so three entries are expected when it
        // is read, and a reader that loses its place after it spoils the third. With the unclosed
        // value, the text runs on into the next card as far as that card's first quote.
        const std::string xml =
            "<Contacts><Card Name=\"first\"/>" + c.tag + written + " /></Contacts>" + pad;
        ContactsTree parsed, kept;
        const bool parses = ParseContacts(xml, FixedDates(), parsed);
        const bool keeps = ScanKept(xml, kept);
        if (c.reads) {
            ASSERT_TRUE(keeps) << c.what;
            EXPECT_EQ(kept.Size(), 3u) << c.what;
            EXPECT_EQ(ContactsTreeText(kept), ContactsTreeText(parsed)) << c.what;
        } else {
            EXPECT_FALSE(keeps) << c.what;
            EXPECT_TRUE(kept.Empty()) << c.what;
        }
        // What the quick reader refuses, the parser decides.
        if (!keeps) {
            ContactsTree loaded;
            // Loading must succeed exactly when the parser alone does. A refusal by the quick
            // reader must neither lose a file the parser can read nor let through one it cannot.
            EXPECT_EQ(ContactsTreeFromXml(xml, loaded), parses) << c.what;
        }
    }
}

// Kept cards answer every tree operation as decoded ones do, whether or not
// they were looked at first, and across moves of the tree and a second file.
TEST(ContactsScan, KeptCardsAnswerEveryTreeOperationAsDecodedOnes)
{
    const std::string xml =
        "<Contacts><Folder Name=\"F\"><Card Name=\"a\" Id=\"1\" _EmailList=\"a@x.org,&quot;A&quot; &lt;a2@x.org&gt;\"/>"
        "<Card Name=\"b\" Id=\"2\"/><Card Name=\"c\" Id=\"3\"></Card><Folder Name=\"G\"><Card Name=\"d\" Id=\"4\"/>"
        "</Folder></Folder><Card Name=\"e\" Id=\"5\" Date=\"2011-05-07T14:03:22+02:00\"/><Folder Name=\"H\"/></Contacts>";
    // The same document as decoded cards and as kept ones. Each later step is done to both trees,
    // so the plain one serves as the expected answer.
    ContactsTree plain, kept;
    ASSERT_TRUE(ScanContacts(xml, FixedDates(), plain));
    ASSERT_TRUE(ScanKept(xml, kept));
    // Without this the test could pass with cards that had been decoded during the scan, and the
    // rest would prove nothing about kept ones.
    ASSERT_TRUE(kept.HasKeptEntries());
    // The same ids in both: every node is handed one in document order.
    const std::vector<ContactsTree::NodeId> ids = plain.DepthFirst();
    ASSERT_EQ(kept.DepthFirst(), ids);
    // Looks captions up in the plain tree only. Calling Find on the other tree would look at its
    // cards before the steps that need them untouched. An unknown caption records a failure and
    // gives the root id.
    const auto id = [&](const char* caption) {
        for (const ContactsTree::NodeId n : ids) {
            if (plain.Contains(n) && plain.Find(n)->Caption == caption)
                return n;
        }
        ADD_FAILURE() << caption;
        return ContactsTree::kRoot;
    };
    const ContactsTree::NodeId F = id("F"), G = id("G"), H = id("H"), a = id("a"), b = id("b"), c = id("c"),
                               d = id("d"), e = id("e");
    // Compares structure and leaves captions and card fields alone. It goes through the ids of the
    // first reading, so after the changes it also asks about entries that are gone, and both trees
    // have to answer alike for those too.
    const auto sameShape = [&](const char* step) {
        EXPECT_EQ(kept.Size(), plain.Size()) << step;
        EXPECT_EQ(kept.DepthFirst(), plain.DepthFirst()) << step;
        for (const ContactsTree::NodeId n : ids) {
            EXPECT_EQ(kept.Contains(n), plain.Contains(n)) << step << " " << n;
            EXPECT_EQ(kept.ParentOf(n), plain.ParentOf(n)) << step << " " << n;
            EXPECT_EQ(kept.RowOf(n), plain.RowOf(n)) << step << " " << n;
            EXPECT_EQ(kept.Children(n), plain.Children(n)) << step << " " << n;
        }
    };
    sameShape("as read");
    EXPECT_EQ(kept.Find(b)->Caption, "b"); // one looked at, the others not
    EXPECT_EQ(kept.ParentOf(e), ContactsTree::kRoot);
    for (ContactsTree* t : {&plain, &kept}) {
        EXPECT_TRUE(t->Remove(c));      // a card never looked at
        EXPECT_TRUE(t->Move(a, H, 0));  // into another folder
        // Takes the card d away with its folder, which is why the later attempt to move d must
        // fail.
        EXPECT_TRUE(t->Remove(G));      // a folder holding a kept card
        t->Insert(F, 0, "new", {});     // before the kept ones
        // Row 9 lies past the end, as H holds only the moved card a. The test fixes no position
        // itself; both trees just have to treat such a row the same way.
        t->Insert(H, 9, "last", {});
        EXPECT_FALSE(t->Remove(c));
        EXPECT_FALSE(t->Move(d, F, 0));
    }
    sameShape("after the changes");

    // Moved twice, the tree still decodes from its own bytes.
    ContactsTree moved(std::move(kept));
    EXPECT_TRUE(kept.Empty());
    EXPECT_FALSE(kept.HasKeptEntries());
    ContactsTree target;
    target = std::move(moved);
    // The cards a and e have not been passed to Find on this side before now, so their contents
    // have to come out of bytes that went through a move construction and a move assignment.
    EXPECT_EQ(ContactsTreeText(target), ContactsTreeText(plain));
    EXPECT_FALSE(target.HasKeptEntries());
    EXPECT_EQ(ContactsXmlText(target), ContactsXmlText(plain));

    // A second file appended to a tree holding kept cards of a first.
    ContactsTree twice, twicePlain;
    ASSERT_TRUE(ScanKept(xml, twice));
    // The first document's cards are still kept when the second arrives, and each came from its
    // own buffer that was overwritten afterwards. Both sets must go on decoding from the right
    // bytes, so adding a file may not replace or shift what earlier cards refer to.
    ASSERT_TRUE(ScanKept(xml, twice));
    ASSERT_TRUE(ScanContacts(xml, FixedDates(), twicePlain));
    ASSERT_TRUE(ScanContacts(xml, FixedDates(), twicePlain));
    EXPECT_EQ(ContactsTreeText(twice), ContactsTreeText(twicePlain));
    // Cleared with cards still kept: nothing of them is left to decode.
    ContactsTree cleared;
    ASSERT_TRUE(ScanKept(xml, cleared));
    // The ids have to be collected before clearing, because afterwards the tree has no entries
    // left to list them from.
    const std::vector<ContactsTree::NodeId> before = cleared.DepthFirst();
    cleared.Clear();
    EXPECT_FALSE(cleared.HasKeptEntries());
    for (const ContactsTree::NodeId n : before)
        EXPECT_EQ(cleared.Find(n), nullptr);
    const ContactsTree::NodeId fresh = cleared.Add(ContactsTree::kRoot, "fresh", {});
    // Ids are handed out in document order, so the last one in the list is the highest of the old
    // ones. A new id above it shows that clearing does not restart the numbering, and an id held
    // from before cannot come to mean a new entry.
    EXPECT_GT(fresh, before.back());
}

} // namespace
} // namespace velmar
