/*
 * Checks how a mail folder's list is loaded, rebuilt and repaired when its index.xml and its
 * message files disagree. The fixture keeps one account in a temporary directory, and the tests
 * write message files and an index there, then reopen the tree and the store so that the state
 * comes from disk. Loading a folder is what sets off a rebuild, so the tests list it first and
 * collect the queued notices afterwards. Other tests ask for a repair directly, file or move
 * messages into a damaged folder, or run the command line program on the same directory.
 */
#include "core/accounts/accounts.h"
#include "core/common/digests.h"
#include "core/container/message_save.h"
#include "core/store/folder_repair.h"
#include "core/mailbox/message_store.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

class NoticeView : public StoreListener {
public:
    // Counts the callbacks since it was last set to zero; the damage test clears it before each
    // case.
    int repaired = 0;
    void FolderRepaired() override { ++repaired; }
};

// An account "Home" whose Inbox lists by subject, and message files written
// as receiving writes them.
class FolderRepairTest : public ::testing::Test {
public: // the damage table's steps reach the helpers
    void SetUp() override
    {
        // The account must be in the list and its directories on disk before Open(), which builds
        // the tree and the store from both.
        auto a = std::make_unique<TAccInfo>();
        a->AccName = "Home";
        a->Username = "home@example.com";
        accounts.push_back(std::move(a));
        fs::create_directory(dir / "Accounts");
        ASSERT_TRUE(CreateAccountDirectory(dir / "Accounts", "Home"));
        ASSERT_TRUE(SaveAccounts(accounts, dir / "Accounts", nullptr));
        // The sort settings are handed to the store in Open(), so they are set before it. The
        // lists expected from rebuilt folders depend on this order.
        sort[kClassInbox] = {1, true};
        sort[kClassTrash] = {2, true};
        Open();
    }

    // A fresh tree and store, as after a restart.
    void Open()
    {
        // The old store was built on the old tree, so it has to go before the tree is replaced.
        // Everything loaded in memory goes with it, and what is listed next comes from disk.
        store.reset();
        tree = std::make_unique<FolderTree>(dir / "Accounts", accounts);
        tree->RebuildFolderTree({}, true);
        store = std::make_unique<MessageStore>(*tree, sort, PdsSources{&accounts, dir / "Contacts"}, LocalTimeNow);
        subscription = store->Subscribe(view);
    }

    // An Id is 32 hex digits worked out from the subject alone, so a test can name a message's
    // file or write its index entry without having saved the message first.
    static std::string IdOf(const std::string& subject) { return Md5Hex(subject); }
    fs::path Inbox() const { return dir / "Accounts/Home/Inbox"; }
    fs::path FileOf(const std::string& subject, const fs::path& folder = {}) const
    {
        // An empty folder argument stands for the Inbox.
        return (folder.empty() ? Inbox() : folder) / (IdOf(subject) + ".dat");
    }
    // A message file; `headerId` overrides the Id its header carries.
    fs::path Message(const std::string& subject, const fs::path& folder = {}, std::string headerId = {})
    {
        // The file name comes from the subject even when `headerId` is given, so a test can make a
        // file whose name and header disagree.
        MessageToSave m = testing::TestMessage(headerId.empty() ? IdOf(subject) : headerId, subject);
        const fs::path file = FileOf(subject, folder);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        return file;
    }
    // The result is dereferenced unchecked, so the name must be that of an existing folder
    // directly below Home. The reference belongs to the current tree and must not be used after
    // Open().
    TFolderInfo& Folder(const std::string& name) { return *tree->FindFolder("Home", "Home\\" + name + "\\"); }
    // The entries in list order: subject, "*" when read, "!" when marked.
    std::string Listed(const std::string& name = "Inbox")
    {
        TFolderInfo& folder = Folder(name);
        // This load is where a damaged or missing index is found and rebuilt. A test must
        // therefore call Listed() before it looks for notices or new files.
        store->EnsureFolderLoaded(folder);
        std::string out;
        // A read and marked alpha followed by an untouched beta gives "alpha*! beta".
        for (const auto& e : folder.Entries->Items)
            out += (out.empty() ? "" : " ") + e->Subject + (e->Readed ? "*" : "") + (e->Mark ? "!" : "");
        return out;
    }
    // Every file of a folder with its bytes.
    std::map<std::string, std::string> Files(const fs::path& folder) const
    {
        // Keyed by name, so two snapshots compare equal whatever order the directory gives.
        // Directories are not in it, as ListFiles leaves them out.
        std::map<std::string, std::string> out;
        for (const fs::path& f : ListFiles(folder))
            out[f.filename().string()] = ReadFile(f);
        return out;
    }
    // An index as the program writes it, of files of these subjects: the
    // first one read and marked red.
    std::string IndexOf(const std::vector<std::string>& subjects)
    {
        TFolderEntries entries;
        for (const std::string& s : subjects) {
            auto e = std::make_unique<TFileInfo>();
            e->Id = IdOf(s);
            e->Subject = s;
            e->From.Email = "sender@example.com";
            // Taken before the entry is added, so it holds for the first subject only. The read
            // flag and the mark show in a list where an entry came from: "alpha*!" was taken from
            // the index, while a plain "alpha" was rebuilt from its message file.
            const bool first = entries.Items.empty();
            e->Readed = first;
            e->Mark = first ? 255 : 0;
            entries.Items.push_back(std::move(e));
        }
        return FolderIndexXml(entries);
    }

    testing::ScopedDir dir;
    TAccountList accounts;
    TSortSettings sort{};
    NoticeView view;
    StoreSubscription subscription;
    std::unique_ptr<FolderTree> tree;
    std::unique_ptr<MessageStore> store;
};

// Whatever state index.xml is in beside the message files alpha and beta,
// no message is hidden for good, no message file is touched, and an index
// that cannot be read is kept. A rebuilt list starts unread and unmarked.
TEST_F(FolderRepairTest, DamagedIndexesAreKeptAndRebuiltFromTheMessageFiles)
{
    using Cause = TFolderRepair::Cause;
    const std::string good = IndexOf({"alpha", "beta"});
    // Without a `notice` the index is expected to be accepted as it is, and the checks on the
    // repair are skipped. `unreadable` counts the message files the rebuild has to pass over.
    struct Case {
        const char* what;
        std::function<void(FolderRepairTest&)> damage;
        std::string listed;
        std::optional<Cause> notice;
        size_t unreadable;
        std::map<std::string, std::string> kept; // damaged copies and their bytes
    };
    // "<Subject>" is 9 characters, so 12 keeps three letters of the name and the text ends in
    // "<Subject>bet", inside an open element.
    const std::string cut = good.substr(0, good.find("<Subject>beta") + 12);
    // Both texts begin alike, so the offset of "<Index" in one serves for the other. Only gamma's
    // root element is appended, without whatever stands before it, which leaves the second root as
    // the fault.
    const std::string twoRoots = good + IndexOf({"gamma"}).substr(good.find("<Index"));
    const Case cases[] = {
        {"as written", [&](auto& t) { WriteFile(t.Inbox() / "index.xml", good); }, "alpha*! beta", {}, 0, {}},
        {"garbage", [](auto& t) { WriteFile(t.Inbox() / "index.xml", "\x01\x02 not an index"); },
         "alpha beta", Cause::Unreadable, 0, {{"index.xml.damaged", "\x01\x02 not an index"}}},
        {"truncated inside an element", [&](auto& t) { WriteFile(t.Inbox() / "index.xml", cut); }, "alpha beta",
         Cause::Unreadable, 0, {{"index.xml.damaged", cut}}},
        {"empty file", [](auto& t) { WriteFile(t.Inbox() / "index.xml", ""); }, "alpha beta", Cause::Unreadable, 0,
         {{"index.xml.damaged", ""}}},
        {"a second document element", [&](auto& t) { WriteFile(t.Inbox() / "index.xml", twoRoots); }, "alpha beta",
         Cause::Unreadable, 0, {{"index.xml.damaged", twoRoots}}},
        {"a directory in its place", [](auto& t) { fs::create_directory(t.Inbox() / "index.xml"); }, "alpha beta",
         Cause::Unreadable, 0, {}},
        {"deleted", [](auto&) {}, "alpha beta", Cause::Missing, 0, {}},
        {"unreadable message files beside the good ones",
         [](auto& t) {
             // The broken index forces a rebuild that must pass over three files: one that is no
             // container, one whose header Id is a path, and a link to alpha's good file. Alpha
             // itself is still listed, once.
             WriteFile(t.Inbox() / "index.xml", "<Index>");
             WriteFile(t.Inbox() / "0123456789abcdef0123456789abcdef.dat", "not a container");
             t.Message("bad id", {}, "../../evil");
             fs::create_symlink(t.FileOf("alpha"), t.Inbox() / "link.dat");
         },
         "alpha beta", Cause::Unreadable, 3, {{"index.xml.damaged", "<Index>"}}},
        {"an earlier damaged copy",
         [](auto& t) {
             // The earlier copy must not be overwritten, so the new one gets the next free name,
             // index.xml.damaged.1.
             WriteFile(t.Inbox() / "index.xml.damaged", "earlier");
             WriteFile(t.Inbox() / "index.xml", "later");
         },
         "alpha beta", Cause::Unreadable, 0, {{"index.xml.damaged", "earlier"}, {"index.xml.damaged.1", "later"}}},
        // A readable index is believed as it is: the healthy path lists no directory.
        {"naming a missing file",
         [](auto& t) { WriteFile(t.Inbox() / "index.xml", t.IndexOf({"alpha", "beta", "gone"})); },
         "alpha*! beta gone", {}, 0, {}},
        {"not naming a file", [](auto& t) { WriteFile(t.Inbox() / "index.xml", t.IndexOf({"alpha"})); }, "alpha*!", {},
         0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new Inbox. This also clears the damaged copies of the case
        // before, which would otherwise shift the names the next copies get.
        fs::remove_all(Inbox());
        ASSERT_TRUE(CreateAccountDirectory(dir / "Accounts", "Home"));
        Message("alpha");
        Message("beta");
        c.damage(*this);
        // Taken after the damage, so that the odd .dat files a case adds are also held to be
        // unchanged.
        const auto before = Files(Inbox());
        // Reopened only now, so the load meets the damaged index. The counter is cleared after it,
        // to count this load alone.
        Open();
        view.repaired = 0;

        EXPECT_EQ(Listed(), c.listed);
        const auto notices = store->TakeRepairNotices();
        // ASSERT, because notices[0] is read further down. The listener must have been called just
        // as often as there are notices.
        ASSERT_EQ(notices.size(), c.notice ? 1u : 0u);
        EXPECT_EQ(view.repaired, c.notice ? 1 : 0);
        auto after = Files(Inbox());
        // Only message files have to keep their bytes; index.xml may be replaced by the rebuild.
        for (const auto& [name, bytes] : before)
            if (name.size() > 4 && name.substr(name.size() - 4) == ".dat")
                EXPECT_EQ(after[name], bytes) << name;
        for (const auto& [name, bytes] : c.kept)
            EXPECT_EQ(after[name], bytes) << name;
        if (!c.notice)
            continue;
        EXPECT_EQ(notices[0].Why, *c.notice);
        EXPECT_EQ(notices[0].Unreadable, c.unreadable);
        // Alpha and beta are the two listed in every case with a notice, whatever else lies in the
        // folder.
        EXPECT_EQ(notices[0].Listed, 2u);
        EXPECT_TRUE(notices[0].Saved);
        EXPECT_EQ(notices[0].FolderPath, "Home\\Inbox\\");

        // The rebuilt index is on disk: the next start lists the same and tells nothing.
        Open();
        // Were the rebuilt index not saved, this start would rebuild it again and queue a second
        // notice.
        EXPECT_EQ(Listed(), c.listed);
        EXPECT_TRUE(store->TakeRepairNotices().empty());
    }
}

// A missing index is a reason for repair only where some message file can be listed. Without that
// rule a folder that never held a message, such as Sent here, would report a repair on its first
// load. No index is written for it either.
TEST_F(FolderRepairTest, AFolderWithoutMessageFilesIsJustEmpty)
{
    WriteFile(Inbox() / "junk.dat", "not a container"); // nothing that could be listed
    EXPECT_EQ(Listed(), "");
    EXPECT_EQ(Listed("Sent"), "");
    EXPECT_TRUE(store->TakeRepairNotices().empty());
    EXPECT_FALSE(fs::exists(Inbox() / "index.xml"));
    EXPECT_FALSE(fs::exists(Inbox() / "index.xml.damaged"));
}

// Filing and moving load the target's index first; a damaged one must not
// be replaced by a list of the new messages alone.
TEST_F(FolderRepairTest, FilingAndMovingAfterADamagedIndexKeepTheOldMessages)
{
    Message("alpha");
    Message("beta");
    // Cut off inside an attribute, so nothing of the index can be read.
    WriteFile(Inbox() / "index.xml", "<Index><Entry Id=\"");
    // The argument is evaluated first, so gamma's file already lies in the Inbox when the call
    // loads the folder and rebuilds its list. It must still not be counted as repaired, nor be
    // listed twice.
    ASSERT_TRUE(store->AddMessageFile("Home", "Home\\Inbox\\", Message("gamma")));
    auto notices = store->TakeRepairNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].Listed, 2u); // the arriving message is filed, not repaired
    // Listing after a restart shows that the old messages reached the index on disk, and not just
    // the list in memory.
    Open();
    EXPECT_EQ(Listed(), "alpha beta gamma");

    const fs::path trash = dir / "Accounts/Home/Trash";
    Message("old", trash);
    WriteFile(trash / "index.xml", "garbage");
    // Listed() above has loaded the entries, which Items[0] needs. By subject the first one is
    // alpha. The reference holds until the next Open().
    TFolderInfo& inbox = Folder("Inbox");
    // The target is given as an account and a path below it. Trash has not been loaded since
    // Open(), so the move itself meets the damaged index and must rebuild the list with "old"
    // before alpha joins it.
    EXPECT_TRUE(store->MoveSelectedEntries(inbox, {inbox.Entries->Items[0].get()}, "Home", "\\Trash\\").Ok);
    EXPECT_EQ(store->TakeRepairNotices().size(), 1u);
    Open();
    EXPECT_EQ(Listed("Trash"), "alpha old");
    EXPECT_EQ(Listed(), "beta gamma");
    EXPECT_EQ(ReadFile(trash / "index.xml.damaged"), "garbage");

    // The first message of an empty folder is no repair.
    ASSERT_TRUE(store->AddMessageFile("Home", "Home\\Draft\\", Message("draft", dir / "Accounts/Home/Draft")));
    EXPECT_TRUE(store->TakeRepairNotices().empty());
}

TEST_F(FolderRepairTest, RepairKeepsWhatEntriesKnowAddsUnnamedFilesAndDropsLostOnes)
{
    for (const char* s : {"alpha", "beta", "delta"})
        Message(s);
    WriteFile(Inbox() / "junk.dat", "not a container");
    // alpha is read and red, and named twice; gamma's file is gone; delta is named by no entry.
    std::string index = IndexOf({"alpha", "beta", "gamma", "alpha"});
    const size_t stale = index.find("<Subject>alpha");
    // The 14 characters replaced are "<Subject>" and "alpha". Only the first alpha entry changes,
    // and its Id still leads to alpha's file.
    index.replace(stale, 14, "<Subject>stale"); // a column the header gives again
    WriteFile(Inbox() / "index.xml", index);
    // An index that can be read is listed in its own order, without sorting: "stale" stays first.
    // The repair below sorts by subject again.
    EXPECT_EQ(Listed(), "stale*! beta gamma alpha");
    // Kept to compare addresses after the repair, which must update this entry in place and not
    // put a new one in its stead.
    const TFileInfo* first = Folder("Inbox").Entries->Items[0].get();
    const auto files = Files(Inbox());

    // Of four entries, gamma has no file and the second alpha is a duplicate, so two are dropped.
    // Delta is added, which gives 4 - 2 + 1 = 3 listed. The junk file is counted and left where it
    // is.
    const TFolderRepair r = store->RepairFolder(Folder("Inbox"));
    EXPECT_EQ(r.Why, TFolderRepair::Cause::Requested);
    EXPECT_EQ(r.Listed, 3u);
    EXPECT_EQ(r.Added, 1u);
    EXPECT_EQ(r.Dropped, 2u);
    EXPECT_EQ(r.Unreadable, 1u);
    EXPECT_TRUE(r.Saved);
    EXPECT_EQ(RepairNoticeText(r),
              "Home\\Inbox\\: 3 e-mails listed, 1 added, 2 dropped, 1 unreadable message file left alone");
    // The subject is read from the header again, while the read flag and the mark, which the index
    // knew, are kept.
    EXPECT_EQ(Listed(), "alpha*! beta delta");
    EXPECT_EQ(Folder("Inbox").Entries->Items[0].get(), first); // rows and windows keep their entry
    // A repair that was asked for reports through its return value, so nothing is queued as a
    // notice.
    EXPECT_TRUE(store->TakeRepairNotices().empty());

    auto after = Files(Inbox());
    // The repair rewrites index.xml, so it is taken out of both snapshots before they are
    // compared.
    after.erase("index.xml");
    auto expected = files;
    expected.erase("index.xml");
    EXPECT_EQ(after, expected); // never a message file deleted or changed
    Open();
    EXPECT_EQ(Listed(), "alpha*! beta delta");
    // A second repair finds nothing to change, but counts the junk file again because it is still
    // there.
    EXPECT_EQ(RepairNoticeText(store->RepairFolder(Folder("Inbox"))),
              "Home\\Inbox\\: 3 e-mails listed, 0 added, 0 dropped, 1 unreadable message file left alone");
}

// Only a message Id from a header reaches an entry, and an entry finds its
// file again after a restart, also a copy filed beside another.
TEST_F(FolderRepairTest, AddedFilesNeedAMessageIdAndKeepTheirName)
{
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF";
    // Both the Id in the header and the file name are tried. "name not an Id" has a good header
    // under a bad name, and "a path" has a bad header under a good name; either is enough for a
    // refusal.
    struct Case {
        const char* what;
        std::string headerId, fileName;
        bool added;
    };
    const Case cases[] = {
        {"own Id", IdOf("one"), IdOf("one") + ".dat", true},
        {"upper-case hex", upper, upper + ".dat", true},
        {"copy filed beside", IdOf("one"), IdOf("copy") + ".dat", true},
        {"name not an Id", IdOf("note"), "note.dat", false},
        {"31 digits", IdOf("one").substr(1), IdOf("one") + "_2.dat", false},
        {"not hex", std::string(32, 'g'), std::string(32, 'g') + ".dat", false},
        {"a path", "../../index", IdOf("three") + ".dat", false},
        {"not a .dat", IdOf("four"), IdOf("four") + ".tmp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = Message(c.what, {}, c.headerId);
        const fs::path named = Inbox() / c.fileName;
        // Message() names the file after the subject, so it is renamed to the name under test
        // before it is filed.
        fs::rename(file, named);
        const TFileInfo* e = store->AddMessageFile("Home", "Home\\Inbox\\", named);
        ASSERT_EQ(e != nullptr, c.added);
        if (e)
            EXPECT_EQ(e->Id + ".dat", c.fileName);
        // A refused file is left in place too.
        EXPECT_TRUE(fs::exists(named));
    }
    Open();
    std::map<std::string, std::string> paths;
    store->EnsureFolderLoaded(Folder("Inbox"));
    for (const auto& e : Folder("Inbox").Entries->Items)
        paths[e->Subject] = fs::path(e->FilePath).filename().string();
    // The refused files still lie in the folder, yet after the restart only the three accepted
    // ones are listed, each with its own file.
    EXPECT_EQ(paths, (std::map<std::string, std::string>{{"own Id", IdOf("one") + ".dat"},
                                                         {"upper-case hex", upper + ".dat"},
                                                         {"copy filed beside", IdOf("copy") + ".dat"}}));
}

// `velmar repair` and the notice every store command prints on stderr.
TEST_F(FolderRepairTest, CommandLineRepairsAndReportsInOneLine)
{
    Message("alpha");
    Message("beta");
    WriteFile(Inbox() / "index.xml", IndexOf({"alpha", "gone"}));
    const std::string velmar = testing::ShellQuote(::velmar::testing::CliPath()) + " --data-root " + testing::ShellQuote(dir.path().string());
    // Both strings are cleared first, so what an earlier command printed cannot be taken for this
    // one's output.
    auto run = [&](const std::string& args, std::string* out, std::string* err) {
        out->clear();
        err->clear();
        return testing::RunCommand(velmar + " " + args, out, err);
    };
    std::string out, err;
    EXPECT_EQ(run("repair Home/Inbox", &out, &err), 0) << err;
    // Beta had a file but no entry and is added; "gone" had an entry but no file and is dropped.
    EXPECT_EQ(out, "Home\\Inbox\\: 2 e-mails listed, 1 added, 1 dropped, 0 unreadable message files left alone\n");
    EXPECT_EQ(err, "");
    // The command is another process, so the store here must be reopened to see the index it
    // wrote.
    Open();
    EXPECT_EQ(Listed(), "alpha*! beta");

    WriteFile(Inbox() / "index.xml", "garbage");
    // A rebuild is no failure: the status is 0, the list goes to stdout, and the notice goes to
    // stderr, where it does not mix with the list.
    EXPECT_EQ(run("list Home/Inbox", &out, &err), 0) << err;
    EXPECT_EQ(err, "velmar: Home\\Inbox\\: the message index could not be read (kept as index.xml.damaged); "
                   "rebuilt from the message files: 2 e-mails listed\n");
    EXPECT_NE(out.find("\tbeta\t"), std::string::npos) << out;
    EXPECT_EQ(run("list Home/Inbox", &out, &err), 0);
    EXPECT_EQ(err, ""); // told once

    struct Refusal {
        const char* args;
        int status;
    };
    // Status 1 is for a well-formed command whose folder cannot be repaired, because it does not
    // exist or is an account root. Status 2 is for wrong arguments: none, one too many, or an
    // unknown option.
    for (const Refusal& r : {Refusal{"repair Home/Nowhere", 1}, Refusal{"repair Home", 1}, Refusal{"repair", 2},
                             Refusal{"repair Home/Inbox extra", 2}, Refusal{"repair Home/Inbox --all", 2}}) {
        EXPECT_EQ(run(r.args, &out, &err), r.status) << r.args;
        // A refusal is exactly one line on stderr, with stdout left empty.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << r.args << ": " << err;
        EXPECT_EQ(out, "") << r.args;
    }
    EXPECT_EQ(run("repair --help", &out, &err), 0);
    EXPECT_NE(out.find("Usage: velmar [--data-root DIR] repair FOLDERPATH"), std::string::npos);
    EXPECT_TRUE(fs::exists(FileOf("alpha")) && fs::exists(FileOf("beta")));
}

} // namespace
} // namespace velmar
