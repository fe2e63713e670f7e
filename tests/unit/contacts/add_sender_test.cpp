/*
 * Checks how a sender or a card becomes a contact, and how contacts are then picked from a tree.
 * ContactsStore keeps an index, contacts.xml, and a .dat file per card in one directory;
 * AddCardAsContact, AddSender and AddSenderOfFile write through it, and ContactsSelection shows
 * its tree and follows its changes. Results are checked twice where it matters: in the returned
 * value or box, and on disk through FindCardByAddress or the files themselves. Each test has its
 * own ScopedDir, declared before the store that works in it.
 */
#include "core/common/comma_text.h"
#include "core/container/message_save.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"
#include "core/mailbox/add_sender.h"
#include "core/mailbox/contacts_selection.h"
#include "support/card_fixtures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmar {
namespace {

using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;
namespace fs = std::filesystem;

TIsoTime Now() { return testing::CardTestNow(); }
TCar Card(const std::string& name, const std::vector<std::string>& addresses) { return testing::NamedCard(name, addresses); }
std::string CardText(const ScopedDir& dir, const TCar& card) { return testing::CarriedCardText(dir, card); }

// Counts .dat files, so contacts.xml is left out. Opening with an error code makes a missing
// directory count as 0 instead of throwing.
size_t CardFiles(const fs::path& dir)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        n += e.path().extension() == ".dat";
    return n;
}

// What AddCardAsContact gave, or -1 with the failure reported.
int Outcome(const Result<int>& added)
{
    // The streamed error() is evaluated only when the check fails, so a good result is never asked
    // for its error.
    EXPECT_TRUE(added.ok()) << added.error();
    return added.ok() ? *added : -1;
}

TEST(AddCardAsContact, AddsOnceAndFindsAnyKnownAddress)
{
    ScopedDir dir;
    ContactsStore contacts(dir.path());
    ASSERT_EQ(Outcome(AddCardAsContact(contacts, Card("Bob", {"bob@x.org", "robert@work.org"}), Now())), kCardAdded);
    const auto entry = FindCardByAddress(dir.path(), "bob@x.org");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->FullName, "Bob");
    // First, middle and last name as comma text; a card with a single name leaves the other two
    // places empty.
    EXPECT_EQ(entry->NameList, "Bob,,");
    EXPECT_EQ(entry->Color, kContactCardColor);
    // Compared with a second call of Now(), so that helper has to give the same time at each call.
    EXPECT_EQ(entry->Date.Time, Now().Time);
    EXPECT_TRUE(fs::exists(CardFilePath(dir.path(), entry->Id)));

    // Known by an address that is not the contact's main address, whichever place it has in the new card.
    EXPECT_EQ(Outcome(AddCardAsContact(contacts, Card("Rob", {"robert@work.org"}), Now())), kCardAlreadyKnown);
    // The match is on the second address and in capitals, so the lookup has to go through the new
    // card's whole list and ignore case.
    EXPECT_EQ(Outcome(AddCardAsContact(contacts, Card("Rob", {"new@y.org", "ROBERT@work.org"}), Now())),
              kCardAlreadyKnown);
    // The two refused cards wrote nothing: the first card's file is still the only one.
    EXPECT_EQ(CardFiles(dir.path()), 1u);
}

// A contact is an index entry and a card file together. When either cannot be written, neither may
// remain, and the box has to give the reason.
TEST(AddCardAsContact, WriteFailuresLeaveNoHalfContactAndSayWhy)
{
    struct Case {
        std::string what;
        std::string index;      // contacts.xml before; empty: none
        std::string failStage;  // an atomic write made to fail, or none
        std::string failOnly;   // of this file name; empty: every file
        std::string detail;     // a part of the text the user is shown
    };
    const std::string oneCard = "<?xml version=\"1.0\"?>\n<Contacts>\n"
                                "  <Card Name=\"Ann\" Id=\"ann\" _EmailList=\"ann@x.org\" />\n</Contacts>\n";
    // The broken index must be refused and not replaced, since a fresh one would lose the contacts
    // it held. The second row fails only contacts.xml, so a card file must not be left without its
    // entry; the third fails the write of each file.
    const std::vector<Case> cases{
        {"an index that cannot be read takes no entry", "<Contacts><Card", "", "", "cannot be read"},
        {"the index cannot be written", oneCard, "rename", "contacts.xml", "Cannot write"},
        {"the card file cannot be written", oneCard, "write", "", "Cannot write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDir dir;
        if (!c.index.empty())
            WriteFile(ContactsFilePath(dir.path()), c.index);
        ContactsStore contacts(dir.path());
        TCardBox box;
        {
            // Optional, because the first row needs no forced failure. The block ends the failure
            // before the results are read, so the checks below run with normal writes.
            std::optional<velmar::testing::AtomicWriteFailure> failing;
            if (!c.failStage.empty())
                failing.emplace(c.failStage, c.failOnly);
            THead head;
            head.From = {"Bob", "bob@x.org"};
            box = AddSender(contacts, head, Now());
        }
        EXPECT_EQ(box.Kind, TCardBox::Icon::Error);
        EXPECT_NE(box.Detail.find(c.detail), std::string::npos) << box.Detail;
        EXPECT_EQ(CardFiles(dir.path()), 0u);
        // The index must hold exactly the text it had before, with Ann's entry intact in the rows
        // that have one.
        EXPECT_EQ(velmar::testing::ReadFile(ContactsFilePath(dir.path())), c.index);
        // The store's memory must not keep the entry either, or a second try would report Bob as
        // already known.
        EXPECT_FALSE(contacts.CardByAddress("bob@x.org"));
    }

    // The contacts directory cannot be made: no card file, no entry.
    ScopedDir dir;
    // A plain file in the directory's place fails for any user, while removed permissions would
    // not stop a test run as root.
    WriteFile(dir / "blocked", "a file where the directory should be");
    ContactsStore blocked(dir / "blocked");
    EXPECT_FALSE(AddCardAsContact(blocked, Card("Bob", {"bob@x.org"}), Now()).ok());
}

// Walks through the outcomes in turn: added, already known, no address, a carried card, and a
// carried card that cannot be read.
TEST(AddSender, ResultTextsForEachKindOfHeader)
{
    ScopedDir dir;
    ContactsStore contacts(dir.path());
    THead noName;
    noName.From.Email = "plain@x.org";
    const TCardBox added = AddSender(contacts, noName, Now());
    EXPECT_EQ(added.Caption, "Save card...");
    EXPECT_EQ(added.Text, "This user has been successfully added to your contacts");
    EXPECT_EQ(added.Kind, TCardBox::Icon::Information);
    const auto entry = FindCardByAddress(dir.path(), "plain@x.org");
    ASSERT_TRUE(entry);
    TCar back;
    ASSERT_EQ(ReadCardFile(CardFilePath(dir.path(), entry->Id), back), kCardRead);
    // With no name in the From field, the address serves as first name and full name, so the
    // contact is not left nameless.
    EXPECT_EQ(back.Personal.FirstName, "plain@x.org");
    EXPECT_EQ(back.Personal.FullName, "plain@x.org");
    EXPECT_EQ(back.Personal.Gender, "Unspecified");

    // The same header a second time is told apart by its address and adds nothing.
    const TCardBox again = AddSender(contacts, noName, Now());
    EXPECT_EQ(again.Text, "This user seems to be already in your contacts");
    EXPECT_EQ(again.Detail, "Cannot continue...");

    // Neither a carried card nor a From address: there is nothing to add, and the box asks instead
    // of reporting an error.
    THead nobody;
    const TCardBox missing = AddSender(contacts, nobody, Now());
    EXPECT_EQ(missing.Text, "E-mail address not found.");
    EXPECT_EQ(missing.Kind, TCardBox::Icon::Question);

    // The carried card wins over the From field.
    THead carried;
    // Its address differs from the carried card's, so the two lookups below show which source was
    // used.
    carried.From = {"Someone Else", "else@x.org"};
    carried.Card = CardText(dir, Card("Carol Card", {"carol@x.org"}));
    EXPECT_EQ(AddSender(contacts, carried, Now()).Text, "This user has been successfully added to your contacts");
    EXPECT_TRUE(FindCardByAddress(dir.path(), "carol@x.org"));
    EXPECT_FALSE(FindCardByAddress(dir.path(), "else@x.org"));

    THead broken;
    broken.From.Email = "x@x.org";
    broken.Card = "bm90IGEgY2FyZA==";
    // An unreadable carried card ends the attempt. There is no fall back to the From address,
    // which the last check looks for in vain.
    const TCardBox unreadable = AddSender(contacts, broken, Now());
    EXPECT_EQ(unreadable.Caption, "Open document...");
    EXPECT_EQ(unreadable.Detail, "Cannot decompress data.");
    EXPECT_FALSE(FindCardByAddress(dir.path(), "x@x.org"));
}

// An empty result means no header could be read from the file, so there is no box to show. With a
// readable header the box is the one AddSender gives.
TEST(AddSender, AMessageFileMustExistAndHaveAReadableHeader)
{
    ScopedDir dir;
    // A folder of its own keeps the .dat message files apart from the .dat card files. The test
    // does not create it, so the add has to.
    const fs::path contactsDir = dir / "contacts";
    ContactsStore contacts(contactsDir);
    EXPECT_FALSE(AddSenderOfFile(contacts, dir / "gone.dat", Now()));
    WriteFile(dir / "junk.dat", "not a message");
    EXPECT_FALSE(AddSenderOfFile(contacts, dir / "junk.dat", Now()));
    MessageToSave m = velmar::testing::TestMessage("0123456789abcdef0123456789abcdef", "Hi");
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", Now()).Ok);
    const auto box = AddSenderOfFile(contacts, dir / "m.dat", Now());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Text, "This user has been successfully added to your contacts");
    // Address and name come from the header of the fixture's message, read back from the saved
    // file.
    const auto entry = FindCardByAddress(contactsDir, "sender@example.com");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->FullName, "Sender");
}

// Sets up, for each test anew, a Friends group with Ann and Bob, and Nomail beside it with neither
// an address nor a card file.
class ContactsSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ContactsTree tree;
        const auto friends = tree.Add(ContactsTree::kRoot, "Friends", {});
        auto card = [](std::string id, std::string name, std::string main, std::string list) {
            TContInfo e;
            e.Id = std::move(id);
            e.FullName = std::move(name);
            e.MainEmail = std::move(main);
            e.EmailList = std::move(list);
            // Reads e.FullName, not name, whose text has been moved out by now.
            e.NameList = e.FullName + ",,";
            e.Kind = kContactCard;
            return e;
        };
        // The caption "Ann" differs from the full name "Ann Lee", so a test can tell which is
        // shown: the whole tree has captions, search results have full names.
        tree.Add(friends, "Ann", card("ann", "Ann Lee", "ann@x.org", "ann@x.org,lee@y.org"));
        tree.Add(friends, "Bob", card("bob", "Bob Stone", "bob@x.org", "bob@x.org"));
        tree.Add(ContactsTree::kRoot, "Nomail", card("nomail", "No Mail", "", ""));
        ASSERT_TRUE(SaveContactsTree(dir.path(), tree));
        // Nomail gets no card file, which the Find test relies on. These cards are written without
        // addresses, so the addresses seen in the tests come from the index.
        for (const char* id : {"ann", "bob"})
            ASSERT_TRUE(WriteCardFile(CardFilePath(dir.path(), id), Card(id, {})));
    }
    // Gives the first node with this caption, depth first. The root id stands for "not found", so
    // compare with it where the node might be missing. Look nodes up again after a search or a
    // change, which put other nodes in the tree.
    ContactsTree::NodeId NodeOf(const ContactsSelection& s, const std::string& caption)
    {
        for (auto id : s.tree().DepthFirst())
            if (s.tree().Find(id)->Caption == caption)
                return id;
        return ContactsTree::kRoot;
    }
    // A fixture member outlives the locals of the test body, so the directory is still there while
    // the store and the selection are in use.
    ScopedDir dir;
};

TEST_F(ContactsSelectionTest, AddresseesAreAddedOnceInOrderAndNeedAMainAddress)
{
    ContactsStore contacts(dir.path());
    ContactsSelection s(ContactsSelection::Mode::Addressees, contacts);
    EXPECT_EQ(s.clientWidth(), 550);
    ASSERT_TRUE(s.LoadAll());
    s.Select(NodeOf(s, "Friends"));
    // A group is no card: it gives no selection text and cannot be added.
    EXPECT_EQ(s.selectionText(), "");
    EXPECT_FALSE(s.addEnabled());
    s.Select(NodeOf(s, "Bob"));
    EXPECT_EQ(s.selectionText(), "Bob");
    EXPECT_TRUE(s.addEnabled());
    // Add returns a box only when it refuses. The repeat below is dropped without one, so Bob
    // twice and Ann once make two recipients.
    EXPECT_FALSE(s.Add());
    EXPECT_FALSE(s.Add());
    s.Select(NodeOf(s, "Ann"));
    EXPECT_FALSE(s.Add());
    ASSERT_EQ(s.recipients().size(), 2u);
    EXPECT_EQ(ContactsSelection::RecipientText(s.recipients()[0]), "Bob Stone (bob@x.org)");
    s.Select(NodeOf(s, "Nomail"));
    const auto box = s.Add();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Caption, "Add addressees..");
    EXPECT_EQ(box->Text, "This contact does not have e-mail address, please verify...");
    // The order is that of adding, not of the tree, where Ann stands before Bob. The refused
    // Nomail leaves no trace.
    EXPECT_EQ(s.Accept(), (std::vector<std::string>{"bob@x.org", "ann@x.org"}));
    EXPECT_TRUE(s.acceptEnabled());

    // Remove returns the row to select next: row 0 after row 1 is gone, and nothing once the list
    // is empty.
    EXPECT_EQ(s.Remove(1), 0u);
    EXPECT_EQ(s.Remove(0), std::nullopt);
    EXPECT_FALSE(s.acceptEnabled());
    EXPECT_TRUE(s.Accept().empty());
}

TEST_F(ContactsSelectionTest, FindShowsCardsWithTheirAddressesAndAllBringsTheTreeBack)
{
    ContactsStore contacts(dir.path());
    ContactsSelection s(ContactsSelection::Mode::Card, contacts);
    EXPECT_EQ(s.clientWidth(), 270);
    ASSERT_TRUE(s.LoadAll());
    // Kept for comparison: All() must bring back a tree of this size.
    const size_t whole = s.tree().Size();

    // One letter is enough to enable the search. The tree empties as soon as the text changes,
    // before Find runs.
    s.FindTextChanged("l");
    EXPECT_TRUE(s.findEnabled());
    EXPECT_TRUE(s.tree().Empty());
    s.FindTextChanged("lee");
    s.Find("lee");
    EXPECT_TRUE(s.allEnabled());
    // Only "Ann Lee" contains "lee"; neither Bob Stone nor No Mail matches.
    ASSERT_EQ(s.tree().Children(ContactsTree::kRoot).size(), 1u);
    const auto ann = s.tree().Children(ContactsTree::kRoot)[0];
    EXPECT_EQ(s.tree().Find(ann)->Caption, "Ann Lee");
    // A found card has its addresses as children, the main one first. Not used after All(), which
    // replaces the tree.
    const auto& addrs = s.tree().Children(ann);
    ASSERT_EQ(addrs.size(), 2u);
    EXPECT_TRUE(s.IsPreferredAddressNode(addrs[0]));
    EXPECT_TRUE(s.IsAddressNode(addrs[1]));
    EXPECT_FALSE(s.IsPreferredAddressNode(addrs[1]));
    // An address node is no card.
    s.Select(addrs[1]);
    EXPECT_EQ(s.selectionText(), "");
    s.Select(ann);
    EXPECT_TRUE(s.viewEnabled());
    EXPECT_TRUE(s.acceptEnabled());
    // In Card mode the result is the card's id, where Addressees mode gives addresses.
    EXPECT_EQ(s.Accept(), std::vector<std::string>{"ann"});

    s.All();
    EXPECT_FALSE(s.allEnabled());
    EXPECT_FALSE(s.findEnabled());
    EXPECT_EQ(s.tree().Size(), whole);
    EXPECT_EQ(s.selectionText(), "");

    // A card without its card file is not returned.
    s.Select(NodeOf(s, "Nomail"));
    // Selecting works without a card file, since the text comes from the tree. Accept is where the
    // missing file matters.
    EXPECT_EQ(s.selectionText(), "Nomail");
    EXPECT_TRUE(s.Accept().empty());
}

TEST_F(ContactsSelectionTest, TheTreeAndTheResultsFollowOtherWritersKeepingTheSelection)
{
    ContactsStore contacts(dir.path());
    ContactsSelection s(ContactsSelection::Mode::Addressees, contacts);
    int told = 0;
    // Counts the calls, so the test sees one for each change of the store.
    s.changed = [&] { ++told; };
    ASSERT_TRUE(s.LoadAll());
    s.Select(NodeOf(s, "Bob"));

    // A sender added from a read window meanwhile.
    THead head;
    head.From = {"Cid Lee", "cid@x.org"};
    EXPECT_EQ(AddSender(contacts, head, Now()).Kind, TCardBox::Icon::Information);
    EXPECT_EQ(told, 1);
    // The root id would mean that the new card is not in the tree.
    EXPECT_NE(NodeOf(s, "Cid Lee"), ContactsTree::kRoot);
    EXPECT_EQ(s.selectionText(), "Bob");

    // Results are found again, with the card saved elsewhere under its new name.
    s.FindTextChanged("lee");
    s.Find("lee");
    // Ann Lee and the newly added Cid Lee.
    ASSERT_EQ(s.tree().Children(ContactsTree::kRoot).size(), 2u);
    s.Select(NodeOf(s, "Ann Lee"));
    // "Ann Leeds" still contains "lee", so the card stays among the results and two remain.
    ASSERT_TRUE(contacts.UpdateCard("ann", Card("Ann Leeds", {"ann@x.org"}), "Ann Leeds", Now()).ok());
    // One more than before, though Select and Find ran in between: the count moves with the
    // store's changes, not with the selection's own calls.
    EXPECT_EQ(told, 2);
    ASSERT_EQ(s.tree().Children(ContactsTree::kRoot).size(), 2u);
    EXPECT_EQ(s.selectionText(), "Ann Leeds");
    // A selected card is not yet an addressee; Accept returns what Add has collected.
    EXPECT_EQ(s.Accept(), std::vector<std::string>{});
    EXPECT_FALSE(s.Add());
    EXPECT_EQ(s.Accept(), std::vector<std::string>{"ann@x.org"});
}

TEST_F(ContactsSelectionTest, AddressCompletionsListEveryAddressOfEveryCard)
{
    // Read from the directory, without a store. Ann gives two rows, the main address first, and
    // Nomail, with no address, gives none.
    const auto all = ContactAddresses(dir.path());
    std::vector<std::string> seen;
    for (const auto& a : all)
        seen.push_back(a.FullName + "|" + a.Address);
    EXPECT_EQ(seen, (std::vector<std::string>{"Ann Lee|ann@x.org", "Ann Lee|lee@y.org", "Bob Stone|bob@x.org"}));
}

} // namespace
} // namespace velmar
