/*
 * Packs messages with the command-line tool and checks how PdsStatusOf judges their checksum for a
 * given sender. The sender's PDS is looked up in the accounts first and then in the contact cards,
 * and the checksum is recalculated from it and compared with the one in the header. The fixture
 * keeps an account list in memory and a saved copy under a temporary data root, which the tool
 * reads. RewriteHeader changes a packed file's header while keeping its stored parts, so a
 * mismatch after it comes from the header alone.
 */
#include "core/accounts/accounts.h"
#include "core/contacts/contacts.h"
#include "core/common/digests.h"
#include "core/container/container.h"
#include "core/pds/pds.h"
#include "core/pds/pds_status.h"
#include "core/store/store_layout.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ShellQuote;
using testing::WriteFile;

// The same known PDS as the check tests: identity, password, full check.
const std::string kIdentity = "0123456789abcdefghijABCDEFGHIJ0123456789a7cb";
// The lengths are 44 for the identity, 16 for the password and 4 for the final check, 64 in all.
// The tests cut at these borders: substr(0, 60) drops just the final check, and substr(0, 43)
// drops the identity's last character.
const std::string kPds = kIdentity + "Pw16charsSecret!" + "5de8";

// A data root with one sending account that holds a valid PDS.
class PdsStatusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        accountsDir = root / "Accounts";
        contactsDir = root / "Contacts";
        fs::create_directories(accountsDir);
        fs::create_directories(contactsDir);
        AddAccount("Home", "alice@example.com", kPds);
        AddAccount("Plain", "plain@example.com", "");
        // The tool runs as a separate process and sees only what is saved here. A test that
        // changes `accounts` later affects the lookups in this process, not the packing.
        ASSERT_TRUE(SaveAccounts(accounts, accountsDir, nullptr));
        ASSERT_TRUE(CreateAccountDirectory(accountsDir, "Home"));
    }

    void AddAccount(const std::string& name, const std::string& user, const std::string& pds)
    {
        // The order of the calls in SetUp matters, because tests reach Home as accounts[0] and
        // Plain as accounts[1].
        auto a = std::make_unique<TAccInfo>();
        a->AccName = name;
        a->Username = user;
        a->RealName = "Alice";
        a->ReturnEmail = {"Alice", user};
        a->ReplyEmail = {"Alice", user};
        a->PDS = pds;
        accounts.push_back(std::move(a));
    }

    // Packs a message with the command-line tool as the given account.
    fs::path Pack(const std::string& account, const std::string& subject)
    {
        // The subject also names the file, so two messages packed in one test need different
        // subjects.
        const fs::path out = root / (subject + ".dat");
        const std::string cmd = ShellQuote(::velmar::testing::CliPath()) + " --data-root " + ShellQuote(root.path().string()) +
                                " pack " + ShellQuote(out.string()) + " --account " + ShellQuote(account) +
                                " --to bob@example.com --subject " + ShellQuote(subject) +
                                " --body 'first body' --body 'second, longer body'";
        std::string err;
        EXPECT_EQ(testing::RunCommand(cmd, nullptr, &err), 0) << err;
        return out;
    }

    void AddCard(const std::string& id, const std::string& emailList, const std::string& pds)
    {
        // Only the contact entry is stored, without a card file, so the PDS lookup has to work
        // from the entry's own Pds field.
        TContInfo c;
        c.Id = id;
        c.Kind = kContactCard;
        c.MainEmail = emailList;
        c.EmailList = emailList;
        c.Pds = pds;
        ASSERT_TRUE(StoreCardEntry(contactsDir, c));
    }

    uint8_t Status(const fs::path& file, std::string sender = {})
    {
        THead head;
        EXPECT_TRUE(ReadContainerHeader(file, head));
        // It must start as pending, since PdsStatusOf leaves a status that is already settled
        // alone.
        uint8_t status = kPdsStatusPending;
        // Passing another sender judges the same file as if it came from that address; an empty
        // one means the address in the header.
        PdsStatusOf(Sources(), head.PDSchecksum, sender.empty() ? head.From.Email : sender, file, status);
        return status;
    }

    // Holds a pointer to the account list, not a copy, so changes to `accounts` show up in the
    // next lookup.
    PdsSources Sources() const { return {&accounts, contactsDir}; }

    testing::ScopedDir root;
    fs::path accountsDir, contactsDir;
    TAccountList accounts;
};

// Writes the container again with a changed header and the same stored parts.
void RewriteHeader(const fs::path& path, const std::function<void(THead&)>& change)
{
    THead head;
    ASSERT_TRUE(ReadContainerHeader(path, head));
    change(head);
    const auto parts = ListParts(path);
    ASSERT_TRUE(parts);
    // The whole file is read before WriteContainer writes to the same path.
    const std::string bytes = ReadFile(path);
    // Sized in full beforehand because `toWrite` keeps pointers to its elements; growing it in the
    // loop could move them and leave those pointers dangling.
    std::vector<StoredPart> stored(parts->size());
    std::vector<PartToWrite> toWrite;
    for (size_t i = 0; i < parts->size(); ++i) {
        const TFilePart& p = (*parts)[i];
        // Takes the bytes exactly as stored, without unpacking them, so the size and CRC below
        // must describe this stored form.
        const std::string payload = bytes.substr(p.PayloadOffset, p.StoredSize);
        WriteFile(stored[i].file.path(), payload);
        stored[i].size = p.StoredSize;
        stored[i].crc = Crc32OfText(payload);
        toWrite.push_back({p.Signature, &stored[i]});
    }
    const auto header = StoreHeader(head);
    ASSERT_TRUE(header);
    ASSERT_TRUE(WriteContainer(path, *header, toWrite));
}

TEST_F(PdsStatusTest, AccountAccessorsGiveTheValidPdsPartsOnly)
{
    EXPECT_EQ(AccountPdsPublicPart(accounts, "Home"), kIdentity);
    EXPECT_EQ(AccountPdsPassword(accounts, "Home"), "Pw16charsSecret!");
    // The check is compared with its letter case, so "5DE8" does not match "5de8". A wrong check
    // makes the whole PDS unusable, including the identity part, which is itself unchanged.
    accounts[0]->PDS = kPds.substr(0, 60) + "5DE8"; // 64 characters, wrong check
    EXPECT_EQ(AccountPdsPublicPart(accounts, "Home"), "");
    EXPECT_EQ(AccountPdsPassword(accounts, "Home"), "");
    EXPECT_EQ(AccountPdsPublicPart(accounts, "Nobody"), "");
}

TEST_F(PdsStatusTest, PackedByTheAccountVerifiesAndAChangedSubjectCaseDoesNot)
{
    const fs::path file = Pack("Home", "Quarterly report");
    THead head;
    ASSERT_TRUE(ReadContainerHeader(file, head));
    ASSERT_EQ(head.PDSchecksum.size(), 32u);
    EXPECT_EQ(head.From.Email, "alice@example.com");
    // The checksum can be recalculated from the file, the header and the PDS, which is what makes
    // verification possible later.
    EXPECT_EQ(ContainerPdsChecksum(file, head, kPds), head.PDSchecksum);
    EXPECT_EQ(Status(file), kPdsStatusVerified);

    RewriteHeader(file, [](THead& h) { h.Subject = "quarterly report"; });
    EXPECT_EQ(Status(file), kPdsStatusMismatch);
}

TEST_F(PdsStatusTest, ChangedFromAddressCaseNoLongerVerifies)
{
    const fs::path file = Pack("Home", "Hello");
    RewriteHeader(file, [](THead& h) { h.From.Email = "Alice@example.com"; });
    // Still found (letter case ignored), but the checksum covers the exact text.
    EXPECT_EQ(Status(file), kPdsStatusMismatch);
}

TEST_F(PdsStatusTest, AnAccountWithoutValidPdsWritesNoChecksum)
{
    accounts[1]->PDS = "";
    const fs::path file = Pack("Plain", "No signature");
    THead head;
    ASSERT_TRUE(ReadContainerHeader(file, head));
    EXPECT_EQ(head.PDSchecksum, "");
    EXPECT_EQ(Status(file), kPdsStatusNoChecksum); // own account without PDS
}

TEST_F(PdsStatusTest, StatusBySenderLookup)
{
    const fs::path signedFile = Pack("Home", "Signed");
    // Contacts: bob holds the sender's identity only; carol's card has an invalid PDS.
    AddCard("cardbob", "bob@example.com,\"Bob Two\"", kIdentity);
    // The result is again 44 characters long, so it is the content and not the length that makes
    // this identity invalid.
    AddCard("cardcarol", "carol@example.com", kPds.substr(0, 43) + "x");
    AddCard("carddave", "dave@example.com", "");
    struct Case {
        const char* sender;
        // Bob verifies a message packed by alice because his card holds the same identity: the
        // status depends on the PDS found for the address, not on the address in the header.
        uint8_t status;
    } cases[] = {
        {"bob@example.com", kPdsStatusVerified},       // identity from the card verifies
        {"BOB@Example.com", kPdsStatusVerified},       // found ignoring letter case
        {"ob@example.com", kPdsStatusSenderUnknown},   // part of a listed address is not that address
        {"carol@example.com", kPdsStatusNoPdsInfo},    // found, PDS unusable
        {"stranger@example.com", kPdsStatusSenderUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Status(signedFile, c.sender), c.status) << c.sender;

    // A message without checksum: 2 when the sender has a PDS, else 4.
    const fs::path plainFile = Pack("Plain", "Unsigned");
    // Without a checksum the sender's PDS decides: bob has one, so its absence is reported
    // differently than for dave, who has none. A stranger gets the same status as dave, not the
    // unknown-sender one.
    EXPECT_EQ(Status(plainFile, "bob@example.com"), kPdsStatusNoPdsInfo);
    EXPECT_EQ(Status(plainFile, "dave@example.com"), kPdsStatusNoChecksum);
    EXPECT_EQ(Status(plainFile, "stranger@example.com"), kPdsStatusNoChecksum);
}

TEST_F(PdsStatusTest, OwnAccountWinsOverContactAndPasswordNeedsFullPds)
{
    // The card for alice's address has no PDS; if contacts were asked first, the lookups below
    // would come back empty.
    AddCard("cardalice", "alice@example.com", "");
    EXPECT_EQ(SenderPdsIdentity(Sources(), "ALICE@example.com"), kIdentity);
    EXPECT_EQ(SenderPdsPassword(Sources(), "alice@example.com"), "Pw16charsSecret!");
    // With 48 characters the identity can still be used, but there is no complete PDS to take a
    // password from.
    AddCard("cardbob", "bob@example.com", kIdentity + "tail");
    EXPECT_EQ(SenderPdsIdentity(Sources(), "bob@example.com"), kIdentity);
    EXPECT_EQ(SenderPdsPassword(Sources(), "bob@example.com"), "");
    AddCard("carderin", "erin@example.com", kPds);
    EXPECT_EQ(SenderPdsPassword(Sources(), "erin@example.com"), "Pw16charsSecret!");
    EXPECT_EQ(SenderPdsIdentity(Sources(), ""), "");
}

TEST_F(PdsStatusTest, UnreadableContainerKeepsThePendingStatusAndDoneStatusesStay)
{
    const fs::path file = Pack("Home", "Broken");
    THead head;
    // The header is read before the file is overwritten, because the checksum and sender from it
    // are still needed below.
    ASSERT_TRUE(ReadContainerHeader(file, head));
    WriteFile(file, "not a container");
    uint8_t status = kPdsStatusPending;
    PdsStatusOf(Sources(), head.PDSchecksum, head.From.Email, file, status);
    // A file that cannot be read settles nothing, so the status stays open and is not reported as
    // a mismatch.
    EXPECT_EQ(status, kPdsStatusPending);
    EXPECT_EQ(ContainerPdsChecksum(file, head, kIdentity), "");
    // An empty checksum and an unknown sender give kPdsStatusNoChecksum in StatusBySenderLookup,
    // so the unchanged value shows that a settled status is not worked out again.
    status = kPdsStatusMismatch;
    PdsStatusOf(Sources(), "", "stranger@example.com", file, status);
    EXPECT_EQ(status, kPdsStatusMismatch);
}

} // namespace
} // namespace velmar
