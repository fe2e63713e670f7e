// Folder indexes read through a runner (off the store's thread in the
// window): the same entries as a plain load, dropped when their folder goes,
// and taken over by an operation that needs the folder first.
#include "core/accounts/accounts.h"
#include "core/common/digests.h"
#include "core/container/message_save.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::WriteFile;

// Keeps the jobs; the test runs them when and where it wants.
class HeldRunner : public IndexLoadRunner {
public:
    // Start only queues the job, so a load stays pending until the test calls Run on it. The
    // shared pointer kept here lets a test run or hand back the same job late, even a second time.
    void Start(std::shared_ptr<IndexLoadJob> job) override { jobs.push_back(std::move(job)); }
    std::vector<std::shared_ptr<IndexLoadJob>> jobs;
};

// The folder pointers are kept for comparing addresses only. A tree rebuild frees the records
// behind them, so they must not be dereferenced later.
class CountingView : public StoreListener {
public:
    void EntriesChanged(TFolderInfo& folder) override { changed.push_back(&folder); }
    void IndexProgress(int position) override { progress.push_back(position); }
    void FolderRepaired() override { ++repaired; }
    std::vector<TFolderInfo*> changed;
    std::vector<int> progress;
    int repaired = 0;
};

// One data root: an account "Home" whose Inbox the case fills.
struct Root {
    // Declaration order matters, since members are destroyed in reverse: the subscription ends
    // before the view and the store, the store goes before the tree it refers to, and the
    // directory goes last.
    testing::ScopedDir dir;
    TAccountList accounts;
    TSortSettings sort;
    std::unique_ptr<FolderTree> tree;
    std::unique_ptr<MessageStore> store;
    CountingView view;
    StoreSubscription subscription;

    Root()
    {
        auto a = std::make_unique<TAccInfo>();
        a->AccName = "Home";
        a->Username = "home@example.com";
        accounts.push_back(std::move(a));
        EXPECT_TRUE(CreateAccountDirectory(dir.path(), "Home"));
        Open();
    }
    // Acts as a program restart over the same directory: lists in memory are lost and only what
    // was saved to disk remains. References obtained from Node before the call are dangling
    // afterwards, while the view keeps what it has recorded so far.
    void Open()
    {
        // Teardown runs from the dependent to what it depends on. Replacing the tree first would
        // leave the old store with a reference to a freed tree.
        subscription.Reset();
        store.reset();
        tree = std::make_unique<FolderTree>(dir.path(), accounts);
        tree->RebuildFolderTree({}, true);
        store = std::make_unique<MessageStore>(*tree, sort, PdsSources{&accounts, dir / "Contacts"},
                                               [] { return TLocalTime{120, 45000.5}; });
        subscription = store->Subscribe(view);
    }
    TFolderNode& Node(const std::string& name) { return *tree->FindFolderNode("Home", "Home\\" + name + "\\"); }
    // Writes the message file only; the folder's list learns of it through AddMessageFile. The
    // file name comes from the MD5 of the subject, so a test can work out the name again, and two
    // messages in one folder need different subjects.
    fs::path Deliver(const std::string& folder, const std::string& subject)
    {
        MessageToSave m = testing::TestMessage(Md5Hex(subject), subject);
        const fs::path file = dir / "Home" / folder / (m.Head.Id + ".dat");
        EXPECT_TRUE(SaveComposedMessage(m, file, *IsoFromText("2011-05-07T14:03:22+02:00")).Ok);
        return file;
    }
};

// What a list holds, independent of where its data root lies.
std::vector<std::string> Listed(const TFolderInfo& folder)
{
    std::vector<std::string> out;
    // A list that was never loaded must differ from a loaded but empty one, which gives an empty
    // vector.
    if (!folder.Entries)
        return {"(no list)"};
    for (const auto& e : folder.Entries->Items)
        out.push_back(e->Id + "|" + e->Subject + "|" + e->From.Email + "|" + std::to_string(e->Readed) + "|" +
                      std::to_string(e->Mark) + "|" + std::to_string(e->PDSstatus) + "|" + IsoToText(e->Date) + "|" +
                      fs::path(e->FilePath).filename().string());
    return out;
}

std::vector<std::string> FilesIn(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(dir))
        out.push_back(f.path().filename().string());
    // Directory iteration has no defined order, so names are sorted before two folders are
    // compared.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(MessageStoreLoading, LoadedThroughTheRunnerAsAPlainLoadLoadsIt)
{
    struct Case {
        const char* name;
        std::function<void(Root&)> make;
    };
    // Needs a count of at least 2, because entries 0 and 1 get flags. The flags are set straight
    // in memory, so the index has to be saved explicitly or they would be lost when the root is
    // reopened.
    const auto filed = [](Root& r, int count) {
        for (int i = 0; i < count; ++i)
            r.store->AddMessageFile("Home", "Home\\Inbox\\", r.Deliver("Inbox", "Message " + std::to_string(i)));
        auto& items = r.Node("Inbox").Info.Entries->Items;
        items[0]->Readed = true;
        items[1]->Mark = 255;
        EXPECT_TRUE(SaveFolderIndex(r.dir.path(), r.Node("Inbox").Info));
    };
    const Case cases[] = {
        {"normal", [&](Root& r) { filed(r, 5); }},
        {"empty", [](Root& r) { WriteFile(r.dir / "Home/Inbox/index.xml", FolderIndexXml(TFolderEntries{})); }},
        {"unreadable, rebuilt from the files",
         [&](Root& r) {
             // The index written here is then replaced by one cut off inside an Id element, so the
             // flags set by filed are gone from disk and just the three message files are left to
             // rebuild from.
             filed(r, 3);
             WriteFile(r.dir / "Home/Inbox/index.xml", "<?xml version=\"1.0\"?><Index><Item><Id>");
         }},
        {"entries whose files are gone",
         [&](Root& r) {
             // The saved index still names four messages while three files remain.
             filed(r, 4);
             fs::remove(r.dir / "Home/Inbox" / (Md5Hex("Message 2") + ".dat"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each way of loading gets its own directory, as a load can change files on disk and the
        // second would otherwise start from the first one's result.
        Root plain, loaded;
        c.make(plain);
        c.make(loaded);
        // Drops the lists that the setup built in memory, so that ShowFolder has to read the index
        // from disk.
        plain.Open();
        loaded.Open();

        plain.store->ShowFolder(&plain.Node("Inbox"));

        HeldRunner runner;
        // A size limit of 0 sends even the smallest index through the runner.
        loaded.store->SetIndexLoader(&runner, 0);
        TFolderInfo& inbox = loaded.Node("Inbox").Info;
        loaded.store->ShowFolder(&loaded.Node("Inbox"));
        ASSERT_EQ(runner.jobs.size(), 1u);
        EXPECT_FALSE(inbox.Entries) << "the rows come later";
        EXPECT_TRUE(loaded.store->LoadPending(inbox));
        // Run happens on another thread, but the join comes before FinishLoad, so the result is
        // handed over on the store's own thread with no concurrent access.
        std::thread worker([&] { runner.jobs[0]->Run(); });
        worker.join();
        loaded.store->FinishLoad(runner.jobs[0]);

        EXPECT_FALSE(loaded.store->LoadPending(inbox));
        EXPECT_EQ(Listed(inbox), Listed(plain.Node("Inbox").Info));
        // Compares the side effects on disk too, such as files added or removed while an index is
        // rebuilt.
        EXPECT_EQ(FilesIn(loaded.dir / "Home/Inbox"), FilesIn(plain.dir / "Home/Inbox"));
        EXPECT_EQ(loaded.view.repaired, plain.view.repaired);
        EXPECT_EQ(loaded.store->TakeRepairNotices().size(), plain.store->TakeRepairNotices().size());
        ASSERT_FALSE(loaded.view.changed.empty());
        EXPECT_EQ(loaded.view.changed.back(), &inbox) << "the shown list is told when the rows arrive";
        ASSERT_FALSE(loaded.view.progress.empty());
        EXPECT_EQ(loaded.view.progress.back(), -1) << "the progress bar goes";
    }
}

TEST(MessageStoreLoading, ALoadWhoseFolderWentAwayIsDropped)
{
    for (const bool clearOnly : {false, true}) {
        SCOPED_TRACE(clearOnly ? "entry lists released" : "tree rebuilt");
        Root r;
        for (int i = 0; i < 3; ++i)
            r.store->AddMessageFile("Home", "Home\\Inbox\\", r.Deliver("Inbox", "Message " + std::to_string(i)));
        r.Open();
        HeldRunner runner;
        r.store->SetIndexLoader(&runner, 0);
        r.store->ShowFolder(&r.Node("Inbox"));
        ASSERT_EQ(runner.jobs.size(), 1u);
        // Nothing is shown any more when the records go, so the pending job is the last link to
        // the old folder.
        r.store->ShowFolder(nullptr);
        if (clearOnly)
            r.tree->ClearFolderTree(false);
        else
            r.tree->RebuildFolderTree({}, true); // the old records are freed
        // The job runs after its folder's list or record is gone, so it has to work without
        // touching that record.
        runner.jobs[0]->Run();
        // Forgets earlier notices, so that whatever is recorded next comes from FinishLoad.
        r.view.changed.clear();
        r.store->FinishLoad(runner.jobs[0]);
        EXPECT_TRUE(r.view.changed.empty());
        EXPECT_FALSE(r.Node("Inbox").Info.Entries) << "a record made since is not filled by an old load";
        EXPECT_FALSE(r.store->LoadPending(r.Node("Inbox").Info));
        // The folder loads afresh when it is next needed.
        r.store->EnsureFolderLoaded(r.Node("Inbox").Info);
        // The runner is still set and no new job is run here, so EnsureFolderLoaded must have the
        // entries in place when it returns.
        EXPECT_EQ(r.Node("Inbox").Info.Entries->Items.size(), 3u);
    }
}

// An operation on a folder whose load is on its way waits for that load (or
// runs it itself when no thread took it yet) and works on the whole list;
// the load's late hand-back changes nothing.
TEST(MessageStoreLoading, AnOperationDuringAPendingLoadWorksOnTheLoadedList)
{
    for (const bool threadStarted : {false, true}) {
        SCOPED_TRACE(threadStarted ? "a thread runs the load" : "no thread took the load yet");
        Root r;
        for (int i = 0; i < 40; ++i)
            r.store->AddMessageFile("Home", "Home\\Inbox\\", r.Deliver("Inbox", "Message " + std::to_string(i)),
                                    true);
        // The 40 messages were added with the index write put off, so it must be written now; the
        // lists are released below and the later load reads this file.
        ASSERT_TRUE(r.store->SaveDeferredIndex("Home", "Home\\Inbox\\"));
        TFileInfo* trashed =
            r.store->AddMessageFile("Home", "Home\\Trash\\", r.Deliver("Trash", "Back to the Inbox"));
        ASSERT_TRUE(trashed);
        r.tree->ClearFolderTree(false); // only Trash is loaded again below
        r.store->EnsureFolderLoaded(r.Node("Trash").Info);
        // The earlier pointer belonged to a list that ClearFolderTree released, so the entry is
        // fetched again from the newly loaded one.
        trashed = r.Node("Trash").Info.Entries->Items.front().get();

        HeldRunner runner;
        r.store->SetIndexLoader(&runner, 0);
        r.store->RequestFolderLoad(r.Node("Inbox").Info);
        ASSERT_EQ(runner.jobs.size(), 1u);
        std::thread worker;
        // How far the thread has got when MoveEntry starts is left open; the outcome must be the
        // same either way.
        if (threadStarted)
            worker = std::thread([&] { runner.jobs[0]->Run(); });
        const StoreResult moved = r.store->MoveEntry(r.Node("Trash").Info, trashed, "Home", "\\Inbox\\");
        // Joined before any assertion that can return early, because destroying a joinable
        // std::thread terminates the program.
        if (worker.joinable())
            worker.join();
        ASSERT_TRUE(moved.Ok) << moved.Error;
        TFolderInfo& inbox = r.Node("Inbox").Info;
        ASSERT_TRUE(inbox.Entries);
        // 40 messages loaded from the index plus the one moved from Trash.
        EXPECT_EQ(inbox.Entries->Items.size(), 41u);
        EXPECT_FALSE(r.store->LoadPending(inbox));
        // The address is remembered to detect a late hand-back that swaps in another list, even
        // one of equal size.
        const TFolderEntries* list = inbox.Entries.get();

        runner.jobs[0]->Run(); // nothing left to do
        r.store->FinishLoad(runner.jobs[0]);
        EXPECT_EQ(inbox.Entries.get(), list);
        EXPECT_EQ(inbox.Entries->Items.size(), 41u);
        // Read back from disk, because a move that saved the index before the load was merged
        // could leave a correct list in memory but an index naming only the moved message.
        TFolderEntries saved;
        ASSERT_TRUE(FolderIndexFromXml(testing::ReadFile(r.dir / "Home/Inbox/index.xml"), r.dir / "Home/Inbox", saved,
                                       TLocalTime{}));
        EXPECT_EQ(saved.Items.size(), 41u) << "the saved index names every message";
        ASSERT_FALSE(r.view.progress.empty());
        EXPECT_EQ(r.view.progress.back(), -1);
    }
}

// Without a runner (the command line) and below the size, loads stay as
// they were: the entries are there when ShowFolder returns.
TEST(MessageStoreLoading, SmallIndexesAndNoRunnerLoadAtOnce)
{
    Root r;
    for (int i = 0; i < 3; ++i)
        r.store->AddMessageFile("Home", "Home\\Inbox\\", r.Deliver("Inbox", "Message " + std::to_string(i)));
    // The limit used below is one byte more than this size, so the index falls just under it and
    // must load directly despite the runner.
    const uintmax_t size = fs::file_size(r.dir / "Home/Inbox/index.xml");
    for (const bool withRunner : {false, true}) {
        // A new store for each pass starts with no list loaded and no runner set.
        r.Open();
        HeldRunner runner;
        if (withRunner)
            r.store->SetIndexLoader(&runner, size + 1);
        r.store->ShowFolder(&r.Node("Inbox"));
        EXPECT_TRUE(runner.jobs.empty());
        ASSERT_TRUE(r.Node("Inbox").Info.Entries);
        EXPECT_EQ(r.Node("Inbox").Info.Entries->Items.size(), 3u);
    }
}

} // namespace
} // namespace velmar
