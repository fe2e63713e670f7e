// The contacts commands of the velmar tool, run over a small data root:
// Friends/School/Ann Lee, Friends/Bob Stone and Carol at the top level.
#include "core/backup/backup_archive.h"
#include "core/common/iso_time.h"
#include "core/container/head.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "platform/instance_lock.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ShellQuote;
using testing::WriteFile;

// One run of the tool. The two streams are kept apart so that a test can tell a result on standard
// output from a complaint on standard error.
struct CliRun {
    int code;
    std::string out;
    std::string err;
};

// Every file below a folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& dir)
{
    // Keys are paths relative to the folder, so two snapshots are equal only when the same files
    // exist with the same bytes. Only regular files are recorded: an empty folder that appears or
    // vanishes does not show up here.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    return files;
}

// The cards of a contacts folder, ordered by full name.
std::vector<TCar> CardsIn(const fs::path& contactsDir)
{
    // Walks the index first and then opens the card file behind each node, so a node whose file is
    // missing or unreadable fails the test. A card file that no node points to goes unnoticed. The
    // checks are EXPECT ones because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    ContactsTree tree;
    EXPECT_TRUE(LoadContactsTree(contactsDir, tree));
    std::vector<TCar> cards;
    for (const auto id : tree.DepthFirst()) {
        const auto* n = tree.Find(id);
        // Contact folders are nodes of the same tree and have no card file to read.
        if (n->Info.Kind != kContactCard)
            continue;
        TCar card;
        EXPECT_EQ(ReadCardFile(CardFilePath(contactsDir, n->Info.Id), card), kCardRead);
        cards.push_back(card);
    }
    // Sorting takes tree order out of the comparison, so the same cards match even when they are
    // filed in different folders.
    std::sort(cards.begin(), cards.end(),
              [](const TCar& a, const TCar& b) { return a.Personal.FullName < b.Personal.FullName; });
    return cards;
}

// The test framework builds a new fixture object for each test, so each one starts from its own
// directory and the same three cards, and a test may change the contacts freely.
class ContactsCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder has to exist before the first AddCard, which writes a card file into it.
        fs::create_directories(contacts);
        ContactsTree tree;
        const auto friends = tree.Add(ContactsTree::kRoot, "Friends", TContInfo{});
        const auto school = tree.Add(friends, "School", TContInfo{});
        // Ann carries the awkward data: a second address that is not her main one, and line breaks
        // inside the street and the notes. The searches, the JSON output, the export round trip
        // and the add-sender test all lean on these values.
        TCar ann = Card("Ann Lee", "ann@example.com", "ann@example.com,ann@work.example");
        ann.Personal.Birthday = "1990-04-02T00:00:00Z";
        ann.Home.Street = "1 Elm Road\r\nFlat 2";
        ann.Home.Phone = "+1 555 0100";
        ann.Work.City = "Springfield";
        ann.Work.Company = "Lab";
        ann.Work.Department = "Physics";
        ann.Notes = "met at school\r\nlikes tea";
        // Kept because the card show cases need the path of her card file, and the id is made anew
        // for each test.
        annId = AddCard(tree, school, ann);
        AddCard(tree, friends, Card("Bob Stone", "bob@example.com", "bob@example.com"));
        AddCard(tree, ContactsTree::kRoot, Card("Carol", "carol@example.com", "carol@example.com"));
        // The index is written last, once each node is in the tree. With the three card files it
        // makes four files, the number the backup and restore messages are checked against. A
        // failure here is fatal, so the test body does not run on half a fixture.
        ASSERT_TRUE(SaveContactsTree(contacts, tree));
    }

    static TCar Card(const std::string& name, const std::string& main, const std::string& list)
    {
        TCar card;
        card.Filled = 1;
        // "Ann Lee" splits at position 3 into "Ann" and "Lee". "Carol" has no space, so the first
        // name takes the whole string. The npos test for the last name is needed because npos + 1
        // wraps to 0 and would give "Carol" a second time.
        const size_t space = name.find(' ');
        card.Personal.FirstName = name.substr(0, space);
        card.Personal.LastName = space == std::string::npos ? "" : name.substr(space + 1);
        card.Personal.FullName = name;
        card.Personal.Gender = "Unspecified";
        card.Personal.MainEmail = main;
        card.Personal.EmailList = list;
        return card;
    }

    std::string AddCard(ContactsTree& tree, ContactsTree::NodeId parent, const TCar& card)
    {
        // The card file is written under a new id, and the tree node then carries the same id,
        // which is how the two are joined. The node also repeats the names and addresses of the
        // card, so a change to one side must be made to the other. The tree itself is saved by the
        // caller.
        const std::string id = NewCardId(contacts);
        EXPECT_TRUE(WriteCardFile(CardFilePath(contacts, id), card));
        TContInfo info;
        info.Id = id;
        info.MainEmail = card.Personal.MainEmail;
        info.FullName = card.Personal.FullName;
        info.EmailList = card.Personal.EmailList;
        // First and last name with an empty slot between them: "Ann,,Lee" for Ann Lee and
        // "Carol,," for Carol.
        info.NameList = card.Personal.FirstName + ",," + card.Personal.LastName;
        info.Date = IsoStampNow();
        info.Color = kContactCardColor;
        info.Kind = kContactCard;
        tree.Add(parent, card.Personal.FullName, info);
        return id;
    }

    // An empty dataRoot means the fixture's own root; another path runs the tool on separate data.
    CliRun Velmar(const std::string& args, const fs::path& dataRoot = {}) const
    {
        CliRun r;
        // The command goes through a shell. The arguments are pasted in as they are, so that one
        // string can hold several words, and callers must quote paths themselves. The session bus
        // address is removed from the environment, and standard input is empty, so a command that
        // tried to ask something would get end of file instead of waiting.
        r.code = testing::RunCommand("env -u DBUS_SESSION_BUS_ADDRESS " + ShellQuote(::velmar::testing::CliPath()) +
                                         " --data-root " + ShellQuote((dataRoot.empty() ? root : dataRoot).string()) +
                                         " " + args + " </dev/null",
                                     &r.out, &r.err);
        return r;
    }

    // Quoted for the command line only. Where a path is expected in the tool's output, the tests
    // use the plain (dir / name).string() instead.
    std::string Path(std::string_view name) const { return ShellQuote((dir / name).string()); }

    // The order of these members matters: root is built from dir and contacts from root, and
    // members are initialised in the order they are declared.
    testing::ScopedDir dir;
    fs::path root = dir / "data";
    fs::path contacts = root / "Contacts";
    std::string annId;
};

// The main paths and refusals; none of them changes the contacts.
TEST_F(ContactsCommands, FindShowAndRefusalsLeaveTheContactsAlone)
{
    // The wrong line is the third one, the second VERSION, and the import case below expects
    // exactly that line number in the message. Both files lie outside the contacts folder, so they
    // do not enter the snapshots.
    WriteFile(dir / "bad.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nVERSION:9.9\r\nEND:VCARD\r\n");
    WriteFile(dir / "good.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Dan\r\nEMAIL:dan@example.com\r\nEND:VCARD\r\n");
    // Taken once and compared after each case, so the case that changed something is the one that
    // fails.
    const auto before = Snapshot(contacts);
    struct Case {
        std::string args;
        int code;
        std::string out; // whole standard output when `exact`, else a part of it
        std::string err; // a part of standard error
        bool exact = true;
    };
    // The codes are part of what is checked: 0 for success, including a search that finds nothing,
    // 1 for a command that could not be carried out, and 2 for a wrong command line. Restoring
    // without --yes counts as the last kind, even though the archive named does not exist either.
    const Case cases[] = {
        {"contacts find WORK.example", 0, "Friends/School/Ann Lee\tann@example.com\tann@example.com,ann@work.example\n", ""},
        {"contacts find stone", 0, "Friends/Bob Stone\tbob@example.com\tbob@example.com\n", ""},
        {"contacts find nobody", 0, "", ""},
        {"contacts find nobody --json", 0, "[]\n", ""},
        {"card show " + ShellQuote(CardFilePath(contacts, annId).string()), 0,
         "WorkCity: Springfield\nCompany: Lab\nDepartment: Physics\n", "", false},
        {"contacts export " + Path("out.vcf") + " Friends/Nowhere", 1, "",
         "no contacts folder \"Friends/Nowhere\""},
        {"contacts import " + Path("good.vcf") + " --folder Friends/Nowhere", 1, "",
         "no contacts folder \"Friends/Nowhere\""},
        // A card is no folder to import into.
        {"contacts import " + Path("good.vcf") + " --folder Carol", 1, "", "no contacts folder \"Carol\""},
        {"contacts import " + Path("bad.vcf"), 1, "", "bad.vcf: line 3: "},
        {"contacts import " + Path("missing.vcf"), 1, "", "cannot read"},
        {"contacts add-sender " + Path("bad.vcf"), 1, "", "cannot read the header"},
        {"contacts restore " + Path("missing.vlc"), 2, "", "confirm with --yes"},
        {"contacts restore " + Path("missing.vlc") + " --yes", 1, "", "the contacts were not changed"},
        {"contacts frobnicate", 2, "", "expected list, find"},
        {"contacts find", 2, "", "wrong number of arguments"},
        {"contacts backup x.vlc --json", 2, "", "unknown option --json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun r = Velmar(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        // For the refusals the expected output is empty and compared whole, so they must print
        // nothing on standard output.
        if (c.exact)
            EXPECT_EQ(r.out, c.out);
        else
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        // An empty expected text is found in any string, so the successful rows do not check that
        // standard error is empty.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(contacts), before);
    }
    // The refused export must not leave an output file behind.
    EXPECT_FALSE(fs::exists(dir / "out.vcf"));

    // The search as JSON: the folder path and every address apart.
    const CliRun r = Velmar("contacts find EXAMPLE.COM --json");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto found = nlohmann::json::parse(r.out);
    // All three cards have an example.com address, and the upper-case search text must still
    // match. The size check is fatal because the elements below are read by index. They come depth
    // first: Ann in Friends/School, Bob in Friends, then Carol, whose top-level folder is the
    // empty string.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]["folder"], "Friends/School");
    EXPECT_EQ(found[0]["caption"], "Ann Lee");
    EXPECT_EQ(found[0]["id"], annId);
    EXPECT_EQ(found[0]["addresses"], nlohmann::json::array({"ann@example.com", "ann@work.example"}));
    EXPECT_EQ(found[1]["folder"], "Friends");
    EXPECT_EQ(found[2]["folder"], "");
    EXPECT_EQ(found[2]["mainEmail"], "carol@example.com");

    // Every field of a card is in its JSON.
    const CliRun shown = Velmar("card show " + ShellQuote(CardFilePath(contacts, annId).string()) + " --json");
    ASSERT_EQ(shown.code, 0) << shown.err;
    const auto card = nlohmann::json::parse(shown.out);
    EXPECT_EQ(card["WorkCity"], "Springfield");
    EXPECT_EQ(card["Department"], "Physics");
    EXPECT_EQ(card["HomeStreet"], "1 Elm Road\r\nFlat 2");
    // SetUp gives none of these fields a value, so this checks that empty fields are listed as
    // well.
    for (const char* key : {"HomeFax", "HomeCountryCode", "WorkStreet", "WorkCountry", "Office", "WorkCell"})
        EXPECT_TRUE(card.contains(key)) << key;
}

// Exported cards imported into another data root are the same cards; a
// folder or one card exports only what it holds; an import names its folder.
TEST_F(ContactsCommands, ExportThenImportGivesTheSameCards)
{
    // Without a folder argument the whole tree is exported.
    CliRun r = Velmar("contacts export " + Path("all.vcf"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "exported 3 cards to " + (dir / "all.vcf").string() + "\n");

    // Nothing creates this folder beforehand, so the import also has to work on a data root that
    // does not exist yet.
    const fs::path other = dir / "other";
    r = Velmar("contacts import " + Path("all.vcf"), other);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "imported 3 of 3 cards into the top level\n");
    // The import puts all three cards at the top level while the source keeps Ann and Bob in
    // folders, so the cards are compared and not the trees.
    EXPECT_EQ(CardsIn(other / "Contacts"), CardsIn(contacts));

    // The same file again adds nothing: every caption is taken there.
    const auto imported = Snapshot(other / "Contacts");
    r = Velmar("contacts import " + Path("all.vcf"), other);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "imported 0 of 3 cards into the top level (3 skipped: a card of that caption is there already)\n");
    EXPECT_EQ(Snapshot(other / "Contacts"), imported);

    // An existing output is replaced whole; captions match ignoring case.
    WriteFile(dir / "part.vcf", std::string(100000, 'x'));
    // The path is given in lower case with a slash at the end, and must still find Friends with
    // the School folder below it.
    r = Velmar("contacts export " + Path("part.vcf") + " friends/");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "exported 2 cards to " + (dir / "part.vcf").string() + "\n");
    const std::string part = ReadFile(dir / "part.vcf");
    // Looks for eleven x in a row. The old file was far longer than the export, so writing over it
    // without cutting it would leave such a run at the end. A single x proves nothing, as
    // "example" has one.
    EXPECT_EQ(part.find('x' + std::string(10, 'x')), std::string::npos);
    EXPECT_NE(part.find("Ann Lee"), std::string::npos);
    EXPECT_NE(part.find("Bob Stone"), std::string::npos);
    EXPECT_EQ(part.find("Carol"), std::string::npos);
    // The path leads to a card instead of a folder. The quotes keep its space from splitting it
    // into two arguments.
    r = Velmar("contacts export " + Path("one.vcf") + " 'Friends/School/ann lee'");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "exported 1 card to " + (dir / "one.vcf").string() + "\n");

    // The file holds Ann and Bob. School already has an Ann, so she is skipped; Bob is only in
    // Friends, the folder above, and that does not count as taken.
    r = Velmar("contacts import " + Path("part.vcf") + " --folder Friends/School");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "imported 1 of 2 cards into Friends/School (1 skipped: a card of that caption is there already)\n");
    r = Velmar("contacts find stone --json");
    const auto found = nlohmann::json::parse(r.out);
    // The School copy comes first because that folder was added to Friends before Bob was.
    ASSERT_EQ(found.size(), 2u); // in tree order
    EXPECT_EQ(found[0]["folder"], "Friends/School");
    EXPECT_EQ(found[1]["folder"], "Friends");
}

// A phone's file imports with what could be read; what was skipped is named
// by file and line on standard error, the summary stays one line.
TEST_F(ContactsCommands, ImportNamesTheLinesItSkipped)
{
    // The name is spread over two lines: =C3=BC is the UTF-8 form of ü, and the = at the line end
    // joins "ller" to it. That makes the comment the fifth line of the file (BEGIN, VERSION, FN,
    // its continuation, comment), so the reported number counts lines as they stand in the file,
    // not joined ones.
    WriteFile(dir / "phone.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\n"
                                 "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Eva M=C3=BC=\r\nller\r\n"
                                 "# written by a phone\r\n"
                                 "EMAIL;INTERNET:eva@example.org\r\nEND:VCARD\r\n");
    const CliRun r = Velmar("contacts import " + Path("phone.vcf"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "imported 1 of 1 card into the top level\n");
    EXPECT_EQ(r.err, "velmar: " + (dir / "phone.vcf").string() + ": line 5: a comment line is skipped\n");
    // Looks the card up through the library, so the stored name is checked without the tool's own
    // output in between.
    const auto eva = FindCardByAddress(contacts, "eva@example.org");
    ASSERT_TRUE(eva);
    EXPECT_EQ(eva->FullName, "Eva Müller");
}

// A damaged archive never touches the contacts; a whole one brings them back.
TEST_F(ContactsCommands, RestoreSwapsInOnlyAWholeArchive)
{
    CliRun r = Velmar("contacts backup " + Path("c.vlc"));
    ASSERT_EQ(r.code, 0) << r.err;
    // Only the start of the line is compared; rfind with position 0 matches nowhere but at the
    // beginning.
    EXPECT_EQ(r.out.rfind("backed up 4 files (", 0), 0u) << r.out;
    const auto backedUp = Snapshot(contacts);

    WriteFile(dir / "dan.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Dan\r\nEMAIL:dan@example.com\r\nEND:VCARD\r\n");
    // Without a change after the backup, a restore that did nothing would pass the final
    // comparison.
    ASSERT_EQ(Velmar("contacts import " + Path("dan.vcf") + " --folder Friends").code, 0);
    const auto changed = Snapshot(contacts);
    ASSERT_NE(changed, backedUp);
    // Lists only the names directly inside the data root, sorted because directory iteration has
    // no fixed order.
    const auto rootEntries = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken after the tool has already run a backup and an import, so whatever those leave in the
    // root is part of the expected list.
    const auto entries = rootEntries();

    const std::string archive = ReadFile(dir / "c.vlc");
    // The end of the archive is missing while its beginning is intact, so the damage does not show
    // from the first bytes.
    WriteFile(dir / "cut.vlc", archive.substr(0, archive.size() - 40));
    WriteFile(dir / "accounts.vlb", archive.substr(0, 5)); // not even a count
    // Whole and CRC-correct, but the card files without the index: no contacts.
    fs::create_directories(dir / "copy");
    fs::copy(contacts, dir / "copy" / "Contacts", fs::copy_options::recursive);
    fs::remove(dir / "copy" / "Contacts" / "contacts.xml");
    // Made through the library from a copy outside the data root, because the index cannot be
    // taken out of the real contacts without changing what the test compares.
    ASSERT_TRUE(MakeBackup(dir / "copy" / "Contacts", dir / "no-index.vlc"));
    for (const char* bad : {"cut.vlc", "accounts.vlb", "no-index.vlc"}) {
        SCOPED_TRACE(bad);
        r = Velmar("contacts restore " + Path(bad) + " --yes");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("(the contacts were not changed)"), std::string::npos) << r.err;
        EXPECT_EQ(Snapshot(contacts), changed);
        EXPECT_EQ(rootEntries(), entries); // no staging folder left behind
    }

    // Succeeds on the same contacts that just withstood the three bad archives. Dan's card must be
    // gone afterwards: the snapshot has to equal the one from the backup, so the restore replaces
    // the folder and does not merge into it.
    r = Velmar("contacts restore " + Path("c.vlc") + " --yes");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "restored 4 files; 3 cards\n");
    EXPECT_EQ(Snapshot(contacts), backedUp);
    EXPECT_EQ(rootEntries(), entries);
}

// Adding senders: the window's texts, "already" for a second time and for
// an address that is not a contact's main one, no password for a protected
// message (its header stays readable).
TEST_F(ContactsCommands, AddSenderTellsAddedAndAlready)
{
    // Writes a message file from the given sender. The fatal assertion inside leaves only this
    // lambda, not the test, which would go on to the cases below.
    const auto save = [&](const std::string& name, const std::string& from, const std::string& password) {
        MessageToSave m = testing::TestMessage("id-" + name, "Hello");
        // The sender has an address but an empty first part, which is why the new contact's
        // caption is expected to be the address itself.
        m.Head.From = {"", from};
        m.Password = password;
        if (!password.empty())
            m.Head.Password = "External";
        ASSERT_TRUE(SaveComposedMessage(m, dir / name, IsoStampNow()).Ok);
    };
    save("plain.dat", "dora@example.com", "");
    save("protected.dat", "eve@example.com", "secret words");
    save("work.dat", "ann@work.example", "");
    const std::string added = "This user has been successfully added to your contacts\n";
    const std::string already = "velmar: This user seems to be already in your contacts. Cannot continue...\n";
    struct Case {
        const char* file;
        int code;
        std::string out;
        std::string err;
    };
    // The rows run in order on the same contacts: the second plain.dat is refused only because the
    // first one added dora. Ann's work address is in her list but is not her main one, and still
    // counts as known. Code 3 sets "already there" apart from the failures that return 1.
    const Case cases[] = {
        {"plain.dat", 0, added, ""},
        {"plain.dat", 3, "", already},
        {"protected.dat", 0, added, ""},
        {"work.dat", 3, "", already},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CliRun r = Velmar("contacts add-sender " + Path(c.file));
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    const CliRun r = Velmar("contacts find @example.com --json");
    const auto found = nlohmann::json::parse(r.out);
    // Three cards from SetUp plus dora and eve, so neither refused row added anything. The new
    // ones come after Carol at the top level.
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[3]["caption"], "dora@example.com");
    EXPECT_EQ(found[3]["folder"], "");
    EXPECT_EQ(found[4]["mainEmail"], "eve@example.com");
}

// While the desktop program holds the data root, the commands that change
// the contacts (or copy them) refuse and change nothing; readers still read.
TEST_F(ContactsCommands, ChangesWaitForTheDesktopProgram)
{
    // The archive and the two input files are made before the lock is taken, so each command below
    // has valid input and the lock is the only reason left to refuse.
    ASSERT_EQ(Velmar("contacts backup " + Path("c.vlc")).code, 0);
    WriteFile(dir / "dan.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Dan\r\nEMAIL:dan@example.com\r\nEND:VCARD\r\n");
    MessageToSave m = testing::TestMessage("id-1", "Hello");
    ASSERT_TRUE(SaveComposedMessage(m, dir / "m.dat", IsoStampNow()).Ok);
    const auto before = Snapshot(contacts);

    // The test process plays the desktop program and holds the lock until the end of the test,
    // while the tool runs as another process. The message must name the holder, so the expected
    // text is built from this program's own name and process id.
    platform::SingleInstanceLock desktop(root);
    ASSERT_EQ(desktop.TryLock(), platform::SingleInstanceLock::State::Locked);
    for (const std::string args : {"contacts restore " + Path("c.vlc") + " --yes", "contacts import " + Path("dan.vcf"),
                                   "contacts add-sender " + Path("m.dat"), "contacts backup " + Path("d.vlc")}) {
        SCOPED_TRACE(args);
        const CliRun r = Velmar(args);
        EXPECT_EQ(r.code, 1);
        // Which program holds the data folder is said too.
        EXPECT_EQ(r.err, "velmar: Velmar Mail Client is already running, cannot continue...\nThe data folder is in use by " +
                             std::string(program_invocation_short_name) + " (process " + std::to_string(getpid()) +
                             ").\n");
        EXPECT_EQ(Snapshot(contacts), before);
    }
    // The refused backup must not have created its output file either.
    EXPECT_FALSE(fs::exists(dir / "d.vlc"));
    // Dan was never imported, so this search has no match. Code 0 shows that reading works under
    // the lock.
    EXPECT_EQ(Velmar("contacts find dan").code, 0);
    EXPECT_EQ(Velmar("contacts export " + Path("all.vcf")).code, 0);
}

} // namespace
} // namespace velmar
