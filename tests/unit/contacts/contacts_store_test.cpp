// The contacts store as the one owner of contacts.xml: every writer goes
// through it while the contacts manager and the selector show the same tree,
// nothing is written from a stale copy, a change that cannot be saved is not
// made and says why, and an import cut short leaves no card file behind.
#include "core/backup/backup_archive.h"
#include "core/common/comma_text.h"
#include "core/common/atomic_file.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_manager_session.h"
#include "core/contacts/contacts_store.h"
#include "core/mailbox/add_sender.h"
#include "core/mailbox/card_form.h"
#include "core/mailbox/contacts_selection.h"
#include "support/contacts_tree_text.h"
#include "support/card_fixtures.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmar {
namespace {

using velmar::testing::AtomicWriteFailure;
using velmar::testing::ContactsTreeText;
using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;
using NodeId = ContactsTree::NodeId;
namespace fs = std::filesystem;

// The function itself is also handed to the manager session in Views as its clock, so it has to
// stay callable without arguments.
TIsoTime Now() { return testing::CardTestNow(); }
TCar Card(const std::string& name, const std::vector<std::string>& addresses) { return testing::NamedCard(name, addresses); }
std::string CarriedText(const ScopedDir& dir, const TCar& card) { return testing::CarriedCardText(dir, card); }

// Compared before and after a change to show card files that were added or lost. A set makes the
// order of the directory listing irrelevant, and a directory that cannot be opened gives an empty
// set instead of an exception.
std::set<std::string> CardFileNames(const fs::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".dat")
            names.insert(e.path().filename().string());
    return names;
}

// contacts.xml as a fresh reader (another run) sees it.
ContactsTree OnDisk(const fs::path& dir)
{
    // Reads without going through a store, so what the file holds can be checked against what a
    // store believes. A failed load is recorded but does not stop the caller, because a function
    // returning a value cannot use ASSERT.
    ContactsTree tree;
    EXPECT_TRUE(LoadContactsTree(dir, tree));
    return tree;
}

// Every card entry on disk has its card file and every card file an entry.
void ExpectIndexAndCardFilesAgree(const fs::path& dir)
{
    // Comparing two sets catches both directions at once: a leftover card file and an entry whose
    // file is missing. Folders are passed over because they have no card file.
    const ContactsTree tree = OnDisk(dir);
    std::set<std::string> named;
    for (const NodeId id : tree.DepthFirst())
        if (const TContInfo& info = tree.Find(id)->Info; info.Kind == kContactCard)
            named.insert(info.Id + ".dat");
    EXPECT_EQ(CardFileNames(dir), named);
}

// Gives the first match in depth-first order, comparing the whole caption. Many callers
// dereference the result straight away, so the caption they ask for must exist in that tree.
std::optional<NodeId> Captioned(const ContactsTree& tree, const std::string& caption)
{
    for (const NodeId id : tree.DepthFirst())
        if (tree.Find(id)->Caption == caption)
            return id;
    return std::nullopt;
}

// Friends/Ann and Bob, with their card files, as a previous run left them.
class StoreTest : public ::testing::Test {
protected:
    // Friends is added first because Ann's card needs its node id as parent, while Bob is given no
    // parent and lands at the top level. The seeding store ends with the constructor, so a test
    // opens its own store on finished files.
    StoreTest()
    {
        fs::create_directories(contacts);
        ContactsStore seed(contacts);
        const auto friends = seed.AddFolder(ContactsTree::kRoot, "Friends");
        EXPECT_TRUE(friends.ok());
        EXPECT_TRUE(seed.AddCard(Card("Ann", {"ann@x.org", "ann@work.org"}), Now(), *friends).ok());
        EXPECT_TRUE(seed.AddCard(Card("Bob", {"bob@x.org"}), Now()).ok());
    }

    const fs::path& contactsDir() const { return contacts; }
    // Looks the id up at run time since AddCard chooses it. A missing caption is reported and
    // gives an empty id, so the test runs on.
    std::string IdOf(ContactsStore& store, const std::string& caption)
    {
        const auto node = Captioned(store.tree(), caption);
        EXPECT_TRUE(node) << caption;
        return node ? store.tree().Find(*node)->Info.Id : std::string();
    }

    // Must be declared before contacts, which is built from it: members are initialised in the
    // order of declaration.
    ScopedDir dir;
    fs::path contacts = dir / "Contacts"; // as an archive names it
};

// What the manager and the selector were told while something else wrote.
struct Views {
    // Both views load before their callbacks are set, so the first reading is not counted as a
    // change. The object refers to the store and must be gone before it.
    explicit Views(ContactsStore& store) : manager(store, {}, Now), selector(ContactsSelection::Mode::Addressees, store)
    {
        EXPECT_TRUE(manager.Load().ok());
        EXPECT_TRUE(selector.LoadAll());
        // The callbacks capture this and write to the counters, so a Views object must stay where
        // it was built.
        manager.changed = [this](std::optional<NodeId> only) {
            ++managerTold;
            // Adds 1 when no single entry is named and 0 otherwise: told once with nothing and
            // once with a node, managerTold is 2 and managerShownAnew is 1.
            managerShownAnew += !only;
        };
        selector.changed = [this] { ++selectorTold; };
    }
    ContactsManagerSession manager;
    ContactsSelection selector;
    int managerTold = 0;
    int managerShownAnew = 0; // the whole tree, not one entry
    int selectorTold = 0;
};

// Runs each way of writing on its own copy of the directory, then checks three things in turn: who
// was told, what the manager shows, and what a fresh reading of the disk gives.
TEST_F(StoreTest, EveryWriterWhileTheManagerIsOpenIsShownAndKeptAfterItCloses)
{
    struct Writer {
        std::string what;
        // Writes through the store; false when the manager itself writes
        // (it is not told of its own changes; the selector is).
        std::function<void(ContactsStore&, Views&)> write;
        // Turns the expectation for managerTold round: zero when set, above zero when not.
        bool byManager;
        std::string shows;  // a caption the manager shows afterwards
        std::string gone;   // a caption no longer there, or empty
    };
    // The names in shows and gone rely on the fixture's Friends, Ann and Bob. An ASSERT inside a
    // lambda leaves only that lambda, so the checks in the loop still run after it and may report
    // more failures.
    const std::vector<Writer> writers{
        {"the sender of a message is added",
         [](ContactsStore& s, Views&) {
             THead head;
             head.From = {"Dora", "dora@x.org"};
             EXPECT_EQ(AddSender(s, head, Now()).Text, "This user has been successfully added to your contacts");
         },
         false, "Dora", ""},
        {"a carried card is saved as a new contact",
         [this](ContactsStore& s, Views&) {
             CardForm form(CardFormMode::Carried, s);
             ASSERT_FALSE(form.LoadCarried(CarriedText(dir, Card("Eve Card", {"eve@x.org"}))));
             ASSERT_FALSE(form.CarriedMatch());
             EXPECT_FALSE(form.SaveCarried(std::nullopt, Now()));
         },
         false, "Eve Card", ""},
        {"a carried card is saved over a contact",
         [this](ContactsStore& s, Views&) {
             CardForm form(CardFormMode::Carried, s);
             ASSERT_FALSE(form.LoadCarried(CarriedText(dir, Card("Ann New", {"ann@work.org"}))));
             const auto match = form.CarriedMatch();
             ASSERT_TRUE(match);
             EXPECT_FALSE(form.SaveCarried(match, Now()));
         },
         false, "Ann New", "Ann"},
        {"a bound card editor saves",
         [this](ContactsStore& s, Views&) {
             const std::string id = IdOf(s, "Bob");
             CardForm form(CardFormMode::Bound, s);
             ASSERT_FALSE(form.LoadBound(*s.CardEntry(id)));
             // Only the full name is edited, yet the caption in the tree has to follow: Bob
             // becomes Robert under the same id.
             form.card().Personal.FullName = "Robert";
             EXPECT_TRUE(form.SaveBound(id, Now()).Saved);
         },
         false, "Robert", "Bob"},
        {"the manager imports a vCard",
         [](ContactsStore&, Views& v) {
             // Clears the selection so that the import does not depend on an entry chosen before.
             v.manager.Select(std::nullopt);
             const auto added = v.manager.Import(
                 "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Finn\r\nEMAIL:finn@x.org\r\nEND:VCARD\r\n", std::nullopt);
             ASSERT_TRUE(added.ok()) << added.error();
             EXPECT_EQ(*added, 1u);
         },
         true, "Finn", ""},
        {"the manager adds a card and a folder",
         [](ContactsStore&, Views& v) {
             v.manager.Select(std::nullopt);
             EXPECT_TRUE(v.manager.AddCard().node);
             // Cleared a second time so that the folder's place does not depend on what AddCard
             // left selected.
             v.manager.Select(std::nullopt);
             EXPECT_TRUE(v.manager.AddFolder("Work").node);
         },
         true, "Work", ""},
        {"the manager renames a folder",
         [](ContactsStore& s, Views& v) {
             // A node id taken from the store's tree can be given to the manager because both work
             // on the same tree.
             EXPECT_TRUE(v.manager.Rename(*Captioned(s.tree(), "Friends"), "Pals").ok());
         },
         true, "Pals", "Friends"},
        {"the manager deletes a card",
         [](ContactsStore& s, Views& v) { EXPECT_TRUE(v.manager.Delete(*Captioned(s.tree(), "Bob")).ok()); }, true,
         "Ann", "Bob"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        // A new directory for each writer keeps the cases independent; otherwise Bob, renamed in
        // one case, would be missing in the one that deletes him.
        ScopedDir copy;
        fs::copy(contactsDir(), copy.path(), fs::copy_options::recursive);
        ContactsStore store(copy.path());
        {
            // The inner block ends both views while the store lives on, so the checks after it see
            // the state once the manager has closed.
            Views views(store);
            w.write(store, views);
            // Compares two truth values: a writer outside the manager must have told it at least
            // once, the manager's own write must not have told it at all.
            EXPECT_EQ(views.managerTold > 0, !w.byManager);
            EXPECT_GT(views.selectorTold, 0);
            EXPECT_TRUE(Captioned(views.manager.tree(), w.shows));
            if (!w.gone.empty())
                EXPECT_FALSE(Captioned(views.manager.tree(), w.gone));
            EXPECT_FALSE(views.manager.Close());
        }
        // A new run reads what the manager showed: nothing lost, nothing left over.
        EXPECT_EQ(ContactsTreeText(OnDisk(copy.path())), ContactsTreeText(store.tree()));
        EXPECT_TRUE(Captioned(OnDisk(copy.path()), w.shows));
        ExpectIndexAndCardFilesAgree(copy.path());
    }
}

// Tries ten kinds of change under two kinds of write failure, twenty runs on one store. As none
// may succeed, each run starts from the same state and can be measured against one set of values
// taken beforehand.
TEST_F(StoreTest, AChangeThatCannotBeSavedIsNotMadeAndSaysWhy)
{
    ContactsStore store(contactsDir());
    // These ids are looked up once and used in all the runs, which holds only as long as no failed
    // change reloads or alters the tree.
    const NodeId friends = *Captioned(store.tree(), "Friends");
    const NodeId ann = *Captioned(store.tree(), "Ann");
    const NodeId bob = *Captioned(store.tree(), "Bob");
    const std::string annId = store.tree().Find(ann)->Info.Id;
    struct Change {
        std::string what;
        std::function<Result<void>()> make;
    };
    // Drops the value a successful change returns and passes on the error text, so that calls with
    // different result types fit the one signature in Change.
    auto done = [](auto result) -> Result<void> {
        if (!result)
            return Failure{result.error()};
        return {};
    };
    // Each entry would really alter something if it went through: sort asks for Bob before
    // Friends, the reverse of the present order, and delete takes the folder that holds Ann's
    // card.
    const std::vector<Change> changes{
        {"add a card", [&] { return done(store.AddCard(Card("Cid", {"cid@x.org"}), Now())); }},
        {"add a blank card", [&] { return done(store.AddBlankCard(friends, "< unnamed >", Now())); }},
        {"add cards", [&] { return done(store.AddCards({Card("C", {}), Card("D", {})}, Now(), friends)); }},
        {"update a card", [&] { return store.UpdateCard(annId, Card("Ann Lee", {"ann@x.org"}), "Ann Lee", Now()); }},
        {"add a folder", [&] { return done(store.AddFolder(ContactsTree::kRoot, "Work")); }},
        {"rename", [&] { return store.SetCaption(friends, "Pals"); }},
        {"colour", [&] { return store.SetColor(bob, 255); }},
        {"move", [&] { return store.Move(bob, friends, 0); }},
        {"sort", [&] { return store.Reorder(ContactsTree::kRoot, {bob, friends}); }},
        {"delete", [&] { return store.Remove(friends); }},
    };
    struct Told final : ContactsListener {
        int count = 0;
        void ContactsChanged(const TContactsChange&) override { ++count; }
    } told;
    // Has to be kept in a variable for the listener to stay subscribed. Declared after told, it is
    // also destroyed before it.
    const ContactsSubscription listening = store.Subscribe(told);
    const std::string index = ReadFile(ContactsFilePath(contactsDir()));
    const std::string tree = ContactsTreeText(store.tree());
    const std::set<std::string> files = CardFileNames(contactsDir());
    // Ann's card is compared by content as well, since an update writes to a file name that
    // already exists and the set of names would not show it.
    TCar annCard;
    ASSERT_EQ(ReadCardFile(CardFilePath(contactsDir(), annId), annCard), kCardRead);
    // With "write" no file gets written at all. With "rename" card files go through and only the
    // index fails, so cards C and D of "add cards" must be taken away again.
    for (const char* stage : {"write", "rename"}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(stage) + ": " + c.what);
            // Declared outside the block so that the result outlives the simulated failure and the
            // checks read the disk under normal conditions.
            Result<void> made;
            {
                // Every write fails, or only that of the index.
                AtomicWriteFailure failing(stage, std::string(stage) == "rename" ? "contacts.xml" : "");
                made = c.make();
            }
            ASSERT_FALSE(made.ok());
            EXPECT_NE(made.error().find("Cannot write"), std::string::npos) << made.error();
            EXPECT_NE(made.error().find("nothing was changed"), std::string::npos) << made.error();
            EXPECT_EQ(ContactsTreeText(store.tree()), tree);
            EXPECT_EQ(ReadFile(ContactsFilePath(contactsDir())), index);
            EXPECT_EQ(CardFileNames(contactsDir()), files);
            TCar back;
            ASSERT_EQ(ReadCardFile(CardFilePath(contactsDir(), annId), back), kCardRead);
            EXPECT_TRUE(back == annCard);
            // The counter is never reset between runs, so one wrong notice would fail this check
            // in every later run too.
            EXPECT_EQ(told.count, 0);
        }
    }
    // Once the disk takes it again, the same change goes through.
    EXPECT_TRUE(store.SetCaption(friends, "Pals").ok());
    EXPECT_EQ(told.count, 1);
    EXPECT_TRUE(Captioned(OnDisk(contactsDir()), "Pals"));
    ExpectIndexAndCardFilesAgree(contactsDir());
}

TEST_F(StoreTest, AnImportCutShortLeavesNoCardFileAndTheIndexAsItWas)
{
    // Four cards, so that a failure at the third leaves two files already written and one not yet
    // tried.
    const std::string vcf = "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:One\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Two\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Three\r\nEND:VCARD\r\n"
                            "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Four\r\nEND:VCARD\r\n";
    const std::string index = ReadFile(ContactsFilePath(contactsDir()));
    const std::set<std::string> files = CardFileNames(contactsDir());
    struct Cut {
        std::string what;
        AtomicWriteHook hook;
    };
    // The hooks are plain function pointers, made by the plus sign from lambdas without captures,
    // so their counter has to be static and must be reset before each case.
    static int cardWrites;
    const std::vector<Cut> cuts{
        {"the third card file cannot be written",
         +[](const char* stage, const fs::path& target) {
             // False makes the step fail. The counter rises only for card files at the write
             // stage, because the earlier conditions are tested first: the first two writes give 1
             // and 2 and pass, the third gives 3 and is stopped.
             return !(std::string_view(stage) == "write" && target.extension() == ".dat" && ++cardWrites == 3);
         }},
        {"every card file is written, the index is not",
         +[](const char* stage, const fs::path& target) {
             return !(std::string_view(stage) == "rename" && target.filename() == "contacts.xml");
         }},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.what);
        ContactsStore store(contactsDir());
        ContactsManagerSession manager(store);
        ASSERT_TRUE(manager.Load().ok());
        // Imports into Friends, so a partly made change would show up inside an existing folder.
        manager.Select(Captioned(store.tree(), "Friends"));
        const std::string before = ContactsTreeText(manager.tree());
        cardWrites = 0;
        SetAtomicWriteHook(cut.hook);
        const auto added = manager.Import(vcf, manager.selected());
        // Taken off before the first assertion: a failed ASSERT leaves the test at once and the
        // hook would stay in force for the tests after it.
        SetAtomicWriteHook(nullptr);
        ASSERT_FALSE(added.ok());
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the message and leaves the path at its end open.
        EXPECT_EQ(added.error().rfind("No card was imported. Cannot write ", 0), 0u) << added.error();
        EXPECT_EQ(CardFileNames(contactsDir()), files);
        EXPECT_EQ(ReadFile(ContactsFilePath(contactsDir())), index);
        EXPECT_EQ(ContactsTreeText(manager.tree()), before);
    }
}

// One store stays open with its views while the file is changed behind it in four ways: same
// bytes, a new card twice, and broken text. The steps build on each other and must keep their
// order.
TEST_F(StoreTest, AnotherProgramsChangeIsReadBeforeAnyWriteAndNeverWrittenOver)
{
    ContactsStore desktop(contactsDir());
    Views views(desktop);
    const NodeId friends = *Captioned(desktop.tree(), "Friends");

    // The same bytes put back (a new inode and time): nothing is read again.
    const std::string bytes = ReadFile(ContactsFilePath(contactsDir()));
    fs::remove(ContactsFilePath(contactsDir()));
    WriteFile(ContactsFilePath(contactsDir()), bytes);
    // Any change would do here, as it makes the store look at the file before writing. It also
    // alters the index, and that own write must not be taken for another program's later.
    EXPECT_TRUE(desktop.SetColor(friends, 255).ok());
    EXPECT_EQ(views.managerShownAnew, 0);

    // Another program (the command line, a sync tool) adds a card.
    {
        // A second store on the same directory stands for the other program; it is closed before
        // the first one writes again.
        ContactsStore other(contactsDir());
        ASSERT_TRUE(other.AddCard(Card("Gus", {"gus@x.org"}), Now()).ok());
    }
    // An entry picked from the old tree is refused: what it named may have changed.
    const auto renamed = desktop.SetCaption(friends, "Pals");
    ASSERT_FALSE(renamed.ok());
    EXPECT_EQ(renamed.error(), "Your contacts were changed by another program and have been read again; nothing was "
                               "changed. Please try again.");
    // Unlike the colour change, the new reading is announced for the tree as a whole, since no
    // single entry describes what happened.
    EXPECT_GT(views.managerShownAnew, 0);
    EXPECT_TRUE(Captioned(views.manager.tree(), "Gus"));
    EXPECT_TRUE(Captioned(OnDisk(contactsDir()), "Friends"));

    // A card added after another change is added to what is there now.
    {
        ContactsStore other(contactsDir());
        ASSERT_TRUE(other.AddCard(Card("Hal", {"hal@x.org"}), Now()).ok());
    }
    THead head;
    head.From = {"Ivy", "ivy@x.org"};
    // Adding a sender names no node of the old tree, so it can go ahead after the new reading
    // where the rename had to be refused.
    EXPECT_EQ(AddSender(desktop, head, Now()).Text, "This user has been successfully added to your contacts");
    const ContactsTree disk = OnDisk(contactsDir());
    // Gus and Hal came from the other store and Ivy from this one; a write from a stale copy would
    // have lost Hal.
    for (const char* caption : {"Friends", "Ann", "Bob", "Gus", "Hal", "Ivy"})
        EXPECT_TRUE(Captioned(disk, caption)) << caption;
    EXPECT_EQ(ContactsTreeText(disk), ContactsTreeText(desktop.tree()));
    ExpectIndexAndCardFilesAgree(contactsDir());

    // A file another program left unreadable is never written over.
    const std::string broken = "<Contacts><Card Name=\"x\"";
    WriteFile(ContactsFilePath(contactsDir()), broken);
    const auto added = desktop.AddCard(Card("Jo", {"jo@x.org"}), Now());
    ASSERT_FALSE(added.ok());
    EXPECT_NE(added.error().find("cannot be read"), std::string::npos) << added.error();
    EXPECT_EQ(ReadFile(ContactsFilePath(contactsDir())), broken);
    // The failed reading must reach the manager too: it stops offering edits that could not be
    // saved.
    EXPECT_FALSE(views.manager.editingAllowed());
}

TEST_F(StoreTest, ARestoreWhoseIndexCannotBeReadLeavesTheContacts)
{
    ScopedDir other;
    const fs::path unreadable = other / "Contacts";
    fs::create_directories(unreadable);
    WriteFile(ContactsFilePath(unreadable), "<Contacts><Card");
    // The backup is made even though its index is broken, which lets the fault come to light only
    // during the restore.
    ASSERT_TRUE(MakeBackup(unreadable, other / "bad.vlc").ok());
    ContactsStore store(contactsDir());
    const std::string tree = ContactsTreeText(store.tree());
    const std::string index = ReadFile(ContactsFilePath(contactsDir()));
    // Staging succeeds as well. The index is judged in FinishRestore, the step that would replace
    // the contacts.
    auto staged = StageContactsRestore(contactsDir(), other / "bad.vlc");
    ASSERT_TRUE(staged.ok()) << staged.error();
    const auto restored = store.FinishRestore(*staged);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "the archive's contacts.xml cannot be read (the contacts were not changed)");
    EXPECT_EQ(ContactsTreeText(store.tree()), tree);
    EXPECT_EQ(ReadFile(ContactsFilePath(contactsDir())), index);
}

// Covers two matters of lifetime: a listener that drops out in the middle of a round of notices,
// and a subscription still held after its store has been destroyed.
TEST(ContactsListeners, OneRemovedWhileTellingIsNotCalledAndASubscriptionMayOutliveTheStore)
{
    ScopedDir dir;
    struct Counting final : ContactsListener {
        // Lets a test act from inside the notice, while the store is still going through its
        // listeners.
        std::function<void()> onChange;
        int count = 0;
        void ContactsChanged(const TContactsChange&) override
        {
            ++count;
            if (onChange)
                onChange();
        }
    } first, second;
    // Declared outside the block in order to outlive the store, and after the listeners so that it
    // ends before them.
    ContactsSubscription keepSecond;
    {
        ContactsStore store(dir.path());
        const ContactsSubscription keepFirst = store.Subscribe(first);
        keepSecond = store.Subscribe(second);
        // The first listener ends the second one's subscription during the notice. As second.count
        // must stay 0, the store may not tell from a list it copied without checking again.
        first.onChange = [&] { keepSecond.Reset(); };
        ASSERT_TRUE(store.AddFolder(ContactsTree::kRoot, "A").ok());
        EXPECT_EQ(first.count, 1);
        EXPECT_EQ(second.count, 0);
        keepSecond = store.Subscribe(second);
        // Removed so that the new subscription survives the next notice; the second listener then
        // counts B only, which gives 1.
        first.onChange = {};
        ASSERT_TRUE(store.AddFolder(ContactsTree::kRoot, "B").ok());
        EXPECT_EQ(second.count, 1);
    }
    // The destroyed store has ended the subscription, and a Reset after that must do nothing.
    EXPECT_FALSE(keepSecond.Active());
    keepSecond.Reset();
}

} // namespace
} // namespace velmar
