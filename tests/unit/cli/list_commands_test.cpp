// The list commands of the velmar tool (move, delete, empty, the marks, list)
// against the main window's rules, over a small data root holding one
// message in each folder.
#include "core/common/digests.h"
#include "core/common/iso_time.h"
#include "core/container/message_save.h"
#include "core/mailbox/list_rules.h"
#include "core/mailbox/message_store.h"
#include "core/store/folder_ini.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace velmar {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ShellQuote;

struct CliRun {
    int code;
    std::string out, err;
};

// Where each message is: its subject (the folder it started in, "Home/Inbox")
// and the folder whose saved index lists it now.
using Places = std::map<std::string, std::string>;

// Home: the system folders, Projects inside Inbox, Old inside Trash, and
// Junk made directly in the account. Work: its system folders and a folder
// named Work holding one named Inbox, so that "Work\Inbox\" reads two ways.
class ListCommands : public testing::StoreFolderTest<StoreListener> {
protected:
    ListCommands() : StoreFolderTest({{"Home", "home@example.com"}, {"Work", "work@example.com"}}, TSortSettings{}) {}

    void SetUp() override
    {
        StoreFolderTest::SetUp();
        for (const auto& [path, owner] : std::vector<std::pair<std::string, uint8_t>>{
                 {"Home\\Trash\\Old\\", kClassTrash},
                 {"Home\\Junk\\", kClassNone},
                 {"Work\\Work\\", kClassNone},
                 {"Work\\Work\\Inbox\\", kClassNone}}) {
            fs::create_directories(dir / Slashed(path));
            ASSERT_TRUE(WriteFolderIni(dir.path(), path, LastName(path), owner, 6, 6));
        }
        tree->RebuildFolderTree({}, true);
        for (const char* path : {"Home\\Inbox\\", "Home\\Outbox\\", "Home\\Sent\\", "Home\\Draft\\", "Home\\Trash\\",
                                 "Home\\Inbox\\Projects\\", "Home\\Trash\\Old\\", "Home\\Junk\\", "Work\\Trash\\"}) {
            const std::string subject = Slashed(path);
            MessageToSave m = testing::TestMessage(Md5Hex(subject), subject);
            const fs::path file = dir / subject / (m.Head.Id + ".dat");
            ASSERT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
            const std::string account = subject.substr(0, subject.find('/'));
            ASSERT_TRUE(store->AddMessageFile(account, path, file)) << path;
            start[subject] = subject;
        }
    }

    // "Home\Inbox\" as "Home/Inbox".
    static std::string Slashed(std::string path)
    {
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return path.substr(0, path.size() - 1);
    }
    static std::string LastName(const std::string& path) { return fs::path(Slashed(path)).filename().string(); }
    static std::string IdOf(const std::string& folderPath) { return Md5Hex(Slashed(folderPath)); }

    // The command on a copy of the data root, with no terminal; the copy stays
    // for Where.
    CliRun Velmar(const std::string& args)
    {
        copy = std::make_unique<testing::ScopedDir>();
        fs::copy(dir.path(), *copy / "Accounts", fs::copy_options::recursive);
        CliRun r;
        r.code = testing::RunCommand(ShellQuote(::velmar::testing::CliPath()) + " --data-root " +
                                         ShellQuote(copy->path().string()) + " " + args + " </dev/null",
                                     &r.out, &r.err);
        return r;
    }

    // Where the copy's saved indexes place each message. Every message file
    // must be listed by exactly the index of its folder: a file no index
    // names would be lost to the program.
    Places Where()
    {
        Places places;
        const fs::path accounts = *copy / "Accounts";
        std::set<std::string> listed;
        for (const auto& f : fs::recursive_directory_iterator(accounts)) {
            if (f.path().filename() != "index.xml")
                continue;
            TFolderEntries saved;
            EXPECT_TRUE(FolderIndexFromXml(ReadFile(f.path()), f.path().parent_path(), saved, LocalTimeNow()));
            for (const auto& e : saved.Items) {
                places[e->Subject] = fs::relative(f.path().parent_path(), accounts).string();
                EXPECT_TRUE(listed.insert(e->FilePath).second) << e->FilePath;
            }
        }
        for (const auto& f : fs::recursive_directory_iterator(accounts))
            if (f.path().extension() == ".dat")
                EXPECT_TRUE(listed.count(f.path().string())) << f.path() << " is listed by no index";
        EXPECT_EQ(listed.size(), places.size());
        return places;
    }

    TFolderNode* Node(const std::string& path) { return tree->FindFolderNode(path.substr(0, path.find('\\')), path); }

    Places start;
    std::unique_ptr<testing::ScopedDir> copy;
};

// Every move the window's drop rules allow goes through; every other one is
// refused with the reason and changes nothing. A target is understood after
// the account name and with it.
TEST_F(ListCommands, MoveFollowsTheWindowsRules)
{
    struct Case {
        const char* from;   // the folder of the message moved
        std::string typed;  // the target as given
        const char* target; // the folder it names (null: none)
        bool allowed;
        std::string said;   // in the refusal
    };
    const std::vector<Case> cases = {
        {"Home\\Inbox\\", "Trash", "Home\\Trash\\", true, ""},
        {"Home\\Inbox\\", "Inbox/Projects", "Home\\Inbox\\Projects\\", true, ""},
        {"Home\\Inbox\\", "Sent", "Home\\Sent\\", false, "messages of Inbox folders move only to Inbox or Trash folders"},
        {"Home\\Sent\\", "Inbox", "Home\\Inbox\\", false,
         "Home\\Inbox\\ does not take messages from Home\\Sent\\: messages of Sent folders move only to Sent or Trash"},
        {"Home\\Sent\\", "Trash", "Home\\Trash\\", true, ""},
        {"Home\\Outbox\\", "Draft", "Home\\Draft\\", true, ""},
        {"Home\\Draft\\", "Outbox", "Home\\Outbox\\", true, ""},
        {"Home\\Draft\\", "Sent", "Home\\Sent\\", false, "move only to Outbox, Draft or Trash folders"},
        {"Home\\Trash\\", "Inbox", "Home\\Inbox\\", true, ""},
        {"Home\\Trash\\", "Draft", "Home\\Draft\\", true, ""},
        {"Home\\Trash\\", "Sent", "Home\\Sent\\", false, "move only to Inbox, Outbox, Draft or Trash folders"},
        {"Home\\Trash\\Old\\", "Inbox/Projects", "Home\\Inbox\\Projects\\", true, ""},
        {"Home\\Inbox\\Projects\\", "Sent", "Home\\Sent\\", false, "move only to Inbox or Trash folders"},
        {"Home\\Inbox\\", "Junk", "Home\\Junk\\", false, "does not take messages"},
        {"Home\\Junk\\", "Trash", "Home\\Trash\\", true, ""},
        {"Home\\Junk\\", "Inbox", "Home\\Inbox\\", false,
         "messages of folders outside the system folders move only to Trash folders"},
        {"Home\\Inbox\\", "Inbox", "Home\\Inbox\\", false, "the messages are already in Home\\Inbox\\"},
        // The target with the account's name, and written wrong.
        {"Home\\Inbox\\", "Home\\Trash\\", "Home\\Trash\\", true, ""},
        {"Home\\Inbox\\", "Home/Inbox/Projects", "Home\\Inbox\\Projects\\", true, ""},
        {"Home\\Inbox\\", "\\Trash\\", "Home\\Trash\\", true, ""},
        {"Home\\Sent\\", "Home\\Inbox\\", "Home\\Inbox\\", false, "messages of Sent folders move only"},
        {"Home\\Inbox\\", "Work\\Trash\\", "Work\\Trash\\", false,
         "Work\\Trash\\ belongs to the account Work; messages move only between the folders of their own account"},
        {"Home\\Inbox\\", "Home\\Nowhere\\", nullptr, false,
         "no folder Home\\Nowhere\\; give the target after the account name, as \\Trash\\ or Inbox/Work, or with it, "
         "as Home\\Trash\\"},
        {"Home\\Inbox\\", "Nowhere", nullptr, false, "no folder Home\\Nowhere\\; give the target"},
        {"Work\\Trash\\", "Work\\Inbox\\", nullptr, false,
         "names both Work\\Work\\Inbox\\ and Work\\Inbox\\; write the target after the account name with a leading "
         "backslash: \\Work\\Inbox\\ or \\Inbox\\"},
        {"Work\\Trash\\", "\\Inbox\\", "Work\\Inbox\\", true, ""},
        {"Work\\Trash\\", "\\Work\\Inbox\\", "Work\\Work\\Inbox\\", false, "does not take messages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.typed);
        // The window's own rule for the same two folders.
        if (c.target)
            EXPECT_EQ(DropAccepted(Node(c.from), Node(c.target)), c.allowed);
        const CliRun r = Velmar("move " + ShellQuote(c.from) + " " + IdOf(c.from) + " --to " + ShellQuote(c.typed));
        Places want = start;
        if (c.allowed) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out, "moved 1 message to " + std::string(c.target) + "\n");
            want[Slashed(c.from)] = Slashed(c.target);
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        EXPECT_EQ(Where(), want);
    }
}

// Delete and "Empty folder" as in the window: to Trash without a question;
// for good only in Trash (or with --for-good), and only once confirmed. The
// marks and every other list command refuse an account root.
TEST_F(ListCommands, DeleteAndEmptyDeleteForGoodOnlyInTrashOrWhenAsked)
{
    const std::string inbox = IdOf("Home\\Inbox\\"), trash = IdOf("Home\\Trash\\");
    struct Case {
        std::string what, args;
        int status;
        std::string said;     // stdout when it succeeds, part of stderr otherwise
        Places changed;       // subject -> its folder now; "" deleted for good
    };
    const std::vector<Case> cases = {
        {"delete in Inbox", "delete Home/Inbox " + inbox, 0, "moved 1 message to Trash\n",
         {{"Home/Inbox", "Home/Trash"}}},
        {"delete in a folder inside Inbox", "delete Home/Inbox/Projects --all", 0, "moved 1 message to Trash\n",
         {{"Home/Inbox/Projects", "Home/Trash"}}},
        {"delete in a folder outside the system folders", "delete Home/Junk --all", 0, "moved 1 message to Trash\n",
         {{"Home/Junk", "Home/Trash"}}},
        {"delete in Sent", "delete Home/Sent --all", 0, "moved 1 message to Trash\n",
         {{"Home/Sent", "Home/Trash"}}},
        {"delete in Trash, unconfirmed", "delete Home/Trash " + trash, 2,
         "this deletes 1 message in Home\\Trash\\ for good: confirm with --yes", {}},
        {"delete in Trash", "delete Home/Trash " + trash + " --yes", 0, "deleted 1 message for good\n",
         {{"Home/Trash", ""}}},
        {"delete in a folder inside Trash", "delete Home/Trash/Old --all --yes", 0, "deleted 1 message for good\n",
         {{"Home/Trash/Old", ""}}},
        {"--for-good in Inbox, unconfirmed", "delete --for-good Home/Inbox " + inbox, 2, "confirm with --yes", {}},
        {"--for-good in Inbox", "delete --for-good Home/Inbox " + inbox + " --yes", 0,
         "deleted 1 message for good\n", {{"Home/Inbox", ""}}},
        {"delete in an account root", "delete Home --all --yes", 1, "Home\\ is an account; give one of its folders",
         {}},
        {"highlight in an account root", "highlight Home --all --colour Red", 1, "is an account", {}},
        {"empty Sent", "empty Home/Sent", 0, "moved 1 message to Trash\n", {{"Home/Sent", "Home/Trash"}}},
        {"empty Trash, unconfirmed", "empty Home/Trash", 2,
         "emptying Home\\Trash\\ deletes 1 message for good: confirm with --yes", {}},
        {"empty Trash", "empty Home/Trash --yes", 0, "deleted 1 message for good\n", {{"Home/Trash", ""}}},
        {"empty Inbox", "empty Home/Inbox --yes", 1, "Home\\Inbox\\ is not a Sent or Trash folder", {}},
        {"empty an account root", "empty Home --yes", 1, "is an account", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun r = Velmar(c.args);
        EXPECT_EQ(r.code, c.status) << r.err;
        if (c.status == 0)
            EXPECT_EQ(r.out, c.said);
        else
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        Places want = start;
        for (const auto& [subject, folder] : c.changed)
            if (folder.empty())
                want.erase(subject);
            else
                want[subject] = folder;
        EXPECT_EQ(Where(), want);
    }
}

// On a terminal, deleting for good asks the window's question, and only a
// yes deletes.
TEST_F(ListCommands, DeletingForGoodOnATerminalAsksFirst)
{
    if (testing::RunCommand("command -v script >/dev/null") != 0)
        VELMAR_SKIP_OR_FAIL() << "script (util-linux) is not installed";
    for (const auto& [answer, deleted] : {std::pair{"n", false}, {"y", true}}) {
        SCOPED_TRACE(answer);
        copy = std::make_unique<testing::ScopedDir>();
        fs::copy(dir.path(), *copy / "Accounts", fs::copy_options::recursive);
        const std::string command = ShellQuote(::velmar::testing::CliPath()) + " --data-root " +
                                    ShellQuote(copy->path().string()) + " delete Home/Trash --all";
        std::string out;
        const int code = testing::RunCommand("printf '%s\\n' " + std::string(answer) + " | script -qec " +
                                                 ShellQuote(command) + " /dev/null",
                                             &out);
        EXPECT_NE(out.find("The selected e-mail will be deleted for good from Home\\Trash\\. Would you like to "
                           "continue? [y/N]"),
                  std::string::npos)
            << out;
        EXPECT_EQ(code, deleted ? 0 : 1) << out;
        EXPECT_EQ(Where().count("Home/Trash"), deleted ? 0u : 1u);
    }
}

// `list` names each mark as the window shows it, and --json keeps the number.
TEST_F(ListCommands, ListNamesTheColourMarks)
{
    TFolderInfo& folder = Node("Home\\Inbox\\")->Info;
    for (const auto& [subject, mark] : std::vector<std::pair<std::string, int32_t>>{
             {"none", 0}, {"red", 255}, {"orange", 4227327}, {"another colour", 0x123456}, {"negative", -1}}) {
        MessageToSave m = testing::TestMessage(Md5Hex(subject), subject);
        const fs::path file = dir / "Home/Inbox" / (m.Head.Id + ".dat");
        ASSERT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
        TFileInfo* e = store->AddMessageFile("Home", "Home\\Inbox\\", file);
        ASSERT_TRUE(e);
        ASSERT_TRUE(store->SetMark(folder, {e}, mark));
    }
    const CliRun r = Velmar("list Home/Inbox");
    ASSERT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> marks;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');)
            fields.push_back(cell);
        ASSERT_EQ(fields.size(), 10u) << line;
        marks[fields[2]] = fields[9];
    }
    EXPECT_EQ(marks, (std::map<std::string, std::string>{{"Home/Inbox", "mark None"},
                                                         {"none", "mark None"},
                                                         {"red", "mark Red"},
                                                         {"orange", "mark Orange"},
                                                         {"another colour", "mark #563412"},
                                                         {"negative", "mark None"}}));
    // The names are what highlight takes back.
    for (const char* name : {"None", "Red", "Orange", "Fuchsia"})
        EXPECT_EQ(ColourMarkName(*ColourMarkValue(name)), name);
    const CliRun json = Velmar("list Home/Inbox --json");
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("\"Mark\": 4227327"), std::string::npos) << json.out;
}

} // namespace
} // namespace velmar
