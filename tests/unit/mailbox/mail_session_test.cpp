/*
 * Exercises MailSession as a compose window uses it: addressees, account, card, password, bodies
 * and attachments are set, and the result is then built into a file and placed in Draft or Outbox.
 * World supplies accounts, folder tree and store on a real directory. Finish() runs the fixed
 * order of check, build and place, and OpenStored() brings a placed message back into a new
 * session. A session remembers its message id and stored file, so saving again replaces the
 * message. The placement tests compare the entries in memory, the saved index.xml and the files in
 * the directory, which have to agree.
 */
#include "core/accounts/accounts.h"
#include "core/common/file_util.h"
#include "core/common/random.h"
#include "core/common/text_util.h"
#include "core/container/container.h"
#include "core/contacts/card.h"
#include "core/mailbox/mail_session.h"
#include "core/mailbox/message_store.h"
#include "core/pds/pds.h"
#include "core/pds/pds_status.h"
#include "core/store/folder_index.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <set>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// A known valid PDS: identity, password, full check.
const std::string kIdentity = "0123456789abcdefghijABCDEFGHIJ0123456789a7cb";
// The 44 characters of the identity, 16 of password and 4 of check make 64. PdsChoicePassword() is
// later expected to return just the middle 16. kIdentity has to stand above, since constants in
// one file are initialised in the order they are defined.
const std::string kPds = kIdentity + "Pw16charsSecret!" + "5de8";
constexpr int32_t kRed = 255;

// A data root of three accounts: Home (valid PDS and a card), Work (no PDS,
// no card) and Idle (inactive), each with its system folders.
struct World {
    World()
    {
        std::setlocale(LC_NUMERIC, "C");
        accountsDir = dir / "Accounts";
        contactsDir = dir / "Contacts";
        fs::create_directories(accountsDir);
        fs::create_directories(contactsDir);
        // The order of the accounts counts: Home is the first active one, and a session without a
        // source folder starts on it.
        Add("Home", "alice@example.com", kPds, "homecard", true);
        Add("Work", "alice@work.example.com", "", "", true);
        Add("Idle", "idle@example.com", "", "", false);
        // Only Home has a card file. Tests that attach a card need it to exist, and Work serves
        // for the case without one.
        WriteFile(CardFilePath(contactsDir, "homecard"), "card bytes of alice");
        for (const auto& a : accounts)
            EXPECT_TRUE(CreateAccountDirectory(accountsDir, a->AccName));
        EXPECT_TRUE(SaveAccounts(accounts, accountsDir, nullptr));
        // Built only after the account directories exist and the accounts are saved, because the
        // rebuild works on what lies on disk.
        tree = std::make_unique<FolderTree>(accountsDir, accounts);
        tree->RebuildFolderTree({}, true);
        store = std::make_unique<MessageStore>(*tree, sort, PdsSources{&accounts, contactsDir}, LocalTimeNow);
    }

    // The user name, return and reply addresses all differ, so a test of the header can tell which
    // account field went into which header field.
    void Add(const std::string& name, const std::string& user, const std::string& pds, const std::string& card,
             bool active)
    {
        auto a = std::make_unique<TAccInfo>();
        a->AccName = name;
        a->Username = user;
        a->RealName = "Alice " + name;
        a->ReturnEmail = {"Return " + name, "return@" + name + ".example.com"};
        a->ReplyEmail = {"Reply " + name, "reply@" + name + ".example.com"};
        a->PDS = pds;
        a->CardId = card;
        a->Active = active;
        accounts.push_back(std::move(a));
    }

    // The context points into this World, so a session must not outlive it. The tests declare the
    // World first, which makes the session go first.
    MailContext Context()
    {
        MailContext c;
        c.Accounts = &accounts;
        c.AccountsDir = accountsDir;
        c.ContactsDir = contactsDir;
        c.Store = store.get();
        c.Pds = {&accounts, contactsDir};
        c.LanguageName = "German";
        c.CountryName = "Austria";
        // The clock stands still, so the creation stamp in a built header can be compared with an
        // exact text.
        c.Now = [] { return IsoFromText("2024-03-05T10:20:30+01:00").value(); };
        return c;
    }

    // The account name is cut from the front of the path: "Home\Draft\" gives "Home". The whole
    // path, with its closing backslash, is what the tree is searched for.
    TFolderInfo& Folder(const std::string& path)
    {
        TFolderInfo* f = tree->FindFolder(path.substr(0, path.find('\\')), path);
        EXPECT_TRUE(f) << path;
        store->EnsureFolderLoaded(*f);
        return *f;
    }
    // The pointers refer to records owned by the folder and are good only while it keeps them.
    // Tests compare them to see whether an entry was kept or replaced.
    std::vector<TFileInfo*> Entries(const std::string& path)
    {
        std::vector<TFileInfo*> out;
        for (const auto& e : Folder(path).Entries->Items)
            out.push_back(e.get());
        return out;
    }
    // The entries as the saved index.xml lists them: (file path, subject, mark).
    std::vector<std::tuple<std::string, std::string, int32_t>> Saved(const std::string& path)
    {
        std::vector<std::tuple<std::string, std::string, int32_t>> out;
        const fs::path folderDir = FolderDirectory(accountsDir, Folder(path));
        // A folder without index.xml counts as empty, since the index of an emptied folder is
        // deleted and not written.
        if (!fs::exists(folderDir / "index.xml"))
            return out;
        TFolderEntries saved;
        // Parsed afresh from the file and not taken from the store, so a change that was made only
        // in memory is noticed.
        EXPECT_TRUE(FolderIndexFromXml(ReadFile(folderDir / "index.xml"), folderDir, saved, LocalTimeNow()));
        for (const auto& e : saved.Items)
            out.emplace_back(e->FilePath, e->Subject, e->Mark);
        return out;
    }
    // The message files lying in a folder's directory.
    std::set<std::string> Files(const std::string& path)
    {
        std::set<std::string> out;
        // Leaves out only the two files that belong to the folder itself. Any other file is
        // reported, so a leftover from a failed write breaks the comparison in the tests.
        for (const auto& f : fs::directory_iterator(FolderDirectory(accountsDir, Folder(path))))
            if (f.path().filename() != "index.xml" && f.path().filename() != "folder.ini")
                out.insert(f.path().filename().string());
        return out;
    }

    // The store is built on the tree and the accounts, and so comes after them; reverse
    // destruction then takes it down first and removes the directory last.
    testing::ScopedDir dir;
    fs::path accountsDir, contactsDir;
    TAccountList accounts;
    TSortSettings sort{{{0, true}, {1, true}, {2, true}, {2, true}, {2, true}, {3, true}}};
    std::unique_ptr<FolderTree> tree;
    std::unique_ptr<MessageStore> store;
};

// A message ready for Send: one addressee, a subject, a body text.
void Fill(MailSession& s, const std::string& subject)
{
    EXPECT_EQ(s.AddAddressee("bob@example.org"), MailSession::AddOutcome::Added);
    s.SetSubject(subject);
    // A new session already has one body, so index 0 can be written without AddBody().
    s.SetBodyText(0, "Text of " + subject);
}

// Save or Send as the window runs it: checks, build, place.
Result<fs::path> Finish(MailSession& s, bool send, std::vector<TMessageText>* messages = nullptr)
{
    // A message that fails the check goes no further: no build request is made, so no file comes
    // into being.
    const MailSession::Check check = s.CheckBefore(send);
    if (check != MailSession::Check::Ok)
        return Failure{s.CheckMessage(check, send).Text};
    BuiltMessage built = BuildMessage(s.MakeBuildRequest());
    // Copied before the result is looked at, because a build that succeeds can have messages too,
    // for instance about an attachment it left out.
    if (messages)
        *messages = built.Messages;
    if (!built.Ok)
        return Failure{"build failed"};
    Result<fs::path> placed = s.Place(built, send);
    // When Place() fails, the built file still belongs to the caller, who has to delete it. After
    // a failed build there is nothing to delete, as BuildMessage() has removed its output.
    if (!placed)
        RemoveQuietly(built.File);
    return placed;
}

// Opens a stored message as a Draft or Outbox window does, loading its content.
std::unique_ptr<MailSession> OpenStored(World& w, const std::string& folderPath, const fs::path& file,
                                        std::string_view password = {})
{
    auto s = std::make_unique<MailSession>(w.Context(), MailMode::Stored, &w.Folder(folderPath), file);
    EXPECT_TRUE(s->ReadHeader());
    // Protection() comes before the content request, so that a password can still be given. With
    // an empty one the session is returned with its header only.
    const MailSession::PasswordNeed need = s->Protection();
    // An empty password: the window has nothing to load.
    if (need == MailSession::PasswordNeed::Ask && !s->GivePassword(password))
        return s;
    // The result is applied whether the load succeeded or not. After a wrong password
    // contentLoaded() stays false, which is how the tests tell the two apart.
    s->ApplyContent(LoadContent(s->MakeContentRequest()));
    return s;
}

THead HeaderOf(const fs::path& file)
{
    // Needs no password: the header can be read from a protected message as well, and tests use it
    // to look at the encryption field.
    THead head;
    EXPECT_TRUE(ReadContainerHeader(file, head)) << file;
    return head;
}

TEST(MailSessionTexts, LabelsAndHints)
{
    // The "6.00GB" expected below has a decimal point, and the C locale for numbers fixes that
    // whatever the machine is set to.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(BodyCaptionText(0), "Body 1");
    EXPECT_EQ(BodyCaptionText(9), "Body 10");
    // Zero, one and many each have a wording of their own; zero is not written as "0 addressees".
    const std::pair<size_t, const char*> addressees[] = {{0, "< undefined >"}, {1, "1 addressee"}, {7, "7 addressees"}};
    for (const auto& [n, text] : addressees)
        EXPECT_EQ(AddresseeLabelText(n), text);
    const std::pair<size_t, const char*> files[] = {{0, "No attachments"}, {1, "1 file"}, {3, "3 files"}};
    for (const auto& [n, text] : files)
        EXPECT_EQ(AttachmentLabelText(n), text);
    std::vector<AttachmentRow> rows;
    EXPECT_EQ(AttachmentInfoText(rows), "");
    rows.push_back({.DisplayName = "a", .Bytes = 999});
    EXPECT_EQ(AttachmentInfoText(rows), "1 attached file, totalizing 999Bytes");
    // The sum is 64-bit: two rows of 3 GiB together.
    rows = {{.DisplayName = "a", .Bytes = 3221225472ull}, {.DisplayName = "b", .Bytes = 3221225472ull}};
    // Twice 3221225472 is 6442450944, which no longer fits 32 bits. Divided by 1073741824 it gives
    // 6.00; a 32-bit sum would have wrapped to 2147483648 and shown 2 GB.
    EXPECT_EQ(AttachmentInfoText(rows), "2 attached files, totalizing 6.00GB");
    EXPECT_EQ(PriorityHintText(MailPriority::High), "Change e-mail priority\r\ncurrent: High");
}

TEST(MailSessionAddresses, TheAddressCheck)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"  Bob@Example.ORG  ", "bob@example.org"},
        {"a@b@c.d", "a@b@c.d"}, // a second "@" is fine when a "." follows the first
        {"bob@example", std::nullopt},
        {"@example.org", std::nullopt},
        {"bob@", std::nullopt},
        {"bob.example.org", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(CheckedAddress(text), expected) << text;
}

TEST(MailSessionAddresses, TheListKeepsOneOfEachAndPicksTheNextRow)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    using O = MailSession::AddOutcome;
    EXPECT_EQ(s.AddAddressee("bob@example.org"), O::Added);
    // The comparison is made on the trimmed, lowercased form, so a leading space and capitals do
    // not make a second addressee.
    EXPECT_EQ(s.AddAddressee(" BOB@example.org"), O::AlreadyListed);
    EXPECT_EQ(s.AddAddressee("bob@localhost"), O::Refused);
    // The selector's list stops at the first address that fails, and says which.
    const Result<void> added = s.AddAddressees({"carol@example.org", "Bob@Example.org", "broken", "dave@example.org"});
    EXPECT_NE(added.error().find("\"broken\" is not an e-mail address"), std::string::npos) << added.error();
    // What came before the failing address stays. Carol was added, Bob was already listed and
    // passed over without an error, "broken" stopped the run, and dave was not reached.
    EXPECT_EQ(s.addressees(), (std::vector<std::string>{"bob@example.org", "carol@example.org"}));
    EXPECT_EQ(s.AddresseeLabel(), "2 addressees");
    EXPECT_TRUE(s.saveEnabled());
    // Taking an addressee removes the row and returns its address.
    EXPECT_EQ(s.TakeAddressee(0), "bob@example.org");
    EXPECT_EQ(s.addressees(), std::vector<std::string>{"carol@example.org"});
    s.AddAddressee("erin@example.org");
    // The return value is the row to select next. With carol and erin listed, removing row 1
    // leaves row 0; removing that one leaves no row, so the answer is nullopt.
    EXPECT_EQ(s.RemoveAddressee(1), 0u); // the last row, none after it
    EXPECT_EQ(s.RemoveAddressee(0), std::nullopt);
}

// A completion, the contacts or a pasted line hand over "Name <address>":
// the list (and so the message and the server's routing) holds the address
// alone, and what is not exactly one address leaves the list as it was.
TEST(MailSessionAddresses, EachFormIsListedAsItsBareAddressAndARefusalChangesNothing)
{
    using O = MailSession::AddOutcome;
    // The list each case starts from. Refused and duplicate texts are compared with it, so an
    // address added by mistake shows up.
    const std::vector<std::string> before = {"carol@example.org"};
    struct Case {
        const char* text;
        O outcome;
        std::vector<std::string> after;
    } cases[] = {
        {"Bob Demo <bob@demo.velmar>", O::Added, {"carol@example.org", "bob@demo.velmar"}},
        {"\"Demo, Bob\" <Bob@Demo.Velmar>", O::Added, {"carol@example.org", "bob@demo.velmar"}},
        {"Carol King <CAROL@example.org>", O::AlreadyListed, before},
        {"Bob Demo <bob@demo.velmar", O::Refused, before},
        {"bob@demo.velmar, dave@demo.velmar", O::Refused, before},
        {"Bob <bob@demo.velmar> Dave", O::Refused, before},
        {"", O::Refused, before},
    };
    for (const Case& c : cases) {
        World w;
        MailSession s(w.Context(), MailMode::New, nullptr);
        ASSERT_EQ(s.AddAddressee(before[0]), O::Added);
        EXPECT_EQ(s.AddAddressee(c.text), c.outcome) << c.text;
        EXPECT_EQ(s.addressees(), c.after) << c.text;
    }

    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    EXPECT_TRUE(s.AddAddressees({"Ann Lee <ann@example.org>", "\"Stone, Bob\" <bob@example.org>"}).ok());
    EXPECT_EQ(s.addressees(), (std::vector<std::string>{"ann@example.org", "bob@example.org"}));
    // One string holding two addresses parted by ";" is refused as a whole. It is not split into
    // two rows, and the list keeps its two addressees.
    const Result<void> two = s.AddAddressees({"carol@example.org; dave@example.org"});
    EXPECT_NE(two.error().find("more than one address"), std::string::npos) << two.error();
    EXPECT_EQ(s.addressees().size(), 2u);
}

// Saving needs only an account. Sending also needs an addressee and then a subject, and the first
// thing missing is the one reported: with nothing filled in, that is NoAddressee.
TEST(MailSessionChecks, TheChecksComeInTheirOrder)
{
    using C = MailSession::Check;
    struct Case {
        const char* what;
        std::function<void(World&)> world;
        std::function<void(MailSession&)> session;
        C save, send;
    } cases[] = {
        {"no accounts", [](World& w) { w.accounts.clear(); }, {}, C::NoAccounts, C::NoAccounts},
        {"no active account",
         [](World& w) {
             // With all accounts inactive the list is not empty, which tells this case from the
             // one before: there are accounts, but none can be chosen.
             for (auto& a : w.accounts)
                 a->Active = false;
         },
         {}, C::NoAccountSelected, C::NoAccountSelected},
        {"nothing filled in", {}, {}, C::Ok, C::NoAddressee},
        {"no subject", {}, [](MailSession& s) { s.AddAddressee("bob@example.org"); }, C::Ok, C::NoSubject},
        {"a subject of spaces",
         {},
         [](MailSession& s) {
             s.AddAddressee("bob@example.org");
             // The subject is judged without its spaces only in the check; the button is enabled
             // as soon as there is any text.
             s.SetSubject("   ");
             EXPECT_TRUE(s.sendEnabled()); // the button is on; the check refuses
         },
         C::Ok, C::NoSubject},
        {"a subject but no addressee", {}, [](MailSession& s) { s.SetSubject("Hello"); }, C::Ok, C::NoAddressee},
        {"complete", {}, [](MailSession& s) { Fill(s, "Hello"); }, C::Ok, C::Ok},
    };
    for (const Case& c : cases) {
        World w;
        // The world is changed before the session is made, because the session picks its account
        // on construction. Calling an empty std::function would throw, hence the test here and for
        // the session step.
        if (c.world)
            c.world(w);
        MailSession s(w.Context(), MailMode::New, nullptr);
        if (c.session)
            c.session(s);
        EXPECT_EQ(s.CheckBefore(false), c.save) << c.what;
        EXPECT_EQ(s.CheckBefore(true), c.send) << c.what;
    }
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    // The same check gives a different text for saving and for sending, so CheckMessage() has to
    // be told which of the two was refused.
    EXPECT_EQ(s.CheckMessage(C::NoAccounts, false).Text,
              "You must create an account before try to create an e-mail, cannot continue.");
    EXPECT_EQ(s.CheckMessage(C::NoAccounts, true).Text,
              "You must create an account before try to send an e-mail, cannot continue.");
    EXPECT_EQ(s.CheckMessage(C::NoAccountSelected, true).Text, "Please select an account...");
    EXPECT_EQ(s.CheckMessage(C::NoAddressee, true).Text, "Please specify at least one Addressee...");
    EXPECT_EQ(s.CheckMessage(C::NoSubject, true).Text, "Please specify a Subject...");
}

// A session that could not open its content knows only the header. Saving it would put a message
// without its bodies and attachments in place of the full one, so both Save and Send are refused.
TEST(MailSessionChecks, AStoredMessageWhoseContentWasNotOpenedIsNeverReplaced)
{
    World w;
    MailSession draft(w.Context(), MailMode::New, nullptr);
    Fill(draft, "Secret plans");
    std::string a = "pw", b = "pw";
    ASSERT_EQ(draft.ConfirmProtection(a, b, false), MailSession::ProtectOutcome::Protected);
    const Result<fs::path> saved = Finish(draft, false);
    ASSERT_TRUE(saved) << saved.error();
    const std::string before = ReadFile(*saved);

    // Two ways to end without content: with an empty password nothing is loaded at all, and with a
    // wrong one the load is tried and fails.
    for (const char* password : {"", "wrong"}) {
        auto s = OpenStored(w, "Home\\Draft\\", *saved, password);
        EXPECT_FALSE(s->contentLoaded()) << password;
        // An edited header must not get round the refusal, so the subject is changed before the
        // checks are asked.
        s->SetSubject("Changed");
        for (bool send : {false, true}) {
            EXPECT_EQ(s->CheckBefore(send), MailSession::Check::ContentNotLoaded) << password;
            const TMessageText m = s->CheckMessage(MailSession::Check::ContentNotLoaded, send);
            EXPECT_EQ(m.Caption, send ? "Send e-mail..." : "Save e-mail...");
            EXPECT_NE(m.Detail.find("bodies and attachments"), std::string::npos);
        }
    }
    EXPECT_EQ(ReadFile(*saved), before);
    // With its password it opens and may be saved.
    EXPECT_EQ(OpenStored(w, "Home\\Draft\\", *saved, "pw")->CheckBefore(false), MailSession::Check::Ok);
}

// The session starts on the account of the folder it was opened from if the chooser offers that
// account, else on the first active one. Idle is inactive, so its Inbox leads to Home.
TEST(MailSessionAccounts, TheChooserStartsOnTheSourceFoldersAccount)
{
    World w;
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "Home"},            // first active account
        {"Work\\Inbox\\", "Work"},     // the folder's own account
        {"Idle\\Inbox\\", "Home"},     // not in the chooser: the first one
    };
    for (const auto& [folder, account] : cases) {
        MailSession s(w.Context(), MailMode::New, folder ? &w.Folder(folder) : nullptr);
        EXPECT_EQ(s.account(), account) << (folder ? folder : "none");
        EXPECT_FALSE(s.saveEnabled());
    }
    MailSession s(w.Context(), MailMode::New, nullptr);
    EXPECT_EQ(s.ChooserAccounts(), (std::vector<std::string>{"Home", "Work"}));
    EXPECT_TRUE(s.AccountButtonEnabled());
    // An account that the chooser does not offer is ignored, and the earlier choice stays.
    s.SelectAccount("Idle"); // not offered
    EXPECT_EQ(s.account(), "Home");
    EXPECT_TRUE(s.CardViewable());
    EXPECT_TRUE(s.PdsChoiceEnabled());
    // The password on offer is the 16 characters between identity and check in Home's PDS.
    EXPECT_EQ(s.PdsChoicePassword(), "Pw16charsSecret!");
    s.SelectAccount("Work");
    EXPECT_EQ(s.AccountLabel(), "Work");
    EXPECT_FALSE(s.CardViewable());
    EXPECT_FALSE(s.PdsChoiceEnabled());
    EXPECT_TRUE(s.PdsChoicePassword().empty());
    // Without a card file the card button goes up again.
    EXPECT_FALSE(s.SetSendCard(true));
    // SetSendCard() returns the state that results, not the one asked for: Work has no card, so
    // the request is turned down and the label says so.
    EXPECT_EQ(s.CardLabel(), "No card attached");
    s.SelectAccount("Home");
    EXPECT_TRUE(s.SetSendCard(true));
    EXPECT_EQ(s.CardLabel(), "Card attached");
}

// The cases run one after another on the same session, and each starts from the state the last one
// left. The second keeps the protection set by the first, and the mismatch at the end clears the
// PDS protection set by the third.
TEST(MailSessionProtection, ConfirmTrimsAndAMismatchResets)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    using P = MailSession::ProtectOutcome;
    struct Case {
        const char *first, *second;
        bool pds;
        P outcome;
        bool protectedAfter;
        const char* assignation;
    } cases[] = {
        {" secret ", "secret\t", false, P::Protected, true, "External"},
        {"", "secret", false, P::Nothing, true, "External"}, // nothing changes
        {"Pw16charsSecret!", "Pw16charsSecret!", true, P::Protected, true, "PDS"},
        {"one", "two", false, P::Mismatch, false, "External"},
    };
    for (const Case& c : cases) {
        // ConfirmProtection() trims its arguments in place, so it needs strings of its own and not
        // the literals. The caller can then show the trimmed text.
        std::string first = c.first, second = c.second;
        EXPECT_EQ(s.ConfirmProtection(first, second, c.pds), c.outcome) << c.first;
        EXPECT_EQ(first, Trim(c.first));
        EXPECT_EQ(s.protection().Protected, c.protectedAfter) << c.first;
        EXPECT_EQ(s.protection().Assignation, c.assignation) << c.first;
        // The method follows the protection: "AES" while it is on and "None" after the mismatch,
        // which also sets the assignation back to "External".
        EXPECT_EQ(s.protection().Method, c.protectedAfter ? "AES" : "None");
    }
    EXPECT_EQ(s.ProtectionLabel(), "Non encrypted");
}

TEST(MailSessionBodies, TenBodiesAtMostAndCaptionsRenumbered)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    ASSERT_EQ(s.bodies().size(), 1u);
    // One body is there from the start, so this adds the ones at index 1 to 9, and AddBody()
    // returns the index of each.
    for (size_t i = 1; i < kMaxMailBodies; ++i)
        EXPECT_EQ(s.AddBody(), i);
    EXPECT_FALSE(s.CanAddBody());
    EXPECT_EQ(s.AddBody(), std::nullopt); // the eleventh does nothing
    EXPECT_EQ(s.bodies().size(), kMaxMailBodies);
    // A set drops duplicates, so as many ids as bodies means that each body has an id of its own.
    std::set<std::string> ids;
    for (const MailBody& b : s.bodies())
        ids.insert(b.PartId);
    EXPECT_EQ(ids.size(), kMaxMailBodies);

    const std::string fifth = s.bodies()[4].PartId;
    // With index 3 removed the old fifth body moves up to 3, and 3 is also the page to show next.
    EXPECT_EQ(s.DeleteBody(3), 3u); // the page now at that position
    EXPECT_EQ(s.bodies()[3].PartId, fifth);
    // Nine bodies are left at this point, so index 8 is the last. Removing it leaves eight, and
    // the new last one is 7.
    EXPECT_EQ(s.DeleteBody(8), 7u); // the last page removed: the new last one
    EXPECT_EQ(s.AddBody(), 8u);
    EXPECT_EQ(s.AddBody(), 9u); // takes the number 10 again
    EXPECT_FALSE(s.CanAddBody());
    // The first body may be deleted like the others. With none left there is no active body, and a
    // further delete returns nullopt and does nothing.
    while (!s.bodies().empty())
        s.DeleteBody(0);
    EXPECT_EQ(s.activeBody(), std::nullopt);
    EXPECT_EQ(s.DeleteBody(0), std::nullopt);
}

TEST(MailSessionAttachments, RowsAreAddedOnceAndDeletedBySelection)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    std::vector<fs::path> files;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        files.push_back(w.dir / name);
        WriteFile(files.back(), std::string(100, 'x'));
    }
    for (const fs::path& f : files)
        EXPECT_TRUE(s.AddAttachment(f));
    // Adding returns false both for a file already listed and for one that does not exist, and
    // neither gets a row.
    EXPECT_FALSE(s.AddAttachment(files[0])); // the same file twice yields one row
    EXPECT_FALSE(s.AddAttachment(w.dir / "missing.txt"));
    EXPECT_EQ(s.AttachmentLabel(), "4 files");
    EXPECT_EQ(s.attachments()[0].DisplayName, "a.txt");
    EXPECT_EQ(s.attachments()[0].OwnerCaption, "Body 1");
    EXPECT_EQ(s.attachments()[0].Bytes, 100u);
    // The rows may be given in any order. Removing 3 and 1 from a, b, c, d leaves a and c, and the
    // answer is the lowest removed position, 1, where c now stands.
    EXPECT_EQ(s.DeleteAttachments({3, 1}), 1u); // the row at the first removed position
    EXPECT_EQ(s.attachments()[1].DisplayName, "c.txt");
    EXPECT_EQ(s.DeleteAttachments({1}), 0u); // past the end: the last row
    EXPECT_EQ(s.DeleteAttachments({0}), std::nullopt);
    EXPECT_EQ(s.AttachmentInfo(), "");
}

// A row keeps the caption it was added under; at build time it belongs to
// the body that carries that caption then, else to the message.
TEST(MailSessionAttachments, OwnersFollowTheCaptionsAfterABodyWasDeleted)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    Fill(s, "Owners");
    s.AddBody();
    s.AddBody(); // three bodies
    const fs::path onSecond = w.dir / "second.txt", onThird = w.dir / "third.txt", onMessage = w.dir / "all.txt";
    for (const fs::path& f : {onSecond, onThird, onMessage})
        WriteFile(f, f.filename().string());
    // The active body at the moment of adding decides the caption of a row: index 1 gives "Body 2"
    // and index 2 "Body 3". With no active body the file belongs to the whole message.
    s.SetActiveBody(1);
    s.AddAttachment(onSecond);
    s.SetActiveBody(2);
    s.AddAttachment(onThird);
    s.SetActiveBody(std::nullopt);
    s.AddAttachment(onMessage);
    const std::string third = s.bodies()[2].PartId;
    s.DeleteBody(0); // the old third body is now "Body 2"; no "Body 3" is left
    const Result<fs::path> saved = Finish(s, false);
    ASSERT_TRUE(saved) << saved.error();

    const std::string id = s.messageId();
    const OpenedParts opened = OpenAllParts(*saved, "");
    ASSERT_EQ(opened.result, kOpenOk);
    std::map<std::string, std::string> owners;
    // The opened parts include the bodies as well, so only those with the attachment signature are
    // taken into the map.
    for (const TFilePart& p : opened.parts)
        if (p.Signature == kAttachmentSignature)
            owners[p.FileName] = p.OwnerId;
    // second.txt was added as "Body 2", and after the deletion that caption belongs to the old
    // third body, which becomes its owner. third.txt carries "Body 3", which no longer exists, so
    // it goes to the message id, like all.txt.
    EXPECT_EQ(owners["second.txt"], third);
    EXPECT_EQ(owners["third.txt"], id);
    EXPECT_EQ(owners["all.txt"], id);
}

// Two kinds of trouble are kept apart. A file that has disappeared stops the build, and each
// missing file is named. A file that exists but cannot be stored is left out with a message, and
// the build fails only if no attachment could be stored.
TEST(MailSessionBuild, MissingAndUnreadableAttachments)
{
    World w;
    const fs::path good = w.dir / "good.txt", gone = w.dir / "gone.txt", gone2 = w.dir / "gone2.txt",
                   huge = w.dir / "huge.bin";
    WriteFile(good, "good");
    // Past the 32-bit size a part record can hold: cannot be stored.
    WriteFile(huge, "");
    // Sets the length to 4294967297 without writing the content, so the file is one past 2 to the
    // power of 32 at next to no cost.
    fs::resize_file(huge, (uint64_t(1) << 32) + 1);
    struct Case {
        const char* what;
        std::vector<fs::path> rows;
        std::vector<fs::path> removeAfterAdding;
        bool ok;
        std::vector<std::string> details;
    } cases[] = {
        {"one of three deleted meanwhile", {good, gone, w.dir / "other.txt"}, {gone}, false,
         {"The file \"gone.txt\" does not exist or cannot be accessed."}},
        {"all missing are named", {gone, good, gone2}, {gone, gone2}, false,
         {"The file \"gone.txt\" does not exist or cannot be accessed.",
          "The file \"gone2.txt\" does not exist or cannot be accessed."}},
        {"an unreadable one is left out", {good, huge}, {}, true, {"Cannot save file."}},
        {"none could be stored", {huge}, {}, false, {"Cannot save file."}},
    };
    for (const Case& c : cases) {
        MailSession s(w.Context(), MailMode::New, nullptr);
        Fill(s, c.what);
        for (const fs::path& f : c.rows) {
            // An earlier case may have deleted the file, and "other.txt" is not made above, so
            // what is missing is written first. Files already there, like the huge one, are left
            // as they are.
            if (!fs::exists(f))
                WriteFile(f, "x");
            ASSERT_TRUE(s.AddAttachment(f)) << c.what;
        }
        for (const fs::path& f : c.removeAfterAdding)
            fs::remove(f);
        BuildRequest request = s.MakeBuildRequest();
        // The path is copied now, because the request is moved into BuildMessage() below and may
        // not be read afterwards.
        const fs::path output = request.Output;
        // MakeBuildRequest() already creates the output file. Whoever makes a request therefore
        // has a file to answer for, even before the build runs.
        ASSERT_TRUE(fs::exists(output));
        const BuiltMessage built = BuildMessage(std::move(request));
        EXPECT_EQ(built.Ok, c.ok) << c.what;
        std::vector<std::string> details;
        for (const TMessageText& m : built.Messages)
            details.push_back(m.Detail);
        EXPECT_EQ(details, c.details) << c.what;
        EXPECT_EQ(fs::exists(output), c.ok) << c.what; // a failed build leaves no file
        // The 4 bytes are "good" alone, so the attachment that was left out is not counted in the
        // header either.
        if (c.ok)
            EXPECT_EQ(HeaderOf(output).AttachmentsSize, 4u);
        RemoveQuietly(output);
    }
}

// The limit itself is already too much: 20 * 1024 * 1024 is 20971520, which is refused, while one
// byte less passes.
TEST(MailSessionBuild, TheSizeLimitIsTwentyMebibytes)
{
    EXPECT_FALSE(ContainerIsTooLarge(20971519));
    EXPECT_TRUE(ContainerIsTooLarge(20971520));

    // A message of incompressible 20 MiB is refused and leaves nothing.
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    Fill(s, "Too large");
    std::string bytes(20971520, '\0');
    // Random bytes do not compress, so the container cannot end up smaller than its content. A
    // file of zeros might shrink to well below the limit.
    RandomBytes(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    WriteFile(w.dir / "noise.bin", bytes);
    ASSERT_TRUE(s.AddAttachment(w.dir / "noise.bin"));
    BuildRequest request = s.MakeBuildRequest();
    const fs::path output = request.Output;
    const BuiltMessage built = BuildMessage(std::move(request));
    EXPECT_FALSE(built.Ok);
    EXPECT_TRUE(built.TooLarge);
    EXPECT_GE(built.Size, 20971520u);
    ASSERT_FALSE(built.Messages.empty());
    // The refusal comes last in the list, after whatever the build reported before the size was
    // known.
    EXPECT_EQ(built.Messages.back(), ContainerTooLargeMessage());
    EXPECT_FALSE(fs::exists(output));
    // Place() turns down a build that did not succeed, so nothing reaches the Outbox even if a
    // caller does not look at Ok.
    EXPECT_FALSE(s.Place(built, true));
    EXPECT_TRUE(w.Entries("Home\\Outbox\\").empty());
}

TEST(MailSessionBuild, TheHeaderCarriesTheComposedFields)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    for (const char* a : {"bob@example.org", "Carol@Example.org", "dave@example.org"})
        s.AddAddressee(a);
    s.SetSubject("  Subject as typed ");
    s.SetBodyText(0, "first");
    s.SetBodyText(*s.AddBody(), "second body");
    // One step from the starting priority leads to High, which the header is expected to carry
    // below.
    s.CyclePriority(); // High
    ASSERT_TRUE(s.SetSendCard(true));
    // Two separate copies, because ConfirmProtection() takes both by reference and compares them
    // like two typed fields.
    std::string a = s.PdsChoicePassword(), b = a;
    ASSERT_EQ(s.ConfirmProtection(a, b, true), MailSession::ProtectOutcome::Protected);
    const Result<fs::path> sent = Finish(s, true);
    ASSERT_TRUE(sent) << sent.error();

    const THead h = HeaderOf(*sent);
    EXPECT_EQ(h.Addressees, (std::vector<std::string>{"bob@example.org", "carol@example.org", "dave@example.org"}));
    EXPECT_EQ(h.OriginalCount, 3);
    EXPECT_EQ(h.Id, s.messageId());
    EXPECT_EQ(sent->filename(), s.messageId() + ".dat");
    // The subject goes into the header as typed, spaces included, unlike addresses and passwords,
    // which are trimmed.
    EXPECT_EQ(h.Subject, "  Subject as typed ");
    EXPECT_EQ(IsoToText(h.Created), "2024-03-05T10:20:30+01:00");
    EXPECT_EQ(h.Mailer, MailerText());
    // The context names the language "German" and the country "Austria"; the header holds their
    // codes.
    EXPECT_EQ(h.LanguageCode, "de");
    EXPECT_EQ(h.CountryCode, "at");
    EXPECT_EQ(h.From.Name, "Alice Home");
    EXPECT_EQ(h.From.Email, "alice@example.com");
    EXPECT_EQ(h.Return.Email, "return@Home.example.com");
    EXPECT_EQ(h.Reply.Name, "Reply Home");
    std::string card = CardFileText(CardFilePath(w.contactsDir, "homecard"));
    // The card comes back from the header without carriage returns, so they are taken out of the
    // expected text too.
    std::erase(card, '\r');
    EXPECT_EQ(h.Card, card);
    // "first" has 5 characters and "second body" 11, so the size counts the texts themselves and
    // not what they take up in the protected file.
    EXPECT_EQ(h.BodiesSize, 5u + 11u);
    EXPECT_EQ(h.Priority, "High");
    EXPECT_EQ(h.Encryption, "AES");
    EXPECT_EQ(h.Password, "PDS");
    EXPECT_EQ(h.Status, "Correct");
    // The protection used the account's PDS password, so that password has to open the parts.
    EXPECT_EQ(OpenAllParts(*sent, "Pw16charsSecret!").result, kOpenOk);
}

TEST(MailSessionBuild, ThePdsChecksumVerifiesAndFollowsTheAccount)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    Fill(s, "Signed");
    BuildRequest first = s.MakeBuildRequest();
    const fs::path signedFile = first.Output;
    const BuiltMessage built = BuildMessage(std::move(first));
    ASSERT_TRUE(built.Ok);
    const THead head = HeaderOf(signedFile);
    ASSERT_EQ(head.PDSchecksum.size(), 32u);
    // Set to pending before the call, so the value checked afterwards must come from
    // PdsStatusOf().
    uint8_t status = kPdsStatusPending;
    PdsStatusOf(w.Context().Pds, head.PDSchecksum, head.From.Email, signedFile, status);
    EXPECT_EQ(status, kPdsStatusVerified);
    // The checksum belongs to this message: another subject does not verify.
    s.SetSubject("Signed, changed");
    BuildRequest second = s.MakeBuildRequest();
    const fs::path changed = second.Output;
    ASSERT_TRUE(BuildMessage(std::move(second)).Ok);
    // Reset again, or the result of the first call could be taken for that of this one. The
    // checksum of the changed message is held against the first file, so the two do not belong
    // together.
    status = kPdsStatusPending;
    PdsStatusOf(w.Context().Pds, HeaderOf(changed).PDSchecksum, head.From.Email, signedFile, status);
    EXPECT_EQ(status, kPdsStatusMismatch);
    // Another account without a PDS: no checksum, though the last build had one.
    s.SelectAccount("Work");
    // The same session builds again under an account without a PDS. Nothing of the earlier
    // checksum may remain, and the sender changes with the account.
    BuildRequest third = s.MakeBuildRequest();
    const fs::path plain = third.Output;
    ASSERT_TRUE(BuildMessage(std::move(third)).Ok);
    EXPECT_EQ(HeaderOf(plain).PDSchecksum, "");
    EXPECT_EQ(HeaderOf(plain).From.Email, "alice@work.example.com");
    // These files were built but not placed, so no folder owns them and the test has to delete
    // them itself.
    for (const fs::path& f : {signedFile, changed, plain})
        RemoveQuietly(f);
}

// Where a stored message goes on Save and Send, with its id and its mark.
TEST(MailSessionPlace, DraftAndOutboxPlacementKeepsIdAndMark)
{
    // Send goes to the Outbox of the selected account. Save keeps a message where it is as long as
    // the account stays the same; saved from Home's Outbox under Work, it goes to Work's Draft and
    // not to an Outbox.
    struct Case {
        const char* from; // the folder the message was first placed in
        bool send;
        const char* account;
        const char* to;
    } cases[] = {
        {"Draft", true, "Home", "Home\\Outbox\\"},  // Send from Draft: into the Outbox
        {"Draft", true, "Work", "Work\\Outbox\\"},  // the selected account's Outbox
        {"Outbox", false, "Home", "Home\\Outbox\\"}, // saved from Outbox: stays there
        {"Outbox", false, "Work", "Work\\Draft\\"},  // another account: its Draft
        {"Draft", false, "Home", "Home\\Draft\\"},   // a draft saved again
    };
    for (const Case& c : cases) {
        const std::string where = std::string(c.from) + (c.send ? " send " : " save ") + c.account;
        World w;
        MailSession first(w.Context(), MailMode::New, nullptr);
        Fill(first, "First");
        // The flag chooses the starting folder: sending puts the first version into the Outbox,
        // saving puts it into Draft.
        const Result<fs::path> placed = Finish(first, std::string(c.from) == "Outbox");
        ASSERT_TRUE(placed) << where << ": " << placed.error();
        EXPECT_FALSE(first.saveEnabled());
        const std::string source = std::string("Home\\") + c.from + "\\";
        ASSERT_EQ(w.Entries(source).size(), 1u) << where;
        // The mark belongs to the index entry and not to the message file, so it is lost on a move
        // unless it is carried over to the new entry.
        ASSERT_TRUE(w.store->SetMark(w.Folder(source), w.Entries(source), kRed));
        const std::string id = first.messageId();

        auto s = OpenStored(w, source, *placed);
        ASSERT_TRUE(s->contentLoaded()) << where;
        EXPECT_EQ(s->messageId(), id);
        EXPECT_EQ(s->bodies().at(0).Text, "Text of First");
        s->SetSubject("Second");
        s->SelectAccount(c.account);
        const Result<fs::path> again = Finish(*s, c.send);
        ASSERT_TRUE(again) << where << ": " << again.error();

        // The file keeps the name made from its id in whichever folder it ends up, so the message
        // remains the same one after a move.
        EXPECT_EQ(again->filename(), id + ".dat") << where;
        EXPECT_EQ(FolderDirectory(w.accountsDir, w.Folder(c.to)), again->parent_path()) << where;
        const auto entries = w.Entries(c.to);
        ASSERT_EQ(entries.size(), 1u) << where;
        EXPECT_EQ(entries[0]->Subject, "Second");
        EXPECT_EQ(entries[0]->Mark, kRed) << where;
        // The index on disk must show the new path, subject and mark as well, since it is what is
        // read when the folder is loaded anew.
        EXPECT_EQ(w.Saved(c.to), (std::vector<std::tuple<std::string, std::string, int32_t>>{
                                     {again->string(), "Second", kRed}}))
            << where;
        EXPECT_EQ(w.Files(c.to), std::set<std::string>{id + ".dat"}) << where;
        EXPECT_EQ(HeaderOf(*again).Subject, "Second");
        // After a move the source must be empty in all three views. When source and target are the
        // same folder, the checks above have already shown that there is one message and not two.
        if (source != c.to) {
            EXPECT_TRUE(w.Entries(source).empty()) << where;
            EXPECT_TRUE(w.Saved(source).empty()) << where;
            EXPECT_TRUE(w.Files(source).empty()) << where;
        }
        // The session now points to the new place, so a further save from this window replaces the
        // message there.
        EXPECT_EQ(s->storedFile(), *again);
    }
}

TEST(MailSessionPlace, ADraftSavedAgainKeepsItsIdItsEntryAndItsPassword)
{
    World w;
    MailSession s(w.Context(), MailMode::New, nullptr);
    Fill(s, "Draft one");
    std::string a = "draft pw", b = "draft pw";
    s.ConfirmProtection(a, b, false);
    const Result<fs::path> first = Finish(s, false);
    ASSERT_TRUE(first) << first.error();
    // The same window saved again replaces its message instead of filing a copy.
    s.SetSubject("Draft two");
    const Result<fs::path> second = Finish(s, false);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    ASSERT_EQ(w.Entries("Home\\Draft\\").size(), 1u);
    // The record's address is kept for comparison, to show that the next save updates this record
    // and does not make another.
    TFileInfo* entry = w.Entries("Home\\Draft\\")[0];

    // Opened again with its password and saved: same file, same entry record,
    // the same password protects it.
    auto stored = OpenStored(w, "Home\\Draft\\", *first, "draft pw");
    ASSERT_TRUE(stored->contentLoaded());
    stored->SetSubject("Draft three");
    const Result<fs::path> third = Finish(*stored, false);
    ASSERT_TRUE(third) << third.error();
    EXPECT_EQ(*third, *first);
    ASSERT_EQ(w.Entries("Home\\Draft\\").size(), 1u);
    // The same pointer with a new subject: whoever holds the entry sees the change and is not left
    // with a dead record.
    EXPECT_EQ(w.Entries("Home\\Draft\\")[0], entry);
    EXPECT_EQ(entry->Subject, "Draft three");
    EXPECT_EQ(w.Files("Home\\Draft\\"), std::set<std::string>{first->filename().string()});
    EXPECT_EQ(HeaderOf(*third).Encryption, "AES");
    // The password was given only for opening, yet the saved file is protected with it again. The
    // wrong one on the next line shows that the protection is real.
    EXPECT_EQ(OpenAllParts(*third, "draft pw").result, kOpenOk);
    EXPECT_EQ(OpenAllParts(*third, "other").result, kOpenWrongPassword);
}

// A place that fails at any of these points has to leave file, entry, mark and saved index just as
// they were, so the old message survives and the user can try again.
TEST(MailSessionPlace, AFailedPlaceLeavesTheOldMessageAsItWas)
{
    struct Case {
        const char* what;
        bool send;
        std::function<std::unique_ptr<testing::AtomicWriteFailure>(World&)> fault;
    } cases[] = {
        {"the Outbox directory is gone", true,
         [](World& w) {
             fs::remove_all(w.accountsDir / "Home" / "Outbox");
             return nullptr;
         }},
        {"the Outbox index cannot be written", true,
         [](World& w) {
             return std::make_unique<testing::AtomicWriteFailure>(
                 "rename", FolderDirectory(w.accountsDir, w.Folder("Home\\Outbox\\")) / "index.xml");
         }},
        {"the Draft index cannot be written (saved in place)", false,
         [](World& w) {
             return std::make_unique<testing::AtomicWriteFailure>(
                 "rename", FolderDirectory(w.accountsDir, w.Folder("Home\\Draft\\")) / "index.xml");
         }},
        {"the Draft index cannot be written (sent)", true,
         [](World& w) {
             return std::make_unique<testing::AtomicWriteFailure>(
                 "rename", FolderDirectory(w.accountsDir, w.Folder("Home\\Draft\\")) / "index.xml");
         }},
    };
    for (const Case& c : cases) {
        World w;
        // Another draft keeps the Draft index from being emptied (an empty
        // index is deleted, not written).
        MailSession other(w.Context(), MailMode::New, nullptr);
        Fill(other, "Other");
        const Result<fs::path> otherFile = Finish(other, false);
        ASSERT_TRUE(otherFile) << c.what;
        MailSession first(w.Context(), MailMode::New, nullptr);
        Fill(first, "Kept");
        const Result<fs::path> placed = Finish(first, false);
        ASSERT_TRUE(placed) << c.what;
        TFileInfo* entry = w.store->FindEntryByPath("Home", "Home\\Draft\\", *placed);
        ASSERT_TRUE(entry);
        ASSERT_TRUE(w.store->SetMark(w.Folder("Home\\Draft\\"), {entry}, kRed));
        const std::string bytes = ReadFile(*placed);
        // The saved index is noted after the mark is set, so the comparison below also covers the
        // mark on disk.
        const auto savedBefore = w.Saved("Home\\Draft\\");

        auto s = OpenStored(w, "Home\\Draft\\", *placed);
        s->SetSubject("Changed");
        // The fault is set only after the message is stored and opened, so it strikes the new save
        // alone. The object stays in scope until the end of the round and thus covers Place(); for
        // the missing directory it is null.
        const auto fault = c.fault(w);
        // Build and place are called one by one here, as Finish() would delete the built file
        // itself and does not show which of the two steps failed.
        BuiltMessage built = BuildMessage(s->MakeBuildRequest());
        ASSERT_TRUE(built.Ok) << c.what;
        const Result<fs::path> result = s->Place(built, c.send);
        EXPECT_FALSE(result) << c.what;
        EXPECT_FALSE(result.error().empty()) << c.what;
        // The change is still unsaved, so saving must stay possible.
        EXPECT_TRUE(s->saveEnabled()) << c.what;

        ASSERT_TRUE(fs::exists(*placed)) << c.what;
        EXPECT_EQ(ReadFile(*placed), bytes) << c.what;
        EXPECT_EQ(w.Entries("Home\\Draft\\").size(), 2u) << c.what;
        EXPECT_EQ(w.store->FindEntryByPath("Home", "Home\\Draft\\", *placed), entry) << c.what;
        EXPECT_EQ(entry->Subject, "Kept") << c.what;
        EXPECT_EQ(entry->Mark, kRed) << c.what;
        EXPECT_EQ(w.Saved("Home\\Draft\\"), savedBefore) << c.what;
        // An exact set of two files: neither a new copy nor a temporary file from the broken write
        // may lie beside them.
        EXPECT_EQ(w.Files("Home\\Draft\\"),
                  (std::set<std::string>{placed->filename().string(), otherFile->filename().string()}))
            << c.what;
        // The first case has deleted this directory, and listing it would throw. In the others the
        // Outbox must be empty, even where the target was fine and only the Draft index failed.
        if (fs::exists(w.accountsDir / "Home" / "Outbox")) {
            EXPECT_TRUE(w.Entries("Home\\Outbox\\").empty()) << c.what;
            EXPECT_TRUE(w.Files("Home\\Outbox\\").empty()) << c.what;
        }
        EXPECT_EQ(s->storedFile(), *placed);
        // After a failed place the built file is still the caller's, so it is removed here.
        RemoveQuietly(built.File);
    }
}

TEST(MailSessionPlace, AStoredMessageNoLongerListedIsPlacedAsNew)
{
    World w;
    MailSession first(w.Context(), MailMode::New, nullptr);
    Fill(first, "Listed");
    const Result<fs::path> placed = Finish(first, false);
    ASSERT_TRUE(placed);
    auto s = OpenStored(w, "Home\\Draft\\", *placed);
    // Deleted from the main window meanwhile.
    ASSERT_TRUE(w.store->DeleteEntry(w.Folder("Home\\Draft\\"), w.Entries("Home\\Draft\\")[0]));
    // Sending still works, because the content was loaded into the session before and the old file
    // is not needed for the build.
    const Result<fs::path> sent = Finish(*s, true);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(sent->parent_path(), FolderDirectory(w.accountsDir, w.Folder("Home\\Outbox\\")));
    EXPECT_EQ(w.Entries("Home\\Outbox\\").size(), 1u);
    EXPECT_TRUE(w.Entries("Home\\Draft\\").empty());
}

TEST(MailSessionPlace, AStoredFileThatLostItsEntryIsSavedOverAndListedAgain)
{
    World w;
    MailSession first(w.Context(), MailMode::New, nullptr);
    Fill(first, "Unlisted");
    const Result<fs::path> placed = Finish(first, false);
    ASSERT_TRUE(placed);
    auto s = OpenStored(w, "Home\\Draft\\", *placed);
    // The entry is gone from the index; the file stays where it was.
    TFolderInfo& draft = w.Folder("Home\\Draft\\");
    // Takes the entries out directly, past the store's own delete, which would have dealt with the
    // file as well.
    draft.Entries->Items.clear();
    ASSERT_TRUE(w.store->SortFolder(draft));
    s->SetSubject("Listed again");
    const Result<fs::path> saved = Finish(*s, false);
    ASSERT_TRUE(saved) << saved.error();
    // The file is saved over at its old path and gets one new entry, so a message that had lost
    // its listing appears in the folder again, and only once.
    EXPECT_EQ(*saved, *placed);
    EXPECT_EQ(HeaderOf(*saved).Subject, "Listed again");
    ASSERT_EQ(w.Entries("Home\\Draft\\").size(), 1u);
    EXPECT_EQ(w.Entries("Home\\Draft\\")[0]->Subject, "Listed again");
}

} // namespace
} // namespace velmar
