// The contacts store as the one owner of contacts.xml: a change that cannot
// be saved is not made and says why, and views are told of what changed.
#include "core/backup/backup_archive.h"
#include "core/common/comma_text.h"
#include "core/common/atomic_file.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"
#include "support/contacts_tree_text.h"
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

TIsoTime Now()
{
    TIsoTime t;
    t.Time = 45000.5;
    t.Valid = 1;
    return t;
}

TCar Card(const std::string& name, const std::vector<std::string>& addresses)
{
    TCar c;
    c.Filled = 1;
    c.Personal.FirstName = name;
    c.Personal.FullName = name;
    c.Personal.MainEmail = addresses.empty() ? "" : addresses.front();
    c.Personal.EmailList = CommaText(addresses);
    return c;
}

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
    ContactsTree tree;
    EXPECT_TRUE(LoadContactsTree(dir, tree));
    return tree;
}

// Every card entry on disk has its card file and every card file an entry.
void ExpectIndexAndCardFilesAgree(const fs::path& dir)
{
    const ContactsTree tree = OnDisk(dir);
    std::set<std::string> named;
    for (const NodeId id : tree.DepthFirst())
        if (const TContInfo& info = tree.Find(id)->Info; info.Kind == kContactCard)
            named.insert(info.Id + ".dat");
    EXPECT_EQ(CardFileNames(dir), named);
}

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
    std::string IdOf(ContactsStore& store, const std::string& caption)
    {
        const auto node = Captioned(store.tree(), caption);
        EXPECT_TRUE(node) << caption;
        return node ? store.tree().Find(*node)->Info.Id : std::string();
    }

    ScopedDir dir;
    fs::path contacts = dir / "Contacts"; // as an archive names it
};

TEST_F(StoreTest, AChangeThatCannotBeSavedIsNotMadeAndSaysWhy)
{
    ContactsStore store(contactsDir());
    const NodeId friends = *Captioned(store.tree(), "Friends");
    const NodeId ann = *Captioned(store.tree(), "Ann");
    const NodeId bob = *Captioned(store.tree(), "Bob");
    const std::string annId = store.tree().Find(ann)->Info.Id;
    struct Change {
        std::string what;
        std::function<Result<void>()> make;
    };
    auto done = [](auto result) -> Result<void> {
        if (!result)
            return Failure{result.error()};
        return {};
    };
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
    const ContactsSubscription listening = store.Subscribe(told);
    const std::string index = ReadFile(ContactsFilePath(contactsDir()));
    const std::string tree = ContactsTreeText(store.tree());
    const std::set<std::string> files = CardFileNames(contactsDir());
    TCar annCard;
    ASSERT_EQ(ReadCardFile(CardFilePath(contactsDir(), annId), annCard), kCardRead);
    for (const char* stage : {"write", "rename"}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(stage) + ": " + c.what);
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
            EXPECT_EQ(told.count, 0);
        }
    }
    // Once the disk takes it again, the same change goes through.
    EXPECT_TRUE(store.SetCaption(friends, "Pals").ok());
    EXPECT_EQ(told.count, 1);
    EXPECT_TRUE(Captioned(OnDisk(contactsDir()), "Pals"));
    ExpectIndexAndCardFilesAgree(contactsDir());
}

TEST_F(StoreTest, ARestoreWhoseIndexCannotBeReadLeavesTheContacts)
{
    ScopedDir other;
    const fs::path unreadable = other / "Contacts";
    fs::create_directories(unreadable);
    WriteFile(ContactsFilePath(unreadable), "<Contacts><Card");
    ASSERT_TRUE(MakeBackup(unreadable, other / "bad.vlc").ok());
    ContactsStore store(contactsDir());
    const std::string tree = ContactsTreeText(store.tree());
    const std::string index = ReadFile(ContactsFilePath(contactsDir()));
    auto staged = StageContactsRestore(contactsDir(), other / "bad.vlc");
    ASSERT_TRUE(staged.ok()) << staged.error();
    const auto restored = store.FinishRestore(*staged);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "the archive's contacts.xml cannot be read (the contacts were not changed)");
    EXPECT_EQ(ContactsTreeText(store.tree()), tree);
    EXPECT_EQ(ReadFile(ContactsFilePath(contactsDir())), index);
}

TEST(ContactsListeners, OneRemovedWhileTellingIsNotCalledAndASubscriptionMayOutliveTheStore)
{
    ScopedDir dir;
    struct Counting final : ContactsListener {
        std::function<void()> onChange;
        int count = 0;
        void ContactsChanged(const TContactsChange&) override
        {
            ++count;
            if (onChange)
                onChange();
        }
    } first, second;
    ContactsSubscription keepSecond;
    {
        ContactsStore store(dir.path());
        const ContactsSubscription keepFirst = store.Subscribe(first);
        keepSecond = store.Subscribe(second);
        first.onChange = [&] { keepSecond.Reset(); };
        ASSERT_TRUE(store.AddFolder(ContactsTree::kRoot, "A").ok());
        EXPECT_EQ(first.count, 1);
        EXPECT_EQ(second.count, 0);
        keepSecond = store.Subscribe(second);
        first.onChange = {};
        ASSERT_TRUE(store.AddFolder(ContactsTree::kRoot, "B").ok());
        EXPECT_EQ(second.count, 1);
    }
    EXPECT_FALSE(keepSecond.Active());
    keepSecond.Reset();
}

} // namespace
} // namespace velmar
