#include "core/accounts/accounts.h"
#include "core/common/atomic_file.h"
#include "core/common/digests.h"
#include "core/container/message_save.h"
#include "core/mailbox/folder_mail_store.h"
#include "core/mailbox/list_rules.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <set>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

class RecordingView : public StoreListener {
public:
    std::map<std::string, std::string> captions;
    std::string reminder, counts;
    void CaptionChanged(TFolderNode& node, const std::string& caption) override { captions[node.Info.Path] = caption; }
    void OutboxReminderChanged(const std::string& text) override { reminder = text; }
    void CountsChanged(const std::string& text) override { counts = text; }
    void StoreFailed(const std::string& text) override { failures.push_back(text); }
    std::vector<std::string> failures;
    void IndexProgress(int position) override { progress.push_back(position); }
    std::vector<int> progress;
};

// One account with its system folders and a user folder inside Inbox.
class MessageStoreTest : public testing::StoreFolderTest<RecordingView> {
protected:
    MessageStoreTest()
        : StoreFolderTest({{"Home", "Home@example.com"}, {"Work", "Work@example.com"}},
                          TSortSettings{{{0, true}, {1, true}, {2, true}, {2, true}, {2, true}, {3, true}}})
    {
    }

    // A message file written straight into a folder, as receiving does.
    fs::path Deliver(const std::string& folder, const std::string& subject, std::string id = {})
    {
        MessageToSave m = testing::TestMessage(id.empty() ? RandomIdFor(subject) : id, subject);
        m.Head.Addressees.push_back("Two Words");
        m.Head.Priority = "Bogus";
        const fs::path file = dir / folder / (m.Head.Id + ".dat");
        EXPECT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        return file;
    }
    // Message ids are 32 hex digits; a subject gives the same one each time.
    static std::string RandomIdFor(const std::string& subject) { return Md5Hex(subject); }
    // Where a message of that subject lies in a folder ("Home/Trash").
    fs::path FileOf(const std::string& folder, const std::string& subject) const
    {
        return dir / folder / (RandomIdFor(subject) + ".dat");
    }
    TFolderInfo& Folder(const std::string& path) { return *tree->FindFolder(path.substr(0, path.find('\\')), path); }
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

    // The message files of the account that no saved index.xml names: a
    // message there would be lost to the program.
    std::vector<std::string> Unindexed()
    {
        std::set<std::string> named;
        for (const auto& f : fs::recursive_directory_iterator(dir / "Home"))
            if (f.path().filename() == "index.xml") {
                TFolderEntries saved;
                EXPECT_TRUE(FolderIndexFromXml(ReadFile(f.path()), f.path().parent_path(), saved, LocalTimeNow())) << f.path();
                for (const auto& e : saved.Items)
                    named.insert(e->FilePath);
            }
        std::vector<std::string> lost;
        for (const auto& f : fs::recursive_directory_iterator(dir / "Home"))
            if (f.path().extension() == ".dat" && !named.count(f.path().string()))
                lost.push_back(f.path().string());
        return lost;
    }
    // The subjects of a folder's entries as its saved index lists them.
    std::vector<std::string> SavedSubjects(const std::string& folder)
    {
        std::vector<std::string> out;
        const TFolderEntries saved = SavedIndex(folder);
        for (const auto& e : saved.Items)
            out.push_back(e->Subject);
        return out;
    }
};

TEST_F(MessageStoreTest, ReceivedMessagesAreIndexedSortedAndCounted)
{
    TFileInfo* b = Add("beta");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->To.Email, "home@example.com,\"Two Words\"");
    EXPECT_EQ(b->Priority, 1);
    EXPECT_EQ(b->PDSstatus, 255);
    EXPECT_EQ(b->Account, "Home");
    Add("alpha");
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox (2)");
    ASSERT_EQ(Folder("Home\\Inbox\\").Entries->Items.front()->Subject, "alpha");

    // A fresh tree reads the same entries back from index.xml.
    FolderTree again(dir.path(), accounts);
    again.RebuildFolderTree({}, true);
    MessageStore other(again, sort, {}, LocalTimeNow);
    TFolderInfo& inbox = *again.FindFolder("Home", "Home\\Inbox\\");
    other.EnsureFolderLoaded(inbox);
    ASSERT_EQ(inbox.Entries->Items.size(), 2u);
    EXPECT_EQ(inbox.Entries->Items[1]->Subject, "beta");
    EXPECT_EQ(other.FindEntryByPath("Home", "Home\\Inbox\\", FileOf("Home/Inbox", "beta")), inbox.Entries->Items[1].get());
    EXPECT_EQ(ShowCountsText(&inbox), "2 messages, 2 unread");
}

TEST_F(MessageStoreTest, TheSameMessageReceivedTwiceKeepsOneFileAndOneEntry)
{
    Add("twice");
    TFileInfo* second = Add("twice");
    ASSERT_TRUE(second);
    EXPECT_EQ(Folder("Home\\Inbox\\").Entries->Items.size(), 1u);
    EXPECT_EQ(ListFiles(dir / "Home/Inbox").size(), 3u); // folder.ini, index.xml, the message
}

TEST_F(MessageStoreTest, DeletingInInboxMovesToTrashAndUpdatesCaptions)
{
    for (const char* s : {"one", "two", "three"})
        Add(s);
    TFolderNode* inboxNode = tree->FindFolderNode("Home", "Home\\Inbox\\");
    ASSERT_FALSE(DeleteAsksFirst(inboxNode->Info.Owner));
    const auto r = store->DeleteSelection(*inboxNode, All("Home\\Inbox\\"));
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_FALSE(r.Focus);
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox");
    EXPECT_EQ(view.captions["Home\\Trash\\"], "Trash (3)");
    EXPECT_FALSE(fs::exists(dir / "Home/Inbox/index.xml"));
    EXPECT_TRUE(fs::exists(FileOf("Home/Trash", "one")));
    EXPECT_EQ(Folder("Home\\Trash\\").Entries->Items.front()->FilePath, FileOf("Home/Trash", "one").string());

    // In Trash the deletion is for good; the middle row's place is focused.
    TFolderNode* trash = tree->FindFolderNode("Home", "Home\\Trash\\");
    EXPECT_TRUE(DeleteAsksFirst(trash->Info.Owner));
    EXPECT_EQ(DeleteQuestionText(2), "2 e-mails will be deleted");
    TFileInfo* middle = trash->Info.Entries->Items[1].get();
    const auto d = store->DeleteSelectedEntries(trash->Info, {middle});
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Focus, 1u);
    EXPECT_EQ(ListFiles(dir / "Home/Trash").size(), 4u);
}

TEST_F(MessageStoreTest, HostileIdsNeverTouchFilesOutsideTheFolder)
{
    WriteFile(dir / "victim.dat", "keep me");
    WriteFile(dir / "Home/Inbox/index.xml",
              "<Index><Entry Id=\"../../victim\"><Subject>evil</Subject></Entry>"
              "<Entry Id=\"..\\..\\victim\"><Subject>evil2</Subject></Entry></Index>");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    store->EnsureFolderLoaded(inbox);
    ASSERT_EQ(inbox.Entries->Items.size(), 2u);
    const auto moved = store->MoveSelectedEntries(inbox, {inbox.Entries->Items[0].get()}, "Home", "\\Trash\\");
    EXPECT_FALSE(moved.Ok);
    EXPECT_FALSE(store->DeleteEntry(inbox, inbox.Entries->Items[0].get()));
    TFolderInfo& trash = Folder("Home\\Trash\\");
    EXPECT_FALSE(store->DeleteEntry(trash, trash.Entries->Items[0].get()));
    EXPECT_EQ(ReadFile(dir / "victim.dat"), "keep me");
    EXPECT_EQ(ListFiles(dir / "Home/Trash").size(), 1u); // folder.ini only
}

TEST_F(MessageStoreTest, MarksSurviveAReloadAndOutboxRemindsToSend)
{
    TFileInfo* e = Add("marked");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    store->SetMark(inbox, {e}, *ColourMarkValue("Red"));
    store->MarkRead(inbox, {e});
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox");
    TFolderEntries loaded;
    ASSERT_TRUE(FolderIndexFromXml(ReadFile(dir / "Home/Inbox/index.xml"), dir / "Home/Inbox", loaded, LocalTimeNow()));
    EXPECT_EQ(loaded.Items[0]->Mark, 255);
    EXPECT_TRUE(loaded.Items[0]->Readed);
    store->MarkUnread(inbox, {e});
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox (1)");

    for (const char* s : {"out1", "out2"})
        store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", s));
    EXPECT_EQ(view.reminder, "2 messages in Outbox, click Send / Receive to send it...");
    EXPECT_EQ(OutboxReminderText(1), "1 message in Outbox, click Send / Receive to send it...");
}

TEST_F(MessageStoreTest, DropAcceptanceTable)
{
    auto node = [&](const char* acc, const char* path) { return tree->FindFolderNode(acc, path); };
    TFolderNode* inbox = node("Home", "Home\\Inbox\\");
    EXPECT_FALSE(DropAccepted(inbox, node("Home", "Home\\Sent\\")));
    EXPECT_TRUE(DropAccepted(inbox, node("Home", "Home\\Trash\\")));
    EXPECT_TRUE(DropAccepted(inbox, node("Home", "Home\\Inbox\\Projects\\")));
    EXPECT_FALSE(DropAccepted(inbox, node("Work", "Work\\Trash\\")));
    EXPECT_FALSE(DropAccepted(inbox, inbox));
    EXPECT_TRUE(DropAccepted(node("Home", "Home\\Trash\\"), node("Home", "Home\\Draft\\")));
    EXPECT_FALSE(DropAccepted(node("Home", "Home\\Sent\\"), node("Home", "Home\\Outbox\\")));
    EXPECT_EQ(TargetSuffix(node("Home", "Home\\Inbox\\Projects\\")->Info), "\\Inbox\\Projects\\");
    EXPECT_TRUE(EmptyFolderOffered(kClassSent));
    EXPECT_FALSE(EmptyFolderOffered(kClassInbox));
}

TEST_F(MessageStoreTest, PendingPdsStatusesAreComputedAndSaved)
{
    TFileInfo* e = Add("status");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    EXPECT_EQ(store->ComputePendingPdsStatuses(inbox), 1u);
    EXPECT_EQ(e->PDSstatus, 4); // no checksum, unknown sender
    store->RecalculatePds(inbox, {e});
    EXPECT_EQ(e->PDSstatus, 255);
    store->ComputePendingPdsStatuses(inbox);
    EXPECT_NE(ReadFile(dir / "Home/Inbox/index.xml").find("<PDSstatus>4</PDSstatus>"), std::string::npos);
}

// A name taken in the target folder, by a stray file or by a filed copy of
// the same message, is never replaced: the moved message gets a fresh name
// that its entry keeps across a reload.
TEST_F(MessageStoreTest, AMoveNeverReplacesAFileInTheTarget)
{
    struct Case { const char* what; bool filedCopy; };
    for (const Case c : {Case{"stray file", false}, Case{"filed copy", true}}) {
        SCOPED_TRACE(c.what);
        Reset();
        TFileInfo* moving = Add("same");
        const std::string id = moving->Id;
        const std::string movedBytes = ReadFile(FileOf("Home/Inbox", "same"));
        if (c.filedCopy) {
            Deliver("Home/Trash", "same");
            ASSERT_TRUE(store->AddMessageFile("Home", "Home\\Trash\\", FileOf("Home/Trash", "same")));
        } else {
            WriteFile(FileOf("Home/Trash", "same"), "not a message, but not ours to destroy");
        }
        const std::string keptBytes = ReadFile(FileOf("Home/Trash", "same"));

        const auto r = store->MoveSelectedEntries(Folder("Home\\Inbox\\"), {moving}, "Home", "\\Trash\\");
        EXPECT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(ReadFile(FileOf("Home/Trash", "same")), keptBytes);
        EXPECT_NE(moving->Id, id);
        EXPECT_TRUE(IsHexMessageId(moving->Id)) << moving->Id;
        const std::string freshId = moving->Id;
        const fs::path fresh = dir / "Home/Trash" / (freshId + ".dat");
        EXPECT_EQ(ReadFile(fresh), movedBytes);
        EXPECT_EQ(moving->FilePath, fresh.string());
        EXPECT_EQ(Folder("Home\\Trash\\").Entries->Items.size(), c.filedCopy ? 2u : 1u);

        // A fresh start finds the moved message under its new name.
        FolderTree again(dir.path(), accounts);
        again.RebuildFolderTree({}, true);
        MessageStore other(again, sort, {}, LocalTimeNow);
        TFolderInfo& trash = *again.FindFolder("Home", "Home\\Trash\\");
        other.EnsureFolderLoaded(trash);
        const TFileInfo* reloaded = MessageStore::FindEntryById(trash, freshId);
        ASSERT_TRUE(reloaded);
        EXPECT_EQ(reloaded->FilePath, fresh.string());
        if (c.filedCopy)
            EXPECT_TRUE(Unindexed().empty());
    }
}

// Every form of a move gives the message a fresh name when its own is in use
// in the target: by a stray file, by a filed copy, or by the entry of a file
// gone missing (which the disk alone would not show); nothing is replaced.
TEST_F(MessageStoreTest, EveryMoveFormTakesAFreshNameWhenItsOwnIsInUse)
{
    using Move = std::function<bool(TFileInfo*)>;
    const std::pair<const char*, Move> forms[] = {
        {"selection",
         [&](TFileInfo* m) { return store->MoveSelectedEntries(Folder("Home\\Inbox\\"), {m}, "Home", "\\Trash\\").Ok; }},
        {"entry file", [&](TFileInfo* m) { return store->MoveEntryFile(m, Folder("Home\\Inbox\\"), Folder("Home\\Trash\\")); }},
        {"queued",
         [&](TFileInfo* m) {
             std::optional<StoreResult> r;
             store->MoveEntryAsync(Folder("Home\\Inbox\\"), m, "Home", "\\Trash\\", false, [&](StoreResult x) { r = x; });
             return r && r->Ok;
         }},
        {"selection job",
         [&](TFileInfo* m) {
             std::optional<StoreResult> r;
             const SelectionResult started = store->MoveSelectedEntriesAsync(Folder("Home\\Inbox\\"), {m}, "Home",
                                                                             "\\Trash\\", [&](StoreResult x) { r = x; });
             return started.Ok && r && r->Ok;
         }},
    };
    struct Holder { const char* what; bool file, entry; };
    const Holder holders[] = {{"stray file", true, false}, {"filed copy", true, true}, {"entry alone", false, true}};
    for (const auto& [form, move] : forms)
        for (const Holder& h : holders) {
            SCOPED_TRACE(std::string(form) + ", " + h.what);
            Reset();
            TFileInfo* moving = Add("same");
            const std::string movedBytes = ReadFile(FileOf("Home/Inbox", "same"));
            const fs::path own = FileOf("Home/Trash", "same");
            if (h.entry) {
                Deliver("Home/Trash", "same");
                ASSERT_TRUE(store->AddMessageFile("Home", "Home\\Trash\\", own));
            }
            if (!h.file)
                fs::remove(own);
            else if (!h.entry)
                WriteFile(own, "not a message, but not ours to destroy");
            const std::string keptBytes = h.file ? ReadFile(own) : std::string();

            EXPECT_TRUE(move(moving));
            EXPECT_TRUE(IsHexMessageId(moving->Id)) << moving->Id;
            EXPECT_NE(moving->FilePath, own.string());
            EXPECT_EQ(moving->FilePath, (dir / "Home/Trash" / (moving->Id + ".dat")).string());
            EXPECT_EQ(ReadFile(moving->FilePath), movedBytes);
            EXPECT_FALSE(fs::exists(FileOf("Home/Inbox", "same")));
            EXPECT_EQ(fs::exists(own), h.file);
            if (h.file)
                EXPECT_EQ(ReadFile(own), keptBytes);
        }
}

// A file that cannot be moved keeps its entry where it was; a missing file
// lets the entry go, as there is nothing to lose.
TEST_F(MessageStoreTest, AFailedFileMoveLeavesEntryAndFileInPlace)
{
    Add("first");
    TFileInfo* stuck = Add("second");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    const auto before = Subjects("Home\\Inbox\\");
    fs::remove_all(dir / "Home/Trash"); // the rename has nowhere to go
    EXPECT_FALSE(store->MoveEntryFile(stuck, inbox, Folder("Home\\Trash\\")));
    EXPECT_EQ(Subjects("Home\\Inbox\\"), before);
    EXPECT_EQ(stuck->FilePath, FileOf("Home/Inbox", "second").string());
    EXPECT_TRUE(fs::exists(FileOf("Home/Inbox", "second")));
    EXPECT_TRUE(Folder("Home\\Trash\\").Entries->Items.empty());

    const auto r = store->MoveSelectedEntries(inbox, {stuck}, "Home", "\\Trash\\");
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("could not be moved to Home\\Trash\\"), std::string::npos) << r.Error;
    EXPECT_EQ(Subjects("Home\\Inbox\\"), before);
    EXPECT_EQ(SavedSubjects("Home/Inbox"), before);
    EXPECT_TRUE(Unindexed().empty());

    fs::create_directory(dir / "Home/Trash");
    fs::remove(FileOf("Home/Inbox", "second"));
    const auto gone = store->MoveSelectedEntries(inbox, {stuck}, "Home", "\\Trash\\");
    EXPECT_FALSE(gone.Ok);
    EXPECT_NE(gone.Error.find("is missing"), std::string::npos) << gone.Error;
    EXPECT_EQ(Subjects("Home\\Inbox\\"), std::vector<std::string>{"first"});
    EXPECT_EQ(Subjects("Home\\Trash\\"), std::vector<std::string>{"second"});
}

// A move to a folder the account lacks, or to the folder the message is in,
// is refused alike by every form of it, before anything changes.
TEST_F(MessageStoreTest, EveryMoveFormRefusesAMissingTargetAndTheSourceItself)
{
    TFileInfo* m = Add("stays");
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    for (const char* suffix : {"\\Nowhere\\", "\\Inbox\\"}) {
        SCOPED_TRACE(suffix);
        std::vector<std::pair<bool, std::string>> answers;
        const StoreResult one = store->MoveEntry(inbox, m, "Home", suffix);
        answers.emplace_back(one.Ok, one.Error);
        std::optional<StoreResult> queued;
        store->MoveEntryAsync(inbox, m, "Home", suffix, true, [&](StoreResult r) { queued = r; });
        ASSERT_TRUE(queued);
        answers.emplace_back(queued->Ok, queued->Error);
        const SelectionResult selection = store->MoveSelectedEntries(inbox, {m}, "Home", suffix);
        answers.emplace_back(selection.Ok, selection.Error);
        bool jobDone = false;
        const SelectionResult job =
            store->MoveSelectedEntriesAsync(inbox, {m}, "Home", suffix, [&](StoreResult) { jobDone = true; });
        answers.emplace_back(job.Ok, job.Error);
        EXPECT_FALSE(jobDone);

        const std::pair<bool, std::string> refused{false, "there is no folder Home" + std::string(suffix)};
        EXPECT_EQ(answers, std::vector(4, refused));
        EXPECT_EQ(Subjects("Home\\Inbox\\"), std::vector<std::string>{"stays"});
        EXPECT_EQ(m->FilePath, FileOf("Home/Inbox", "stays").string());
        EXPECT_FALSE(m->Readed);
        EXPECT_TRUE(fs::exists(FileOf("Home/Inbox", "stays")));
    }
}

// An index that cannot be written, at any stage of its atomic write, is
// reported, and the messages stay where a saved index names them.
TEST_F(MessageStoreTest, AFailedIndexSaveIsReportedAndLosesNothing)
{
    for (const char* stage : {"write", "fsync", "rename"}) {
        SCOPED_TRACE(stage);
        Reset();
        for (const char* s : {"a", "b", "c"})
            Add(s);
        TFolderInfo& inbox = Folder("Home\\Inbox\\");
        const auto inboxBefore = Subjects("Home\\Inbox\\");
        TFileInfo* b = inbox.Entries->Items[1].get();

        {   // The target's index fails: the move is undone, file and entry back in place.
            testing::AtomicWriteFailure failure(stage, dir / "Home/Trash/index.xml");
            const StoreResult r = store->MoveEntry(inbox, b, "Home", "\\Trash\\");
            EXPECT_FALSE(r.Ok);
            EXPECT_EQ(r.Error, "the index of Home\\Trash\\ could not be saved; the messages stay in Home\\Inbox\\");
            EXPECT_EQ(failure.failures(), 1);
        }
        EXPECT_EQ(view.failures.size(), 1u);
        EXPECT_EQ(Subjects("Home\\Inbox\\"), inboxBefore);
        EXPECT_TRUE(fs::exists(FileOf("Home/Inbox", "b")));
        EXPECT_TRUE(Folder("Home\\Trash\\").Entries->Items.empty());
        EXPECT_FALSE(fs::exists(dir / "Home/Trash/index.xml"));
        EXPECT_TRUE(Unindexed().empty());

        {   // The source's index fails: the target already names the message;
            // the source keeps a stale entry, never a lost message.
            testing::AtomicWriteFailure failure(stage, dir / "Home/Inbox/index.xml");
            const StoreResult r = store->MoveEntry(inbox, b, "Home", "\\Trash\\");
            EXPECT_FALSE(r.Ok);
            EXPECT_EQ(r.Error, "the index of Home\\Inbox\\ could not be saved");
        }
        EXPECT_EQ(SavedSubjects("Home/Trash"), std::vector<std::string>{"b"});
        EXPECT_EQ(SavedSubjects("Home/Inbox"), inboxBefore);
        EXPECT_TRUE(fs::exists(FileOf("Home/Trash", "b")));
        EXPECT_TRUE(Unindexed().empty());

        {   // Deleting for good: nothing is deleted while the index still names it.
            TFolderInfo& trash = Folder("Home\\Trash\\");
            store->AddMessageFile("Home", "Home\\Trash\\", Deliver("Home/Trash", "t"));
            const auto trashBefore = Subjects("Home\\Trash\\");
            TFileInfo* inTrash = MessageStore::FindEntryById(trash, RandomIdFor("b"));
            testing::AtomicWriteFailure failure(stage, dir / "Home/Trash/index.xml");
            const auto d = store->DeleteSelectedEntries(trash, {inTrash});
            EXPECT_FALSE(d.Ok);
            EXPECT_NE(d.Error.find("nothing was deleted"), std::string::npos) << d.Error;
            EXPECT_FALSE(store->DeleteEntry(trash, inTrash));
            EXPECT_EQ(Subjects("Home\\Trash\\"), trashBefore);
            EXPECT_TRUE(fs::exists(FileOf("Home/Trash", "b")));
        }
        {   // Marks: the entry keeps the values its saved index holds.
            testing::AtomicWriteFailure failure(stage, "index.xml");
            TFileInfo* a = inbox.Entries->Items[0].get();
            EXPECT_FALSE(store->MarkRead(inbox, {a}));
            EXPECT_FALSE(a->Readed);
            EXPECT_FALSE(store->SetMark(inbox, {a}, 255));
            EXPECT_EQ(a->Mark, 0);
            EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox (2)");
        }
        // "Empty folder" on Sent moves to Trash: a failing Trash index keeps all in Sent.
        Deliver("Home/Sent", "sent");
        store->AddMessageFile("Home", "Home\\Sent\\", FileOf("Home/Sent", "sent"));
        {
            testing::AtomicWriteFailure failure(stage, dir / "Home/Trash/index.xml");
            const auto e = store->EmptyFolder(*tree->FindFolderNode("Home", "Home\\Sent\\"));
            EXPECT_FALSE(e.Ok);
        }
        EXPECT_EQ(Subjects("Home\\Sent\\"), std::vector<std::string>{"sent"});
        EXPECT_TRUE(Unindexed().empty());
        // Once the disk writes again, everything goes through.
        EXPECT_TRUE(store->EmptyFolder(*tree->FindFolderNode("Home", "Home\\Sent\\")).Ok);
        EXPECT_EQ(SavedSubjects("Home/Sent"), std::vector<std::string>{});
        EXPECT_TRUE(Unindexed().empty());
    }
}

// Every subscribed view hears of a change, one whose subscription ended does not.
TEST_F(MessageStoreTest, EveryViewIsToldUntilItsSubscriptionEnds)
{
    RecordingView other;
    StoreSubscription otherSubscription = store->Subscribe(other);
    Add("one");
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox (1)");
    EXPECT_EQ(other.captions["Home\\Inbox\\"], "Inbox (1)");
    otherSubscription.Reset();
    Add("two");
    EXPECT_EQ(view.captions["Home\\Inbox\\"], "Inbox (2)");
    EXPECT_EQ(other.captions["Home\\Inbox\\"], "Inbox (1)");
}

// The mark of a window stays with its entry while the list is re-sorted,
// repaired, or the entry moves; it ends with the window, and a reload
// starts unmarked.
TEST_F(MessageStoreTest, AnOpenWindowMarkFollowsItsEntry)
{
    struct Window : MessageWindow {
        int forward = 0;
        void BringForward() override { ++forward; }
    };
    auto window = std::make_shared<Window>();
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    TFileInfo* m = Add("middle");
    m->OpenWindow.Set(window);
    for (const char* s : {"alpha", "zulu"})
        Add(s); // each re-sorts the list around the marked entry
    EXPECT_EQ(Subjects("Home\\Inbox\\"), (std::vector<std::string>{"alpha", "middle", "zulu"}));
    ASSERT_TRUE(inbox.Entries->Items[1]->OpenWindow.IsSet());
    EXPECT_EQ(inbox.Entries->Items[1]->OpenWindow.Window(), window);
    EXPECT_FALSE(inbox.Entries->Items[0]->OpenWindow.IsSet());

    store->RepairFolder(inbox);
    EXPECT_TRUE(store->FindEntryById(inbox, RandomIdFor("middle"))->OpenWindow.IsSet());

    // Another window's late close leaves the mark alone.
    Window other;
    m->OpenWindow.ClearFor(other);
    EXPECT_TRUE(m->OpenWindow.IsSet());

    ASSERT_TRUE(store->MoveEntry(inbox, m, "Home", "\\Trash\\"));
    TFileInfo* moved = store->FindEntryById(Folder("Home\\Trash\\"), RandomIdFor("middle"));
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->OpenWindow.IsSet());
    // The window closed without finding its entry at the old place.
    window.reset();
    EXPECT_FALSE(moved->OpenWindow.IsSet());
    EXPECT_EQ(moved->OpenWindow.Window(), nullptr);

    auto again = std::make_shared<Window>();
    moved->OpenWindow.Set(again);
    moved->OpenWindow.ClearFor(*again);
    EXPECT_FALSE(moved->OpenWindow.IsSet());

    // Entries read from index.xml start unmarked.
    inbox.Entries->Items.front()->OpenWindow.Set(again);
    FolderTree fresh(dir.path(), accounts);
    fresh.RebuildFolderTree({}, true);
    MessageStore reopened(fresh, sort, {}, LocalTimeNow);
    TFolderInfo& reloaded = *fresh.FindFolder("Home", "Home\\Inbox\\");
    reopened.EnsureFolderLoaded(reloaded);
    ASSERT_EQ(reloaded.Entries->Items.size(), 2u);
    for (const auto& e : reloaded.Entries->Items)
        EXPECT_FALSE(e->OpenWindow.IsSet());
}

// A run files with the index save put off; a folder made or an account
// changed meanwhile reads the tree anew. The messages filed so far are
// written first, never dropped with the lists the re-read releases.
TEST_F(MessageStoreTest, MessagesFiledWithTheSavePutOffOutliveAReReadOfTheTree)
{
    const std::pair<const char*, std::function<void()>> rereads[] = {
        {"rebuild", [&] { tree->RebuildFolderTree({}, true); }},
        {"clear", [&] {
             tree->ClearFolderTree(true);
             tree->RebuildFolderTree({}, true);
         }},
        {"folder made", [&] {
             tree->SetCurrent(tree->FindFolderNode("Home", "Home\\Inbox\\"));
             ASSERT_EQ(CreateUserFolder(*tree, "Made"), FolderActionResult::Done);
         }},
    };
    int n = 0;
    for (const auto& [what, reread] : rereads) {
        SCOPED_TRACE(what);
        const std::string subject = std::string("filed ") + std::to_string(n++);
        ASSERT_NE(store->AddMessageFile("Home", "Home\\Inbox\\", Deliver("Home/Inbox", subject), true), nullptr);
        reread();
        EXPECT_TRUE(Unindexed().empty());
        EXPECT_TRUE(store->SaveDeferredIndex("Home", "Home\\Inbox\\"));
        TFolderInfo& inbox = Folder("Home\\Inbox\\");
        store->EnsureFolderLoaded(inbox);
        EXPECT_NE(MessageStore::FindEntryById(inbox, RandomIdFor(subject)), nullptr);
    }
}

// A long index tells every view how far its load is; a short one, or a
// store nobody listens to, says nothing.
TEST_F(MessageStoreTest, ALongIndexLoadIsReportedToTheViews)
{
    const auto writeIndex = [&](const std::string& folder, size_t entries) {
        TFolderEntries list;
        for (size_t i = 0; i < entries; ++i) {
            list.Items.push_back(std::make_unique<TFileInfo>());
            list.Items.back()->Id = RandomIdFor(std::to_string(i));
        }
        WriteFile(dir / folder / "index.xml", FolderIndexXml(list));
    };
    writeIndex("Home/Inbox", 51);
    writeIndex("Home/Sent", 50);
    RecordingView other;
    StoreSubscription otherSubscription = store->Subscribe(other);
    store->EnsureFolderLoaded(Folder("Home\\Sent\\"));
    EXPECT_TRUE(view.progress.empty());
    store->EnsureFolderLoaded(Folder("Home\\Inbox\\"));
    ASSERT_GE(view.progress.size(), 3u);
    EXPECT_EQ(view.progress.front(), 0);
    EXPECT_EQ(view.progress[view.progress.size() - 2], 100);
    EXPECT_EQ(view.progress.back(), -1);
    EXPECT_EQ(other.progress, view.progress);
}

// The tray counts what waits unread in the accounts' Inboxes, nothing else.
TEST_F(MessageStoreTest, TheTrayCountsUnreadInboxMessages)
{
    EXPECT_EQ(InboxUnreadCount(*tree), 0u);
    TFileInfo* read = Add("read");
    Add("unread");
    store->MarkRead(Folder("Home\\Inbox\\"), {read});
    store->AddMessageFile("Work", "Work\\Inbox\\", Deliver("Work/Inbox", "work"));
    store->AddMessageFile("Home", "Home\\Sent\\", Deliver("Home/Sent", "sent"));
    store->AddMessageFile("Home", "Home\\Inbox\\Projects\\", Deliver("Home/Inbox/Projects", "project"));
    EXPECT_EQ(InboxUnreadCount(*tree), 2u);
}

// A header click sorts the folder by the setting just changed and saves
// that order; an index that cannot be saved is reported.
TEST_F(MessageStoreTest, SortingAFolderSavesItsOrder)
{
    for (const char* s : {"b", "c", "a"})
        Add(s);
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    sort[kClassInbox] = {1, false};
    EXPECT_TRUE(store->SortFolder(inbox).Ok);
    EXPECT_EQ(Subjects("Home\\Inbox\\"), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(SavedSubjects("Home/Inbox"), (std::vector<std::string>{"c", "b", "a"}));

    sort[kClassInbox] = {1, true};
    {
        testing::AtomicWriteFailure failure("rename", dir / "Home/Inbox/index.xml");
        const StoreResult r = store->SortFolder(inbox);
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Error.find("Home\\Inbox\\"), std::string::npos) << r.Error;
    }
    EXPECT_EQ(view.failures.size(), 1u);
    EXPECT_EQ(Subjects("Home\\Inbox\\"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(SavedSubjects("Home/Inbox"), (std::vector<std::string>{"c", "b", "a"}));
}

// Holds the index writes until the test lets them happen, as the Send /
// Receive worker does: written in order, answered later, oldest first.
class HandQueuedWriter : public IndexWriter {
public:
    struct Job {
        std::vector<IndexFile> Files;
        std::function<void(size_t)> Done;
        std::optional<size_t> Written;
    };
    void Write(std::vector<IndexFile> files, std::function<void(size_t)> done) override
    {
        jobs.push_back({std::move(files), std::move(done), std::nullopt});
    }
    void Drain() override
    {
        ++drains;
        for (Job& job : jobs)
            if (!job.Written)
                job.Written = WriteIndexFiles(job.Files);
    }
    // The worker writes what it holds, then the answers come; jobs an
    // answer asks for are written after it.
    void RunAll()
    {
        while (!jobs.empty()) {
            for (Job& job : jobs)
                if (!job.Written) {
                    job.Written = WriteIndexFiles(job.Files);
                    for (const IndexFile& f : job.Files)
                        targets.push_back(f.Target);
                }
            Job job = std::move(jobs.front());
            jobs.pop_front();
            job.Done(*job.Written);
        }
    }
    std::vector<fs::path> targets; // every index file handed to a write, in order
    std::deque<Job> jobs;
    int drains = 0;
};

// A sent message moves to Sent while both indexes wait for the writer: its
// file is there before the Sent index that names it is written, the Outbox
// index only after that one. Whichever write fails, no message is left
// without an index naming it; a failed Sent index puts the message back in
// the Outbox, unread as it was.
TEST_F(MessageStoreTest, AQueuedSentMoveWritesSentThenOutboxAndAFailureLosesNothing)
{
    struct Case {
        const char* failing; // the index that cannot be written, none when empty
        const char* stage;
        std::string error; // what the run is told
    };
    const std::string sentFailed = "the index of Home\\Sent\\ could not be saved; the messages stay in Home\\Outbox\\";
    const Case cases[] = {
        {"", "", ""},
        {"Home/Sent/index.xml", "write", sentFailed},
        {"Home/Sent/index.xml", "rename", sentFailed},
        {"Home/Outbox/index.xml", "fsync", "the index of Home\\Outbox\\ could not be saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " " + c.stage);
        Reset();
        store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", "stays"));
        TFileInfo* out = store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", "out"));
        ASSERT_NE(out, nullptr);
        HandQueuedWriter writer;
        store->SetIndexWriter(&writer);
        FolderMailStore mail(*store);
        std::optional<std::string> error;
        mail.MoveSentMessageAsync("Home", out->FilePath, [&](const std::string& e) { error = e; });

        EXPECT_FALSE(error);
        ASSERT_EQ(writer.jobs.size(), 1u);
        ASSERT_EQ(writer.jobs[0].Files.size(), 1u);
        EXPECT_EQ(writer.jobs[0].Files[0].Target, dir / "Home/Sent/index.xml");
        // The file moves only once Sent's index names it there.
        EXPECT_TRUE(fs::exists(FileOf("Home/Outbox", "out")));
        EXPECT_FALSE(fs::exists(FileOf("Home/Sent", "out")));
        EXPECT_EQ(SavedSubjects("Home/Outbox"), (std::vector<std::string>{"stays", "out"}));
        EXPECT_EQ(SavedSubjects("Home/Sent"), std::vector<std::string>{});
        {
            std::optional<testing::AtomicWriteFailure> failure;
            if (*c.failing)
                failure.emplace(c.stage, dir / c.failing);
            writer.RunAll();
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.error);
        EXPECT_EQ(view.failures.size(), c.error.empty() ? 0u : 1u);
        EXPECT_TRUE(Unindexed().empty());
        if (c.error.empty() || std::string(c.failing) == "Home/Outbox/index.xml") {
            EXPECT_EQ(writer.targets, (std::vector<fs::path>{dir / "Home/Sent/index.xml", dir / "Home/Outbox/index.xml"}));
            EXPECT_TRUE(fs::exists(FileOf("Home/Sent", "out")));
            EXPECT_EQ(SavedSubjects("Home/Sent"), std::vector<std::string>{"out"});
            ASSERT_EQ(Subjects("Home\\Sent\\"), std::vector<std::string>{"out"});
            EXPECT_TRUE(Folder("Home\\Sent\\").Entries->Items[0]->Readed);
        } else {
            EXPECT_EQ(Subjects("Home\\Outbox\\"), (std::vector<std::string>{"stays", "out"}));
            EXPECT_FALSE(MessageStore::FindEntryById(Folder("Home\\Outbox\\"), RandomIdFor("out"))->Readed);
            EXPECT_TRUE(fs::exists(FileOf("Home/Outbox", "out")));
            EXPECT_EQ(SavedSubjects("Home/Outbox"), (std::vector<std::string>{"stays", "out"}));
            EXPECT_TRUE(Subjects("Home\\Sent\\").empty());
        }
        // The folder whose index failed is written by its next save.
        EXPECT_TRUE(store->SaveDeferredIndex("Home", "Home\\Outbox\\"));
        EXPECT_EQ(SavedSubjects("Home/Outbox"), Subjects("Home\\Outbox\\"));
        store->SetIndexWriter(nullptr);
    }
}

// The single move to Sent in a process stopped at any stage of either
// index's write: the message file lies in one place, and a saved index names
// it there.
TEST_F(MessageStoreTest, AQueuedMoveStoppedAtAnyWriteLeavesTheMessageListed)
{
    for (const char* stage : {"written", "synced", "renamed"})
        for (const char* stopAt : {"Home/Sent/index.xml", "Home/Outbox/index.xml"}) {
            SCOPED_TRACE(std::string(stage) + " " + stopAt);
            Reset();
            store->AddMessageFile("Home", "Home\\Sent\\", Deliver("Home/Sent", "sent before"));
            store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", "stays"));
            TFileInfo* out = store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", "out"));
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(testing::RunSaveStoppedAt(
                          stage,
                          [&] {
                              store->MoveEntryAsync(Folder("Home\\Outbox\\"), out, "Home", "\\Sent\\", true,
                                                    [](StoreResult) {});
                          },
                          dir / stopAt),
                      testing::kStoppedAtStage);
            EXPECT_TRUE(Unindexed().empty());
            EXPECT_NE(fs::exists(FileOf("Home/Outbox", "out")), fs::exists(FileOf("Home/Sent", "out")));
        }
    // Run to the end, it is in Sent alone, read.
    Reset();
    TFileInfo* out = store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", "out"));
    std::optional<StoreResult> moved;
    store->MoveEntryAsync(Folder("Home\\Outbox\\"), out, "Home", "\\Sent\\", true, [&](StoreResult r) { moved = r; });
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->Ok) << moved->Error;
    EXPECT_EQ(SavedSubjects("Home/Sent"), std::vector<std::string>{"out"});
    EXPECT_EQ(SavedSubjects("Home/Outbox"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(FileOf("Home/Outbox", "out")));
    ASSERT_EQ(Subjects("Home\\Sent\\"), std::vector<std::string>{"out"});
    EXPECT_TRUE(Folder("Home\\Sent\\").Entries->Items[0]->Readed);
}

// A move of several messages stopped at any write of either index: a fresh
// read of both folders lists each message once, where its file is, and a
// retry of the same move finishes it without a second name or entry.
TEST_F(MessageStoreTest, AMoveOfSeveralStoppedMidwayIsReconciledAndARetryNeverDuplicates)
{
    const std::vector<std::string> subjects = {"one", "two", "three"};
    for (const char* stage : {"written", "renamed"})
        for (const char* stopAt : {"Home/Trash/index.xml", "Home/Inbox/index.xml"}) {
            SCOPED_TRACE(std::string(stage) + " " + stopAt);
            Reset();
            for (const std::string& s : subjects)
                ASSERT_NE(Add(s), nullptr);
            EXPECT_EQ(testing::RunSaveStoppedAt(
                          stage,
                          [&] {
                              // Two of three: the Inbox keeps an index to write.
                              auto two = All("Home\\Inbox\\");
                              two.pop_back();
                              (void)store->MoveSelectedEntries(Folder("Home\\Inbox\\"), two, "Home", "\\Trash\\");
                          },
                          dir / stopAt),
                      testing::kStoppedAtStage);
            EXPECT_TRUE(Unindexed().empty());

            // What the next start reads.
            FolderTree fresh(dir.path(), accounts);
            fresh.RebuildFolderTree({}, true);
            MessageStore again(fresh, sort, {}, LocalTimeNow);
            std::multiset<std::string> listed;
            for (const char* path : {"Home\\Inbox\\", "Home\\Trash\\"}) {
                TFolderInfo& folder = *fresh.FindFolder("Home", path);
                again.EnsureFolderLoaded(folder);
                for (const auto& e : folder.Entries->Items) {
                    listed.insert(e->Subject);
                    EXPECT_TRUE(fs::exists(e->FilePath)) << e->Subject << " listed in " << path << " without its file";
                }
            }
            EXPECT_EQ(listed, std::multiset<std::string>(subjects.begin(), subjects.end()));

            // The user moves whatever is left in the Inbox again.
            TFolderInfo& inbox = *fresh.FindFolder("Home", "Home\\Inbox\\");
            std::vector<TFileInfo*> left;
            for (const auto& e : inbox.Entries->Items)
                left.push_back(e.get());
            if (!left.empty())
                EXPECT_TRUE(again.MoveSelectedEntries(inbox, left, "Home", "\\Trash\\").Ok);
            EXPECT_EQ(SavedSubjects("Home/Inbox"), std::vector<std::string>{});
            std::vector<std::string> inTrash = SavedSubjects("Home/Trash");
            std::sort(inTrash.begin(), inTrash.end());
            EXPECT_EQ(inTrash, (std::vector<std::string>{"one", "three", "two"}));
            for (const std::string& s : subjects)
                EXPECT_TRUE(fs::exists(FileOf("Home/Trash", s))) << s;
            EXPECT_FALSE(fs::exists(dir / "Home/Inbox/.moving-to"));
            EXPECT_FALSE(fs::exists(dir / "Home/Trash/.moving-from"));
        }
}

// A retry of a move whose first run was cut short before any index knew
// (the files went over, neither index was written): no fresh names.
TEST_F(MessageStoreTest, ARetriedMoveFindsItsFilesAlreadyThere)
{
    for (const std::string& s : {"one", "two"})
        ASSERT_NE(Add(s), nullptr);
    for (const std::string& s : {"one", "two"})
        fs::rename(FileOf("Home/Inbox", s), FileOf("Home/Trash", s));
    EXPECT_TRUE(store->MoveSelectedEntries(Folder("Home\\Inbox\\"), All("Home\\Inbox\\"), "Home", "\\Trash\\").Ok);
    std::vector<std::string> inTrash = SavedSubjects("Home/Trash");
    std::sort(inTrash.begin(), inTrash.end());
    EXPECT_EQ(inTrash, (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(Unindexed().empty());
    size_t files = 0;
    for (const auto& f : fs::directory_iterator(dir / "Home/Trash"))
        files += f.path().extension() == ".dat";
    EXPECT_EQ(files, 2u);
}

// The Inbox commit is answered once its index is on disk; one that failed
// keeps the entries and is written again by the next commit, and one with
// nothing left to write answers at once.
TEST_F(MessageStoreTest, AQueuedInboxCommitAnswersOnceOnDiskAndIsWrittenAgainAfterAFailure)
{
    HandQueuedWriter writer;
    store->SetIndexWriter(&writer);
    FolderMailStore mail(*store);
    ASSERT_TRUE(mail.AddInboxMessage("Home", Deliver("Home/Inbox", "new")));
    std::vector<bool> answers;
    const auto answer = [&](bool ok) { answers.push_back(ok); };
    {
        testing::AtomicWriteFailure failure("rename", dir / "Home/Inbox/index.xml");
        mail.CompleteInboxCommitAsync("Home", answer);
        EXPECT_TRUE(answers.empty());
        writer.RunAll();
    }
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(SavedSubjects("Home/Inbox"), std::vector<std::string>{});
    EXPECT_EQ(Subjects("Home\\Inbox\\"), std::vector<std::string>{"new"});

    mail.CompleteInboxCommitAsync("Home", answer);
    EXPECT_EQ(answers.size(), 1u);
    writer.RunAll();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(SavedSubjects("Home/Inbox"), std::vector<std::string>{"new"});

    mail.CompleteInboxCommitAsync("Home", answer);
    EXPECT_TRUE(writer.jobs.empty());
    EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));

    // The writer goes (the program quits) with a write it holds: the write
    // happens first, and the store writes at once from then on.
    ASSERT_TRUE(mail.AddInboxMessage("Home", Deliver("Home/Inbox", "late")));
    mail.CompleteInboxCommitAsync("Home", answer);
    store->SetIndexWriter(nullptr);
    EXPECT_EQ(SavedSubjects("Home/Inbox"), (std::vector<std::string>{"late", "new"}));
    ASSERT_TRUE(mail.AddInboxMessage("Home", Deliver("Home/Inbox", "after")));
    EXPECT_TRUE(mail.CommitInbox("Home"));
    EXPECT_EQ(SavedSubjects("Home/Inbox"), (std::vector<std::string>{"after", "late", "new"}));
}

int g_sentWritesToFail = 0;

// A change the user makes to a folder while a write of its index is queued
// is written after that write, never overtaken by it. The queued move to
// Sent stands once Sent's index named the message, whatever the user's save
// wrote meanwhile; when that write failed, the message never left Outbox.
TEST_F(MessageStoreTest, ASaveWhileAWriteIsQueuedGoesAfterIt)
{
    struct Case {
        const char* saved;   // the folder the user changes meanwhile
        const char* changed; // the message there the user marks unread
        bool queuedWriteFails;
        std::string error;
        int drains; // the user's save waits for the queued write of its folder
        std::vector<std::string> sent, outbox; // as saved in the end
    };
    const std::string sentFailed = "the index of Home\\Sent\\ could not be saved; the messages stay in Home\\Outbox\\";
    const Case cases[] = {
        {"Home\\Sent\\", "before", false, "", 1, {"before", "out"}, {"stays"}},
        {"Home\\Sent\\", "before", true, sentFailed, 1, {"before"}, {"stays", "out"}},
        {"Home\\Outbox\\", "stays", false, "", 0, {"before", "out"}, {"stays"}},
        {"Home\\Outbox\\", "stays", true, sentFailed, 0, {"before"}, {"stays", "out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.saved) + (c.queuedWriteFails ? " after a failed write" : ""));
        Reset();
        store->AddMessageFile("Home", "Home\\Sent\\", Deliver("Home/Sent", "before"));
        store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", "stays"));
        TFileInfo* out = store->AddMessageFile("Home", "Home\\Outbox\\", Deliver("Home/Outbox", "out"));
        TFolderInfo& changed = Folder(c.saved);
        TFileInfo* mine = MessageStore::FindEntryById(changed, RandomIdFor(c.changed));
        ASSERT_TRUE(mine);
        ASSERT_TRUE(store->MarkRead(changed, {mine}).Ok);
        HandQueuedWriter writer;
        store->SetIndexWriter(&writer);
        FolderMailStore mail(*store);
        std::optional<std::string> error;
        mail.MoveSentMessageAsync("Home", out->FilePath, [&](const std::string& e) { error = e; });
        ASSERT_EQ(writer.jobs.size(), 1u);

        // The first write of Sent fails: the queued one, written when the
        // user's save waits for it or when the worker comes to it.
        g_sentWritesToFail = c.queuedWriteFails ? 1 : 0;
        SetAtomicWriteHook(+[](const char* stage, const fs::path& target) {
            return !(std::string_view(stage) == "write" && target.parent_path().filename() == "Sent" &&
                     g_sentWritesToFail-- > 0);
        });
        EXPECT_TRUE(store->MarkUnread(changed, {mine}).Ok);
        EXPECT_EQ(writer.drains, c.drains);
        EXPECT_FALSE(error);
        writer.RunAll();
        SetAtomicWriteHook(nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, c.error);

        // The user's mark is what the folder's saved index holds.
        TFolderEntries saved;
        const fs::path folderDir = dir / (std::string(c.saved) == "Home\\Sent\\" ? "Home/Sent" : "Home/Outbox");
        ASSERT_TRUE(FolderIndexFromXml(ReadFile(folderDir / "index.xml"), folderDir, saved, LocalTimeNow()));
        const TFileInfo* savedMine = saved.FindById(RandomIdFor(c.changed));
        ASSERT_TRUE(savedMine);
        EXPECT_FALSE(savedMine->Readed);
        EXPECT_EQ(SavedSubjects("Home/Sent"), c.sent);
        EXPECT_EQ(Subjects("Home\\Sent\\"), c.sent);
        EXPECT_TRUE(fs::exists(FileOf(c.sent.size() == 1 ? "Home/Outbox" : "Home/Sent", "out")));
        EXPECT_TRUE(Unindexed().empty());
        // A folder the queued job left unwritten is written by its next save.
        EXPECT_TRUE(store->SaveDeferredIndex("Home", "Home\\Outbox\\"));
        EXPECT_TRUE(store->SaveDeferredIndex("Home", "Home\\Sent\\"));
        EXPECT_EQ(SavedSubjects("Home/Outbox"), c.outbox);
        EXPECT_EQ(Subjects("Home\\Outbox\\"), c.outbox);
        EXPECT_EQ(SavedSubjects("Home/Sent"), c.sent);
        store->SetIndexWriter(nullptr);
    }
}

} // namespace
} // namespace velmar

namespace velmar {
namespace {

// Six messages m0..m5 in Inbox (in that order) and one in Trash; the list
// operations over selections at the start, in the middle, at the end, with
// an entry named twice and with one of another folder.
class BatchTest : public MessageStoreTest {
protected:
    void Fill()
    {
        Reset();
        for (int i = 0; i < 6; ++i)
            Add("m" + std::to_string(i));
        store->AddMessageFile("Home", "Home\\Trash\\", Deliver("Home/Trash", "foreign"));
        ASSERT_EQ(Subjects("Home\\Inbox\\"), Names({0, 1, 2, 3, 4, 5}));
    }
    static std::vector<std::string> Names(const std::vector<int>& numbers)
    {
        std::vector<std::string> out;
        for (int n : numbers)
            out.push_back(n < 0 ? "foreign" : "m" + std::to_string(n));
        return out;
    }
    // The entries of Inbox rows by number; -1 is Trash's message.
    std::vector<TFileInfo*> Pick(const std::vector<int>& numbers)
    {
        std::vector<TFileInfo*> out;
        for (int n : numbers)
            out.push_back(n < 0 ? Folder("Home\\Trash\\").Entries->Items[0].get()
                                : MessageStore::FindEntryById(Folder("Home\\Inbox\\"), RandomIdFor("m" + std::to_string(n))));
        return out;
    }
    // Every message file is named by exactly one saved index, and each
    // message lies in exactly one place.
    void ExpectEachMessageOnce(const std::vector<std::string>& subjects)
    {
        EXPECT_TRUE(Unindexed().empty());
        for (const std::string& s : subjects) {
            int places = 0;
            for (const char* folder : {"Home/Inbox", "Home/Trash"})
                for (const auto& f : fs::directory_iterator(dir / folder))
                    if (f.path().extension() == ".dat" && f.path().stem() == RandomIdFor(s))
                        ++places;
            EXPECT_EQ(places, 1) << s;
        }
    }
};

struct Selection {
    const char* what;
    std::vector<int> picked;   // Inbox rows; -1 a message of Trash
    std::vector<int> affected; // the Inbox rows the operation acts on
    std::optional<size_t> focus;
};
const Selection kSelections[] = {
    {"start", {1, 0}, {0, 1}, 0},
    {"middle", {3, 2}, {2, 3}, 2},
    {"end", {4, 5}, {4, 5}, 3},
    {"duplicates", {4, 1, 1, 4}, {1, 4}, 1},
    {"not in the folder", {-1, 2}, {2}, 2},
    {"everything", {5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5}, std::nullopt},
};

std::vector<int> Without(const std::vector<int>& all, const std::vector<int>& gone)
{
    std::vector<int> out;
    for (int n : all)
        if (std::find(gone.begin(), gone.end(), n) == gone.end())
            out.push_back(n);
    return out;
}

TEST_F(BatchTest, ListOperationsActOnExactlyTheSelectedEntries)
{
    const std::vector<int> all{0, 1, 2, 3, 4, 5};
    for (const Selection& sel : kSelections) {
        SCOPED_TRACE(sel.what);
        const std::vector<std::string> kept = Names(Without(all, sel.affected));

        {   SCOPED_TRACE("delete for good");
            Fill();
            const auto r = store->DeleteSelectedEntries(Folder("Home\\Inbox\\"), Pick(sel.picked));
            EXPECT_TRUE(r.Ok) << r.Error;
            EXPECT_EQ(r.Focus, sel.focus);
            EXPECT_EQ(Subjects("Home\\Inbox\\"), kept);
            EXPECT_EQ(SavedSubjects("Home/Inbox"), kept);
            for (int n : all)
                EXPECT_EQ(fs::exists(FileOf("Home/Inbox", "m" + std::to_string(n))),
                          std::find(sel.affected.begin(), sel.affected.end(), n) == sel.affected.end()) << n;
            EXPECT_TRUE(fs::exists(FileOf("Home/Trash", "foreign")));
        }
        {   SCOPED_TRACE("move to Trash");
            Fill();
            const auto r = store->MoveSelectedEntries(Folder("Home\\Inbox\\"), Pick(sel.picked), "Home", "\\Trash\\");
            EXPECT_TRUE(r.Ok) << r.Error;
            EXPECT_EQ(r.Focus, sel.focus);
            EXPECT_EQ(Subjects("Home\\Inbox\\"), kept);
            EXPECT_EQ(SavedSubjects("Home/Inbox"), kept);
            std::vector<std::string> trash = Names(sel.affected), inTrash = Subjects("Home\\Trash\\");
            trash.push_back("foreign");
            std::sort(trash.begin(), trash.end());
            std::sort(inTrash.begin(), inTrash.end());
            EXPECT_EQ(inTrash, trash);
            EXPECT_EQ(SavedSubjects("Home/Trash"), Subjects("Home\\Trash\\"));
            for (const auto& e : Folder("Home\\Trash\\").Entries->Items)
                EXPECT_TRUE(fs::exists(e->FilePath)) << e->Subject;
            ExpectEachMessageOnce(Names({-1, 0, 1, 2, 3, 4, 5}));
        }
        {   SCOPED_TRACE("mark read, then a failing save of mark unread keeps them read");
            Fill();
            EXPECT_TRUE(store->MarkRead(Folder("Home\\Inbox\\"), Pick(sel.picked)).Ok);
            for (int n : all)
                EXPECT_EQ(Pick({n})[0]->Readed,
                          std::find(sel.affected.begin(), sel.affected.end(), n) != sel.affected.end()) << n;
            EXPECT_FALSE(Folder("Home\\Trash\\").Entries->Items[0]->Readed);
            const std::string saved = ReadFile(dir / "Home/Inbox/index.xml");
            {
                testing::AtomicWriteFailure failure("rename", "index.xml");
                EXPECT_FALSE(store->MarkUnread(Folder("Home\\Inbox\\"), Pick(sel.picked)).Ok);
            }
            for (int n : sel.affected)
                EXPECT_TRUE(Pick({n})[0]->Readed) << n;
            EXPECT_EQ(ReadFile(dir / "Home/Inbox/index.xml"), saved);
        }
        {   SCOPED_TRACE("colour mark");
            Fill();
            EXPECT_TRUE(store->SetMark(Folder("Home\\Inbox\\"), Pick(sel.picked), 255).Ok);
            for (int n : all)
                EXPECT_EQ(Pick({n})[0]->Mark,
                          std::find(sel.affected.begin(), sel.affected.end(), n) != sel.affected.end() ? 255 : 0) << n;
            EXPECT_EQ(Folder("Home\\Trash\\").Entries->Items[0]->Mark, 0);
        }
    }
}

// Lookups by entry and by Id follow the list through re-sorts, moves and
// Ids that change, without a stale answer.
TEST_F(BatchTest, LookupsFollowTheListAsItChanges)
{
    Fill();
    TFolderInfo& inbox = Folder("Home\\Inbox\\");
    TFileInfo* m3 = Pick({3})[0];
    ASSERT_TRUE(m3);
    EXPECT_EQ(MessageStore::IndexOf(inbox, m3), 3u);
    std::reverse(inbox.Entries->Items.begin(), inbox.Entries->Items.end());
    EXPECT_EQ(MessageStore::IndexOf(inbox, m3), 2u);
    EXPECT_EQ(MessageStore::FindEntryById(inbox, RandomIdFor("m3")), m3);
    const std::string oldId = m3->Id;
    m3->Id = RandomIdFor("renamed");
    EXPECT_EQ(MessageStore::FindEntryById(inbox, oldId), nullptr);
    EXPECT_EQ(MessageStore::FindEntryById(inbox, RandomIdFor("renamed")), m3);
    ASSERT_TRUE(store->MoveSelectedEntries(inbox, {m3}, "Home", "\\Trash\\").Ok);
    EXPECT_FALSE(MessageStore::IndexOf(inbox, m3));
    EXPECT_EQ(MessageStore::FindEntryById(inbox, m3->Id), nullptr);
    EXPECT_EQ(MessageStore::FindEntryById(Folder("Home\\Trash\\"), m3->Id), m3);
    EXPECT_EQ(MessageStore::FindEntryById(inbox, "0123456789abcdef0123456789abcdef"), nullptr);
}

// Filing and finding a message by its file go through a map of the folder's
// Ids that outlives the calls. Whatever happened to the list since the last
// lookup, through the store or beside it, each file leads to the entry that
// names it and to no other: a stale answer would list a message twice, lose
// track of one, or hand out an entry already gone.
TEST_F(BatchTest, FilingFindsEachMessageByItsFileAfterAnyChangeToTheList)
{
    struct Case {
        const char* what;
        std::function<void(TFolderInfo& inbox)> change;
    };
    const Case cases[] = {
        {"nothing", [](TFolderInfo&) {}},
        {"re-sorted", [](TFolderInfo& inbox) { std::ranges::reverse(inbox.Entries->Items); }},
        {"an entry made beside the store",
         [this](TFolderInfo& inbox) { ASSERT_TRUE(EntryFromMessageFile(inbox, Deliver("Home/Inbox", "beside"))); }},
        {"an entry dropped beside the store",
         [](TFolderInfo& inbox) { inbox.Entries->Items.erase(inbox.Entries->Items.begin() + 2); }},
        {"moved to Trash and back",
         [this](TFolderInfo& inbox) {
             ASSERT_TRUE(store->MoveSelectedEntries(inbox, Pick({1, 4}), "Home", "\\Trash\\").Ok);
             ASSERT_TRUE(store->MoveSelectedEntries(Folder("Home\\Trash\\"), {Folder("Home\\Trash\\").Entries->Items.back().get()},
                                                    "Home", "\\Inbox\\").Ok);
         }},
        {"moved to Trash, then delivered again",
         [this](TFolderInfo& inbox) {
             ASSERT_TRUE(store->MoveSelectedEntries(inbox, Pick({3}), "Home", "\\Trash\\").Ok);
             Deliver("Home/Inbox", "m3"); // Trash and Inbox now hold a file of one Id
         }},
        {"read again from its index",
         [this](TFolderInfo& inbox) { ASSERT_TRUE(LoadFolderIndex(dir.path(), inbox, LocalTimeNow())); }},
        {"repaired", [this](TFolderInfo& inbox) { EXPECT_TRUE(store->RepairFolder(inbox).Saved); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill();
        TFolderInfo& inbox = Folder("Home\\Inbox\\");
        store->EnsureFolderLoaded(Folder("Home\\Trash\\"));
        // The map made, and taking in an entry filed after it.
        EXPECT_TRUE(store->FindEntryByPath("Home", "Home\\Inbox\\", FileOf("Home/Inbox", "m0")));
        ASSERT_TRUE(Add("warm"));
        c.change(inbox);

        for (const std::string s : {"m0", "m1", "m2", "m3", "m4", "m5", "warm", "beside", "foreign"}) {
            SCOPED_TRACE(s);
            const fs::path file = FileOf("Home/Inbox", s);
            TFileInfo* named = nullptr; // what the list says, looked at entry by entry
            for (const auto& e : inbox.Entries->Items)
                if (e->FilePath == file.string())
                    named = e.get();
            EXPECT_EQ(store->FindEntryByPath("Home", "Home\\Inbox\\", file), named);
            // A file of the same name in another folder is not this one.
            EXPECT_EQ(store->FindEntryByPath("Home", "Home\\Trash\\", file), nullptr);
            if (!fs::exists(file)) {
                EXPECT_FALSE(named);
                continue;
            }
            const size_t before = inbox.Entries->Items.size();
            TFileInfo* filed = store->AddMessageFile("Home", "Home\\Inbox\\", file);
            ASSERT_TRUE(filed);
            EXPECT_EQ(filed->FilePath, file.string());
            EXPECT_EQ(inbox.Entries->Items.size(), before + (named ? 0 : 1));
            if (named) {
                EXPECT_EQ(filed, named);
            }
            // Filed again, by another spelling of its path: the same entry.
            EXPECT_EQ(store->AddMessageFile("Home", "Home\\Inbox\\", file.parent_path() / "." / file.filename()), filed);
            EXPECT_EQ(store->FindEntryByPath("Home", "Home\\Inbox\\", file), filed);
        }
        // Each file of the folder named once, and none of another folder.
        std::set<std::string> paths;
        for (const auto& e : inbox.Entries->Items) {
            EXPECT_TRUE(paths.insert(e->FilePath).second) << e->Subject;
            EXPECT_EQ(fs::path(e->FilePath).parent_path(), dir / "Home/Inbox");
        }
        EXPECT_EQ(store->FindEntryByPath("Home", "Home\\Inbox\\", FileOf("Home/Trash", "foreign")), nullptr);
    }
}

// The command line's batch forms: many Ids, "-" from standard input, --all,
// the one-message forms, and `empty`; a wrong Id changes nothing.
TEST_F(BatchTest, CommandLineBatchesActOnEveryNamedMessageAtOnce)
{
    auto id = [](int n) { return n < 0 ? std::string("0123456789abcdef0123456789abcdef") : RandomIdFor("m" + std::to_string(n)); };
    struct Case {
        std::string what, args, input;
        int status;
        std::vector<int> inbox, trash, read, red; // Inbox rows left; Trash (-1 its own); read and red Inbox rows
    };
    const std::vector<int> all{0, 1, 2, 3, 4, 5};
    const std::vector<Case> cases = {
        {"mark-read ids", "mark-read Home/Inbox " + id(0) + " " + id(3), "", 0, all, {-1}, {0, 3}, {}},
        {"mark-read from stdin", "mark-read Home/Inbox -", id(1) + "\n\n " + id(2) + " \n", 0, all, {-1}, {1, 2}, {}},
        {"mark-read --all", "mark-read Home/Inbox --all", "", 0, all, {-1}, all, {}},
        {"mark-unread ids", "mark-unread Home/Inbox " + id(4), "", 0, all, {-1}, {}, {}},
        {"highlight --colour", "highlight Home/Inbox " + id(0) + " " + id(5) + " --colour Red", "", 0, all, {-1}, {}, {0, 5}},
        {"highlight one-message form", "highlight Home/Inbox " + id(2) + " red", "", 0, all, {-1}, {}, {2}},
        {"move --to", "move Home/Inbox " + id(1) + " " + id(4) + " --to Trash", "", 0, {0, 2, 3, 5}, {-1, 1, 4}, {}, {}},
        {"move one-message form", "move Home/Inbox " + id(3) + " '\\Trash\\'", "", 0, {0, 1, 2, 4, 5}, {-1, 3}, {}, {}},
        {"move --all", "move Home/Inbox --all --to Trash", "", 0, {}, {-1, 0, 1, 2, 3, 4, 5}, {}, {}},
        {"delete with an Id twice", "delete Home/Inbox " + id(0) + " " + id(5) + " " + id(0), "", 0, {1, 2, 3, 4}, {-1, 0, 5}, {}, {}},
        {"delete for good", "delete --for-good Home/Inbox " + id(0) + " " + id(5) + " --yes", "", 0, {1, 2, 3, 4}, {-1}, {}, {}},
        {"an Id not in the folder", "delete Home/Inbox " + id(2) + " " + id(-1), "", 1, all, {-1}, {}, {}},
        {"ids and --all", "mark-read Home/Inbox --all " + id(1), "", 2, all, {-1}, {}, {}},
        {"no ids", "delete Home/Inbox", "", 2, all, {-1}, {}, {}},
        {"move without a target", "move Home/Inbox", "", 2, all, {-1}, {}, {}},
        {"empty refuses Inbox", "empty Home/Inbox", "", 1, all, {-1}, {}, {}},
        {"empty Trash", "empty Home/Trash --yes", "", 0, all, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill();
        testing::ScopedDir root;
        fs::copy(dir.path(), root / "Accounts", fs::copy_options::recursive);
        std::string out, err;
        const std::string feed = c.input.empty() ? " </dev/null" : " <<'EOF'\n" + c.input + "EOF\n";
        EXPECT_EQ(testing::RunCommand(testing::ShellQuote(::velmar::testing::CliPath()) + " --data-root " +
                                          testing::ShellQuote(root.path().string()) + " " + c.args + feed,
                                      &out, &err),
                  c.status)
            << err;
        const fs::path acc = root / "Accounts/Home";
        auto saved = [&](const char* folder) {
            TFolderEntries e;
            if (fs::exists(acc / folder / "index.xml"))
                EXPECT_TRUE(FolderIndexFromXml(ReadFile(acc / folder / "index.xml"), acc / folder, e, LocalTimeNow()));
            return e;
        };
        const TFolderEntries inbox = saved("Inbox"), trash = saved("Trash");
        std::vector<std::string> inboxSubjects, trashSubjects, read, red;
        for (const auto& e : inbox.Items) {
            inboxSubjects.push_back(e->Subject);
            if (e->Readed)
                read.push_back(e->Subject);
            if (e->Mark == 255)
                red.push_back(e->Subject);
            EXPECT_TRUE(fs::exists(e->FilePath)) << e->Subject;
        }
        for (const auto& e : trash.Items) {
            trashSubjects.push_back(e->Subject);
            EXPECT_TRUE(fs::exists(e->FilePath)) << e->Subject;
        }
        std::sort(trashSubjects.begin(), trashSubjects.end());
        std::vector<std::string> wantTrash = Names(c.trash);
        std::sort(wantTrash.begin(), wantTrash.end());
        EXPECT_EQ(inboxSubjects, Names(c.inbox));
        EXPECT_EQ(trashSubjects, wantTrash);
        EXPECT_EQ(read, Names(c.read));
        EXPECT_EQ(red, Names(c.red));
        size_t files = 0;
        for (const char* folder : {"Inbox", "Trash"})
            for (const auto& f : fs::directory_iterator(acc / folder))
                files += f.path().extension() == ".dat" ? 1 : 0;
        EXPECT_EQ(files, inbox.Items.size() + trash.Items.size()); // no file left behind or lost
    }
}

// A process that dies while a batch is being saved, at any stage of either
// index's write, leaves every message in one place that a saved index names.
TEST_F(BatchTest, ACrashMidBatchLeavesEveryMessageListedOnce)
{
    for (const char* stage : {"written", "synced", "renamed"})
        for (const char* stopAt : {"Home/Trash/index.xml", "Home/Inbox/index.xml"}) {
            SCOPED_TRACE(std::string(stage) + " " + stopAt);
            Fill();
            const auto picked = Pick({0, 2, 3, 5});
            EXPECT_EQ(testing::RunSaveStoppedAt(
                          stage, [&] { store->MoveSelectedEntries(Folder("Home\\Inbox\\"), picked, "Home", "\\Trash\\"); },
                          dir / stopAt),
                      testing::kStoppedAtStage);
            ExpectEachMessageOnce(Names({-1, 0, 1, 2, 3, 4, 5}));
        }
    for (const char* stage : {"written", "synced", "renamed"}) {
        SCOPED_TRACE(std::string("delete for good ") + stage);
        Fill();
        const auto picked = Pick({1, 4});
        EXPECT_EQ(testing::RunSaveStoppedAt(
                      stage, [&] { store->DeleteSelectedEntries(Folder("Home\\Inbox\\"), picked); }),
                  testing::kStoppedAtStage);
        // Nothing the saved index names has lost its file.
        for (const std::string& s : SavedSubjects("Home/Inbox"))
            EXPECT_TRUE(fs::exists(FileOf("Home/Inbox", s))) << s;
    }
}

} // namespace
} // namespace velmar
