// The list operations of large folders as jobs of the index writer: the
// lists change at once, the disk follows when the job runs, and whatever
// fails on the way leaves every message listed once, where its file is.
#include "core/accounts/accounts.h"
#include "core/common/digests.h"
#include "core/container/message_save.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// Holds every job until the test lets the next one run, as the window's
// worker would run it later; a drain runs what is held, answers come later.
class StepWriter : public IndexWriter {
public:
    void Write(std::vector<IndexFile> files, std::function<void(size_t)> done) override
    {
        auto written = std::make_shared<size_t>(0);
        jobs_.push_back({[files = std::move(files), written] { *written = WriteIndexFiles(files); },
                         [done = std::move(done), written] { done(*written); }});
    }
    void Run(IndexJob job, std::function<void()> done, JobProgress progress) override
    {
        jobs_.push_back({[job = std::move(job), progress = std::move(progress)] { job(progress); }, std::move(done)});
    }
    void Drain() override
    {
        ++drains;
        for (Job& j : jobs_)
            if (!j.Ran) {
                j.Work();
                j.Ran = true;
            }
    }
    // Runs the oldest job and gives its answer; false when none is held.
    bool Step()
    {
        if (jobs_.empty())
            return false;
        Job j = std::move(jobs_.front());
        jobs_.pop_front();
        if (!j.Ran)
            j.Work();
        j.Done();
        return true;
    }
    size_t held() const { return jobs_.size(); }
    int drains = 0;

private:
    struct Job {
        std::function<void()> Work, Done;
        bool Ran = false;
    };
    std::deque<Job> jobs_;
};

// A StepWriter whose owner has an event loop: the slices of a batch being
// prepared wait for the test to turn it.
class SlicingWriter : public StepWriter {
public:
    bool Later(std::function<void()> step) override
    {
        turns_.push_back(std::move(step));
        return true;
    }
    // One turn of the loop: the oldest slice waiting for it.
    bool Turn()
    {
        if (turns_.empty())
            return false;
        auto step = std::move(turns_.front());
        turns_.pop_front();
        step();
        return true;
    }
    size_t waiting() const { return turns_.size(); }

private:
    std::deque<std::function<void()>> turns_;
};

class View : public StoreListener {
public:
    void StoreFailed(const std::string& text) override { failures.push_back(text); }
    void IndexProgress(int position) override { progress.push_back(position); }
    std::vector<std::string> failures;
    std::vector<int> progress;
};

class WindowBatchTest : public testing::StoreFolderTest<View> {
public:
    // Entries sort by subject in every class here.
    WindowBatchTest()
        : StoreFolderTest({{"Home", "home@example.com"}},
                          TSortSettings{{{0, true}, {1, true}, {1, true}, {1, true}, {1, true}, {2, true}}})
    {
    }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        for (const char* s : {"a", "b", "c", "d", "e"})
            Add("Home/Inbox", s);
        for (const char* s : {"x", "y"})
            Add("Home/Trash", s);
        store->SetIndexWriter(&writer);
    }
    void TearDown() override
    {
        while (writer.Step()) {
        }
        if (store)
            store->SetIndexWriter(nullptr);
    }

    static std::string IdFor(const std::string& subject) { return Md5Hex(subject); }
    void Add(const std::string& folder, const std::string& subject)
    {
        const fs::path file = dir / folder / (IdFor(subject) + ".dat");
        MessageToSave m = testing::TestMessage(IdFor(subject), subject);
        ASSERT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        std::string path = "Home\\" + folder.substr(5) + "\\";
        std::replace(path.begin(), path.end(), '/', '\\');
        ASSERT_TRUE(store->AddMessageFile("Home", path, file));
    }
    TFolderInfo& Folder(const std::string& path) { return *tree->FindFolder("Home", path); }
    TFolderNode& Node(const std::string& path) { return *tree->FindFolderNode("Home", path); }
    std::vector<TFileInfo*> Pick(const std::string& path, std::vector<int> rows)
    {
        std::vector<TFileInfo*> out;
        for (int r : rows)
            out.push_back(Folder(path).Entries->Items[static_cast<size_t>(r)].get());
        return out;
    }
    std::vector<std::string> Saved(const std::string& folder)
    {
        std::vector<std::string> out;
        const TFolderEntries saved = SavedIndex(folder);
        for (const auto& e : saved.Items)
            out.push_back(e->Subject + (e->Readed ? "+read" : "") + (e->Mark ? "+mark" : ""));
        return out;
    }
    std::map<std::string, std::vector<std::string>> SavedAll()
    {
        return {{"Home/Inbox", Saved("Home/Inbox")},
                {"Home/Trash", Saved("Home/Trash")},
                {"Home/Inbox/Projects", Saved("Home/Inbox/Projects")}};
    }
    // Each message once over the lists and once over the saved indexes, and
    // every message file lying where the entry naming it says.
    void ExpectEachListedOnceWhereItsFileIs(const std::set<std::string>& subjects)
    {
        std::multiset<std::string> listed, saved;
        for (const char* path : {"Home\\Inbox\\", "Home\\Trash\\", "Home\\Inbox\\Projects\\"}) {
            if (!Folder(path).Entries)
                continue;
            for (const auto& e : Folder(path).Entries->Items) {
                listed.insert(e->Subject);
                if (fs::exists(dir / "Home/Inbox" / (IdFor(e->Subject) + ".dat")) ||
                    fs::exists(dir / "Home/Trash" / (IdFor(e->Subject) + ".dat")) ||
                    fs::exists(dir / "Home/Inbox/Projects" / (IdFor(e->Subject) + ".dat")))
                    EXPECT_TRUE(fs::exists(e->FilePath)) << e->Subject << " listed in " << path;
            }
        }
        for (const char* folder : {"Home/Inbox", "Home/Trash", "Home/Inbox/Projects"}) {
            if (!fs::exists(dir / folder / "index.xml"))
                continue;
            TFolderEntries index;
            ASSERT_TRUE(FolderIndexFromXml(ReadFile(dir / folder / "index.xml"), dir / folder, index, LocalTimeNow()));
            for (const auto& e : index.Items)
                if (fs::exists(e->FilePath))
                    saved.insert(e->Subject);
        }
        for (const std::string& s : subjects) {
            EXPECT_EQ(listed.count(s), 1u) << s;
            int files = 0;
            for (const char* folder : {"Home/Inbox", "Home/Trash", "Home/Inbox/Projects"})
                files += fs::exists(dir / folder / (IdFor(s) + ".dat"));
            // A file on disk is named by exactly one saved index.
            if (files > 0)
                EXPECT_EQ(saved.count(s), 1u) << s;
        }
    }

    StepWriter writer;
};

// Selections at the start, middle and end, with a duplicate and an entry of
// another folder: the lists show the result at once, the disk is untouched
// until the job runs, then matches the lists, files included.
TEST_F(WindowBatchTest, ListsChangeAtOnceAndTheDiskFollowsWithTheJob)
{
    using Act = std::function<bool(WindowBatchTest&, std::optional<StoreResult>&)>;
    const auto answer = [](std::optional<StoreResult>& out) { return [&out](StoreResult r) { out = r; }; };
    struct Case {
        const char* name;
        const char* held; // a folder the job holds
        Act act;
        std::map<std::string, std::vector<std::string>> lists; // the lists right after
    };
    const Case cases[] = {
        {"delete to Trash", "Home\\Inbox\\",
         [&](WindowBatchTest& t, auto& out) {
             auto picked = t.Pick("Home\\Inbox\\", {0, 2, 4, 2});
             picked.push_back(t.Pick("Home\\Trash\\", {0})[0]);
             return t.store->DeleteSelectionAsync(t.Node("Home\\Inbox\\"), picked, answer(out)).Ok;
         },
         {{"Home\\Inbox\\", {"b", "d"}}, {"Home\\Trash\\", {"a", "c", "e", "x", "y"}}}},
        {"move to a folder", "Home\\Inbox\\Projects\\",
         [&](WindowBatchTest& t, auto& out) {
             return t.store
                 ->MoveSelectedEntriesAsync(t.Folder("Home\\Inbox\\"), t.Pick("Home\\Inbox\\", {4, 1}), "Home",
                                            "\\Inbox\\Projects\\", answer(out))
                 .Ok;
         },
         {{"Home\\Inbox\\", {"a", "c", "d"}}, {"Home\\Inbox\\Projects\\", {"b", "e"}}}},
        {"delete in Trash", "Home\\Trash\\",
         [&](WindowBatchTest& t, auto& out) {
             return t.store->DeleteSelectionAsync(t.Node("Home\\Trash\\"), t.Pick("Home\\Trash\\", {1, 1}), answer(out)).Ok;
         },
         {{"Home\\Trash\\", {"x"}}}},
        {"empty Trash", "Home\\Trash\\",
         [&](WindowBatchTest& t, auto& out) { return t.store->EmptyFolderAsync(t.Node("Home\\Trash\\"), answer(out)).Ok; },
         {{"Home\\Trash\\", {}}, {"Home\\Inbox\\", {"a", "b", "c", "d", "e"}}}},
        {"mark read", "Home\\Inbox\\",
         [&](WindowBatchTest& t, auto& out) {
             return t.store->MarkReadedAsync(t.Folder("Home\\Inbox\\"), t.Pick("Home\\Inbox\\", {0, 4}), true, answer(out)).Ok;
         },
         {{"Home\\Inbox\\", {"a", "b", "c", "d", "e"}}}},
        {"colour", "Home\\Inbox\\",
         [&](WindowBatchTest& t, auto& out) {
             return t.store->SetMarkAsync(t.Folder("Home\\Inbox\\"), t.Pick("Home\\Inbox\\", {2}), 255, answer(out)).Ok;
         },
         {{"Home\\Inbox\\", {"a", "b", "c", "d", "e"}}}},
    };
    // With `reread` the tree is read anew (a folder made, an account
    // changed) while the job waits: the lists read back are what it wrote.
    for (const bool reread : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (reread ? ", tree read anew" : ""));
        Reset();
        const auto before = SavedAll();
        std::optional<StoreResult> out;
        ASSERT_TRUE(c.act(*this, out));
        for (const auto& [path, subjects] : c.lists)
            EXPECT_EQ(Subjects(path), subjects) << path;
        EXPECT_FALSE(out);
        EXPECT_TRUE(store->Busy(Folder(c.held)));
        EXPECT_EQ(SavedAll(), before);
        for (const char* s : {"a", "b", "c", "d", "e"})
            EXPECT_TRUE(fs::exists(dir / "Home/Inbox" / (IdFor(s) + ".dat"))) << s;

        if (reread) {
            tree->ClearFolderTree(true);
            tree->RebuildFolderTree({}, true);
            for (const auto& [path, subjects] : c.lists) {
                store->EnsureFolderLoaded(Folder(path));
                EXPECT_EQ(Subjects(path), subjects) << path;
            }
        }
        ASSERT_TRUE(writer.Step());
        ASSERT_TRUE(out);
        EXPECT_TRUE(out->Ok) << out->Error;
        EXPECT_FALSE(store->Busy(Folder(c.held)));
        EXPECT_EQ(view.progress.back(), -1);
        for (const auto& [path, subjects] : c.lists)
            EXPECT_EQ(Subjects(path), subjects) << path;
        for (const char* folder : {"Home\\Inbox\\", "Home\\Trash\\", "Home\\Inbox\\Projects\\"}) {
            std::string slashed = std::string(folder).substr(0, std::string(folder).size() - 1);
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            std::vector<std::string> listed;
            if (!Folder(folder).Entries)
                continue; // never loaded, never written
            for (const auto& e : Folder(folder).Entries->Items) {
                listed.push_back(e->Subject + (e->Readed ? "+read" : "") + (e->Mark ? "+mark" : ""));
                EXPECT_TRUE(fs::exists(e->FilePath)) << e->Subject;
                EXPECT_EQ(fs::path(e->FilePath).parent_path(), dir / slashed) << e->Subject;
            }
            EXPECT_EQ(Saved(slashed), listed) << folder;
        }
        std::set<std::string> gone;
        for (const auto& e : fs::recursive_directory_iterator(dir / "Home"))
            if (e.path().extension() == ".dat")
                gone.insert(e.path().filename().string());
        EXPECT_EQ(gone.size(), std::string(c.name).find("elete in") != std::string::npos ? 6u
                               : std::string(c.name) == "empty Trash"                    ? 5u
                                                                                         : 7u);
    }
}

// Whatever fails on the way, each message ends listed once, where its file
// is, with both indexes saying so: a move whose files cannot go (no target
// directory), one whose file vanished before the job, a target index that
// cannot be written (nothing moves), a source index that cannot be written
// (it names files that went, never loses one), and deletes for good whose
// index cannot be written.
TEST_F(WindowBatchTest, AFailureOnTheWayLeavesEachMessageListedOnceWhereItsFileIs)
{
    struct Case {
        const char* name;
        std::function<void(WindowBatchTest&)> before; // after the lists changed, before the job runs
        const char* failingIndex;              // "" none
        bool inTrash;                          // delete for good instead of a move to Trash
        const char* error;
        std::vector<std::string> inboxAfter;
    };
    const Case cases[] = {
        {"no target directory", [](WindowBatchTest& t) { fs::remove_all(t.dir / "Home/Trash"); }, "", false,
         "could not be moved to Home\\Trash\\", {"a", "b", "c", "d", "e"}},
        {"a file vanished", [](WindowBatchTest& t) { fs::remove(t.dir / "Home/Inbox" / (IdFor("c") + ".dat")); }, "", false,
         "is missing", {"b", "d"}},
        {"target index", [](WindowBatchTest&) {}, "Home/Trash/index.xml", false,
         "the messages stay in Home\\Inbox\\", {"a", "b", "c", "d", "e"}},
        {"source index", [](WindowBatchTest&) {}, "Home/Inbox/index.xml", false, "the index of Home\\Inbox\\ could not be saved",
         {"b", "d"}},
        {"index in Trash", [](WindowBatchTest&) {}, "Home/Trash/index.xml", true, "nothing was deleted", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        std::optional<StoreResult> out;
        const std::string from = c.inTrash ? "Home\\Trash\\" : "Home\\Inbox\\";
        const auto listBefore = Subjects(from);
        const auto picked = c.inTrash ? Pick(from, {0}) : Pick(from, {0, 2, 4});
        ASSERT_TRUE(store->DeleteSelectionAsync(Node(from), picked, [&](StoreResult r) { out = r; }).Ok);
        c.before(*this);
        {
            std::optional<testing::AtomicWriteFailure> failing;
            if (*c.failingIndex)
                failing.emplace("rename", dir / c.failingIndex);
            ASSERT_TRUE(writer.Step());
        }
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->Ok);
        EXPECT_NE(out->Error.find(c.error), std::string::npos) << out->Error;
        if (c.inTrash) {
            EXPECT_EQ(Subjects(from), listBefore);
            EXPECT_EQ(Saved("Home/Trash"), listBefore);
            EXPECT_TRUE(fs::exists(dir / "Home/Trash" / (IdFor("x") + ".dat")));
        } else {
            EXPECT_EQ(Subjects(from), c.inboxAfter);
        }
        if (*c.failingIndex)
            EXPECT_FALSE(view.failures.empty());
        std::set<std::string> all{"a", "b", "d", "e", "x", "y"};
        if (std::string(c.name) != "a file vanished")
            all.insert("c");
        ExpectEachListedOnceWhereItsFileIs(all);
        // The next save of a folder left unsaved writes what the list shows.
        store->SetIndexWriter(nullptr);
        for (const char* path : {"Home\\Inbox\\", "Home\\Trash\\"})
            EXPECT_TRUE(store->SaveDeferredIndex("Home", path));
        ExpectEachListedOnceWhereItsFileIs(all);
        store->SetIndexWriter(&writer);
    }
}

// A program stopped at any stage of any index write of the job (here with
// no worker: the job runs at once) leaves each message file named by one
// saved index.
TEST_F(WindowBatchTest, StoppedMidBatchEachMessageIsNamedOnce)
{
    for (const char* stopAt : {"Home/Trash/index.xml", "Home/Inbox/index.xml"})
        for (const char* stage : {"written", "synced", "renamed"}) {
            SCOPED_TRACE(std::string(stage) + " " + stopAt);
            Reset();
            store->SetIndexWriter(nullptr);
            const auto picked = Pick("Home\\Inbox\\", {0, 1, 3});
            EXPECT_EQ(testing::RunSaveStoppedAt(
                          stage, [&] { store->DeleteSelectionAsync(Node("Home\\Inbox\\"), picked, [](StoreResult) {}); },
                          dir / stopAt),
                      testing::kStoppedAtStage);
            std::multiset<std::string> named;
            for (const char* folder : {"Home/Inbox", "Home/Trash"}) {
                TFolderEntries index;
                if (fs::exists(dir / folder / "index.xml"))
                    ASSERT_TRUE(
                        FolderIndexFromXml(ReadFile(dir / folder / "index.xml"), dir / folder, index, LocalTimeNow()));
                for (const auto& e : index.Items)
                    if (fs::exists(e->FilePath))
                        named.insert(e->Subject);
            }
            for (const char* s : {"a", "b", "c", "d", "e", "x", "y"})
                EXPECT_EQ(named.count(s), 1u) << s;
        }
}

// While a job holds a folder, another batch on it is refused with a text
// that says why and changes nothing; any other save of it waits for the
// job, so it never lands before the job's writes.
TEST_F(WindowBatchTest, ASecondChangeWhileAJobRunsIsRefusedOrWaits)
{
    std::optional<StoreResult> first;
    ASSERT_TRUE(store->DeleteSelectionAsync(Node("Home\\Inbox\\"), Pick("Home\\Inbox\\", {0}), [&](StoreResult r) {
                         first = r;
                     }).Ok);
    const auto inbox = Subjects("Home\\Inbox\\");
    const auto trash = Subjects("Home\\Trash\\");
    bool called = false;
    const auto never = [&](StoreResult) { called = true; };
    const std::string busy = MessageStore::BusyText(Folder("Home\\Inbox\\"));
    EXPECT_EQ(store->DeleteSelectionAsync(Node("Home\\Inbox\\"), Pick("Home\\Inbox\\", {0}), never).Error, busy);
    EXPECT_EQ(store->EmptyFolderAsync(Node("Home\\Trash\\"), never).Error, MessageStore::BusyText(Folder("Home\\Trash\\")));
    EXPECT_EQ(store->MarkReadedAsync(Folder("Home\\Inbox\\"), Pick("Home\\Inbox\\", {1}), true, never).Error, busy);
    EXPECT_EQ(store->SortFolderAsync(Folder("Home\\Inbox\\"), never).Error, busy);
    EXPECT_FALSE(called);
    EXPECT_EQ(Subjects("Home\\Inbox\\"), inbox);
    EXPECT_EQ(Subjects("Home\\Trash\\"), trash);
    EXPECT_FALSE(Folder("Home\\Inbox\\").Entries->Items[1]->Readed);
    // So is a move into a held folder.
    EXPECT_EQ(store->MoveSelectedEntriesAsync(Folder("Home\\Inbox\\Projects\\"), {}, "Home", "\\Inbox\\", never).Error,
              busy);

    // A plain save of a held folder waits: the job's writes land first.
    EXPECT_TRUE(store->SetMark(Folder("Home\\Inbox\\"), Pick("Home\\Inbox\\", {0}), 255));
    EXPECT_GE(writer.drains, 1);
    EXPECT_EQ(Saved("Home/Inbox"), (std::vector<std::string>{"b+mark", "c", "d", "e"}));
    EXPECT_EQ(Saved("Home/Trash"), (std::vector<std::string>{"a", "x", "y"}));
    ASSERT_TRUE(writer.Step());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Ok) << first->Error;
    EXPECT_EQ(Saved("Home/Inbox"), (std::vector<std::string>{"b+mark", "c", "d", "e"}));
    EXPECT_FALSE(store->Busy(Folder("Home\\Inbox\\")));
    EXPECT_TRUE(store->MarkReadedAsync(Folder("Home\\Inbox\\"), Pick("Home\\Inbox\\", {1}), true, never).Ok);
}

// A header click: the new order is shown at once and written by the job;
// an index that cannot be written leaves the order shown, says so, and the
// next save writes it. Marks that cannot be saved go back, as the plain
// forms do.
TEST_F(WindowBatchTest, SortThenSaveWritesTheSortedOrderAndFailedMarksGoBack)
{
    sort[kClassInbox] = {1, false};
    const std::vector<std::string> sorted{"e", "d", "c", "b", "a"};
    std::optional<StoreResult> out;
    ASSERT_TRUE(store->SortFolderAsync(Folder("Home\\Inbox\\"), [&](StoreResult r) { out = r; }).Ok);
    EXPECT_EQ(Subjects("Home\\Inbox\\"), sorted);
    EXPECT_EQ(Saved("Home/Inbox"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    ASSERT_TRUE(writer.Step());
    ASSERT_TRUE(out && out->Ok);
    EXPECT_EQ(Saved("Home/Inbox"), sorted);

    sort[kClassInbox] = {1, true};
    out.reset();
    ASSERT_TRUE(store->SortFolderAsync(Folder("Home\\Inbox\\"), [&](StoreResult r) { out = r; }).Ok);
    {
        testing::AtomicWriteFailure failing("write", dir / "Home/Inbox/index.xml");
        ASSERT_TRUE(writer.Step());
    }
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->Ok);
    EXPECT_NE(out->Error.find("the new order is shown but not saved"), std::string::npos) << out->Error;
    EXPECT_EQ(Subjects("Home\\Inbox\\"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(Saved("Home/Inbox"), sorted);
    store->SetIndexWriter(nullptr);
    EXPECT_TRUE(store->SaveDeferredIndex("Home", "Home\\Inbox\\"));
    EXPECT_EQ(Saved("Home/Inbox"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    store->SetIndexWriter(&writer);

    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour);
        out.reset();
        const auto picked = Pick("Home\\Inbox\\", {0, 3});
        const auto r = colour ? store->SetMarkAsync(Folder("Home\\Inbox\\"), picked, 255, [&](StoreResult x) { out = x; })
                              : store->MarkReadedAsync(Folder("Home\\Inbox\\"), picked, true,
                                                       [&](StoreResult x) { out = x; });
        ASSERT_TRUE(r.Ok);
        EXPECT_TRUE(colour ? picked[1]->Mark == 255 : picked[1]->Readed);
        {
            testing::AtomicWriteFailure failing("fsync", dir / "Home/Inbox/index.xml");
            ASSERT_TRUE(writer.Step());
        }
        ASSERT_TRUE(out);
        EXPECT_FALSE(out->Ok);
        EXPECT_FALSE(colour ? picked[1]->Mark == 255 : picked[1]->Readed);
        EXPECT_EQ(Saved("Home/Inbox"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    }
}

// The batches of a window with an event loop, copied a slice per turn.
class SlicedBatchTest : public WindowBatchTest {
public:
    void SetUp() override
    {
        WindowBatchTest::SetUp();
        store->SetIndexWriter(&sliced);
        store->SetBatchSlice(1);
    }
    void TearDown() override
    {
        while (sliced.Turn() || sliced.Step()) {
        }
        WindowBatchTest::TearDown();
    }
    // Each list as the index saved for it says, files included.
    void ExpectDiskMatchesLists()
    {
        for (const char* folder : {"Home\\Inbox\\", "Home\\Trash\\"}) {
            std::string slashed = std::string(folder).substr(0, std::string(folder).size() - 1);
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            std::vector<std::string> listed;
            for (const auto& e : Folder(folder).Entries->Items) {
                listed.push_back(e->Subject + (e->Readed ? "+read" : "") + (e->Mark ? "+mark" : ""));
                EXPECT_TRUE(fs::exists(e->FilePath)) << e->Subject;
                EXPECT_EQ(fs::path(e->FilePath).parent_path(), dir / slashed) << e->Subject;
            }
            EXPECT_EQ(Saved(slashed), listed) << folder;
        }
    }
    SlicingWriter sliced;
};

// The copies are made a slice per turn with the folders held from the
// first; a list changed between two slices is copied anew, so the job
// writes the list as it stands when it is handed over; a job whose writer
// goes before the hand-over runs at once; any save of a held folder hands
// the job over first, so the save lands after it.
TEST_F(SlicedBatchTest, SlicesHoldTheFoldersAndTheJobWritesTheListAsItStands)
{
    using Act = std::function<bool(SlicedBatchTest&, std::optional<StoreResult>&)>;
    const auto answer = [](std::optional<StoreResult>& out) { return [&out](StoreResult r) { out = r; }; };
    // Trash gets two more entries first; `changed` is reversed between two slices.
    const auto reverse = [](SlicedBatchTest& t, const char* folder) {
        auto& items = t.Folder(folder).Entries->Items;
        std::reverse(items.begin(), items.end());
    };
    enum Between { kReverse, kWriterGoes, kSave };
    struct Case {
        const char* name;
        Act act;
        const char* changed; // the list reversed between slices
    };
    const Case cases[] = {
        {"delete to Trash",
         [&](SlicedBatchTest& t, auto& out) {
             return t.store->DeleteSelectionAsync(t.Node("Home\\Inbox\\"), t.Pick("Home\\Inbox\\", {1, 3}), answer(out)).Ok;
         },
         "Home\\Inbox\\"},
        {"delete to Trash, Trash changes",
         [&](SlicedBatchTest& t, auto& out) {
             return t.store->DeleteSelectionAsync(t.Node("Home\\Inbox\\"), t.Pick("Home\\Inbox\\", {0, 4}), answer(out)).Ok;
         },
         "Home\\Trash\\"},
        {"delete in Trash",
         [&](SlicedBatchTest& t, auto& out) {
             return t.store->DeleteSelectionAsync(t.Node("Home\\Trash\\"), t.Pick("Home\\Trash\\", {1}), answer(out)).Ok;
         },
         "Home\\Trash\\"},
        {"mark read",
         [&](SlicedBatchTest& t, auto& out) {
             return t.store->MarkReadedAsync(t.Folder("Home\\Inbox\\"), t.Pick("Home\\Inbox\\", {0, 2}), true, answer(out)).Ok;
         },
         "Home\\Inbox\\"},
    };
    for (const Case& c : cases)
        for (Between between : {kReverse, kWriterGoes, kSave}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(between));
            Reset();
            for (const char* x : {"t1", "t2"})
                Add("Home/Trash", x);
            while (sliced.Step()) {
            }
            const auto before = SavedAll();
            std::optional<StoreResult> out;
            ASSERT_TRUE(c.act(*this, out));
            EXPECT_TRUE(store->Busy(Folder(c.changed)));
            ASSERT_GT(sliced.waiting(), 0u);
            EXPECT_EQ(sliced.held(), 0u); // not handed over yet
            ASSERT_TRUE(sliced.Turn());
            const std::string busy = MessageStore::BusyText(Folder("Home\\Inbox\\"));
            if (std::string(c.changed) == "Home\\Inbox\\")
                EXPECT_EQ(store->SortFolderAsync(Folder("Home\\Inbox\\"), [](StoreResult) {}).Error, busy);
            EXPECT_EQ(SavedAll(), before);
            if (between == kReverse) {
                reverse(*this, c.changed);
                while (sliced.Turn()) {
                }
            } else if (between == kWriterGoes) {
                store->SetIndexWriter(nullptr);
                ASSERT_TRUE(out);
                EXPECT_TRUE(out->Ok) << out->Error;
                while (sliced.Turn()) { // what was left for the turns does nothing
                }
                EXPECT_EQ(sliced.held(), 0u);
            } else {
                const int drains = sliced.drains;
                EXPECT_TRUE(store->SetMark(Folder(c.changed), Pick(c.changed, {0}), 255));
                EXPECT_EQ(sliced.drains, drains + 1);
                EXPECT_EQ(sliced.held(), 1u); // handed over and run before the save
            }
            while (sliced.Step()) {
            }
            ASSERT_TRUE(out);
            EXPECT_TRUE(out->Ok) << out->Error;
            EXPECT_FALSE(store->Busy(Folder("Home\\Inbox\\")));
            EXPECT_FALSE(store->Busy(Folder("Home\\Trash\\")));
            ExpectDiskMatchesLists();
            ExpectEachListedOnceWhereItsFileIs(
                std::string(c.name) == "delete in Trash"
                    ? std::set<std::string>{"a", "b", "c", "d", "e", "x", "y", "t1"}
                    : std::set<std::string>{"a", "b", "c", "d", "e", "x", "y", "t1", "t2"});
            if (between == kWriterGoes)
                store->SetIndexWriter(&sliced);
        }
}

// A message taken out of the target's list by another way before the move
// was handed over: nothing was written yet, so the move gives up, the other
// messages go back to their places and the disk stays as it was.
TEST_F(SlicedBatchTest, AMovedEntryGoneBeforeTheHandOverMovesNothing)
{
    const auto before = SavedAll();
    std::optional<StoreResult> out;
    ASSERT_TRUE(store->DeleteSelectionAsync(Node("Home\\Inbox\\"), Pick("Home\\Inbox\\", {0, 2, 3}),
                                            [&](StoreResult r) { out = r; })
                    .Ok);
    ASSERT_TRUE(sliced.Turn());
    auto& trash = Folder("Home\\Trash\\").Entries->Items;
    const auto c = std::find_if(trash.begin(), trash.end(), [](const auto& e) { return e->Subject == "c"; });
    ASSERT_NE(c, trash.end());
    trash.erase(c);
    while (sliced.Turn()) {
    }
    EXPECT_EQ(sliced.held(), 0u);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->Ok);
    EXPECT_NE(out->Error.find("nothing was moved"), std::string::npos) << out->Error;
    EXPECT_FALSE(store->Busy(Folder("Home\\Inbox\\")));
    EXPECT_EQ(Subjects("Home\\Inbox\\"), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(Subjects("Home\\Trash\\"), (std::vector<std::string>{"x", "y"}));
    for (const auto& e : Folder("Home\\Inbox\\").Entries->Items) {
        EXPECT_EQ(e->Id, IdFor(e->Subject));
        EXPECT_EQ(fs::path(e->FilePath), dir / "Home/Inbox" / (IdFor(e->Subject) + ".dat"));
    }
    EXPECT_EQ(SavedAll(), before);
    for (const char* s : {"a", "b", "c", "d", "e"})
        EXPECT_TRUE(fs::exists(dir / "Home/Inbox" / (IdFor(s) + ".dat"))) << s;
}

} // namespace
} // namespace velmar
