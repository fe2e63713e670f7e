/*
 * Runs a ContactsManagerSession over a real ContactsStore in a temporary folder and compares what
 * the user would see (tree, selection, buttons, message boxes) with what lies on disk:
 * contacts.xml and a .dat file for each card. Most tests call Open(), fill the tree through the
 * fixture's AddFolder and AddCard, act, and read the state back. A second Open() builds a fresh
 * store and session, so what it shows must have been saved. Card ids name the files and link
 * contacts, search results and open editors, while node ids only address entries of a session's
 * tree.
 */
#include "core/contacts/contacts_manager_session.h"

#include "core/contacts/card.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmar {
namespace {

using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;
using NodeId = ContactsTree::NodeId;
using C = ContactsCommand;
namespace fs = std::filesystem;

// The name also goes into FullName, which the fixture passes on as the caption, so it is what
// sorting, duplicate checks and Captions see.
TCar MakeCard(const std::string& name, const std::string& main, const std::string& list)
{
    TCar card;
    card.Filled = 1;
    card.Personal.FirstName = name;
    card.Personal.FullName = name;
    card.Personal.Gender = "Unspecified";
    card.Personal.MainEmail = main;
    card.Personal.EmailList = list;
    return card;
}

// The order of the members matters. The folder path is built from dir, so dir comes first; on
// teardown the session goes before the store it works on, and the temporary folder goes last.
class ManagerTest : public ::testing::Test {
protected:
    ManagerTest() : contacts(dir / "Contacts") { fs::create_directories(contacts); }

    // A session over a store that reads the folder afresh, as a new run would.
    ContactsManagerSession& Open()
    {
        // The old session must go first, because the next line destroys the store it works on.
        // References to the session from an earlier call are dead after this.
        session.reset();
        store = std::make_unique<ContactsStore>(contacts);
        session = std::make_unique<ContactsManagerSession>(*store);
        EXPECT_TRUE(session->Load().ok());
        return *session;
    }
    // A card with its file, below `parent`, as the card editor saves a new card.
    NodeId AddCard(ContactsManagerSession& s, std::optional<NodeId> parent, const TCar& card)
    {
        // The selection decides the place of a new entry: inside the selected folder, or at the
        // top level for nullopt.
        s.Select(parent);
        auto made = s.AddCard();
        EXPECT_TRUE(made.node);
        const NodeId node = *made.node;
        const std::string id = s.tree().Find(node)->Info.Id;
        // A new card starts with the unnamed caption, and a second one of that caption below the
        // same parent is refused. Naming it through the store at once frees the caption, so a test
        // can add several cards in a row.
        EXPECT_TRUE(store->UpdateCard(id, card, card.Personal.FullName, IsoStampNow()).ok());
        return node;
    }
    NodeId AddFolder(ContactsManagerSession& s, std::optional<NodeId> parent, const std::string& name)
    {
        s.Select(parent);
        auto made = s.AddFolder(name);
        EXPECT_TRUE(made.node) << name;
        // After a failed expectation the test runs on, so 0 is returned rather than reading an
        // empty optional.
        return made.node.value_or(0);
    }
    // Lists the direct children in tree order, so a comparison covers the order as well as the
    // names.
    std::vector<std::string> Captions(const ContactsManagerSession& s, NodeId parent) const
    {
        std::vector<std::string> out;
        for (NodeId id : s.tree().Children(parent))
            out.push_back(s.tree().Find(id)->Caption);
        return out;
    }
    // Counts by extension, which leaves contacts.xml out; the comparison adds 1 or 0 for each
    // entry.
    size_t CardFiles() const
    {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(contacts))
            n += e.path().extension() == ".dat";
        return n;
    }

    ScopedDir dir;
    fs::path contacts;
    std::unique_ptr<ContactsStore> store;
    std::unique_ptr<ContactsManagerSession> session;
};

TEST_F(ManagerTest, SortPutsFoldersFirstThenCaptionsIgnoringCase)
{
    auto& s = Open();
    const NodeId top = AddFolder(s, std::nullopt, "top");
    AddCard(s, top, MakeCard("b", "b@x.org", "b@x.org"));
    AddCard(s, top, MakeCard("A", "a@x.org", "a@x.org"));
    AddFolder(s, top, "z");
    // Sort works on the children of the selected folder. Here "z" was added last but is a folder,
    // so it moves ahead of both cards.
    s.Select(top);
    ASSERT_TRUE(s.Sort().ok());
    EXPECT_EQ(Captions(s, top), (std::vector<std::string>{"z", "A", "b"}));

    // The top level with nothing selected; the order is saved at once and survives a load.
    AddFolder(s, std::nullopt, "Alpha");
    s.Select(std::nullopt);
    ASSERT_TRUE(s.Sort().ok());
    EXPECT_EQ(Captions(s, ContactsTree::kRoot), (std::vector<std::string>{"Alpha", "top"}));
    auto& again = Open();
    EXPECT_EQ(Captions(again, again.tree().Children(ContactsTree::kRoot)[1]), (std::vector<std::string>{"z", "A", "b"}));
}

// A caption must be unique among entries of the same kind below the same parent, compared without
// case. The check is made when an entry is created; renaming a folder goes through without it.
TEST_F(ManagerTest, DuplicateCaptionsAreRefusedIgnoringCasePerKindAndParent)
{
    auto& s = Open();
    const NodeId friends = AddFolder(s, std::nullopt, "Friends");
    // A card and a folder of one caption stand side by side.
    const NodeId card = AddCard(s, std::nullopt, MakeCard("Friends", "f@x.org", "f@x.org"));
    EXPECT_EQ(s.tree().ParentOf(card), ContactsTree::kRoot);

    struct Case {
        std::string what;
        std::optional<NodeId> parent;
        std::string folder; // empty: add a card
        bool refused;
        std::string text;
    };
    // The cases share one tree and build on each other: the first unnamed card has to exist for
    // the second to be refused. The blank name is not an empty string, so it reaches AddFolder,
    // which creates no folder and shows no box.
    const std::vector<Case> cases{
        {"folder differing in case", std::nullopt, "fRIENDS", true, "Name \"fRIENDS\" already exists"},
        {"blank name does nothing", std::nullopt, "   ", false, ""},
        {"same name one level down", friends, "Friends", false, ""},
        {"first unnamed card", std::nullopt, "", false, ""},
        {"second unnamed card", std::nullopt, "", true, "Name \"< unnamed >\" already exists"},
        {"unnamed card in another folder", friends, "", false, ""},
    };
    for (const Case& c : cases) {
        s.Select(c.parent);
        // An empty folder name chooses AddCard. The same test below picks the expected caption and
        // detail, which differ for cards and folders.
        const auto outcome = c.folder.empty() ? s.AddCard() : s.AddFolder(c.folder);
        EXPECT_EQ(outcome.box.has_value(), c.refused) << c.what;
        if (c.refused) {
            EXPECT_EQ(outcome.box->Text.Text, c.text) << c.what;
            EXPECT_EQ(outcome.box->Text.Caption, c.folder.empty() ? "Create new card..." : "Create new folder...");
            EXPECT_EQ(outcome.box->Text.Detail,
                      c.folder.empty() ? "The new card cannot be created." : "The new folder cannot be created.");
        }
    }
    // Renaming a folder does not check.
    const NodeId other = AddFolder(s, std::nullopt, "Other");
    EXPECT_TRUE(s.Rename(other, "friends").ok());
    EXPECT_EQ(s.tree().Find(other)->Caption, "friends");
}

TEST_F(ManagerTest, DeletingAFolderRemovesEveryCardFileBelowItAndSelectsANeighbour)
{
    auto& s = Open();
    const NodeId before = AddFolder(s, std::nullopt, "Before");
    const NodeId work = AddFolder(s, std::nullopt, "Work");
    const NodeId inner = AddFolder(s, work, "Inner");
    AddCard(s, work, MakeCard("Ann", "ann@x.org", "ann@x.org"));
    AddCard(s, inner, MakeCard("Bob", "bob@x.org", "bob@x.org"));
    const NodeId keep = AddCard(s, std::nullopt, MakeCard("Cid", "cid@x.org", "cid@x.org"));
    // One file each for Ann in Work, Bob in Inner and Cid at the top. Deleting Work takes the
    // first two, Bob's from one level further down, and leaves one.
    ASSERT_EQ(CardFiles(), 3u);

    // DeleteQuestion only supplies the text to show; Delete itself does not ask, so the caller has
    // to put the question first.
    EXPECT_EQ(s.DeleteQuestion(work).Text,
              (TMessageText{"Delete item...", "Item \"Work\" will be deleted", "Are you sure you want to delete it?"}));
    EXPECT_TRUE(s.Delete(work).ok());
    EXPECT_EQ(CardFiles(), 1u);
    EXPECT_TRUE(fs::exists(CardFilePath(contacts, s.tree().Find(keep)->Info.Id)));
    EXPECT_EQ(s.selected(), keep); // the next sibling
    EXPECT_TRUE(s.Delete(keep).ok());
    EXPECT_EQ(s.selected(), before); // the previous one
    // The index no longer names the deleted cards.
    EXPECT_TRUE(FindCardsByText(contacts, "x.org").empty());

    // A missing card file is no error; the parent is selected when no sibling is left.
    const NodeId lone = AddCard(s, before, MakeCard("Dan", "dan@x.org", "dan@x.org"));
    fs::remove(CardFilePath(contacts, s.tree().Find(lone)->Info.Id));
    EXPECT_TRUE(s.Delete(lone).ok());
    EXPECT_EQ(s.selected(), before);
    // Dan was the only entry in Before, and a folder without children does not stay expanded.
    EXPECT_FALSE(s.expanded(before));
}

TEST_F(ManagerTest, FindShowsCardsWithTheirAddressesAndLocksEditingUntilAll)
{
    auto& s = Open();
    const NodeId folder = AddFolder(s, std::nullopt, "Family");
    AddCard(s, folder, MakeCard("Ann Lee", "ann@home.org", "ann@home.org,ann@work.com"));
    AddCard(s, std::nullopt, MakeCard("Bob", "bob@x.org", "bob@x.org"));
    AddFolder(s, std::nullopt, "Fresh"); // not yet written: typing must keep it

    // Typing alone already empties the tree, before Find is called, and one character is enough to
    // enable the search.
    s.SetFindText("a");
    EXPECT_TRUE(s.tree().Empty());
    EXPECT_TRUE(s.findEnabled());
    s.SetFindText("ANN");
    s.Find();
    ASSERT_TRUE(s.searchMode());
    // The results form a tree of their own: the card stands at the top level although it lives in
    // Family, and its children are its addresses. These references are read only until All()
    // brings the contacts back.
    const auto& top = s.tree().Children(ContactsTree::kRoot);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(s.tree().Find(top[0])->Caption, "Ann Lee");
    EXPECT_TRUE(s.isCard(top[0]));
    const auto& addresses = s.tree().Children(top[0]);
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(s.addressMark(addresses[0]), ContactsManagerSession::AddressMark::Main);
    EXPECT_EQ(s.addressMark(addresses[1]), ContactsManagerSession::AddressMark::Other);
    EXPECT_EQ(s.tree().Find(addresses[1])->Caption, "ann@work.com");

    // In search mode nothing changes the contacts.
    s.Select(top[0]);
    for (auto button : {ContactsButton::NewFolder, ContactsButton::NewCard, ContactsButton::Delete,
                        ContactsButton::Backup, ContactsButton::Restore})
        EXPECT_FALSE(s.buttonEnabled(button));
    EXPECT_EQ(s.MenuCommands(), (std::vector<C>{C::OpenCard, C::Expand, C::Contract}));
    // A result of ok does not prove that something was deleted. The count of two card files below
    // shows that the call changed nothing.
    EXPECT_TRUE(s.Delete(top[0]).ok()); // nothing happens in search mode
    EXPECT_FALSE(s.AddCard().node);
    EXPECT_EQ(CardFiles(), 2u);

    s.All();
    EXPECT_FALSE(s.searchMode());
    EXPECT_TRUE(s.findText().empty());
    EXPECT_EQ(Captions(s, ContactsTree::kRoot), (std::vector<std::string>{"Family", "Bob", "Fresh"}));
}

TEST_F(ManagerTest, SearchResultsFollowACardSavedElsewhereKeepingTheSelection)
{
    auto& s = Open();
    const NodeId ann = AddCard(s, std::nullopt, MakeCard("Ann Lee", "ann@x.org", "ann@x.org"));
    AddCard(s, std::nullopt, MakeCard("Bob Lee", "bob@x.org", "bob@x.org"));
    const std::string annId = s.tree().Find(ann)->Info.Id;
    std::vector<std::optional<NodeId>> told;
    // Set after the cards were added, so their notifications are not recorded. The single entry
    // expected later also shows that typing, finding and selecting do not call it.
    s.changed = [&](std::optional<NodeId> only) { told.push_back(only); };
    s.SetFindText("lee");
    s.Find();
    // The results have nodes of their own, so the card is looked up again by its id instead of
    // using the node from the contacts tree.
    s.Select(s.CardNode(annId));
    ASSERT_TRUE(s.selected());

    // A carried card saved over Ann from a read window.
    const TCar renamed = MakeCard("Ann Leeds", "ann@x.org", "ann@x.org");
    // The save goes through the store, not the session; the session hears of it and runs the
    // search again. "Ann Leeds" still contains "lee", so the card stays among the results and can
    // be selected again.
    ASSERT_TRUE(store->UpdateCard(annId, renamed, "Ann Leeds", IsoStampNow()).ok());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0]); // the results are new: shown anew as a whole
    EXPECT_TRUE(s.searchMode());
    EXPECT_EQ(Captions(s, ContactsTree::kRoot), (std::vector<std::string>{"Ann Leeds", "Bob Lee"}));
    ASSERT_TRUE(s.selected());
    EXPECT_EQ(s.tree().Find(*s.selected())->Caption, "Ann Leeds");
    EXPECT_TRUE(s.expanded(*s.selected()));
}

// While a search is typed or shown, the visible tree is not the contacts. Saving it would write an
// empty list, so Backup refuses and Close must keep the real entries.
TEST_F(ManagerTest, ClosingOrBackingUpWhileASearchIsTypedKeepsTheContacts)
{
    auto& s = Open();
    AddCard(s, std::nullopt, MakeCard("Ann", "ann@x.org", "ann@x.org"));
    AddFolder(s, std::nullopt, "Later");
    s.SetFindText("zzz"); // the tree is emptied for the results
    EXPECT_FALSE(s.editingAllowed());
    EXPECT_FALSE(s.Backup(dir / "b.vlc").ok());
    s.Find(); // nothing found
    EXPECT_TRUE(s.tree().Empty());
    EXPECT_FALSE(s.Close().has_value());

    // Reads the folder with a new store, which proves that both the card and the folder added last
    // reached the disk.
    auto& again = Open();
    EXPECT_EQ(Captions(again, ContactsTree::kRoot), (std::vector<std::string>{"Ann", "Later"}));
}

TEST_F(ManagerTest, AnUnreadableContactsFileIsNeverOverwritten)
{
    const std::string broken = "<Contacts><Card Name=\"x\"";
    WriteFile(contacts / "contacts.xml", broken);
    // Uses a store and session of its own, because Open() expects Load to succeed.
    ContactsStore unreadable(contacts);
    ContactsManagerSession s(unreadable);
    EXPECT_FALSE(s.Load().ok());
    EXPECT_FALSE(s.AddCard().node);
    // Close raises no box here, yet it must not save either: the session holds no contacts, and
    // writing them would destroy a file that might still be repaired by hand.
    EXPECT_FALSE(s.Close().has_value());
    EXPECT_EQ(ReadFile(contacts / "contacts.xml"), broken);
}

// A drop takes two steps: PlanDrop says what would happen and supplies the box to show, then Drop
// carries out the choice. Both look for the name at the destination. The steps after the plans
// change one tree in sequence, so each expected order depends on the moves before it.
TEST_F(ManagerTest, DroppingFollowsTheMoveOrLocateRules)
{
    auto& s = Open();
    const NodeId a = AddFolder(s, std::nullopt, "A");
    const NodeId b = AddFolder(s, std::nullopt, "B");
    const NodeId ann = AddCard(s, a, MakeCard("Ann", "ann@x.org", "ann@x.org"));
    const NodeId cid = AddCard(s, a, MakeCard("Cid", "cid@x.org", "cid@x.org"));
    const NodeId annInB = AddCard(s, b, MakeCard("ANN", "ann2@x.org", "ann2@x.org"));
    const NodeId bob = AddCard(s, b, MakeCard("Bob", "bob@x.org", "bob@x.org"));
    using K = ContactsManagerSession::DropPlan::Kind;
    using D = ContactsManagerSession::DropChoice;

    struct Case {
        std::string what;
        NodeId dragged;
        std::optional<NodeId> target;
        K kind;
    };
    // At this point A holds Ann and Cid, and B holds ANN and Bob. Ann onto Bob would land in B
    // beside ANN, so it is refused; A onto Cid would put a folder inside itself, so nothing
    // happens.
    const std::vector<Case> plans{
        {"onto itself", ann, ann, K::Nothing},
        {"onto empty space", ann, std::nullopt, K::Nothing},
        {"a folder onto its own card", a, cid, K::Nothing},
        {"a card beside a card of the same parent", cid, ann, K::Move},
        {"a card whose name stands in the other folder", ann, bob, K::Refused},
        {"onto a folder", cid, b, K::AskFolder},
    };
    for (const Case& c : plans)
        EXPECT_EQ(s.PlanDrop(c.dragged, c.target).What, c.kind) << c.what;

    const auto refused = s.PlanDrop(ann, bob).Box;
    EXPECT_EQ(refused.Text, (TMessageText{"Move item...", "Item \"Ann\" already exists",
                                          "The selected item has not been moved."}));
    const auto question = s.PlanDrop(cid, b).Box;
    EXPECT_EQ(question.Text.Detail, "Press <Yes> to move the selected item into the folder \"B\". Or press <No> to "
                                    "locate the selected item over the folder \"B\".");
    EXPECT_EQ(question.Choice, TContactsBox::Buttons::YesNoCancel);

    // Same parent: just before the card.
    EXPECT_EQ(s.Drop(cid, ann, D::Before).node, cid);
    // The drop put Cid before Ann inside A. No name check stands in the way, since the card stays
    // below the same parent.
    EXPECT_EQ(Captions(s, a), (std::vector<std::string>{"Cid", "Ann"}));
    // Yes: into the folder, refused when the name is there.
    EXPECT_TRUE(s.Drop(ann, b, D::Into).box);
    EXPECT_EQ(s.Drop(cid, b, D::Into).node, cid);
    // Dropping into a folder appends: Cid comes after Bob, while Ann was refused because of ANN.
    EXPECT_EQ(Captions(s, b), (std::vector<std::string>{"ANN", "Bob", "Cid"}));
    EXPECT_TRUE(s.expanded(b));
    // No: just before the folder, at its level.
    EXPECT_EQ(s.Drop(annInB, a, D::Before).node, annInB);
    // ANN left B for the top level and took the place just before A, which pushed A and B back by
    // one.
    EXPECT_EQ(Captions(s, ContactsTree::kRoot), (std::vector<std::string>{"ANN", "A", "B"}));
    EXPECT_EQ(s.selected(), annInB);
    EXPECT_TRUE(s.Drop(ann, annInB, D::Before).box); // "ANN" stands at the top already
    // The last card leaves A: it shows closed again, the target open.
    s.SetExpanded(a, true);
    // A holds only Ann by now, since Cid went to B, so moving her into C leaves A empty and
    // closed.
    const NodeId c = AddFolder(s, std::nullopt, "C");
    EXPECT_EQ(s.Drop(ann, c, D::Into).node, ann);
    EXPECT_FALSE(s.expanded(a));
    EXPECT_TRUE(s.expanded(c));
    // A folder goes with its place among cards of another parent.
    EXPECT_EQ(s.Drop(a, bob, D::Before).node, a);
    // Before this drop B held Bob and Cid, since ANN had moved to the top level. A folder may
    // stand between cards; only Sort puts folders first.
    EXPECT_EQ(Captions(s, b), (std::vector<std::string>{"A", "Bob", "Cid"}));
    EXPECT_EQ(s.tree().ParentOf(a), b);
}

// EditorState reports for a card id which editor belongs to it, whether it is open, and whether it
// has unsaved changes. releaseEditor tells the owner to let go of an editor when its card leaves
// the contacts.
TEST_F(ManagerTest, EditorsLetGoBeforeTheirEntryGoesAndUnsavedOnesKeepTheWindowOpen)
{
    auto& s = Open();
    std::vector<std::pair<std::string, const void*>> released;
    s.releaseEditor = [&](const std::string& id, const void* editor) { released.emplace_back(id, editor); };
    const NodeId folder = AddFolder(s, std::nullopt, "F");
    const NodeId ann = AddCard(s, folder, MakeCard("Ann", "ann@x.org", "ann@x.org"));
    const NodeId bob = AddCard(s, std::nullopt, MakeCard("Bob", "bob@x.org", "bob@x.org"));
    const std::string annId = s.tree().Find(ann)->Info.Id;
    const std::string bobId = s.tree().Find(bob)->Info.Id;
    // Only the addresses of these two integers are used, as identities for the editors.
    int editorA = 0, editorB = 0;
    s.EditorState(annId, &editorA, true, false);
    s.EditorState(bobId, &editorB, true, false);
    s.Select(ann);
    EXPECT_EQ(s.MenuCommands().back(), C::CloseCard);

    // The last argument now marks Bob's editor as unsaved. Close answers with a box and releases
    // nothing, so the window can stay open.
    s.EditorState(bobId, &editorB, true, true);
    const auto box = s.Close();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->Text, (TMessageText{"Warning...", "You have unsaved documents still open",
                                       "Please save or discard changes and close those documents."}));
    EXPECT_TRUE(released.empty());

    ASSERT_TRUE(s.Delete(folder).ok());
    // Ann lay inside the deleted folder, so her editor is released. Bob's card is untouched and
    // his editor stays.
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0], (std::pair<std::string, const void*>{annId, &editorA}));
    s.EditorState(bobId, &editorB, true, false);

    // A search shows copies: the card stays in the contacts and its editor open.
    s.SetFindText("b");
    s.Find();
    ASSERT_EQ(s.tree().Children(ContactsTree::kRoot).size(), 1u);
    // The result node is not the node bob, yet it leads to the same editor, because the link runs
    // through the card id.
    EXPECT_EQ(s.editorOf(s.tree().Children(ContactsTree::kRoot)[0]), &editorB);
    s.All();
    EXPECT_EQ(released.size(), 1u);
    EXPECT_TRUE(s.isOpen(bob));

    // Another program writes contacts.xml without the card: read again, its editor goes.
    ContactsTree other;
    other.Add(ContactsTree::kRoot, "Other", TContInfo{});
    // Writes the file directly, past the session, so the following Load is the first the session
    // learns of it.
    ASSERT_TRUE(SaveContactsTree(contacts, other));
    ASSERT_TRUE(s.Load().ok());
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[1], (std::pair<std::string, const void*>{bobId, &editorB}));
    EXPECT_TRUE(s.OpenCards().empty());
    EXPECT_EQ(Captions(s, ContactsTree::kRoot), std::vector<std::string>{"Other"});
}

// AddCard creates the card file at once, before a name is known. Closing without a name must
// therefore remove both entry and file, and contacts.xml is not left behind for an empty tree.
TEST_F(ManagerTest, AnUnnamedNewCardClosedWithoutANameLeavesNothingBehind)
{
    auto& s = Open();
    const auto made = s.AddCard();
    ASSERT_TRUE(made.node);
    EXPECT_EQ(s.tree().Find(*made.node)->Caption, kUnnamedCardCaption);
    EXPECT_EQ(CardFiles(), 1u);
    ASSERT_TRUE(s.DeleteUnnamedCard(s.tree().Find(*made.node)->Info.Id).ok());
    EXPECT_EQ(CardFiles(), 0u);
    EXPECT_TRUE(s.tree().Empty());
    EXPECT_FALSE(fs::exists(contacts / "contacts.xml"));
}

// Truncates a file to `size` bytes.
void Truncate(const fs::path& file, uintmax_t size) { fs::resize_file(file, size); }

TEST_F(ManagerTest, RestoreReplacesTheContactsOnlyWithACompleteArchive)
{
    auto& s = Open();
    AddCard(s, std::nullopt, MakeCard("Ann", "ann@x.org", "ann@x.org"));
    AddCard(s, std::nullopt, MakeCard("Bob", "bob@x.org", "bob@x.org"));
    const fs::path archive = dir / "all.vlc";
    ASSERT_TRUE(s.Backup(archive).ok());

    // Afterwards the contacts change: one more card.
    const NodeId cid = AddCard(s, std::nullopt, MakeCard("Cid", "cid@x.org", "cid@x.org"));
    // Only the file name is kept, because the card's node will be gone once the restore has
    // replaced the tree.
    const std::string cidFile = CardFilePath(contacts, s.tree().Find(cid)->Info.Id).filename().string();
    const std::string index = ReadFile(contacts / "contacts.xml");

    // Damaged archives: the contacts stay exactly as they were.
    const fs::path truncated = dir / "cut.vlc";
    fs::copy_file(archive, truncated);
    // Cuts ten bytes off the end of a good archive, so its beginning still looks right.
    Truncate(truncated, fs::file_size(archive) - 10);
    const fs::path notArchive = dir / "other.vlc";
    WriteFile(notArchive, "not an archive");
    const fs::path wrongFolder = dir / "accounts.vlb";
    fs::create_directories(dir / "Accounts");
    WriteFile(dir / "Accounts" / "accounts.ini", "[x]\n");
    // A sound archive, but of a folder named Accounts, so it is refused for its content and not
    // for damage.
    ASSERT_TRUE(MakeBackup(dir / "Accounts", wrongFolder).ok());
    // The card files without the index that names them: no contacts.
    const fs::path noIndex = dir / "no-index.vlc";
    fs::create_directories(dir / "copy");
    fs::copy(contacts, dir / "copy" / "Contacts", fs::copy_options::recursive);
    fs::remove(dir / "copy" / "Contacts" / "contacts.xml");
    ASSERT_TRUE(MakeBackup(dir / "copy" / "Contacts", noIndex).ok());
    // Staging has to fail before it touches the contacts, so after each bad archive both the index
    // and Cid's file, which is newer than the backup, must be as before.
    for (const fs::path& bad : {truncated, notArchive, wrongFolder, noIndex}) {
        auto staged = StageContactsRestore(contacts, bad);
        EXPECT_FALSE(staged.ok()) << bad;
        EXPECT_EQ(ReadFile(contacts / "contacts.xml"), index) << bad;
        EXPECT_TRUE(fs::exists(contacts / cidFile)) << bad;
    }
    EXPECT_EQ(StageContactsRestore(contacts, truncated).error(), kCannotReadSourceText);
    EXPECT_EQ(StageContactsRestore(contacts, noIndex).error(),
              "the archive holds no Contacts\\contacts.xml, so it is not a backup of this folder");
    // No staging folder is left beside the contacts.
    size_t siblings = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        siblings += e.path().filename().string().rfind(".Contacts", 0) == 0;
    EXPECT_EQ(siblings, 0u);

    // The complete archive brings back the two cards, and only them.
    std::vector<std::pair<std::string, const void*>> released;
    s.releaseEditor = [&](const std::string& id, const void* editor) { released.emplace_back(id, editor); };
    int editor = 0;
    s.EditorState(s.tree().Find(cid)->Info.Id, &editor, true, false);
    // Restoring takes two steps. StageContactsRestore unpacks and checks the archive without
    // changing the contacts, and FinishRestore puts the result in place and reloads the tree.
    auto staged = StageContactsRestore(contacts, archive);
    ASSERT_TRUE(staged.ok()) << staged.error();
    auto finished = s.FinishRestore(*staged);
    ASSERT_TRUE(finished.ok()) << finished.error();
    // Cid was added after the backup, so the restored contacts lack the card and its editor is let
    // go. The folder is replaced, not merged, which is why Cid's file disappears too.
    EXPECT_EQ(released.size(), 1u);
    EXPECT_EQ(Captions(s, ContactsTree::kRoot), (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_FALSE(fs::exists(contacts / cidFile));
    EXPECT_EQ(CardFiles(), 2u);
}

// Import works card by card: a name already present in the target folder is skipped, the others
// get an id, a file and an entry in the index. The returned count covers only the cards added.
TEST_F(ManagerTest, ImportAddsCardsWithFilesIntoTheFolderAndExportReadsThemBack)
{
    auto& s = Open();
    const NodeId folder = AddFolder(s, std::nullopt, "Imported");
    AddCard(s, folder, MakeCard("Ann Lee", "ann@x.org", "ann@x.org"));
    const std::string vcf = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Lee\r\nEMAIL:ann@x.org\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bob Stone\r\nN:Stone;Bob;;;\r\n"
                            "EMAIL;TYPE=INTERNET:bob@other.org\r\nEMAIL;TYPE=INTERNET,PREF:Bob@Y.org\r\nEND:VCARD\r\n";
    auto added = s.Import(vcf, folder);
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(*added, 1u); // "Ann Lee" stands there already
    EXPECT_EQ(Captions(s, folder), (std::vector<std::string>{"Ann Lee", "Bob Stone"}));
    const auto bob = FindCardByAddress(contacts, "bob@y.org");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->MainEmail, "bob@y.org");
    // The vCard gives the family name first, "Stone;Bob"; NameList has first, middle and last
    // name, so the empty middle leaves two commas together.
    EXPECT_EQ(bob->NameList, "Bob,,Stone");
    EXPECT_EQ(bob->Color, kContactCardColor);
    TCar read;
    ASSERT_EQ(ReadCardFile(CardFilePath(contacts, bob->Id), read), kCardRead);
    EXPECT_EQ(read.Personal.EmailList, "bob@y.org,bob@other.org");

    const auto cards = s.CardsOf(folder);
    ASSERT_EQ(cards.size(), 2u);
    // CardsOf returns the cards in tree order, so index 1 is Bob, and he equals the card read
    // straight from his file.
    EXPECT_EQ(cards[1], read);

    // A line that is no property is skipped inside a card; a card cut off
    // still refuses the file.
    auto refused = s.Import("BEGIN:VCARD\r\nFN:x\r\nnonsense\r\n", folder);
    ASSERT_FALSE(refused.ok());
    // The line number is that of BEGIN:VCARD, where the unfinished card starts, not the line where
    // the text ends.
    EXPECT_EQ(refused.error(), "line 1: the card has no END:VCARD");
}

} // namespace
} // namespace velmar
