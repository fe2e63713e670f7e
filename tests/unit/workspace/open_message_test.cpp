// A mail window's session while the folder tree is read anew under it: every
// change that re-reads the tree, against every action the window still
// offers. Run under AddressSanitizer, a session that kept a record of the
// old tree reads freed memory here.
#include "core/workspace/workspace.h"

#include "core/common/file_util.h"
#include "core/container/container.h"
#include "core/mailbox/mail_session.h"
#include "core/mailbox/message_store.h"
#include "core/store/folder_index.h"
#include "core/store/folder_tree.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmar {
namespace {

namespace fs = std::filesystem;

// Bringing it forward does nothing. The tests need just its identity: the shared pointer marked on
// an entry is later compared with the one found there.
struct FakeWindow final : MessageWindow {
    void BringForward() override {}
};

// Folder paths start with the account's name and end in a backslash, so the text before the first
// backslash names the account.
constexpr const char* kKeep = "Work\\Inbox\\Keep\\";
constexpr const char* kDraft = "Work\\Draft\\";

// One change to the workspace, with the places where the two kinds of message are expected
// afterwards. The defaults fit a change that moves neither of them.
struct Trigger {
    const char* what;
    // An ASSERT in here leaves just this function, so the caller has to look at HasFatalFailure
    // after running it.
    std::function<void(Workspace&, const fs::path& scratch)> run;
    // Where a message read from Keep and a draft are afterwards; empty: gone.
    std::string keepAt = kKeep;
    std::string draftAt = kDraft;
};

// Every way the tree is read anew while a window is open.
std::vector<Trigger> Triggers()
{
    // The folder actions take no folder argument; they work on the tree's current node, so one is
    // selected before each action. The triggers capture these helpers by copy, because they are
    // run after this function has returned.
    auto selectInbox = [](Workspace& ws) {
        FolderTree& tree = ws.tree();
        tree.SetCurrent(tree.FindFolderNode("Work", "Work\\Inbox\\"));
    };
    auto selectKeep = [](Workspace& ws) {
        FolderTree& tree = ws.tree();
        tree.SetCurrent(tree.FindFolderNode("Work", "Work\\Inbox\\Keep\\"));
    };
    return {
        {"a folder created beside it",
         [=](Workspace& ws, const fs::path&) {
             // The new folder goes below the current node, here the Inbox, and so becomes a
             // neighbour of Keep.
             selectInbox(ws);
             ASSERT_EQ(CreateUserFolder(ws.tree(), "New"), FolderActionResult::Done);
         }},
        {"another folder renamed",
         [=](Workspace& ws, const fs::path&) {
             // Other lies beside Keep, so the tree is read anew while Keep's own path stays as it
             // was.
             ws.tree().SetCurrent(ws.tree().FindFolderNode("Work", "Work\\Inbox\\Other\\"));
             ASSERT_EQ(RenameUserFolder(ws.tree(), "Renamed"), FolderActionResult::Done);
         }},
        {"another folder deleted",
         [=](Workspace& ws, const fs::path&) {
             ws.tree().SetCurrent(ws.tree().FindFolderNode("Work", "Work\\Inbox\\Other\\"));
             ASSERT_EQ(DeleteUserFolder(ws.tree()), FolderActionResult::Done);
         }},
        {"its folder renamed",
         [=](Workspace& ws, const fs::path&) {
             selectKeep(ws);
             ASSERT_EQ(RenameUserFolder(ws.tree(), "Kept"), FolderActionResult::Done);
         },
         "Work\\Inbox\\Kept\\"},
        {"its folder deleted",
         [=](Workspace& ws, const fs::path&) {
             selectKeep(ws);
             ASSERT_EQ(DeleteUserFolder(ws.tree()), FolderActionResult::Done);
         },
         ""},
        {"an account added",
         [](Workspace& ws, const fs::path&) {
             TAccInfo acc;
             acc.AccName = "Third";
             acc.Username = "third@example.com";
             ASSERT_TRUE(ws.AddAccount(acc));
         }},
        {"the accounts reordered", [](Workspace& ws, const fs::path&) { ASSERT_TRUE(ws.MoveAccount("Work", 5)); }},
        {"another account removed", [](Workspace& ws, const fs::path&) { ASSERT_TRUE(ws.RemoveAccount("Home")); }},
        {"another account imported",
         [](Workspace& ws, const fs::path& scratch) {
             // The archive has to be written while Home still exists. Home then goes and comes
             // back, so the tree changes twice under the window.
             ASSERT_TRUE(ws.ExportAccount("Home", scratch / "home.vla"));
             ASSERT_TRUE(ws.RemoveAccount("Home"));
             ASSERT_TRUE(ws.ImportAccount(scratch / "home.vla"));
         }},
        {"its account renamed",
         [](Workspace& ws, const fs::path&) { ASSERT_TRUE(ws.RenameAccount("Work", "Office")); },
         "Office\\Inbox\\Keep\\", "Office\\Draft\\"},
        {"its account removed", [](Workspace& ws, const fs::path&) { ASSERT_TRUE(ws.RemoveAccount("Work")); }, "", ""},
        {"a full restore",
         [](Workspace& ws, const fs::path& scratch) {
             // The backup is taken with the window's message already filed, so the restore brings
             // the message back at the same path and both defaults hold.
             ASSERT_TRUE(ws.FullBackup(scratch / "all.vlb"));
             const auto restored = ws.FullRestore(scratch / "all.vlb");
             ASSERT_TRUE(restored) << restored.error();
         }},
    };
}

// Save and Send are run on a stored draft, the other four on a message opened for reading.
enum class Action { Close, Delete, Reply, Forward, Save, Send };

// A data root with the accounts Work and Home, and two user folders below
// Work's Inbox: Keep and Other.
class OpenMessageTest : public ::testing::Test {
protected:
    // Reset is a method of its own because the test of all combinations calls it again before each
    // one; SetUp runs once for a whole test.
    void SetUp() override { Reset(); }

    void Reset()
    {
        // The old workspace goes first, while its folders still exist, and before another one is
        // opened on the same path.
        ws.reset();
        fs::remove_all(dir / "data");
        fs::remove_all(scratch);
        // The scratch folder lies beside the data root, not in it, so archives written there are
        // untouched by what happens to the accounts.
        fs::create_directories(scratch);
        ws = std::make_unique<Workspace>();
        WorkspaceOptions o;
        o.dataRoot = (dir / "data").string();
        // The root was removed just above, so opening has to make it.
        o.create = true;
        o.passwords = std::make_unique<MemoryPasswordStore>();
        ASSERT_TRUE(ws->Open(std::move(o)));
        // The order counts: Work is first and Home second, so moving Work to position 5 really
        // changes the list.
        for (const char* name : {"Work", "Home"}) {
            TAccInfo acc;
            acc.AccName = name;
            acc.Username = std::string(name) + "@example.com";
            ASSERT_TRUE(ws->AddAccount(acc));
        }
        FolderTree& tree = ws->tree();
        for (const char* name : {"Keep", "Other"}) {
            // The Inbox is looked up again for each folder, because creating one reads the tree
            // anew and a node found before that may be gone.
            tree.SetCurrent(tree.FindFolderNode("Work", "Work\\Inbox\\"));
            ASSERT_EQ(CreateUserFolder(tree, name), FolderActionResult::Done);
        }
    }

    // The context points into the workspace (its accounts and its store), so a session made from
    // it must be destroyed before Reset replaces ws. The tests keep the session inside the loop
    // body for this.
    MailContext Context()
    {
        MailContext c;
        c.Accounts = &ws->Accounts;
        c.AccountsDir = ws->Paths.AccountsDir;
        c.ContactsDir = ws->Paths.ContactsDir;
        c.Store = &ws->store();
        c.Pds = {&ws->Accounts, ws->Paths.ContactsDir};
        c.LanguageName = "English";
        c.CountryName = "Germany";
        c.Now = [] { return IsoStampNow(); };
        return c;
    }

    // Files a message in the folder and opens a window's session on it, with
    // its content loaded and its entry marked as shown by `window`.
    std::unique_ptr<MailSession> Open(const std::string& folderPath, MailMode mode, const std::string& id,
                                      const std::shared_ptr<MessageWindow>& window)
    {
        // The account is fixed to Work, so folderPath has to lie below it.
        TFolderInfo* folder = ws->tree().FindFolder("Work", folderPath);
        // ASSERT cannot be used in a function that returns a value, so failures here are recorded
        // with EXPECT and a null session tells the caller to stop.
        EXPECT_NE(folder, nullptr) << folderPath;
        if (!folder)
            return nullptr;
        ws->store().EnsureFolderLoaded(*folder);
        MessageToSave m = testing::TestMessage(id, "Subject " + id);
        const fs::path file = FolderDirectory(ws->Paths.AccountsDir, *folder) / (id + ".dat");
        EXPECT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        TFileInfo* entry = ws->store().AddMessageFile("Work", folderPath, file);
        EXPECT_NE(entry, nullptr);
        if (!entry)
            return nullptr;
        // This mark has to survive the re-read. The test looks for it afterwards on the new entry,
        // or with the tree, which can hold it for an entry not listed yet.
        entry->OpenWindow.Set(window);
        // The session is given a folder record of the tree as it is now. The trigger run later
        // replaces that record, so the session must find its folder again by other means.
        auto s = std::make_unique<MailSession>(Context(), mode, folder, entry->FilePath);
        EXPECT_TRUE(s->ReadHeader());
        // Without this, loading the content below would first need a password.
        EXPECT_EQ(s->Protection(), MailSession::PasswordNeed::None);
        s->ApplyContent(LoadContent(s->MakeContentRequest()));
        EXPECT_TRUE(s->contentLoaded());
        return s;
    }

    // The entry of `id` in the folder at `path` as the store lists it now.
    TFileInfo* EntryAt(const std::string& path, const std::string& id)
    {
        // The account is the first part of the path: "Office\Inbox\Keep\" is looked up under
        // "Office".
        TFolderInfo* folder = ws->tree().FindFolder(path.substr(0, path.find('\\')), path);
        if (!folder)
            return nullptr;
        ws->store().EnsureFolderLoaded(*folder);
        // Null stands for a missing folder as well as for a missing entry; the tests use it to
        // show that a message has left a folder. The pointer belongs to the store's current list
        // and is good until the next re-read.
        return MessageStore::FindEntryById(*folder, id);
    }

    // Declaration order matters: scratch is built from dir, and ws, declared last, is destroyed
    // first, while its folders still exist.
    testing::ScopedDir dir;
    fs::path scratch = dir / "scratch";
    std::unique_ptr<Workspace> ws;
};

// Save or Send as the window runs them.
Result<fs::path> Finish(MailSession& s, bool send)
{
    // A message without addressees gets one, so that a send is not refused for that reason. The
    // result is ignored because the check below decides.
    if (s.addressees().empty())
        (void)s.AddAddressee("bob@example.org");
    // The check comes before the build, so a refused message leaves no built file to tidy up. Its
    // text becomes the error.
    if (const MailSession::Check c = s.CheckBefore(send); c != MailSession::Check::Ok)
        return Failure{s.CheckMessage(c, send).Text};
    BuiltMessage built = BuildMessage(s.MakeBuildRequest());
    if (!built.Ok)
        return Failure{"build failed"};
    // A built file that could not be placed is removed here; once placed, it is found at the
    // returned path.
    Result<fs::path> placed = s.Place(built, send);
    if (!placed)
        RemoveQuietly(built.File);
    return placed;
}

// "Office\Draft\" gives "Office". An empty path gives an empty name.
std::string AccountOfPath(const std::string& path) { return path.substr(0, path.find('\\')); }

TEST_F(OpenMessageTest, EveryActionOfAnOpenWindowSurvivesEveryReRead)
{
    // Six actions against twelve triggers make 72 combinations, each on a data root of its own.
    // The name is what a failure report shows.
    const std::pair<Action, const char*> actions[] = {{Action::Close, "close"}, {Action::Delete, "delete"},
                                                      {Action::Reply, "reply"}, {Action::Forward, "forward"},
                                                      {Action::Save, "save"},   {Action::Send, "send"}};
    // Not reset with the data root, so no two combinations share a message id.
    int n = 0;
    for (const Trigger& trigger : Triggers()) {
        for (const auto& [action, name] : actions) {
            SCOPED_TRACE(std::string(trigger.what) + " / " + name);
            // A failed ASSERT in Reset leaves just Reset. The check after it ends the test,
            // instead of going on with a half-built workspace.
            Reset();
            if (HasFatalFailure())
                return;
            // Read windows show a message of Keep; Save and Send are a stored draft's.
            const bool stored = action == Action::Save || action == Action::Send;
            // 32 characters: 2 letters, 4 digits and 26 zeros. With 72 combinations the number
            // runs from 1000 to 1071, so it keeps its four digits.
            const std::string id = "ab" + std::to_string(1000 + n++) + std::string(26, '0');
            auto window = std::make_shared<FakeWindow>();
            auto s = Open(stored ? kDraft : kKeep, stored ? MailMode::Stored : MailMode::Read, id, window);
            ASSERT_TRUE(s);
            trigger.run(*ws, scratch);
            if (HasFatalFailure())
                return;
            // The expected place after the trigger. When the account was renamed, a draft is
            // looked for in Office\Draft\; an empty place means the message must be gone.
            const std::string at = stored ? trigger.draftAt : trigger.keepAt;

            // The window still finds its message where it is now, or knows it is gone.
            TFileInfo* entry = s->SourceEntry();
            // Holds both ways: an entry must be found when a place is expected, and must be null
            // when the place is empty.
            ASSERT_EQ(entry != nullptr, !at.empty());
            if (entry) {
                // The same pointer, not just an equal entry: the session has to answer with the
                // record of the current tree.
                EXPECT_EQ(entry, EntryAt(at, id)) << at;
                EXPECT_TRUE(fs::exists(s->storedFile())) << s->storedFile();
                // A second open brings this window forward, not another one.
                std::shared_ptr<MessageWindow> shown = entry->OpenWindow.Window();
                if (!shown)
                    shown = ws->tree().TakeHeldWindow(*s->sourceFolder(), *entry);
                // The window is either on the entry already or still held by the tree for it. Both
                // count, as long as it is the very window that was opened.
                EXPECT_EQ(shown, window);
            }

            switch (action) {
            case Action::Close:
                // The mark is taken off the entry before the session ends. With the message gone
                // there is no entry to clear, and closing must still work.
                if (TFileInfo* e = s->SourceEntry())
                    e->OpenWindow.ClearFor(*window);
                s.reset();
                break;
            case Action::Delete: {
                // Deleting a message that is gone must report so, not fail in some other way or
                // appear to succeed.
                const Result<void> r = s->Delete();
                if (at.empty()) {
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error(), MessageGoneText());
                    break;
                }
                ASSERT_TRUE(r) << r.error();
                EXPECT_EQ(EntryAt(at, id), nullptr);
                // The Trash is that of the account under its present name, so after the account's
                // rename the entry is expected in Office\Trash\.
                EXPECT_NE(EntryAt(AccountOfPath(at) + "\\Trash\\", id), nullptr);
                break;
            }
            case Action::Reply:
            case Action::Forward: {
                if (action == Action::Reply)
                    s->Reply();
                else
                    s->Forward();
                // From here on the session is a new message, so it has no source entry, even where
                // the original is still in its folder.
                EXPECT_EQ(s->SourceEntry(), nullptr);
                s->SetSubject("Answer");
                // With its account gone, the answer goes from the other one.
                const Result<fs::path> r = Finish(*s, false);
                ASSERT_TRUE(r) << r.error();
                EXPECT_TRUE(fs::exists(*r));
                break;
            }
            case Action::Save:
            case Action::Send: {
                s->SetSubject("Changed");
                const Result<fs::path> r = Finish(*s, action == Action::Send);
                if (at.empty()) {
                    // Only the removal of the draft's account leaves the draft without a place,
                    // and then there is no folder of that account to put it in.
                    EXPECT_FALSE(r) << "nowhere to place it";
                    break;
                }
                ASSERT_TRUE(r) << r.error();
                const std::string target = AccountOfPath(at) + (action == Action::Send ? "\\Outbox\\" : "\\Draft\\");
                TFileInfo* placed = EntryAt(target, id);
                // The draft keeps its id when it is saved or sent, so it can be looked up by the
                // old one.
                ASSERT_NE(placed, nullptr) << target;
                EXPECT_EQ(placed->Subject, "Changed");
                if (action == Action::Send)
                    EXPECT_EQ(EntryAt(at, id), nullptr) << "the draft left for the Outbox";
                break;
            }
            }
        }
    }
}

// The handle of a folder across renames, deletes and a cleared tree.
TEST_F(OpenMessageTest, AFolderHandleFollowsRenamesAndAnswersNullOnceGone)
{
    FolderTree& tree = ws->tree();
    // Both handles are taken before any change and are never renewed, so each later Resolve tests
    // how an old handle fares.
    const FolderHandle keep = tree.Handle(*tree.FindFolder("Work", "Work\\Inbox\\Keep\\"));
    const FolderHandle inbox = tree.Handle(*tree.FindFolder("Work", "Work\\Inbox\\"));
    // Two handles taken for one folder compare equal; those of different folders do not.
    EXPECT_EQ(keep, tree.Handle(*tree.FindFolder("Work", "Work\\Inbox\\Keep\\")));
    EXPECT_FALSE(keep == inbox);

    tree.SetCurrent(tree.FindFolderNode("Work", "Work\\Inbox\\Keep\\"));
    ASSERT_EQ(RenameUserFolder(tree, "Kept"), FolderActionResult::Done);
    ASSERT_NE(tree.Resolve(keep), nullptr);
    EXPECT_EQ(tree.Resolve(keep)->Info.Path, "Work\\Inbox\\Kept\\");

    // Here the first part of the path changes, not the last, and the handles must follow a folder
    // and its parent alike.
    ASSERT_TRUE(ws->RenameAccount("Work", "Office"));
    ASSERT_NE(tree.Resolve(keep), nullptr);
    EXPECT_EQ(tree.Resolve(keep)->Info.Path, "Office\\Inbox\\Kept\\");
    EXPECT_EQ(tree.Resolve(inbox)->Info.Path, "Office\\Inbox\\");

    tree.SetCurrent(tree.Resolve(keep));
    ASSERT_EQ(DeleteUserFolder(tree), FolderActionResult::Done);
    EXPECT_EQ(tree.Resolve(keep), nullptr);
    // A new folder of the old name is another folder.
    tree.SetCurrent(tree.Resolve(inbox));
    ASSERT_EQ(CreateUserFolder(tree, "Kept"), FolderActionResult::Done);
    // The new folder has the very path of the deleted one. A handle that went by the path would
    // wrongly find it.
    EXPECT_EQ(tree.Resolve(keep), nullptr);
    EXPECT_NE(tree.FindFolder("Office", "Office\\Inbox\\Kept\\"), nullptr);

    // Clearing empties the tree but leaves the folders on disk. The handle answers null meanwhile
    // and works again after the rebuild, so null does not always mean that the folder is deleted.
    tree.ClearFolderTree(true);
    EXPECT_EQ(tree.Resolve(inbox), nullptr);
    tree.RebuildFolderTree();
    EXPECT_NE(tree.Resolve(inbox), nullptr) << "the folder is there again";
    // Removing the account takes its folders with it, so this null is of the other kind: the
    // folder really is gone.
    ASSERT_TRUE(ws->RemoveAccount("Office"));
    EXPECT_EQ(tree.Resolve(inbox), nullptr);
}

} // namespace
} // namespace velmar
