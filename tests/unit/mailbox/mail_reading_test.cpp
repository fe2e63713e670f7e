/*
 * Follows a stored message through a MailSession: its header is read, a password is asked for, its
 * parts are loaded, and then it is answered, forwarded, continued as a draft or deleted. The
 * fixture keeps a real account tree on disk; File() writes a message and registers it in the
 * store, and Open() makes a session on it with the header already read. From there the order is
 * Protection(), GivePassword() if it asks, Load() and ApplyContent(). The extracted attachments
 * belong to the session, so many tests end by listing the temporary directory to see that nothing
 * is left in it.
 */
#include "core/mailbox/mail_session.h"

#include "core/container/container.h"
#include "core/mailbox/message_store.h"
#include "core/store/folder_index.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// One account "Home" (home@example.com) with its system folders; the
// temporary directory is a private one, so every file a session makes and
// leaves behind shows.
class MailReadingTest : public ::testing::Test {
protected:
    // The steps build on each other: the accounts folder must exist before the tree is built over
    // it, and the store is constructed on the tree.
    void SetUp() override
    {
        // The value is copied into a string at once, because the pointer from getenv may no longer
        // hold the old text after the setenv below.
        const char* old = std::getenv("TMPDIR");
        oldTmp = old ? std::optional<std::string>(old) : std::nullopt;
        // TmpFiles() iterates this directory and would throw if it did not exist, even in a test
        // that extracts nothing.
        fs::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        accounts = testing::MakeAccountsFolder(accountsDir, "Home", "home@example.com");
        // A fatal failure in SetUp makes GoogleTest skip the test body but still run TearDown, so
        // TMPDIR is restored in that case too.
        ASSERT_EQ(accounts.size(), 1u);
        tree = std::make_unique<FolderTree>(accountsDir, accounts);
        tree->RebuildFolderTree({}, true);
        store = std::make_unique<MessageStore>(*tree, sort, PdsSources{&accounts, dir / "Contacts"}, LocalTimeNow);
    }
    void TearDown() override
    {
        // An unset variable and an empty one are kept apart: nullopt unsets TMPDIR again, while an
        // empty old value is written back as an empty string.
        if (oldTmp)
            ::setenv("TMPDIR", oldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Gives a fresh context on each call, but with raw pointers to the fixture's accounts and
    // store. Sessions made from it must end before the fixture does, which holds for sessions
    // local to a test body.
    MailContext Context()
    {
        MailContext c;
        c.Accounts = &accounts;
        c.AccountsDir = accountsDir;
        c.ContactsDir = dir / "Contacts";
        c.Store = store.get();
        c.Pds = {&accounts, dir / "Contacts"};
        c.LanguageName = "English";
        c.CountryName = "Germany";
        c.Now = [] { return IsoStampNow(); };
        return c;
    }
    // Folder paths name the account first and end in a backslash, so Folder("Inbox") looks up
    // "Home\Inbox\". The entries are loaded before the reference is returned, because callers go
    // on to search them.
    TFolderInfo& Folder(const std::string& name)
    {
        TFolderInfo* f = tree->FindFolder("Home", "Home\\" + name + "\\");
        EXPECT_NE(f, nullptr) << name;
        store->EnsureFolderLoaded(*f);
        return *f;
    }
    // Saves the message into the folder and registers it; the entry's path.
    fs::path File(const std::string& folder, MessageToSave& m)
    {
        // The file name comes from the message id, so a test that files two messages in one folder
        // must give them different ids, or the second would be written over the first.
        const fs::path file = accountsDir / "Home" / folder / (m.Head.Id + ".dat");
        EXPECT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        TFileInfo* entry = store->AddMessageFile("Home", "Home\\" + folder + "\\", file);
        EXPECT_NE(entry, nullptr);
        // Without an entry the intended path is returned, so the test goes on and reports its own
        // failures as well.
        return entry ? fs::path(entry->FilePath) : file;
    }
    // The session returned has its header only. The content still has to be loaded, after
    // Protection() has told whether a password is needed.
    std::unique_ptr<MailSession> Open(const std::string& folder, const fs::path& file,
                                      MailMode mode = MailMode::Read, FollowUp followUp = FollowUp::None)
    {
        auto s = std::make_unique<MailSession>(Context(), mode, &Folder(folder), file, followUp);
        // EXPECT is needed here because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_TRUE(s->ReadHeader());
        return s;
    }
    // Reads the content as the window does: on request, then applied.
    LoadedContent Load(MailSession& s, std::vector<std::pair<size_t, size_t>>* steps = nullptr)
    {
        // The callback is passed in any case and records the (done, total) pairs only when the
        // caller handed over a vector.
        return LoadContent(s.MakeContentRequest(), [steps](size_t done, size_t total) {
            if (steps)
                steps->push_back({done, total});
        });
    }
    // For loads that must succeed. A failed ASSERT leaves only this helper, not the calling test,
    // so the checks after the call still run.
    void ApplyResult(MailSession& s)
    {
        LoadedContent content = Load(s);
        ASSERT_EQ(content.Result, kOpenOk) << content.Failure.Text;
        s.ApplyContent(std::move(content));
    }
    // The order of a directory iteration is unspecified, so the tests compare only the number of
    // names or whether there are none.
    std::vector<std::string> TmpFiles() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Source files go to "sources", beside the temporary directory and not into it; otherwise they
    // would be counted among the extracted files.
    fs::path Attachment(const std::string& name, const std::string& bytes)
    {
        const fs::path p = dir / "sources" / name;
        fs::create_directories(p.parent_path());
        WriteFile(p, bytes);
        return p;
    }

    // Members are destroyed in reverse order, so the store goes before the tree and the accounts
    // it was built on, and the directory itself goes last.
    testing::ScopedDir dir;
    fs::path accountsDir = dir / "Accounts";
    fs::path tmp = dir / "tmp";
    std::optional<std::string> oldTmp;
    TAccountList accounts;
    TSortSettings sort{{{0, true}, {1, true}, {2, true}, {2, true}, {2, true}, {3, true}}};
    std::unique_ptr<FolderTree> tree;
    std::unique_ptr<MessageStore> store;
};

// A header-only container: the reader's fields, whatever a sender wrote.
fs::path WriteHeaderOnly(const fs::path& file, const THead& head)
{
    // The header is tested before it is dereferenced, so one that cannot be stored fails the
    // expectation and WriteContainer is not called. The store is not told of the file.
    auto header = StoreHeader(head);
    EXPECT_TRUE(header && WriteContainer(file, *header, {}));
    return file;
}

// Priority and status are matched without regard to case: "HIGH" gives icon 2 and "ERROR" icon 2,
// while unknown words such as "urgent" and "odd" give -1 and no hint. "normal" and "correct" have
// an icon but no hint, as there is nothing to point out.
TEST_F(MailReadingTest, HeaderFillsTheReadFields)
{
    // The count line appears only when the original count differs from a list that is not empty: 3
    // addresses with a count of 5 add "< Number of addressees: 5 >", and 3 with 3 add nothing. An
    // empty list shows "< not specified >" even with a count of 4.
    struct Case {
        std::vector<std::string> to;
        uint16_t originalCount;
        std::string priority, status;
        std::vector<std::string> items;
        int priorityIcon, statusIcon;
        std::string priorityHint, statusHint;
    } cases[] = {
        {{"a@x.com", "b@x.com", "c@x.com"}, 5, "HIGH", "Warning",
         {"a@x.com", "b@x.com", "c@x.com", "< Number of addressees: 5 >"}, 2, 1, "Priority High", "Status Warning"},
        {{"a@x.com", "b@x.com", "c@x.com"}, 3, "normal", "correct", {"a@x.com", "b@x.com", "c@x.com"}, 1, 0, "", ""},
        {{}, 0, "low", "ERROR", {"< not specified >"}, 0, 2, "Priority Low", "Status Error"},
        {{}, 4, "urgent", "odd", {"< not specified >"}, -1, -1, "", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        THead head;
        // The 31 fixed characters and one digit make an id of 32, and a file of its own for each
        // case. That holds for up to ten cases.
        head.Id = "0123456789abcdef0123456789abcde" + std::to_string(n++);
        head.From = {"Sender", "sender@example.com"};
        head.Addressees = c.to;
        head.OriginalCount = c.originalCount;
        head.Subject = "Hello";
        head.Priority = c.priority;
        head.Status = c.status;
        // Encryption is "None" although a password assignation is set. The empty ProtectionHint()
        // checked below shows that the assignation alone does not make a message count as
        // protected.
        head.Encryption = "None";
        head.Password = "External";
        const fs::path file = WriteHeaderOnly(accountsDir / "Home/Inbox" / (head.Id + ".dat"), head);
        MailSession s(Context(), MailMode::Read, &Folder("Inbox"), file);
        ASSERT_TRUE(s.ReadHeader());
        EXPECT_EQ(s.ToItems(), c.items);
        EXPECT_EQ(s.PriorityIcon(), c.priorityIcon) << c.priority;
        EXPECT_EQ(s.PriorityIconHint(), c.priorityHint);
        EXPECT_EQ(s.StatusIcon(), c.statusIcon) << c.status;
        EXPECT_EQ(s.StatusIconHint(), c.statusHint);
        EXPECT_EQ(s.messageId(), head.Id);
        EXPECT_EQ(s.Caption(), "Hello");
        EXPECT_FALSE(s.Created()) << "no valid stamp, no date";
        EXPECT_EQ(s.ProtectionHint(), "");
    }

    // A file that does not exist makes ReadHeader() return false, and headerRead() stays false, so
    // a caller can ask later whether the header fields mean anything.
    MailSession missing(Context(), MailMode::Read, &Folder("Inbox"), accountsDir / "Home/Inbox/none.dat");
    EXPECT_FALSE(missing.ReadHeader());
    EXPECT_FALSE(missing.headerRead());
}

// In Stored mode the header fills the compose fields, not only the display. The From address
// differs from the account's in case alone, and the session still settles on Home.
TEST_F(MailReadingTest, StoredMessageContinuesAsComposeSession)
{
    MessageToSave m = testing::TestMessage("aa000000000000000000000000000001", "Draft subject");
    m.Head.From = {"Home", "HOME@example.com"};
    m.Head.Addressees = {"one@example.com", "two@example.com"};
    m.Head.Priority = "high";
    m.Head.Card = "Y2FyZA==\r\n";
    m.Password = "secret";
    const fs::path file = File("Draft", m);

    auto s = Open("Draft", file, MailMode::Stored);
    EXPECT_EQ(s->account(), "Home");
    EXPECT_EQ(s->addressees(), m.Head.Addressees);
    EXPECT_EQ(s->subject(), "Draft subject");
    EXPECT_EQ(s->priority(), MailPriority::High);
    EXPECT_TRUE(s->sendCard()) << "the message carries a card";
    EXPECT_EQ(s->Protection(), MailSession::PasswordNeed::Ask);
    EXPECT_TRUE(s->protection().Protected);
    // The spaces around the password are trimmed, so " secret " opens a message protected with
    // "secret", and the trimmed form is what protection() keeps for the next save.
    EXPECT_TRUE(s->GivePassword(" secret "));
    ApplyResult(*s);
    EXPECT_TRUE(s->contentLoaded());
    ASSERT_EQ(s->bodies().size(), 1u);
    EXPECT_EQ(s->bodies()[0].Text, "body of Draft subject");
    EXPECT_EQ(s->protection().Password, "secret") << "saved again, it is protected again";
    // Loading is not an edit: as long as the user has changed nothing, there is nothing to save.
    EXPECT_FALSE(s->saveEnabled());
}

// A draft saved with addressees written as "Name <address>" (or worse) by
// an earlier version: the list shows the bare addresses, keeps what is no
// address for the user to mend, and Send refuses until it is mended.
TEST_F(MailReadingTest, StoredAddresseesAreBareAndOneThatIsNoAddressStopsSend)
{
    MessageToSave m = testing::TestMessage("aa000000000000000000000000000003", "Old draft");
    m.Head.From = {"Home", "home@example.com"};
    // The first entry is reduced to its address, the second is the same address in other case and
    // is dropped, and the third holds two addresses and is kept as it stands. Three stored entries
    // thus become two rows.
    m.Head.Addressees = {"bob demo <bob@demo.velmar>", "BOB@demo.velmar", "two@x.org, three@x.org"};
    auto s = Open("Draft", File("Draft", m), MailMode::Stored);
    ApplyResult(*s);
    EXPECT_EQ(s->addressees(), (std::vector<std::string>{"bob@demo.velmar", "two@x.org, three@x.org"}));
    // Saving is still allowed with the bad row in the list, so a draft can be put away unmended;
    // only the check for Send looks at it.
    EXPECT_EQ(s->CheckBefore(false), MailSession::Check::Ok);
    ASSERT_EQ(s->CheckBefore(true), MailSession::Check::InvalidAddressee);
    const TMessageText box = s->CheckMessage(MailSession::Check::InvalidAddressee, true);
    EXPECT_EQ(box.Text, "An addressee cannot be used");
    EXPECT_NE(box.Detail.find("\"two@x.org, three@x.org\" is not an e-mail address: it holds more than one address"),
              std::string::npos)
        << box.Detail;
    s->RemoveAddressee(1);
    EXPECT_EQ(s->CheckBefore(true), MailSession::Check::Ok);
}

// Takes one session through an empty password, a wrong one, a cancel and the right one, to show
// that none of the failed attempts spoils the next.
TEST_F(MailReadingTest, ProtectedMessageAsksAndRefusesAWrongPassword)
{
    MessageToSave m = testing::TestMessage("aa000000000000000000000000000002", "Secret");
    m.Password = "right";
    m.Attachments = {{Attachment("a.txt", "bytes"), "a.txt", std::nullopt}};
    auto s = Open("Inbox", File("Inbox", m));

    ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::Ask);
    EXPECT_EQ(s->ProtectionHint(), "This e-mail was protected using \"AES\" encryption method");
    EXPECT_FALSE(s->GivePassword("   ")) << "an empty password loads nothing";
    EXPECT_EQ(PasswordNotProvidedMessage().Text, "Password not provided...");

    // GivePassword() returning true means only that there is something to try. Whether the
    // password fits is found out by LoadContent(), which reports kOpenWrongPassword.
    ASSERT_TRUE(s->GivePassword("wrong"));
    LoadedContent wrong = Load(*s);
    EXPECT_EQ(wrong.Result, kOpenWrongPassword);
    EXPECT_EQ(wrong.Failure.Text, "Invalid password...");
    EXPECT_EQ(wrong.Failure.Detail, "Cannot read e-mail bodies and attachments.");
    EXPECT_TRUE(wrong.Bodies.empty());
    EXPECT_TRUE(wrong.Attachments.empty());
    EXPECT_TRUE(TmpFiles().empty()) << "nothing of a failed load stays";
    // A failed result may be applied like a good one; it leaves the session with the header alone,
    // so the caller needs no separate path for it.
    s->ApplyContent(std::move(wrong));
    EXPECT_FALSE(s->contentLoaded());
    EXPECT_FALSE(s->forwardEnabled());
    EXPECT_EQ(s->ToItems(), std::vector<std::string>{"home@example.com"}) << "the header stays";

    // Cancelled: the header only, still shown as protected.
    s->CancelPassword();
    // Two separate facts: the session's own protection is dropped on cancelling, while the hint
    // goes on describing the message as it is stored.
    EXPECT_FALSE(s->protection().Protected);
    EXPECT_FALSE(s->ProtectionHint().empty());

    // Asked again (the window opened anew), the right password shows all.
    ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::Ask);
    // The session is not used up by the cancel. Protection() has just answered Ask again, and from
    // there the normal order of calls applies.
    ASSERT_TRUE(s->GivePassword("right"));
    ApplyResult(*s);
    EXPECT_TRUE(s->contentLoaded());
    ASSERT_EQ(s->attachments().size(), 1u);
    EXPECT_EQ(ReadFile(s->attachments()[0].SourcePath), "bytes");
}

// With the assignation "PDS" the user is not asked: the password has to come from the sender's
// PDS. The stranger is in neither the accounts nor the contacts, so the answer is PdsNotFound,
// although the file was saved with a password.
TEST_F(MailReadingTest, PdsProtectionNeedsTheSendersFullPds)
{
    MessageToSave m = testing::TestMessage("aa000000000000000000000000000003", "Pds");
    m.Head.From = {"Stranger", "stranger@example.com"};
    m.Head.Password = "PDS";
    m.Password = "0123456789abcdef";
    auto s = Open("Inbox", File("Inbox", m));
    EXPECT_EQ(s->Protection(), MailSession::PasswordNeed::PdsNotFound);
    EXPECT_EQ(PdsPasswordNotFoundMessage().Text, "PDS password not found...");
    EXPECT_EQ(s->PdsStatus(), 4) << "no checksum, sender unknown";
    // The hint is text of more than one line, parted by a newline, and no "|" may show up in it.
    EXPECT_EQ(s->PdsStatusHint().find('|'), std::string::npos);
    EXPECT_NE(s->PdsStatusHint().find('\n'), std::string::npos);

    // An assignation the reader does not know loads nothing.
    m.Head.Id = "aa000000000000000000000000000004";
    // The new id set above gives this message its own file, so the session that is still open on
    // the first one is not disturbed.
    m.Head.Password = "Token";
    auto other = Open("Inbox", File("Inbox", m));
    EXPECT_EQ(other->Protection(), MailSession::PasswordNeed::Unknown);
}

TEST_F(MailReadingTest, LoadingShowsBodiesAndAttachmentsWithOwners)
{
    MessageToSave m = testing::TestMessage("aa000000000000000000000000000005", "Parts");
    // The body that TestMessage() supplies is removed first, so that index i, the text "text i"
    // and the owner numbers of the attachments agree.
    m.Bodies.clear();
    for (int i = 0; i < 12; ++i)
        m.Bodies.push_back({"", "text " + std::to_string(i)});
    m.Attachments = {
        {Attachment("first.txt", "one"), "first.txt", 1},
        {Attachment("whole.txt", "two"), "whole.txt", std::nullopt},
        {Attachment("late.txt", "three"), "late.txt", 11}, // owned by a body not shown
    };
    auto s = Open("Inbox", File("Inbox", m));
    ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::None);
    std::vector<std::pair<size_t, size_t>> steps;
    LoadedContent content = Load(*s, &steps);
    ASSERT_EQ(content.Result, kOpenOk);
    // Progress counts the parts in the file, not the ones shown: 12 bodies and 3 attachments make
    // 15 steps, although only kMaxMailBodies bodies are kept.
    EXPECT_EQ(steps.size(), 15u);
    EXPECT_EQ(steps.back(), std::make_pair(size_t{15}, size_t{15}));
    s->ApplyContent(std::move(content));

    ASSERT_EQ(s->bodies().size(), kMaxMailBodies);
    for (size_t i = 0; i < kMaxMailBodies; ++i) {
        EXPECT_EQ(s->bodies()[i].Text, "text " + std::to_string(i));
        // File() takes the message by non-const reference, so m.Bodies holds here whatever ids the
        // save wrote into it.
        EXPECT_EQ(s->bodies()[i].PartId, m.Bodies[i].Id) << "a loaded body keeps its stored id";
    }
    ASSERT_EQ(s->attachments().size(), 3u);
    // Owners are stored as indexes from 0 and captioned from 1, so owner 1 reads "Body 2". Owner
    // 11 is the twelfth body, which is not shown, and its attachment falls back to "E-mail" like
    // one without an owner.
    const std::pair<const char*, const char*> want[] = {{"first.txt", "Body 2"}, {"whole.txt", "E-mail"},
                                                        {"late.txt", "E-mail"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s->attachments()[i].DisplayName, want[i].first);
        EXPECT_EQ(s->attachments()[i].OwnerCaption, want[i].second) << want[i].first;
    }
    EXPECT_EQ(s->attachments()[2].Bytes, 5u);
    EXPECT_EQ(TmpFiles().size(), 3u) << "only the extracted attachments stay";
    EXPECT_TRUE(s->forwardEnabled());

    // Destroying the session is what removes the extracted files, so a path taken from
    // attachments() is good only as long as the session lives.
    s.reset();
    EXPECT_TRUE(TmpFiles().empty()) << "the session deletes its files";
}

// A file name in a message is the sender's text and may hold a path. Only its last component is
// used, with "/" and "\" both taken as separators: "../../x" becomes "x" and "a\b\c.txt" becomes
// "c.txt".
TEST_F(MailReadingTest, HostileAttachmentNamesStayPlain)
{
    MessageToSave m = testing::TestMessage("aa000000000000000000000000000006", "Names");
    // 300 letters and ".txt" make 304 characters, more than the 255 bytes common file systems
    // allow for a name, so the name has to be shortened before a file can be made.
    const std::string longName = std::string(300, 'n') + ".txt";
    for (const std::string& name : {std::string("../../x"), std::string("/etc/passwd"), std::string("a\\b\\c.txt"),
                                    longName, std::string()})
        m.Attachments.push_back({Attachment("src" + std::to_string(m.Attachments.size()), "x"), name, std::nullopt});
    auto s = Open("Inbox", File("Inbox", m));
    ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::None);
    ApplyResult(*s);
    ASSERT_EQ(s->attachments().size(), 5u);
    const std::vector<std::string> plain = {"x", "passwd", "c.txt"};
    for (size_t i = 0; i < 5; ++i) {
        const std::string& name = s->attachments()[i].DisplayName;
        // Exact names are expected for the first three only. The long name has to meet just the
        // general rules below, and the empty one is compared after the loop.
        if (i < plain.size())
            EXPECT_EQ(name, plain[i]);
        EXPECT_FALSE(name.empty());
        EXPECT_LT(name.size(), 256u);
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
        // A name that equals its own filename() has no directory part, so joining it to a
        // directory cannot lead out of that directory.
        EXPECT_EQ(fs::path(name).filename().string(), name);
        EXPECT_NE(name, "..");
    }
    EXPECT_EQ(s->attachments()[4].DisplayName, "attachment");
}

TEST_F(MailReadingTest, DamagedPartShowsNothingAndLeavesNoFiles)
{
    MessageToSave m = testing::TestMessage("aa000000000000000000000000000007", "Damaged");
    m.Attachments = {{Attachment("a.bin", std::string(4000, 'q')), "a.bin", std::nullopt}};
    const fs::path file = File("Inbox", m);
    // Garble the last bytes of the attachment's stored stream.
    std::string bytes = ReadFile(file);
    // Changes six bytes, from the eighth last to the third last, and leaves the final two alone.
    // XOR with a value other than zero changes each byte, whatever it held.
    for (size_t i = bytes.size() - 8; i < bytes.size() - 2; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteFile(file, bytes);

    auto s = Open("Inbox", file);
    ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::None);
    LoadedContent content = Load(*s);
    // Only failure as such is expected, not a particular result code, since the test is about what
    // a failed load leaves behind.
    EXPECT_NE(content.Result, kOpenOk);
    EXPECT_EQ(content.Failure.Caption, "Open e-mail...");
    EXPECT_TRUE(content.Bodies.empty()) << "the body read before the damage is discarded";
    EXPECT_TRUE(TmpFiles().empty());
}

// A prefix is recognised in any case but only at the very start: "re:Hello" is left alone, while "
// Re: Hello" gets a second one because of its leading space. "Fwd:" does not count as "Fw:", and
// Reply and Forward do not look for each other's prefix.
TEST(MailSubjects, ReplyAndForwardPrefixes)
{
    struct Case {
        std::string subject, reply, forward;
    } cases[] = {
        {"Hello", "Re: Hello", "Fw: Hello"},
        {"RE: Hello", "RE: Hello", "Fw: RE: Hello"},
        {"re:Hello", "re:Hello", "Fw: re:Hello"},
        {" Re: Hello", "Re:  Re: Hello", "Fw:  Re: Hello"},
        {"FW: Hello", "Re: FW: Hello", "FW: Hello"},
        {"Fwd: Hello", "Re: Fwd: Hello", "Fw: Fwd: Hello"},
        {"", "Re: ", "Fw: "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplySubject(c.subject), c.reply) << c.subject;
        EXPECT_EQ(ForwardSubject(c.subject), c.forward) << c.subject;
    }
}

TEST_F(MailReadingTest, ReplyStartsANewMessageToTheSender)
{
    // The sender's address is trimmed, lowercased and taken out of the "Name <address>" form. If
    // no address can be found, the reply still starts, with an empty list for the user to fill.
    struct Case {
        std::string from, want;
    } cases[] = {{" Sender@Example.COM ", "sender@example.com"},
                 {"Sender <Sender@Example.COM>", "sender@example.com"},
                 {"no address", ""},
                 {"", ""}};
    int n = 0;
    for (const Case& c : cases) {
        MessageToSave m = testing::TestMessage("bb00000000000000000000000000000" + std::to_string(n++), "Question");
        m.Head.From = {"Sender", c.from};
        m.Attachments = {{Attachment("q.txt", "q"), "q.txt", std::nullopt}};
        auto s = Open("Inbox", File("Inbox", m));
        ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::None);
        ApplyResult(*s);
        // Makes sure there is an extracted file to drop; without it the check for an empty
        // directory after Reply() would prove nothing.
        ASSERT_EQ(TmpFiles().size(), 1u);

        s->Reply();
        EXPECT_EQ(s->mode(), MailMode::New);
        EXPECT_TRUE(s->storedFile().empty());
        EXPECT_EQ(s->subject(), "Re: Question");
        EXPECT_EQ(s->addressees(), c.want.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.want});
        EXPECT_EQ(s->AddresseeLabel(), c.want.empty() ? "< undefined >" : "1 addressee");
        ASSERT_EQ(s->bodies().size(), 1u);
        EXPECT_TRUE(s->bodies()[0].Text.empty());
        EXPECT_TRUE(s->attachments().empty());
        EXPECT_FALSE(s->protection().Protected);
        EXPECT_EQ(s->account(), "Home");
        EXPECT_TRUE(TmpFiles().empty()) << "the reply drops the extracted files";
        EXPECT_EQ(s->SourceEntry(), nullptr) << "a new message no longer names the entry";
    }
}

// Unlike a reply, a forward keeps the loaded content and the extracted files behind it, while the
// addressees, the id and the stored path are cleared so that it becomes a message of its own.
TEST_F(MailReadingTest, ForwardKeepsBodiesAndAttachments)
{
    MessageToSave m = testing::TestMessage("cc000000000000000000000000000001", "News");
    m.Attachments = {{Attachment("n.txt", "news bytes"), "n.txt", 0}};
    auto s = Open("Inbox", File("Inbox", m));
    ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::None);
    ApplyResult(*s);

    s->Forward();
    EXPECT_EQ(s->mode(), MailMode::New);
    EXPECT_EQ(s->subject(), "Fw: News");
    EXPECT_TRUE(s->addressees().empty());
    EXPECT_TRUE(s->storedFile().empty());
    EXPECT_TRUE(s->messageId().empty());
    ASSERT_EQ(s->bodies().size(), 1u);
    // The body keeps its part id, and the attachment owned by index 0 is still captioned "Body 1"
    // after the change of mode.
    EXPECT_EQ(s->bodies()[0].PartId, m.Bodies[0].Id);
    EXPECT_EQ(s->bodies()[0].Text, "body of News");
    ASSERT_EQ(s->attachments().size(), 1u);
    // The path is copied, because the row it comes from is destroyed together with the session
    // below.
    const fs::path extracted = s->attachments()[0].SourcePath;
    EXPECT_EQ(ReadFile(extracted), "news bytes");
    EXPECT_EQ(s->attachments()[0].OwnerCaption, "Body 1");
    s.reset();
    EXPECT_FALSE(fs::exists(extracted)) << "still the session's file";
}

TEST_F(MailReadingTest, ContentArrivingAfterReplyIsDropped)
{
    MessageToSave m = testing::TestMessage("cc000000000000000000000000000002", "Slow");
    m.Attachments = {{Attachment("s.txt", "s"), "s.txt", std::nullopt}};
    auto s = Open("Inbox", File("Inbox", m), MailMode::Read, FollowUp::Reply);
    ASSERT_EQ(s->Protection(), MailSession::PasswordNeed::None);
    // Loaded while the session is still reading but applied only after Reply(), as happens when a
    // slow load ends after the user has moved on. Applying it must not put the old parts into the
    // new message.
    LoadedContent content = Load(*s);
    s->Reply();
    s->ApplyContent(std::move(content));
    EXPECT_EQ(s->mode(), MailMode::New);
    EXPECT_TRUE(s->attachments().empty());
    ASSERT_EQ(s->bodies().size(), 1u);
    // The moved-from content is still in scope here, so the files are already gone before its
    // destructor runs.
    EXPECT_TRUE(TmpFiles().empty());
}

// Deleting from the Inbox moves the message to Trash without a question; deleting from Trash is
// final, so DeleteAsks() is true there.
TEST_F(MailReadingTest, DeleteMovesToTrashOrAsksInTrash)
{
    struct Case {
        std::string folder;
        bool asks;
        bool inTrashAfter;
    } cases[] = {{"Inbox", false, true}, {"Trash", true, false}};
    int n = 0;
    for (const Case& c : cases) {
        MessageToSave m = testing::TestMessage("dd00000000000000000000000000000" + std::to_string(n++), "Bye");
        const fs::path file = File(c.folder, m);
        auto s = Open(c.folder, file);
        ASSERT_NE(s->SourceEntry(), nullptr);
        EXPECT_EQ(s->DeleteAsks(), c.asks) << c.folder;
        // Delete() puts no question itself. The caller has to look at DeleteAsks() first and get
        // the user's answer.
        const auto result = s->Delete();
        EXPECT_TRUE(result) << result.error();
        EXPECT_FALSE(fs::exists(file)) << c.folder;
        EXPECT_EQ(MessageStore::FindEntryById(Folder(c.folder), m.Head.Id), nullptr);
        EXPECT_EQ(MessageStore::FindEntryById(Folder("Trash"), m.Head.Id) != nullptr, c.inTrashAfter) << c.folder;
        EXPECT_EQ(fs::exists(accountsDir / "Home/Trash" / (m.Head.Id + ".dat")), c.inTrashAfter);
        // Gone meanwhile: the window is told so.
        EXPECT_EQ(s->SourceEntry(), nullptr);
        // A second Delete() finds no entry and returns an error with a text for the user, and has
        // nothing to remove.
        const auto again = s->Delete();
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), MessageGoneText());
    }
    EXPECT_EQ(DeleteQuestionMessage().Text, "This e-mail will be deleted");
}

} // namespace
} // namespace velmar
