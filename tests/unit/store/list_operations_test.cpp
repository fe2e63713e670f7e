/*
 * Runs the message store against real folders on disk and checks how lists, captions and files
 * change together. The fixture writes two accounts into a scratch directory, builds a folder tree
 * from them and puts a store on top, with a view that records what it is told. A test typically
 * delivers a message file, hands it to the store, then compares the entries in memory with the
 * index and message files left on disk. The tree has to be rebuilt after the folders exist and
 * before the store is created from it.
 */
#include "core/accounts/accounts.h"
#include "core/container/message_save.h"
#include "core/store/list_operations.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// Keeps only the latest text for each folder path, so tests see the final state and not how often
// it was announced. Looking up a folder that was never announced gives an empty string, which then
// fails the comparison with the expected caption.
class RecordingView : public StoreView {
public:
    std::map<std::string, std::string> captions;
    std::string reminder, counts;
    void CaptionChanged(TFolderNode& node, const std::string& caption) override { captions[node.Info.Path] = caption; }
    void OutboxReminderChanged(const std::string& text) override { reminder = text; }
    void CountsChanged(const std::string& text) override { counts = text; }
};

// One account with its system folders and a user folder inside Inbox.
class ListOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"Home", "Work"}) {
            auto a = std::make_unique<TAccInfo>();
            a->AccName = name;
            a->Username = std::string(name) + "@example.com";
            accounts.push_back(std::move(a));
            ASSERT_TRUE(CreateAccountDirectory(dir.path(), name));
        }
        ASSERT_TRUE(SaveAccounts(accounts, dir.path(), nullptr));
        // The subfolder must be on disk before the rebuild below, or the tree would have no
        // Projects node for the drop test.
        fs::create_directory(dir / "Home/Inbox/Projects");
        ASSERT_TRUE(WriteFolderIni(dir.path(), "Home\\Inbox\\Projects\\", "Projects", kClassInbox, 6, 6));
        tree = std::make_unique<FolderTree>(dir.path(), accounts);
        tree->RebuildFolderTree({}, true);
        store = std::make_unique<MessageStore>(*tree, sort, PdsSources{&accounts, dir / "Contacts"}, &view);
    }

    // A message file written straight into a folder, as receiving does.
    fs::path Deliver(const std::string& folder, const std::string& subject, std::string id = {})
    {
        MessageToSave m;
        m.Head.From = {"Sender", "sender@example.com"};
        // The address with a space and the unknown priority feed the first test, which expects
        // quotes around the one and the value 1 for the other.
        m.Head.Addressees = {"home@example.com", "Two Words"};
        m.Head.Subject = subject;
        m.Head.Priority = "Bogus";
        // The id becomes the file name, so delivering the same subject twice writes to the same
        // file.
        m.Head.Id = id.empty() ? RandomIdFor(subject) : id;
        m.Bodies = {{"", "body of " + subject}};
        const fs::path file = dir / folder / (m.Head.Id + ".dat");
        // Only a non-fatal check compiles here, because the ASSERT macros need a function that
        // returns void.
        EXPECT_TRUE(SaveComposedMessage(m, file).Ok);
        return file;
    }
    // The same subject gives the same id: "two words" becomes "two_words".
    static std::string RandomIdFor(const std::string& subject)
    {
        std::string id = subject;
        for (char& c : id)
            if (c == ' ')
                c = '_';
        return id;
    }
    // The account name is the part before the first backslash, "Home" for "Home\Inbox\". The path
    // must name an existing folder, since the result is dereferenced at once.
    TFolderInfo& Folder(const std::string& path) { return *tree->FindFolder(path.substr(0, path.find('\\')), path); }
    // Copies the pointers out, so a deletion can change the folder's own list while the selection
    // is being walked. The entries still belong to the folder.
    std::vector<TFileInfo*> All(const std::string& path)
    {
        std::vector<TFileInfo*> out;
        for (const auto& e : Folder(path).Entries->Items)
            out.push_back(e.get());
        return out;
    }
    TFileInfo* Add(const std::string& subject)
    {
        return store->AddMessageFile("Home", "Home\\Inbox\\", Deliver("Home/Inbox", subject));
    }

    // Members are destroyed in reverse order: the store goes first, then the tree, and only later
    // the view, the accounts and the directory they were built on.
    testing::ScopedDir dir;
    TAccountList accounts;
    TSortSettings sort{{{0, true}, {1, true}, {2, true}, {2, true}, {2, true}, {3, true}}};
    RecordingView view;
    std::unique_ptr<FolderTree> tree;
    std::unique_ptr<MessageStore> store;
};

TEST_F(ListOperationsTest, ReceivedMessagesAreIndexedSortedAndCounted)
{
    TFileInfo* b = Add("beta");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->To.Email, "home@example.com,\"Two Words\"");
    EXPECT_EQ(b->Priority, 1);
    // 255 stands for a status not yet computed; the last test sees it replaced by 4.
    EXPECT_EQ(b->PDSstatus, 255);
    EXPECT_EQ(b->Account, "Home");
    Add("alpha");
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox (2)");
    ASSERT_EQ(Folder("Home\\Inbox\\").Entries->Items.front()->Subject, "alpha");

    // A fresh tree reads the same entries back from index.xml.
    FolderTree again(dir.path(), accounts);
    // A second tree and store share no memory with the first, so what they show can only come from
    // disk. The folder has to be loaded before its entries are read.
    again.RebuildFolderTree({}, true);
    MessageStore other(again, sort, {});
    TFolderInfo& inbox = *again.FindFolder("Home", "Home\\Inbox\\");
    other.EnsureFolderLoaded(inbox);
    ASSERT_EQ(inbox.Entries->Items.size(), 2u);
    EXPECT_EQ(inbox.Entries->Items[1]->Subject, "beta");
    EXPECT_EQ(other.FindEntryByPath("Home", "Home\\Inbox\\", dir / "Home/Inbox/beta.dat"), inbox.Entries->Items[1].get());
    EXPECT_EQ(ShowCountsText(&inbox), "2 messages, 2 unread");
}

TEST_F(ListOperationsTest, TheSameMessageReceivedTwiceKeepsOneFileAndOneEntry)
{
    Add("twice");
    TFileInfo* second = Add("twice");
    ASSERT_TRUE(second);
    EXPECT_EQ(Folder("Home\\Inbox\\").Entries->Items.size(), 1u);
    EXPECT_EQ(ListFiles(dir / "Home/Inbox").size(), 3u); // folder.ini, index.xml, the message
}

TEST_F(ListOperationsTest, DeletingInInboxMovesToTrashAndUpdatesCaptions)
{
    for (const char* s : {"one", "two", "three"})
        Add(s);
    TFolderNode* inboxNode = tree->FindFolderNode("Home", "Home\\Inbox\\");
    ASSERT_FALSE(DeleteAsksFirst(inboxNode->Info.Owner));
    const auto r = store->DeleteSelection(*inboxNode, All("Home\\Inbox\\"));
    EXPECT_TRUE(r.Ok);
    // Nothing is left in the list, so there is no row to focus.
    EXPECT_FALSE(r.Focus);
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox");
    EXPECT_EQ(view.captions["Home\\Trash\\"], "Trash (3)");
    EXPECT_FALSE(fs::exists(dir / "Home/Inbox/index.xml"));
    EXPECT_TRUE(fs::exists(dir / "Home/Trash/one.dat"));
    EXPECT_EQ(Folder("Home\\Trash\\").Entries->Items.front()->FilePath, (dir / "Home/Trash/one.dat").string());

    // In Trash the deletion is for good; the middle row's place is focused.
    TFolderNode* trash = tree->FindFolderNode("Home", "Home\\Trash\\");
    EXPECT_TRUE(DeleteAsksFirst(trash->Info.Owner));
    EXPECT_EQ(DeleteQuestionText(2), "2 e-mails will be deleted");
    TFileInfo* middle = trash->Info.Entries->Items[1].get();
    const auto d = store->DeleteSelectedEntries(trash->Info, {middle});
    EXPECT_TRUE(d.Ok);
    // Row 1 of rows 0 to 2 is removed, and the row that moves up into its place is again 1.
    EXPECT_EQ(d.Focus, 1u);
    // Two remaining messages plus folder.ini and index.xml make four.
    EXPECT_EQ(ListFiles(dir / "Home/Trash").size(), 4u);
}

TEST_F(ListOperationsTest, HostileIdsNeverTouchFilesOutsideTheFolder)
{
    WriteFile(dir / "victim.dat", "keep me");
    // From Home/Inbox, two steps up and "victim" plus ".dat" lead to the file written above. The
    // second id spells the same path with backslashes. Both entries load; it is the later file
    // operations that must refuse them.
    WriteFile(dir / "Home/Inbox/index.xml",
              "<Index><Entry Id=\"../../victim\"><Subject>evil</Subject></Entry>"
              "<Entry Id=\"..\\..\\victim\"><Subject>evil2</Subject></Entry></Index>");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    store->EnsureFolderLoaded(inbox);
    ASSERT_EQ(inbox.Entries->Items.size(), 2u);
    // The target is given as account and suffix, the path without its account name.
    const auto moved = store->MoveSelectedEntries(inbox, {inbox.Entries->Items[0].get()}, "Home", "\\Trash\\");
    EXPECT_FALSE(moved.Ok);
    EXPECT_FALSE(store->DeleteEntry(inbox, inbox.Entries->Items[0].get()));
    TFolderInfo& trash = Folder("Home\\Trash\\");
    EXPECT_FALSE(store->DeleteEntry(trash, trash.Entries->Items[0].get()));
    EXPECT_EQ(ReadFile(dir / "victim.dat"), "keep me");
    EXPECT_EQ(ListFiles(dir / "Home/Trash").size(), 1u); // folder.ini only
}

TEST_F(ListOperationsTest, MarksSurviveAReloadAndOutboxRemindsToSend)
{
    TFileInfo* e = Add("marked");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    store->SetMark(inbox, {e}, *ColourMarkValue("Red"));
    store->MarkRead(inbox, {e});
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox");
    // Reads the saved index into a separate list, so the mark and the read flag must have reached
    // the file.
    TFolderEntries loaded;
    ASSERT_TRUE(FolderIndexFromXml(ReadFile(dir / "Home/Inbox/index.xml"), dir / "Home/Inbox", loaded));
    EXPECT_EQ(loaded.Items[0]->Mark, 255);
    EXPECT_TRUE(loaded.Items[0]->Readed);
    store->MarkUnread(inbox, {e});
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox (1)");

    for (const char* s : {"out1", "out2"})
        store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", s));
    EXPECT_EQ(view.reminder, "2 messages in Outbox, click Send / Receive to send it...");
    EXPECT_EQ(OutboxReminderText(1), "1 message in Outbox, click Send / Receive to send it...");
}

TEST_F(ListOperationsTest, DropAcceptanceTable)
{
    auto node = [&](const char* acc, const char* path) { return tree->FindFolderNode(acc, path); };
    TFolderNode* inbox = node("Home", "Home\\Inbox\\");
    EXPECT_FALSE(DropAccepted(inbox, node("Home", "Home\\Sent\\")));
    EXPECT_TRUE(DropAccepted(inbox, node("Home", "Home\\Trash\\")));
    EXPECT_TRUE(DropAccepted(inbox, node("Home", "Home\\Inbox\\Projects\\")));
    // Work's Trash differs from the accepted Home one only by its account, which is enough to
    // refuse the drop.
    EXPECT_FALSE(DropAccepted(inbox, node("Work", "Work\\Trash\\")));
    EXPECT_FALSE(DropAccepted(inbox, inbox));
    EXPECT_TRUE(DropAccepted(node("Home", "Home\\Trash\\"), node("Home", "Home\\Draft\\")));
    EXPECT_FALSE(DropAccepted(node("Home", "Home\\Sent\\"), node("Home", "Home\\Outbox\\")));
    EXPECT_EQ(TargetSuffix(node("Home", "Home\\Inbox\\Projects\\")->Info), "\\Inbox\\Projects\\");
    EXPECT_TRUE(EmptyFolderOffered(kClassSent));
    EXPECT_FALSE(EmptyFolderOffered(kClassInbox));
}

TEST_F(ListOperationsTest, PendingPdsStatusesAreComputedAndSaved)
{
    TFileInfo* e = Add("status");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    EXPECT_EQ(store->ComputePendingPdsStatuses(inbox), 1u);
    EXPECT_EQ(e->PDSstatus, 4); // no checksum, unknown sender
    // Puts the entry back to pending, so the next computation has work to do again.
    store->RecalculatePds(inbox, {e});
    EXPECT_EQ(e->PDSstatus, 255);
    store->ComputePendingPdsStatuses(inbox);
    EXPECT_NE(ReadFile(dir / "Home/Inbox/index.xml").find("<PDSstatus>4</PDSstatus>"), std::string::npos);
}

} // namespace
} // namespace velmar
