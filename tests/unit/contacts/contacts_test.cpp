/*
 * Checks how contacts.xml is read into a ContactsTree and written back, how cards are found in it,
 * and how the tree treats its node ids. The file and search tests write XML into a directory of
 * their own and pass that directory to the functions, so each call starts from the disk. The model
 * tests build trees in memory and follow ids and node addresses through moves, removals and
 * clearing. The last test joins both sides with deeply nested files.
 */
#include "core/contacts/contacts.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmar {
namespace {

using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;
using NodeId = ContactsTree::NodeId;

// The exact form the writer must produce: two blanks per level, fixed order of attributes, folders
// with name and colour only, and an empty folder as a single tag. It holds escaped characters, a
// quoted list item and an empty date, so the round trip covers them too.
const std::string kGolden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Contacts>\n"
    "  <Folder Name=\"Friends\" Color=\"0\">\n"
    "    <Folder Name=\"Climbing &amp; more\" Color=\"255\">\n"
    "      <Card Name=\"Bob\" Id=\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" MainEmail=\"bob@x.com\" FullName=\"Bob Stone\" "
    "Pds=\"\" _EmailList=\"bob@x.com,&quot;bob s@y.org&quot;\" _NameList=\"Bob,,Stone\" "
    "Date=\"2011-05-07T14:03:22+02:00\" Color=\"8421504\" />\n"
    "    </Folder>\n"
    "  </Folder>\n"
    "  <Card Name=\"Ann\" Id=\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" MainEmail=\"ann@example.com\" FullName=\"Ann Lee\" "
    "Pds=\"0123456789abcdefghijABCDEFGHIJ0123456789a7cb\" _EmailList=\"ann@example.com\" _NameList=\"Ann,,Lee\" "
    "Date=\"\" Color=\"8421504\" />\n"
    "  <Folder Name=\"Empty\" Color=\"16711680\" />\n"
    "</Contacts>\n";

// Spells the file name out instead of asking the code under test, so a changed name would make
// these tests fail.
std::filesystem::path ContactsFile(const ScopedDir& dir)
{
    return dir / "contacts.xml";
}

TEST(ContactsFile, GoldenFileLoadsIntoNestedEntriesAndSavesBackByteForByte)
{
    ScopedDir dir;
    WriteFile(ContactsFile(dir), kGolden);
    ContactsTree tree;
    ASSERT_TRUE(LoadContactsTree(dir.path(), tree));
    // Friends, Climbing & more, Bob, Ann and Empty; the root is not counted.
    ASSERT_EQ(tree.Size(), 5u);

    const std::vector<NodeId>& top = tree.Children(ContactsTree::kRoot);
    ASSERT_EQ(top.size(), 3u);
    const ContactsTree::Node& friends = *tree.Find(top[0]);
    EXPECT_EQ(friends.Caption, "Friends");
    EXPECT_EQ(friends.Info.Kind, kContactFolder);
    ASSERT_EQ(friends.Children.size(), 1u);
    const ContactsTree::Node& climbing = *tree.Find(friends.Children[0]);
    EXPECT_EQ(climbing.Caption, "Climbing & more");
    EXPECT_EQ(climbing.Info.Color, 255);
    // A folder has no Date attribute and Ann's is empty; both must read as an invalid date, not as
    // an error.
    EXPECT_FALSE(climbing.Info.Date.Valid);
    ASSERT_EQ(climbing.Children.size(), 1u);
    const ContactsTree::Node& bob = *tree.Find(climbing.Children[0]);
    EXPECT_EQ(bob.Caption, "Bob");
    EXPECT_EQ(bob.Info.Kind, kContactCard);
    EXPECT_EQ(bob.Info.Id, "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(bob.Info.MainEmail, "bob@x.com");
    EXPECT_EQ(bob.Info.FullName, "Bob Stone");
    // Only the XML escaping is undone. The quotes belong to the list itself and keep the item with
    // a blank in one piece.
    EXPECT_EQ(bob.Info.EmailList, "bob@x.com,\"bob s@y.org\"");
    EXPECT_EQ(bob.Info.NameList, "Bob,,Stone");
    EXPECT_TRUE(bob.Info.Date.Valid);
    // The offset is held in minutes: +02:00 gives 2 * 60 = 120.
    EXPECT_EQ(bob.Info.Date.Offset, 120);
    EXPECT_EQ(bob.Info.Color, kContactCardColor);
    const ContactsTree::Node& ann = *tree.Find(top[1]);
    EXPECT_EQ(ann.Info.Pds, "0123456789abcdefghijABCDEFGHIJ0123456789a7cb");
    EXPECT_FALSE(ann.Info.Date.Valid);
    EXPECT_EQ(tree.Find(top[2])->Info.Color, 16711680);

    // Saves the tree exactly as loaded, so any difference in the bytes comes from reading or
    // writing and not from an edit.
    ASSERT_TRUE(SaveContactsTree(dir.path(), tree));
    EXPECT_EQ(ReadFile(ContactsFile(dir)), kGolden);
}

TEST(ContactsFile, LenientReadingOfMissingAndOddValues)
{
    ScopedDir dir;
    WriteFile(ContactsFile(dir),
              "<Contacts><Card Id=\"x\" Date=\"2011-05-07T14:03:22+0x:00\" Color=\"blue\" FullName=\"One\" "
              "FullName=\"Two\"/>"
              "<Group Name=\"skipped\"><Card Name=\"hidden\" Id=\"h\"/></Group>"
              "<Folder><Card Name=\"c\" Color=\"4294967295\"/></Folder></Contacts>");
    ContactsTree tree;
    ASSERT_TRUE(LoadContactsTree(dir.path(), tree));
    // The card without a name, the unnamed folder and the card inside it. Group and its hidden
    // card are not counted.
    ASSERT_EQ(tree.Size(), 3u);
    const std::vector<NodeId>& top = tree.Children(ContactsTree::kRoot);
    ASSERT_EQ(top.size(), 2u);
    const ContactsTree::Node& first = *tree.Find(top[0]);
    EXPECT_EQ(first.Caption, "noname");
    EXPECT_EQ(first.Info.Id, "x");
    EXPECT_EQ(first.Info.MainEmail, "");
    EXPECT_EQ(first.Info.FullName, "One") << "of a repeated attribute the first counts";
    EXPECT_FALSE(first.Info.Date.Valid);
    // The text "blue" has no leading digits, so the colour reads as 0.
    EXPECT_EQ(first.Info.Color, 0);
    EXPECT_EQ(tree.Find(top[1])->Caption, "noname");
    // 4294967295 is 2^32 - 1, which becomes -1 when kept in 32 signed bits.
    EXPECT_EQ(tree.Find(tree.Children(top[1])[0])->Info.Color, -1);
    EXPECT_FALSE(FindCardById(dir.path(), "h")) << "cards inside unknown elements are not contacts";

    ASSERT_TRUE(SaveContactsTree(dir.path(), tree));
    EXPECT_NE(ReadFile(ContactsFile(dir)).find("<Card Name=\"noname\" Id=\"x\""), std::string::npos);
}

// Each case puts its attributes on one card and compares the fields that could be mixed up, so a
// name matched only by its beginning or without regard to case would show.
TEST(ContactsFile, AttributeNamesMatchWholeWordsAndColoursReadLeniently)
{
    struct Case {
        const char* attributes;
        const char* caption;
        const char* id;
        const char* emails;
        const char* names;
        int32_t color;
    };
    // Colours are read up to the first character that is not a digit, so 12px gives 12, and
    // leading blanks, zeros and a sign are accepted. Large values keep their low 32 bits:
    // 2147483648 is 2^31 and turns into INT32_MIN, 4294967296 is 2^32 and turns into 0.
    const Case cases[] = {
        {"Name='a' Id='i' _EmailList='e' _NameList='n' Color='7'", "a", "i", "e", "n", 7},
        // Longer, shorter or differently cased names are other attributes.
        {"Names='a' Ids='i' _EmailLists='e' _NameLis='n' Colors='7'", "noname", "", "", "", 0},
        {"N='a' I='i' _='e' _N='n' C='7'", "noname", "", "", "", 0},
        {"name='a' id='i' _emaillist='e' _namelist='n' color='7'", "noname", "", "", "", 0},
        {"_NameList='n' _EmailList='e'", "noname", "", "e", "n", 0},
        {"Color='007'", "noname", "", "", "", 7},
        {"Color='999999999'", "noname", "", "", "", 999999999},
        {"Color='1234567890'", "noname", "", "", "", 1234567890},
        {"Color=' 12'", "noname", "", "", "", 12},
        {"Color='+12'", "noname", "", "", "", 12},
        {"Color='12px'", "noname", "", "", "", 12},
        {"Color='-1'", "noname", "", "", "", -1},
        {"Color='2147483648'", "noname", "", "", "", INT32_MIN},
        {"Color='4294967296'", "noname", "", "", "", 0},
        {"Color=''", "noname", "", "", "", 0},
    };
    for (const Case& c : cases) {
        ContactsTree tree;
        ASSERT_TRUE(ContactsTreeFromXml(std::string("<Contacts><Card ") + c.attributes + "/></Contacts>", tree))
            << c.attributes;
        ASSERT_EQ(tree.Size(), 1u) << c.attributes;
        const ContactsTree::Node& card = *tree.Find(tree.Children(ContactsTree::kRoot)[0]);
        EXPECT_EQ(card.Caption, c.caption) << c.attributes;
        EXPECT_EQ(card.Info.Id, c.id) << c.attributes;
        EXPECT_EQ(card.Info.EmailList, c.emails) << c.attributes;
        EXPECT_EQ(card.Info.NameList, c.names) << c.attributes;
        EXPECT_EQ(card.Info.Color, c.color) << c.attributes;
        EXPECT_EQ(card.Info.Kind, kContactCard) << c.attributes;
    }
    // A folder keeps its name and colour only.
    ContactsTree tree;
    // The Id and FullName given here are valid for a card but must be dropped for a folder.
    ASSERT_TRUE(ContactsTreeFromXml("<Contacts><Folder Name='f' Id='i' FullName='x' Color='5'/></Contacts>", tree));
    const ContactsTree::Node& folder = *tree.Find(tree.Children(ContactsTree::kRoot)[0]);
    EXPECT_EQ(folder.Caption, "f");
    EXPECT_EQ(folder.Info.Color, 5);
    EXPECT_EQ(folder.Info.Id, "");
    EXPECT_EQ(folder.Info.FullName, "");
    EXPECT_EQ(folder.Info.Kind, kContactFolder);
}

// Separates three states that are easily confused: no file and an empty file both mean no contacts
// and can be written to, while a broken file is an error and must be left alone.
TEST(ContactsFile, MissingEmptyAndBrokenFiles)
{
    ScopedDir dir;
    ContactsTree tree;
    // A missing file counts as a successful load, as on a first run.
    EXPECT_TRUE(LoadContactsTree(dir.path(), tree));
    EXPECT_TRUE(tree.Empty());
    EXPECT_FALSE(FindCardById(dir.path(), ""));
    EXPECT_FALSE(FindCardByAddress(dir.path(), "a@b.c"));
    EXPECT_TRUE(FindCardsByText(dir.path(), "a").empty());

    // The card is opened but never closed, so the end tag that follows does not match.
    const std::string broken = "<Contacts><Card Name=\"a\" Id=\"1\"></Contacts>";
    WriteFile(ContactsFile(dir), broken);
    // Puts a node in the tree beforehand to show that a failed load leaves the caller's tree as it
    // was; otherwise the size after it would be 0.
    tree.Add(ContactsTree::kRoot, "kept", TContInfo{});
    EXPECT_FALSE(LoadContactsTree(dir.path(), tree));
    EXPECT_EQ(tree.Size(), 1u);
    TContInfo entry;
    entry.Id = "1";
    // Storing an entry reads the index first, and the failure of that reading has to stop the
    // write.
    EXPECT_FALSE(StoreCardEntry(dir.path(), entry));
    EXPECT_EQ(ReadFile(ContactsFile(dir)), broken) << "an unreadable index is never overwritten";

    // Saving an empty tree leaves no file behind.
    WriteFile(ContactsFile(dir), kGolden);
    // The file is filled with valid contacts just before, so its absence afterwards is the work of
    // this save.
    ASSERT_TRUE(SaveContactsTree(dir.path(), ContactsTree{}));
    EXPECT_FALSE(std::filesystem::exists(ContactsFile(dir)));

    // An empty file holds no contacts and takes a new entry.
    WriteFile(ContactsFile(dir), "");
    EXPECT_TRUE(LoadContactsTree(dir.path(), tree));
    EXPECT_TRUE(StoreCardEntry(dir.path(), entry));
    EXPECT_TRUE(FindCardById(dir.path(), "1"));
}

// Fixes the fields the tests do not vary, so the expected line in the file can be written out in
// full. Pds and Date are left unset and appear as empty attributes.
TContInfo CardEntry(std::string id, std::string fullName, std::string emailList)
{
    TContInfo entry;
    entry.Kind = kContactCard;
    entry.Id = std::move(id);
    entry.FullName = std::move(fullName);
    entry.EmailList = std::move(emailList);
    entry.MainEmail = "main@example.com";
    entry.NameList = "First,,Last";
    entry.Color = kContactCardColor;
    return entry;
}

// Stores the same new card twice, first where no file exists and then into the golden file, with
// an update of Bob in between.
TEST(StoreCardEntry, UpdatesInPlaceAppendsNewCardsAndCreatesTheFile)
{
    ScopedDir dir;
    TContInfo created = CardEntry("n1", "New One", "n1@example.com");
    // No caption is passed in; the name of the new entry is taken from its FullName, as the
    // expected text shows.
    ASSERT_TRUE(StoreCardEntry(dir.path(), created));
    EXPECT_EQ(ReadFile(ContactsFile(dir)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Contacts>\n"
              "  <Card Name=\"New One\" Id=\"n1\" MainEmail=\"main@example.com\" FullName=\"New One\" Pds=\"\" "
              "_EmailList=\"n1@example.com\" _NameList=\"First,,Last\" Date=\"\" Color=\"8421504\" />\n"
              "</Contacts>\n");

    WriteFile(ContactsFile(dir), kGolden);
    // Has Bob's id from the golden file, so the card must be found two folders down and changed
    // there instead of being added at the top.
    TContInfo bob = CardEntry("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "Robert Stone", "rob@x.com");
    bob.Pds = "pds";
    ASSERT_TRUE(StoreCardEntry(dir.path(), bob));
    ASSERT_TRUE(StoreCardEntry(dir.path(), created));

    ContactsTree tree;
    ASSERT_TRUE(LoadContactsTree(dir.path(), tree));
    // Five entries from the golden file plus n1. Had Bob been added instead of updated, there
    // would be seven.
    ASSERT_EQ(tree.Size(), 6u);
    const std::vector<NodeId>& top = tree.Children(ContactsTree::kRoot);
    ASSERT_EQ(top.size(), 4u);
    const NodeId climbing = tree.Children(top[0])[0];
    const ContactsTree::Node& stored = *tree.Find(tree.Children(climbing)[0]);
    // The caption follows the new full name on an update too, replacing Bob.
    EXPECT_EQ(stored.Caption, "Robert Stone");
    EXPECT_EQ(stored.Info.EmailList, "rob@x.com");
    EXPECT_EQ(stored.Info.Pds, "pds");
    // A new card goes to the end of the top level, after Friends, Ann and Empty.
    EXPECT_EQ(tree.Find(top[3])->Info.Id, "n1");
    EXPECT_EQ(tree.Find(top[1])->Caption, "Ann") << "other cards stay as they were";
}

TEST(ContactsSearch, AddressMatchesWholeListItemsIgnoringCase)
{
    ScopedDir dir;
    WriteFile(ContactsFile(dir),
              "<Contacts>"
              "<Folder Name=\"f\" _EmailList=\"folder@x.com\"/>"
              "<Card Id=\"bob\" _EmailList=\"bob@x.com\" Pds=\"bob-pds\"/>"
              "<Folder Name=\"g\"><Card Id=\"many\" _EmailList='a@x.com,\"q u@x.com\" c@x.com ,d@x.com'/></Folder>"
              "<Card Id=\"bob2\" _EmailList=\"BOB@X.COM\"/>"
              "</Contacts>");
    struct Case {
        const char* address;
        const char* id; // empty: not found
    };
    const Case cases[] = {
        {"ob@x.com", ""},       // part of bob@x.com, but another address
        {"bob@x.co", ""},
        {"BOB@x.com", "bob"},   // first in document order
        {" bob@x.com ", "bob"},
        {"q u@x.com", "many"},  // quoted item with a space
        {"c@x.com", "many"},    // separated by a blank
        {"d@x.com", "many"},
        {"q", ""},
        {"folder@x.com", ""},   // folders never match
        {"", ""},
        {"x.com", ""},
    };
    for (const Case& c : cases) {
        const std::optional<TContInfo> found = FindCardByAddress(dir.path(), c.address);
        // Turns "not found" into an empty id, which is unambiguous here because every card in this
        // file has an id.
        EXPECT_EQ(found ? found->Id : std::string(), c.id) << c.address;
    }
    EXPECT_EQ(FindCardByAddress(dir.path(), "bob@x.com")->Pds, "bob-pds");
}

// Text search and id search have opposite rules: the first accepts any part in either list and
// ignores case, the second wants the exact id and trims nothing.
TEST(ContactsSearch, TextIsASubstringOfAddressesOrNamesAndIdIsExact)
{
    ScopedDir dir;
    WriteFile(ContactsFile(dir),
              "<Contacts>"
              "<Card Id=\"1\" _EmailList=\"anna@example.com\" _NameList=\"Anna,,Berg\"/>"
              "<Folder Name=\"anna\" _NameList=\"anna\"/>"
              "<Folder Name=\"x\"><Card Id=\"2\" _EmailList=\"zed@example.com\" _NameList=\"Joanna,,Z\"/></Folder>"
              "<Card Id=\"3\" _EmailList=\"bo@example.com\" _NameList=\"Bo,,\"/>"
              "<Card _EmailList=\"noid@example.com\"/>"
              "</Contacts>");
    // Card 1 matches by address and name, card 2 only through Joanna. The folder named anna is not
    // reported.
    EXPECT_EQ(FindCardsByText(dir.path(), "ANNA"), (std::vector<std::string>{"1", "2"}));
    // The card without an Id still matches and is reported as an empty string, in its place in
    // document order.
    EXPECT_EQ(FindCardsByText(dir.path(), "example"), (std::vector<std::string>{"1", "2", "3", ""}));
    EXPECT_EQ(FindCardsByText(dir.path(), "berg"), (std::vector<std::string>{"1"}));
    EXPECT_TRUE(FindCardsByText(dir.path(), "nobody").empty());
    // An empty text is part of every string, yet it must find nothing and not the whole address
    // book.
    EXPECT_TRUE(FindCardsByText(dir.path(), "").empty());

    // The entries come from the same reading, each as the card holds it.
    const std::vector<TContInfo> entries = FindCardEntriesByText(dir.path(), "ANNA");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Id, "1");
    EXPECT_EQ(entries[0].EmailList, "anna@example.com");
    EXPECT_EQ(entries[1].NameList, "Joanna,,Z");
    EXPECT_EQ(entries[1].Kind, kContactCard);
    EXPECT_TRUE(FindCardEntriesByText(dir.path(), "").empty());
    EXPECT_EQ(FindCardEntriesByText(dir.path(), "O@EXAMPLE").size(), 1u);

    ASSERT_TRUE(FindCardById(dir.path(), "2"));
    EXPECT_EQ(FindCardById(dir.path(), "2")->NameList, "Joanna,,Z");
    // The trailing blank makes this another id, whereas the address search would have ignored it.
    EXPECT_FALSE(FindCardById(dir.path(), "2 "));
    EXPECT_FALSE(FindCardById(dir.path(), "anna"));
    // An empty id finds the card that has none, so a caller with an unset id can get a real card
    // back.
    ASSERT_TRUE(FindCardById(dir.path(), ""));
    EXPECT_EQ(FindCardById(dir.path(), "")->EmailList, "noid@example.com");
}

TEST(ContactsTreeModel, IdsStayStableAcrossEditsAndMovesKeepTheTreeATree)
{
    ContactsTree tree;
    const NodeId a = tree.Add(ContactsTree::kRoot, "a", TContInfo{});
    const NodeId b = tree.Add(a, "b", TContInfo{});
    const NodeId c = tree.Add(b, "c", CardEntry("c", "C", ""));
    const NodeId d = tree.Insert(ContactsTree::kRoot, 0, "d", TContInfo{});
    // The later node d stands first because it was inserted at row 0, which pushed a to row 1. The
    // order of children is independent of the order of ids.
    EXPECT_EQ(tree.Children(ContactsTree::kRoot), (std::vector<NodeId>{d, a}));
    EXPECT_EQ(tree.RowOf(a), 1u);

    // c lies below b, which lies below a. Moving a there would make a loop that can no longer be
    // reached from the root.
    EXPECT_FALSE(tree.Move(a, c, 0)) << "below itself";
    EXPECT_FALSE(tree.Move(a, a, 0));
    // Row 5 is past the end of d's empty list. The move is still accepted and c becomes its only
    // child.
    EXPECT_TRUE(tree.Move(c, d, 5));
    EXPECT_EQ(tree.ParentOf(c), d);
    EXPECT_EQ(tree.Find(c)->Caption, "c");
    EXPECT_TRUE(tree.Children(b).empty());

    // Removes b along with a. c survives because it was moved to d before, so the order of these
    // two steps matters.
    EXPECT_TRUE(tree.Remove(a));
    EXPECT_FALSE(tree.Contains(b));
    EXPECT_FALSE(tree.Remove(a));
    EXPECT_FALSE(tree.Remove(ContactsTree::kRoot));
    const NodeId e = tree.Add(ContactsTree::kRoot, "e", TContInfo{});
    // Ids of removed nodes are not given out again, so an old id kept somewhere cannot come to
    // mean another entry.
    EXPECT_NE(e, a);
    EXPECT_NE(e, b);
    EXPECT_EQ(tree.DepthFirst(), (std::vector<NodeId>{d, c, e}));
}

TEST(ContactsTreeModel, NodesStayPutAsTheTreeGrowsAndIdsOutliveAClear)
{
    ContactsTree tree;
    const NodeId folder = tree.Add(ContactsTree::kRoot, "folder", TContInfo{});
    const NodeId first = tree.Add(folder, "first", CardEntry("1", "First", "first@x.com"));
    // Held across the thousand additions below. Storage that moves its elements when it grows
    // would leave this pointer dangling.
    const ContactsTree::Node* kept = tree.Find(first);
    std::vector<NodeId> cards;
    for (int i = 0; i < 1000; ++i)
        cards.push_back(tree.Add(folder, "card", CardEntry(std::to_string(i), "Card", "")));
    EXPECT_EQ(tree.Find(first), kept) << "a node must not move while others are added";
    EXPECT_EQ(kept->Info.EmailList, "first@x.com");
    // The folder, the first card and the 1000 added after it.
    EXPECT_EQ(tree.Size(), 1002u);
    EXPECT_EQ(tree.Find(cards[700])->Info.Id, "700");

    EXPECT_TRUE(tree.Remove(cards[300]));
    EXPECT_FALSE(tree.Contains(cards[300]));
    EXPECT_EQ(tree.Size(), 1001u);
    // The first card takes row 0, so cards[301] began at row 302; with cards[300] removed it moves
    // up to 301.
    EXPECT_EQ(tree.RowOf(cards[301]), 301u);
    // Takes the folder's 1000 remaining children with it, so ids still held in cards must no
    // longer be found.
    EXPECT_TRUE(tree.Remove(folder));
    EXPECT_TRUE(tree.Empty());
    EXPECT_FALSE(tree.Find(cards[999]));

    tree.Add(ContactsTree::kRoot, "a", TContInfo{});
    tree.Clear();
    EXPECT_TRUE(tree.Empty());
    const NodeId after = tree.Add(ContactsTree::kRoot, "after", TContInfo{});
    // Clearing empties the tree but does not start the numbering again, so an id from before
    // cannot match a node made later.
    EXPECT_GT(after, cards.back()) << "ids are never reused";
    EXPECT_FALSE(tree.Contains(first));
    EXPECT_FALSE(tree.Contains(ContactsTree::kRoot));
    EXPECT_EQ(tree.Find(after)->Caption, "after");
    EXPECT_EQ(tree.Children(ContactsTree::kRoot), std::vector<NodeId>{after});
}

TEST(ContactsTreeModel, AMovedTreeTakesEveryNodeAndTheOneLeftBehindStartsEmpty)
{
    // Past one chunk of nodes, with the second only partly used, values too
    // long to sit inside a string, and a removed node among them: every
    // node made must end exactly once wherever the tree goes.
    const std::string longText(40, 'x');
    ContactsTree tree;
    const NodeId folder = tree.Add(ContactsTree::kRoot, "folder", TContInfo{});
    std::vector<NodeId> cards;
    for (int i = 0; i < 300; ++i)
        cards.push_back(tree.Add(folder, "card " + longText, CardEntry(longText + std::to_string(i), longText, longText)));
    ASSERT_TRUE(tree.Remove(cards[10]));
    const ContactsTree::Node* kept = tree.Find(cards[299]);

    ContactsTree moved(std::move(tree));
    // 301 nodes were made, the folder and 300 cards, and one card was removed.
    EXPECT_EQ(moved.Size(), 300u);
    // The pointer was taken from the tree before the move; it stays good because the storage
    // changes owner and is not copied.
    EXPECT_EQ(moved.Find(cards[299]), kept) << "nodes stay where they are";
    EXPECT_EQ(moved.Find(cards[299])->Info.Id, longText + "299");
    EXPECT_FALSE(moved.Contains(cards[10]));
    // cards[11] was at row 11 and moved up by one when cards[10] was removed, so the order of
    // children came along as well.
    EXPECT_EQ(moved.RowOf(cards[11]), 10u);

    // Uses the tree after it was moved from on purpose: it must be empty and take new nodes, going
    // on with its own numbering.
    EXPECT_TRUE(tree.Empty());
    EXPECT_FALSE(tree.Contains(cards[5]));
    EXPECT_TRUE(tree.Children(ContactsTree::kRoot).empty());
    const NodeId reused = tree.Add(ContactsTree::kRoot, longText, CardEntry(longText, longText, longText));
    EXPECT_GT(reused, cards.back()) << "ids are never reused";
    EXPECT_EQ(tree.Find(reused)->Info.Id, longText);

    // Taking another tree in ends this one's nodes first.
    ContactsTree small;
    const NodeId only = small.Add(ContactsTree::kRoot, longText, CardEntry(longText, longText, longText));
    // The target still holds 300 nodes with long strings at this point, so the assignment has to
    // release them before it takes over the single node.
    moved = std::move(small);
    EXPECT_EQ(moved.Size(), 1u);
    EXPECT_EQ(moved.Find(only)->Caption, longText);
    EXPECT_FALSE(moved.Contains(cards[299]));
    // Clears storage that came from another tree, then adds to it again, to show that the tree is
    // fully usable after both.
    moved.Clear();
    EXPECT_TRUE(moved.Empty());
    const NodeId afterClear = moved.Add(ContactsTree::kRoot, "after", TContInfo{});
    EXPECT_EQ(moved.Children(ContactsTree::kRoot), std::vector<NodeId>{afterClear});
}

// Gives depth + 1 nodes on a single line without indentation, so the size of the text grows evenly
// with the depth.
std::string NestedFolders(int depth)
{
    std::string xml = "<Contacts>";
    for (int i = 0; i < depth; ++i)
        xml += "<Folder Name=\"f\">";
    xml += "<Card Id=\"deep\" _EmailList=\"deep@x.com\"/>";
    for (int i = 0; i < depth; ++i)
        xml += "</Folder>";
    return xml + "</Contacts>";
}

// Tests both sides of the limit on nesting: 1000 levels must survive reading, saving and reading
// again, while 200000 must be refused at load.
TEST(ContactsTreeModel, DeepNestingRoundTripsAndTooDeepIsRefusedNotExpanded)
{
    ScopedDir dir;
    WriteFile(ContactsFile(dir), NestedFolders(1000));
    ContactsTree tree;
    ASSERT_TRUE(LoadContactsTree(dir.path(), tree));
    EXPECT_EQ(tree.Size(), 1001u);
    ASSERT_TRUE(SaveContactsTree(dir.path(), tree));
    ContactsTree again;
    ASSERT_TRUE(LoadContactsTree(dir.path(), again));
    EXPECT_EQ(again.Size(), tree.Size());
    // The search has to reach the card below all 1000 folders in the file as saved, not only in
    // the text first written.
    EXPECT_EQ(FindCardByAddress(dir.path(), "deep@x.com")->Id, "deep");

    // Written back with its indentation this one would take gigabytes.
    const std::string deep = NestedFolders(200000);
    WriteFile(ContactsFile(dir), deep);
    ContactsTree refused;
    EXPECT_FALSE(LoadContactsTree(dir.path(), refused));
    EXPECT_TRUE(refused.Empty());
    // Storing a card meets the same limit when it reads the index, and has to leave the file as it
    // is.
    EXPECT_FALSE(StoreCardEntry(dir.path(), CardEntry("n", "N", "n@x.com")));
    EXPECT_EQ(ReadFile(ContactsFile(dir)), deep);
}

} // namespace
} // namespace velmar
