/*
 * Drives the accounts panel's session without a window: tests fill fields, accept or cancel, and
 * read back the boxes, enabled states and texts the window would show. An entry starts with Add or
 * Edit, takes SetField and LeaveField calls, and ends with Accept or Cancel. What was accepted is
 * then checked in the workspace's shared state: accounts.ini and the folders, the in-memory
 * keyring and the folder tree. The account check is fed packets by hand in place of a network.
 * Later tests run a full restore in its two steps, staging and finishing, and check the texts
 * built from its result.
 */
#include "core/workspace/accounts_session.h"

#include "core/common/ini_file.h"
#include "core/contacts/contacts.h"
#include "core/protocol/packets.h"
#include "core/store/folder_tree.h"
#include "core/workspace/workspace.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <span>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedDir;

// A valid PDS (identity, its check, password, check over the first 60).
const std::string kPds = "0123456789abcdefghijABCDEFGHIJ0123456789a7cb" "Pw16charsSecret!" "5de8";

// The span does not own its bytes, so the string must outlive it. The packets passed as
// temporaries below live until the end of the full call expression, which is long enough.
std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Members are destroyed in reverse order, so the session goes before the workspace it was built
// on, and the directory goes last. Keep that order when adding members.
class AccountsSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WorkspaceOptions o;
        o.dataRoot = (dir / "data").string();
        auto keyring = std::make_unique<MemoryPasswordStore>();
        // The plain pointer is taken before ownership moves into the options, so tests can look
        // into the store the workspace uses. "this->" is needed because the local variable hides
        // the member.
        this->keyring = keyring.get();
        o.passwords = std::move(keyring);
        ASSERT_TRUE(ws.Open(std::move(o)));
        ws.tree(); // a tree that was read must follow every change
        links = DefaultPopups();
        links.VlmpServer = "mail.example.org";
        links.VlmpPort = "7000";
        session = std::make_unique<AccountsSession>(ws, links);
    }

    // Adds an account through the panel as a user would.
    void AddThroughPanel(const std::string& name, const std::string& user, const std::string& password = "pw")
    {
        // A failed ASSERT in a helper returns from the helper only, so the calling test would run
        // on with the account missing.
        ASSERT_TRUE(session->Add());
        session->SetField(AccountField::AccName, name);
        session->SetField(AccountField::Username, user);
        session->SetField(AccountField::Password, password);
        // Leaving the field is what checks and normalises the user name, so the helper does it as
        // a user moving on to the next field would. A valid address gives no box.
        EXPECT_FALSE(session->LeaveField(AccountField::Username));
        const auto out = session->Accept();
        ASSERT_TRUE(out.Accepted) << (out.Box ? out.Box->Text.Text : "");
    }

    // The match is exact, including case. Rows shift when accounts are moved or removed, so look
    // the row up again after such a change.
    std::optional<size_t> RowOf(const std::string& name) const
    {
        for (size_t i = 0; i < session->count(); ++i)
            if (session->account(i).AccName == name)
                return i;
        return std::nullopt;
    }

    std::string PasswordOf(const std::string& name, const std::string& user)
    {
        // The result of Get is dropped, so a missing entry reads as an empty string. That lets
        // tests check removal with "", but it cannot tell a missing entry from an empty password.
        std::string pw;
        keyring->Get(name, user, pw);
        return pw;
    }

    // Usable once SetUp has opened the workspace, which is where the paths come from.
    fs::path accountsDir() const { return ws.Paths.AccountsDir; }

    ScopedDir dir;
    Workspace ws;
    MemoryPasswordStore* keyring = nullptr;
    TPopups links;
    std::unique_ptr<AccountsSession> session;
};

TEST_F(AccountsSessionTest, AddingMakesTheAccountWithFoldersPasswordAndTreeAtOnce)
{
    ASSERT_TRUE(session->Add());
    // A new account starts from the service's server and port.
    EXPECT_EQ(session->fields().VlmpServer, "mail.example.org");
    EXPECT_EQ(session->fields().VlmpPort, "7000");
    EXPECT_EQ(session->CreatedText(), kUnverifiedText);
    EXPECT_EQ(session->MainEmailText(), kAutomaticText);
    EXPECT_EQ(session->MainNameText(), kAutomaticText);
    EXPECT_EQ(session->CardText(), kNoCardText);
    // At this point nothing has been typed; the values filled in from the service do not count as
    // something to accept.
    EXPECT_FALSE(session->acceptEnabled());
    EXPECT_FALSE(session->checkEnabled()); // no user name or password yet

    session->SetField(AccountField::AccName, "  My Mail_2!  ");
    session->SetField(AccountField::Username, " Ann@Example.ORG ");
    EXPECT_TRUE(session->acceptEnabled());
    EXPECT_FALSE(session->LeaveField(AccountField::Username));
    // Leaving the field trims the text and lowers its case, and the main e-mail text follows the
    // cleaned value, not the typed one.
    EXPECT_EQ(session->fields().Username, "ann@example.org");
    EXPECT_EQ(session->MainEmailText(), "ann@example.org");
    // This field is not left before accepting, so the lower case found in the stored account comes
    // from Accept.
    session->SetField(AccountField::ReplyEmail, "Reply@Example.org");
    session->SetField(AccountField::Password, "Secret");
    EXPECT_TRUE(session->checkEnabled());

    const auto out = session->Accept();
    ASSERT_TRUE(out.Accepted);
    EXPECT_FALSE(out.Box);
    EXPECT_FALSE(session->editing());

    ASSERT_EQ(session->count(), 1u);
    const TAccInfo& a = session->account(0);
    // The name is cleaned by the same rule as in a direct add: outer spaces, "_" and "!" go, the
    // inner space stays.
    EXPECT_EQ(a.AccName, "My Mail2");
    EXPECT_TRUE(a.Active);
    EXPECT_EQ(a.ReplyEmail.Email, "reply@example.org");
    EXPECT_EQ(a.ReturnEmail.Email, "ann@example.org"); // taken from the user name while empty
    EXPECT_EQ(session->selected(), 0u);
    for (const char* f : {"Inbox", "Outbox", "Sent", "Draft", "Trash"})
        EXPECT_TRUE(fs::is_directory(accountsDir() / "My Mail2" / f)) << f;
    EXPECT_NE(ReadFile(accountsDir() / "accounts.ini").find("AccName=My Mail2"), std::string::npos);
    // The password must go to the keyring alone; its plain text may not turn up in the accounts
    // file.
    EXPECT_EQ(ReadFile(accountsDir() / "accounts.ini").find("Secret"), std::string::npos);
    EXPECT_EQ(PasswordOf("My Mail2", "ann@example.org"), "Secret");
    EXPECT_NE(ws.tree().FindAccountNode("My Mail2"), nullptr);
}

TEST_F(AccountsSessionTest, AcceptRefusalsKeepTheEntryAndSayWhere)
{
    AddThroughPanel("Work", "w@example.org");
    // One character short of the 64 of a full PDS, so its closing check is cut.
    const std::string badPds = kPds.substr(0, 63);
    struct Case {
        const char* label;
        bool editWork; // edit "Work" instead of adding
        std::string name, pds;
        bool accepted;
        std::string text;
        AccountPage page;
        std::optional<AccountField> focus;
    };
    // The rows run against one stored account. The two edits pass only if the clash test leaves
    // out the account being edited, since "WORK" equals "Work" when case is ignored. Both edits
    // come last because they change that account.
    const Case cases[] = {
        {"clash ignoring case", false, "work", "", false, "Folder \"work\" already exists, cannot continue.",
         AccountPage::Server, AccountField::AccName},
        {"dots only", false, " .. ", "", false, "Please specify an account name...", AccountPage::Server,
         AccountField::AccName},
        {"nothing left after cleaning", false, "_!*", "", false, "Please specify an account name...",
         AccountPage::Server, AccountField::AccName},
        {"63 characters of PDS", false, "Home", badPds, false, "Your PDS signature is INVALID",
         AccountPage::Personal, AccountField::Pds},
        {"edited keeps its own name", true, "Work", kPds, true, "", AccountPage::Server, std::nullopt},
        {"edited changes only case", true, "WORK", kPds, true, "", AccountPage::Server, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.editWork) {
            session->Select(0);
            EXPECT_TRUE(session->Edit().empty());
        } else {
            ASSERT_TRUE(session->Add());
        }
        session->SetField(AccountField::AccName, c.name);
        session->SetField(AccountField::Pds, c.pds);
        // The check button depends on the length alone: 64 characters enable it, while the empty
        // and the 63-character entries do not.
        EXPECT_EQ(session->pdsCheckEnabled(), c.pds.size() == 64);
        const auto out = session->Accept();
        EXPECT_EQ(out.Accepted, c.accepted);
        EXPECT_EQ(out.Box ? out.Box->Text.Text : "", c.text);
        if (!c.accepted) {
            EXPECT_EQ(out.Page, c.page);
            EXPECT_EQ(out.Focus, c.focus);
            EXPECT_TRUE(session->editing()); // the entry is still there to correct
            EXPECT_EQ(session->fields().PDS, c.pds);
            // A refused entry stays open, so it has to be cancelled before the next row can start
            // its own.
            session->Cancel();
        }
        EXPECT_FALSE(session->editing());
        EXPECT_EQ(session->count(), 1u);
    }
    EXPECT_EQ(session->account(0).AccName, "WORK");
    EXPECT_EQ(session->account(0).PDS, kPds);
    // A change of case alone is still a rename, and the folder has to follow it.
    EXPECT_TRUE(fs::is_directory(accountsDir() / "WORK" / "Inbox"));

    // After an edit the next Add still refuses the edited account's name.
    session->Select(0);
    ASSERT_TRUE(session->Edit().empty());
    session->Cancel();
    ASSERT_TRUE(session->Add());
    // "Work" now differs from the stored "WORK" only in case. It is refused only if the exemption
    // that Edit made for its own account ended with Cancel.
    session->SetField(AccountField::AccName, "Work");
    EXPECT_FALSE(session->Accept().Accepted);
}

TEST_F(AccountsSessionTest, EditingRenamesDirectoryAndPasswordAndKeepsMessages)
{
    AddThroughPanel("Work", "w@example.org", "old");
    fs::create_directories(accountsDir() / "Work" / "Inbox");
    // A file the account code knows nothing about: finding it under the new name shows that the
    // folder was moved, not made afresh.
    testing::WriteFile(accountsDir() / "Work" / "Inbox" / "kept.dat", "message");
    session->Select(0);
    ASSERT_TRUE(session->Edit().empty());
    EXPECT_EQ(session->editedName(), "Work");
    // Edit brings the stored password into the panel, so accepting other changes does not blank
    // it.
    EXPECT_EQ(session->FieldText(AccountField::Password), "old");
    EXPECT_FALSE(session->acceptEnabled()); // nothing changed yet
    // No question is due while the entry equals the stored account; after the three changes below
    // closing has to ask.
    EXPECT_FALSE(session->CloseQuestion());

    session->SetField(AccountField::AccName, "Office");
    session->SetField(AccountField::Password, "new");
    session->SetField(AccountField::Server, "Other.Example.ORG");
    EXPECT_TRUE(session->CloseQuestion());
    const auto out = session->Accept();
    ASSERT_TRUE(out.Accepted) << (out.Box ? out.Box->Text.Detail : "");

    ASSERT_EQ(session->count(), 1u);
    EXPECT_EQ(session->account(0).AccName, "Office");
    EXPECT_EQ(session->account(0).VlmpServer, "other.example.org");
    EXPECT_FALSE(fs::exists(accountsDir() / "Work"));
    EXPECT_EQ(ReadFile(accountsDir() / "Office" / "Inbox" / "kept.dat"), "message");
    EXPECT_EQ(PasswordOf("Office", "w@example.org"), "new");
    // An empty result means the entry under the old name is gone, so the rename leaves no stray
    // password in the keyring.
    EXPECT_EQ(PasswordOf("Work", "w@example.org"), "");
    EXPECT_NE(ws.tree().FindAccountNode("Office"), nullptr);
    EXPECT_EQ(ws.tree().FindAccountNode("Work"), nullptr);

    // Reloaded from disk the account is the edited one.
    TAccountList reloaded;
    // The list comes from accounts.ini and the password from the keyring, so this also shows that
    // both were saved under matching names.
    ASSERT_TRUE(LoadAccounts(reloaded, accountsDir(), keyring));
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0]->AccName, "Office");
    EXPECT_EQ(reloaded[0]->Password, "new");
}

TEST_F(AccountsSessionTest, UserNameRule)
{
    struct Case {
        std::string typed;
        bool box;
        std::string main, reply; // reply is preset to "keep@x.org" when `presetReply`
        bool presetReply;
    };
    // A user name needs something before the "@" and a dot in the part after it: "ann@localhost"
    // and "@example.org" each fail one half. An empty name is no error and shows no box, but like
    // the bad ones it gives no main e-mail. A reply address already entered is kept.
    const Case cases[] = {
        {"ann@example.org", false, "ann@example.org", "ann@example.org", false},
        {"ann@example.org", false, "ann@example.org", "keep@x.org", true},
        {"ann@localhost", true, std::string(kAutomaticText), "", false},
        {"@example.org", true, std::string(kAutomaticText), "", false},
        {"", false, std::string(kAutomaticText), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each row starts a new entry, so a reply address filled in by one row cannot reach the
        // next.
        ASSERT_TRUE(session->Add());
        if (c.presetReply)
            session->SetField(AccountField::ReplyEmail, "keep@x.org");
        session->SetField(AccountField::Username, c.typed);
        const auto box = session->LeaveField(AccountField::Username);
        EXPECT_EQ(box.has_value(), c.box);
        if (box) {
            // The space at the end belongs to the expected text.
            EXPECT_EQ(box->Text.Text, "Invalid username ");
            EXPECT_EQ(box->Kind, TAccountsBox::Icon::SecurityError);
        }
        EXPECT_EQ(session->MainEmailText(), c.main);
        EXPECT_EQ(session->fields().ReplyEmail.Email, c.reply);
        session->Cancel();
    }
}

TEST_F(AccountsSessionTest, OrderActiveAndRemoveAreSavedAtOnce)
{
    for (const char* n : {"A", "B", "C"})
        AddThroughPanel(n, std::string(n) + "@example.org");
    // Reads the order back from disk, not from the session, and marks inactive accounts with "-":
    // "BC-A" means that C is inactive. No password store is passed, as only names and flags matter
    // here.
    auto order = [&] {
        TAccountList list;
        EXPECT_TRUE(LoadAccounts(list, accountsDir(), nullptr));
        std::string s;
        for (const auto& a : list)
            s += a->AccName + (a->Active ? "" : "-");
        return s;
    };
    session->Select(0);
    EXPECT_FALSE(session->upEnabled());
    // Moving the first row up counts as success although nothing changes, so the caller need not
    // treat the edge as an error.
    ASSERT_TRUE(session->MoveUp()); // first up: nothing
    EXPECT_EQ(order(), "ABC");
    ASSERT_TRUE(session->MoveDown());
    EXPECT_EQ(order(), "BAC");
    // The selection follows the account, not the row: A starts in row 0 and moves to 1 and then 2
    // while the others close up.
    EXPECT_EQ(session->selected(), 1u);
    ASSERT_TRUE(session->MoveDown());
    EXPECT_EQ(order(), "BCA");
    EXPECT_EQ(session->selected(), 2u);
    EXPECT_FALSE(session->downEnabled());
    EXPECT_EQ(ws.tree().roots().front()->Caption(), "B");

    ASSERT_TRUE(session->SetActive(1, false));
    EXPECT_EQ(order(), "BC-A");

    // A failed write keeps the state the file has.
    {
        // Lives only in this block, so the removals further down can write again. Both calls
        // inside must undo their change in memory once the write fails, or the panel would show
        // what the file does not hold.
        testing::AtomicWriteFailure failing("rename", "accounts.ini");
        EXPECT_FALSE(session->SetActive(0, false));
        EXPECT_FALSE(session->MoveUp());
    }
    EXPECT_TRUE(session->account(0).Active);
    EXPECT_EQ(session->selected(), 2u);
    EXPECT_EQ(order(), "BC-A");

    for (int i = 0; i < 3; ++i) {
        // Removing clears the selection, so each round has to select again. The rows close up, so
        // row 0 gives B, then C, then A.
        session->Select(0);
        const auto question = session->RemoveQuestion();
        ASSERT_TRUE(question);
        EXPECT_TRUE(question->Plain);
        EXPECT_EQ(question->Text.Text, "Account \"" + session->account(0).AccName +
                                           "\" will be deleted and all e-mails will be destroyed, continue?");
        // Copied before the removal, because row 0 belongs to another account afterwards or does
        // not exist.
        const std::string name = session->account(0).AccName;
        ASSERT_TRUE(session->Remove());
        EXPECT_FALSE(fs::exists(accountsDir() / name));
        EXPECT_FALSE(session->selected());
    }
    // The last one gone leaves no accounts.ini.
    EXPECT_FALSE(fs::exists(accountsDir() / "accounts.ini"));
    EXPECT_FALSE(session->backupEnabled());
}

TEST_F(AccountsSessionTest, AccountCheckFillsThePanelAndLocksTheConnectionFields)
{
    ASSERT_TRUE(session->Add());
    session->SetField(AccountField::AccName, "Me");
    session->SetField(AccountField::Username, "me@example.org");
    session->SetField(AccountField::Password, "pw");
    session->SetField(AccountField::ReplyEmail, "r@example.org");
    session->SetField(AccountField::ReturnName, "Kept Name");

    // The session opens no connection itself. Each call returns the actions the window should
    // carry out, such as Connect, Send or CloseSocket, and the window reports back what happened.
    // Here the test plays the window and the server.
    auto a = session->CheckStart(false);
    EXPECT_TRUE(a.Connect);
    EXPECT_FALSE(session->connectionFieldsEnabled());
    EXPECT_FALSE(session->checkEnabled());
    EXPECT_FALSE(session->CheckStart(false).Connect); // one at a time
    // Changes to the connection fields are dropped while a check runs, so the values kept are the
    // ones the server was asked about.
    session->SetField(AccountField::Server, "elsewhere");
    session->SetField(AccountField::Password, "changed");
    EXPECT_EQ(session->fields().VlmpServer, "mail.example.org");
    EXPECT_EQ(session->fields().Password, "pw");

    a = session->CheckConnected(0);
    EXPECT_EQ(a.Send, vlmp::LoginPacket("me@example.org", "pw"));
    // The login reply alone ends nothing; the result arrives with the personal data in the next
    // packet.
    a = session->CheckData(Bytes(vlmp::PacketHeader(vlmp::kReplyLoginOk)));
    a = session->CheckData(Bytes(vlmp::PersonalInfoPacket("2011-05-07T14:03:22+02:00", "Ann Smith")));
    ASSERT_TRUE(a.Result);
    EXPECT_EQ(session->fields().RealName, "Ann Smith");
    EXPECT_TRUE(session->fields().Created.Valid);
    // The offset is kept in minutes: "+02:00" becomes 2 * 60 = 120. Keeping it lets the stored
    // date be written back with the same offset after accepting.
    EXPECT_EQ(session->fields().Created.Offset, 120);
    EXPECT_EQ(session->MainNameText(), "Ann Smith");
    // The real name fills only names that are still empty: the reply name takes "Ann Smith", the
    // return name typed earlier stays.
    EXPECT_EQ(session->fields().ReplyEmail.Name, "Ann Smith");
    EXPECT_EQ(session->fields().ReturnEmail.Name, "Kept Name");
    EXPECT_NE(session->CreatedText(), kUnverifiedText);
    EXPECT_FALSE(session->connectionFieldsEnabled()); // until the server closes
    a = session->CheckClosed();
    EXPECT_EQ(a.FieldsEnabled, true);
    EXPECT_TRUE(session->connectionFieldsEnabled());

    const auto out = session->Accept();
    ASSERT_TRUE(out.Accepted);
    EXPECT_EQ(session->account(0).RealName, "Ann Smith");
    EXPECT_EQ(IsoToText(session->account(0).Created), "2011-05-07T14:03:22+02:00");

    // A check stopped by the user frees the fields and closes the socket; a
    // check never runs from the browsing view.
    session->Select(0);
    ASSERT_TRUE(session->Edit().empty());
    ASSERT_TRUE(session->CheckStart(false).Connect);
    // The user's stop frees the fields at once, unlike a finished check, which waits for the
    // server to close. The window has to act on CloseSocket itself.
    a = session->CheckCancel();
    EXPECT_TRUE(a.CloseSocket);
    EXPECT_EQ(a.FieldsEnabled, true);
    EXPECT_TRUE(session->connectionFieldsEnabled());
    session->Cancel();
    EXPECT_FALSE(session->CheckStart(false).Connect);
}

TEST_F(AccountsSessionTest, OwnCardSelectViewDeselect)
{
    const fs::path contacts = ws.Paths.ContactsDir;
    // A card has two parts, an entry among the contacts and a file of its own. Leaving out the
    // file gives a card that can be found and selected but not opened.
    auto addCard = [&](const std::string& id, const std::string& name, const std::string& pds, bool withFile) {
        TContInfo entry;
        entry.Id = id;
        entry.FullName = name;
        entry.MainEmail = "x@example.org";
        entry.Pds = pds;
        entry.Kind = kContactCard;
        ASSERT_TRUE(StoreCardEntry(contacts, entry));
        if (withFile) {
            TCar card;
            card.Personal.FullName = name;
            ASSERT_TRUE(WriteCardFile(CardFilePath(contacts, id), card));
        }
    };
    addCard("card1", "Ann Smith", kPds, true);
    addCard("card2", "No File", "", false);
    const auto cards = session->Cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].FullName, "Ann Smith");

    ASSERT_TRUE(session->Add());
    // Empty PDS field: the copy question.
    auto out = session->SelectCard("card1");
    ASSERT_TRUE(out.Found && out.Question);
    EXPECT_EQ(out.Question->Text.Text, "Your selected card has PDS Signature and your account does not have it...");
    // The card is selected before the question is answered. Its PDS reaches the account only
    // through TakeCardPds, so refusing the copy still keeps the card.
    EXPECT_EQ(session->CardText(), "Ann Smith");
    EXPECT_TRUE(session->acceptEnabled());
    session->TakeCardPds();
    EXPECT_EQ(session->fields().PDS, kPds);
    // The same PDS: nothing to ask. A different one: the replace question.
    EXPECT_FALSE(session->SelectCard("card1").Question);
    // It has the right length but differs from the card's, which turns the copy question into the
    // replace question.
    session->SetField(AccountField::Pds, std::string(64, 'a'));
    out = session->SelectCard("card1");
    ASSERT_TRUE(out.Question);
    EXPECT_EQ(out.Question->Choice, TAccountsBox::Buttons::YesNo);
    EXPECT_NE(out.Question->Text.Text.find("different PDS"), std::string::npos);

    auto view = session->ViewCard();
    ASSERT_TRUE(view.Card);
    EXPECT_EQ(view.Card->Personal.FullName, "Ann Smith");
    // The PDS comes from the contact entry: the card file written above was given a name and
    // nothing else.
    EXPECT_EQ(view.Pds, kPds);

    EXPECT_FALSE(session->SelectCard("unknown").Found);
    // An unknown id leaves the earlier choice in place; it does not clear it.
    EXPECT_EQ(session->fields().CardId, "card1");
    ASSERT_TRUE(session->SelectCard("card2").Found);
    view = session->ViewCard();
    EXPECT_FALSE(view.Card);
    ASSERT_TRUE(view.Box);
    EXPECT_EQ(view.Box->Text.Text, "Card file not found");

    session->DeselectCard();
    EXPECT_EQ(session->CardText(), kNoCardText);
    EXPECT_FALSE(session->cardSelected());

    // A damaged card file is reported when the account is edited.
    session->SelectCard("card1");
    session->SetField(AccountField::AccName, "Me");
    // Cleared so that accepting does not depend on the 64 letters put in above. An account name is
    // enough here, without user name or password.
    session->SetField(AccountField::Pds, "");
    ASSERT_TRUE(session->Accept().Accepted);
    // Damaged only after accepting, so the fault first shows when the account is opened for
    // editing.
    testing::WriteFile(CardFilePath(contacts, "card1"), "not a zlib stream");
    session->Select(0);
    const auto boxes = session->Edit();
    // Edit returns its problems as boxes to show and opens the entry all the same.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text.Caption, "Open document...");
    EXPECT_EQ(boxes[0].Text.Detail, "Cannot decompress data.");
    EXPECT_EQ(session->fields().CardId, "card1"); // kept: the file may be repaired
}

} // namespace
} // namespace velmar

namespace velmar {
namespace {

// The restore the window runs in two steps: unpacking touches nothing the
// user has until the swap, and a stage that is dropped leaves nothing behind.
TEST_F(AccountsSessionTest, StagedRestoreSwapsOnlyAFullyUnpackedArchive)
{
    AddThroughPanel("Work", "w@example.org", "pw");
    testing::WriteFile(accountsDir() / "Work" / "Inbox" / "m.dat", std::string(5000, 'm'));
    const fs::path archive = dir / "all.vlb";
    ASSERT_TRUE(ws.FullBackup(archive));
    const fs::path parent = accountsDir().parent_path();
    // Counts names that start with a dot beside the accounts folder. Searching backwards from
    // position 0 can match only at the very start, so this is a prefix test.
    auto entries = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(parent))
            n += e.path().filename().string().rfind(".", 0) == 0; // staging and set-aside folders
        return n;
    };

    // Truncated inside the last file: refused, nothing left beside the accounts.
    const std::string bytes = ReadFile(archive);
    testing::WriteFile(dir / "cut.vlb", bytes.substr(0, bytes.size() - 100));
    // With the file removed from the live folder, its return can only come from a restore, so its
    // absence below shows that staging changed nothing there.
    fs::remove(accountsDir() / "Work" / "Inbox" / "m.dat");
    EXPECT_FALSE(ws.StageFullRestore(dir / "cut.vlb"));
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(fs::exists(accountsDir() / "Work" / "Inbox" / "m.dat"));

    // Staged but dropped: the accounts stay, the staging folder goes.
    {
        auto staged = ws.StageFullRestore(archive);
        ASSERT_TRUE(staged);
        // The unpacked folder holds the account folders directly, without an "Accounts" level
        // above them.
        EXPECT_TRUE(fs::exists(staged->unpacked() / "Work" / "Inbox" / "m.dat"));
        EXPECT_EQ(entries(), 1u);
    }
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(fs::exists(accountsDir() / "Work" / "Inbox" / "m.dat"));

    // Staged and finished: the message is back, the list and tree read again.
    AddThroughPanel("Later", "l@example.org");
    auto staged = ws.StageFullRestore(archive);
    ASSERT_TRUE(staged);
    // Finishing swaps the folders but leaves the stage alive in the caller's hands, so the caller
    // decides when the replaced accounts are deleted.
    auto finished = ws.FinishFullRestore(*staged);
    ASSERT_TRUE(finished) << finished.error();
    // The replaced accounts wait in the stage until it is dropped.
    EXPECT_TRUE(fs::exists(staged->staging() / "Accounts.replaced" / "Later"));
    // Still a single dot folder, because the replaced accounts are put inside the staging folder
    // and not beside it.
    EXPECT_EQ(entries(), 1u);
    // Assigning a failure destroys the stage held in the result, and the staging folder goes with
    // it. The checks after it show that the restored files do not depend on the stage.
    staged = Failure{"dropped"};
    EXPECT_EQ(ReadFile(accountsDir() / "Work" / "Inbox" / "m.dat"), std::string(5000, 'm'));
    ASSERT_EQ(ws.Accounts.size(), 1u);
    // The archive does not supply this password; it is found again because the keyring still has
    // an entry for the same account and user name.
    EXPECT_EQ(ws.Accounts[0]->Password, "pw");
    EXPECT_FALSE(fs::exists(accountsDir() / "Later"));
    EXPECT_EQ(ws.tree().FindAccountNode("Later"), nullptr);
    EXPECT_NE(ws.tree().FindAccountNode("Work"), nullptr);
    EXPECT_EQ(entries(), 0u);
}

} // namespace
} // namespace velmar

namespace velmar {
namespace {

// Restored where the keyring lacks an account's password (another machine):
// the restore names it, and the list marks it until a password is entered.
TEST_F(AccountsSessionTest, ARestoredAccountWithoutPasswordIsNamedAndMarkedUntilOneIsEntered)
{
    AddThroughPanel("Work", "w@example.org", "pw");
    AddThroughPanel("Home", "h@example.org", "pw2");
    const fs::path archive = dir / "all.vlb";
    ASSERT_TRUE(ws.FullBackup(archive));
    // Removed after the backup, so the archive still lists Home while its password is missing, as
    // on a machine that has not stored it.
    ASSERT_EQ(keyring->Remove("Home", "h@example.org"), PasswordStore::Result::Ok);

    auto staged = ws.StageFullRestore(archive);
    ASSERT_TRUE(staged) << staged.error();
    const auto finished = ws.FinishFullRestore(*staged);
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(finished->accounts, 2u);
    EXPECT_EQ(finished->withoutPassword, std::vector<std::string>{"Home"});
    const TAccountsBox box = AccountsSession::RestoredBox(*finished);
    EXPECT_EQ(box.Text.Text, "Restored 2 accounts.");
    EXPECT_EQ(box.Text.Detail,
              "This account has no password stored and will not connect until it is entered with Edit: Home");

    // The restore went through the workspace and replaced the list behind the session, so the
    // session has to reload before its rows are asked about.
    session->Reload();
    EXPECT_FALSE(session->needsPassword(*RowOf("Work")));
    EXPECT_TRUE(session->needsPassword(*RowOf("Home")));
    session->Select(RowOf("Home"));
    // Nothing but the password is entered here; storing it is enough to clear the mark.
    session->Edit();
    session->SetField(AccountField::Password, "entered");
    ASSERT_TRUE(session->Accept().Accepted);
    EXPECT_FALSE(session->needsPassword(*RowOf("Home")));
    EXPECT_EQ(PasswordOf("Home", "h@example.org"), "entered");
}

// The last field stays empty, as the expected text for this kind of damage needs nothing beyond
// the path.
TDamagedFile Crc(const std::string& path) { return {path, TDamagedFile::Damage::Crc, {}}; }

// The window's two boxes of a full restore: the question names every damaged
// file (a long list is cut and the rest counted), the result what was left
// out and which accounts cannot connect.
TEST(AccountsRestoreBoxes, NameTheFilesLeftOutAndTheAccountsWithoutPassword)
{
    TRestoreSummary clean;
    clean.restored = 5;
    // With nothing damaged there is nothing to ask, and the window can go straight on to finish
    // the restore.
    EXPECT_FALSE(AccountsSession::DamagedFilesQuestion(clean));

    std::vector<TDamagedFile> many;
    std::string shown;
    // Builds 23 damaged files but the text of just the first 20, joined by line breaks with none
    // in front of the first. The remaining 23 - 20 = 3 give the line "... and 3 more".
    for (int i = 0; i < 23; ++i) {
        many.push_back(Crc("Accounts\\Work\\Inbox\\" + std::to_string(i) + ".dat"));
        if (i < 20)
            shown += (i ? "\n" : "") + DamagedFileText(many.back());
    }
    struct QuestionCase {
        std::vector<TDamagedFile> damaged;
        size_t restored;
        std::string text, detail;
    };
    // Singular and plural are chosen separately for the damaged files and for the rest, so one
    // sentence can say "1 file is" and "40 files", or the reverse. The count in the text is the
    // full 23 even where the list is cut.
    const QuestionCase questions[] = {
        {{Crc("Accounts\\Work\\Inbox\\a.dat")}, 1,
         "1 file of the backup copy is damaged and cannot be restored. Restore the other 1 file?",
         "Accounts\\Work\\Inbox\\a.dat (CRC error)"},
        {{Crc("Accounts\\a.dat"), {"Other\\b.dat", TDamagedFile::Damage::Name, {}}}, 40,
         "2 files of the backup copy are damaged and cannot be restored. Restore the other 40 files?",
         "Accounts\\a.dat (CRC error)\nOther\\b.dat (a name that cannot be restored)"},
        {many, 7, "23 files of the backup copy are damaged and cannot be restored. Restore the other 7 files?",
         shown + "\n... and 3 more"},
    };
    for (const QuestionCase& c : questions) {
        TRestoreSummary staged;
        staged.restored = c.restored;
        staged.damaged = c.damaged;
        const auto box = AccountsSession::DamagedFilesQuestion(staged);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->Text.Caption, "Restore Backup...");
        EXPECT_EQ(box->Text.Text, c.text);
        EXPECT_EQ(box->Text.Detail, c.detail);
        EXPECT_EQ(box->Choice, TAccountsBox::Buttons::YesNo);
    }

    struct ResultCase {
        size_t accounts;
        std::vector<TDamagedFile> damaged;
        std::vector<std::string> withoutPassword;
        std::string text, detail;
        TAccountsBox::Icon icon;
    };
    // A warning icon appears as soon as files were left out or a password is missing; otherwise
    // the box is plain information with no detail. When both happened, the damaged files come
    // first and a blank line separates them from the accounts.
    const ResultCase results[] = {
        {1, {}, {}, "Restored 1 account.", "", TAccountsBox::Icon::Information},
        {3, {}, {"Work", "Home"}, "Restored 3 accounts.",
         "These accounts have no password stored and will not connect until it is entered with Edit: Work, Home",
         TAccountsBox::Icon::Warning},
        {2, {Crc("Accounts\\a.dat")}, {"Home"}, "Restored 2 accounts.",
         "1 file of the backup copy was damaged and left out:\nAccounts\\a.dat (CRC error)\n\nThis account has no "
         "password stored and will not connect until it is entered with Edit: Home",
         TAccountsBox::Icon::Warning},
    };
    for (const ResultCase& c : results) {
        TFullRestoreSummary restored;
        restored.accounts = c.accounts;
        restored.damaged = c.damaged;
        restored.withoutPassword = c.withoutPassword;
        const TAccountsBox box = AccountsSession::RestoredBox(restored);
        EXPECT_EQ(box.Text.Text, c.text);
        EXPECT_EQ(box.Text.Detail, c.detail);
        EXPECT_EQ(box.Kind, c.icon);
    }
}

} // namespace
} // namespace velmar
