// Window tests on the offscreen platform: real widgets, real store files.
#include "core/workspace/account_operations.h"
#include "core/common/random.h"
#include "core/container/message_save.h"
#include "core/settings/data_paths.h"
#include "core/store/folder_index.h"
#include "fake_prompts.h"
#include "support/test_support.h"
#include "ui/app/app_state.h"
#include "ui/app/config_dialog.h"
#include "ui/app/demo.h"
#include "platform/data_root_lock.h"
#include "platform/instance_channel.h"
#include "ui/mail/mail_window.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "ui/contacts/contacts_manager.h"
#include "ui/contacts/contacts_tree_model.h"
#include "ui/common/sliding_panel.h"
#include "ui/main/brief_panel.h"
#include "ui/main/folder_pane.h"
#include "ui/main/folder_tree_model.h"
#include "ui/main/main_window.h"
#include "ui/main/message_list_model.h"
#include "ui/main/notify_popup.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTest>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

// One message for WriteFolder. `day` is appended to "2024-01-0", so it must be a single digit from
// 1 to 9: 5 gives 2024-01-05.
struct Row {
    std::string from, subject;
    bool read = false;
    int day = 1;
};

// A main window over a temporary data folder, with passwords in memory and answers from
// FakePrompts. Tests normally add accounts and write folders first and then call Open, since the
// window reads the store when it is built; what is added later needs RebuildTree or a call to the
// store.
class UiTest : public ::testing::Test {
protected:
    UiTest()
    {
        std::string error;
        app.Paths = *PrepareDataPaths((dir / "data").string(), &error);
        app.Passwords = std::make_unique<MemoryPasswordStore>();
        // Paths inside the temporary folder, so autostart entries and shortcuts stay out of the
        // user's own. They are not created here, and the configuration test relies on the
        // applications folder being absent.
        app.Places = {dir / "autostart", dir / "Desktop", dir / "applications"};
        app.Executable = "/opt/velmar/velmar-mail";
        // A fixed pattern keeps the date column's caption independent of the machine's locale.
        app.DateTimeFormat = "dd/MM/yyyy HH:mm";
        app.Settings.Main = {10, 10, 750, 550};
    }
    ~UiTest() override
    {
        // Closing down writes the settings file, so the window goes while the settings, the paths
        // and the temporary folder are still there.
        window.reset();
    }

    // Goes through AddAccount, which also sets up the account on disk, so the folders exist before
    // WriteFolder fills them. The server is a loopback address, so a transfer stays on this
    // machine. A failed ASSERT leaves this helper but not the calling test.
    void AddAccountNamed(const std::string& name)
    {
        TAccInfo a;
        a.AccName = name;
        a.VlmpServer = "127.0.0.1";
        a.VlmpPort = "1";
        a.Username = name + "@example.org";
        ASSERT_EQ(AddAccount(app.Accounts, app.Paths.AccountsDir, app.Passwords.get(), a), AccountChange::Done);
    }

    // An index.xml with the rows and a message file for each entry.
    void WriteFolder(const std::string& folderPath, const std::vector<Row>& rows)
    {
        // Turns a store path into a directory: "Home\\Inbox\\" becomes AccountsDir/Home/Inbox. A
        // level is added when its backslash is reached, so the path must end with one or its last
        // level is lost. The local `dir` hides the fixture's folder of the same name.
        fs::path dir = app.Paths.AccountsDir;
        std::string level;
        for (char c : folderPath) {
            if (c == '\\') {
                dir /= level;
                level.clear();
            } else {
                level += c;
            }
        }
        TFolderEntries entries;
        int n = 0;
        for (const Row& r : rows) {
            auto e = std::make_unique<TFileInfo>();
            // The account is the part before the first backslash: "Home" for "Home\\Inbox\\".
            e->Account = folderPath.substr(0, folderPath.find('\\'));
            e->From = {"", r.from};
            e->To = {"", "me@example.org"};
            e->Subject = r.subject;
            // Row 0 gets the all-zero id that other tests spell out as a file name. Counting
            // starts again with each call, so messages in two folders can share an id, and from
            // the eleventh row on the id is one digit longer.
            e->Id = "0000000000000000000000000000000" + std::to_string(n++);
            e->Readed = r.read;
            e->PDSstatus = 4;
            e->Date = *IsoFromText("2024-01-0" + std::to_string(r.day) + "T10:00:00Z");
            // Listing, moving and deleting get by with a dummy file. A test that reads a message's
            // content has to save a real one in its place.
            WriteFile(dir / (e->Id + ".dat"), "not a real container");
            entries.Items.push_back(std::move(e));
        }
        WriteFile(dir / "index.xml", FolderIndexXml(entries));
    }

    MainWindow& Open()
    {
        // An existing window is destroyed only after the new one has been built. Loops therefore
        // reset `window` at the end of a round, so that two windows do not share the data folder.
        window = std::make_unique<MainWindow>(app);
        // Set before StartUp, so that a question raised during start-up already reaches the fake.
        window->setPrompts(prompts);
        window->StartUp();
        return *window;
    }

    void Select(const std::string& account, const std::string& path)
    {
        // Needs an open window. The node pointer is fetched at the time of use, because a rebuild
        // of the tree may replace the nodes.
        TFolderNode* node = window->tree().FindFolderNode(account, path);
        ASSERT_NE(node, nullptr) << path;
        window->SelectFolder(node);
    }

    void SelectRows(std::initializer_list<int> rows)
    {
        QTreeView* view = window->messageView();
        // Replaces the selection with exactly the given rows. The list must not be empty, since
        // its first row becomes the current one.
        view->clearSelection();
        for (int r : rows)
            view->selectionModel()->select(window->messageModel()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current row without touching the selection just made; without it a
        // selection of several rows could shrink to one.
        view->selectionModel()->setCurrentIndex(window->messageModel()->index(*rows.begin(), 0),
                                                QItemSelectionModel::NoUpdate);
    }

    // The name must be that of an existing action: the result is dereferenced without a check.
    bool Enabled(const char* name) { return window->action(QString::fromLatin1(name))->isEnabled(); }

    ScopedDir dir;
    AppState app;
    FakePrompts prompts; // outlives the window that asks
    std::unique_ptr<MainWindow> window;
    // Short names for the fields of `prompts`. They are bound when the fixture is built, so they
    // have to stand after `prompts`.
    std::vector<QString>& asked = prompts.asked;
    QMessageBox::StandardButton& answer = prompts.answer;
};

TEST_F(UiTest, BothModelsPassTheModelTesterThroughRebuildsFilterAndSort)
{
    AddAccountNamed("Home");
    AddAccountNamed("Work");
    WriteFolder("Home\\Inbox\\", {{"b@x.org", "beta"}, {"a@x.org", "alpha", true}, {"c@x.org", "gamma"}});
    MainWindow& w = Open();
    // The testers listen to the models' signals and abort on the first inconsistency, so the
    // selecting, filtering, sorting and rebuilding below are checked even where no expectation
    // follows.
    QAbstractItemModelTester folderTester(w.folderModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester listTester(w.messageModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    Select("Home", "Home\\");
    EXPECT_EQ(w.messageModel()->rowCount(), 5); // the five folders of the account
    Select("Home", "Home\\Inbox\\");
    // The rows share one date, so they are expected in the order written: unread beta at 0, read
    // alpha at 1.
    ASSERT_EQ(w.messageModel()->rowCount(), 3);
    EXPECT_EQ(w.messageModel()->headerData(2, Qt::Horizontal).toString(), "Date (dd/mm/yyyy hh:mm)");
    // Unread rows are bold, read ones are not.
    EXPECT_TRUE(w.messageModel()->data(w.messageModel()->index(0, 0), Qt::FontRole).value<QFont>().bold());
    // No font at all for a read row: the view then falls back to its own.
    EXPECT_FALSE(w.messageModel()->data(w.messageModel()->index(1, 0), Qt::FontRole).isValid());
    // Upper case on purpose: the filter ignores case, so "GAM" finds "gamma".
    w.filterBox()->setText("GAM");
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    EXPECT_EQ(w.messageModel()->EntryAt(0)->Subject, "gamma");
    w.filterBox()->clear();
    // Emits the header's signal directly, which takes the same path as a click on the Subject
    // column.
    w.messageView()->header()->sectionClicked(1);
    w.RebuildTree("Home\\Inbox\\");
    EXPECT_EQ(w.messageModel()->rowCount(), 3);
    // Unread counts appear in the captions.
    const QModelIndex inbox = w.folderModel()->IndexOf(w.tree().FindFolderNode("Home", "Home\\Inbox\\"));
    // Two of the three messages are unread, and the caption counts those and not the total.
    EXPECT_EQ(w.folderModel()->data(inbox).toString(), "Inbox (2)");
}

// Text split by CDATA sections, skipped comments or markup: the store reads
// an element's text whole, or not at all when an element sits inside it.
TEST(IndexTexts, ElementTextIsReadWholeAcrossItsPieces)
{
    // `subject` is placed both in the Subject element and as the text of From, so one value checks
    // two readers.
    struct Case {
        const char* subject;
        const char* mark;
        std::string wantSubject;
        int wantMark;
    } cases[] = {
        {"plain", "7", "plain", 7},
        {"a<![CDATA[<b>]]>c", "<![CDATA[5]]>", "a<b>c", 5},
        {"<![CDATA[x]]>y", "6<!-- note -->", "xy", 6},
        {"one<!-- skipped -->two", " 8 ", "onetwo", 8},
        {"before<b/>after", "9<x/>", "", 9},
        {"<b/>after", "<x/>3", "", 3},
        {"", "", "", 0},
    };
    // Marks are more lenient than texts: an element inside leaves the number readable, "9<x/>" as
    // 9 and "<x/>3" as 3, while "before<b/>after" gives an empty subject. Blanks around a number
    // are ignored, and an empty mark is 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        TFolderEntries entries;
        const std::string xml = std::string("<Index><Entry Id=\"a\"><Subject>") + c.subject + "</Subject><Mark>" +
                                c.mark + "</Mark><From Name=\"n\">" + c.subject + "</From></Entry></Index>";
        ASSERT_TRUE(FolderIndexFromXml(xml, "/data/Accounts/Home/Inbox", entries, LocalTimeNow()));
        ASSERT_EQ(entries.Items.size(), 1u);
        EXPECT_EQ(entries.Items[0]->Subject, c.wantSubject);
        EXPECT_EQ(entries.Items[0]->From.Email, c.wantSubject);
        // The name is lost together with an address text that cannot be read: "<b/>after" gives an
        // empty name too. A From that is simply empty keeps its name "n".
        EXPECT_EQ(entries.Items[0]->From.Name, c.wantSubject.empty() && std::string(c.subject) != "" ? "" : "n");
        EXPECT_EQ(entries.Items[0]->Mark, c.wantMark);
    }
}

// Dates in the written form and in the forms other writers use load alike.
TEST(IndexTexts, DatesInEveryFormLoadAsTheGeneralReaderReadsThem)
{
    // Besides normal dates there are lower-case letters, single digits, missing seconds and
    // fractions, then days, hours and years out of range and broken offsets. The list does not say
    // which are valid; it demands that the index reader agrees with IsoFromText.
    for (const char* text : {"2011-05-07T14:03:22+02:00", "2011-05-07T14:03:22-05:30", "2012-02-29T23:59:59Z",
                             "2011-05-07t14:03:22z", "2011-5-7T14:03+02:00", "2011-05-07T14:03:22.250Z",
                             "2011-02-29T10:00:00Z", "2011-05-07T24:00:00Z", "0000-05-07T10:00:00Z",
                             "2011-05-07T14:03:22+0a:00", "2011-05-07T14:03:22+02x00", "nonsense"}) {
        SCOPED_TRACE(text);
        TFolderEntries entries;
        const bool read = FolderIndexFromXml(std::string("<Index><Entry Id=\"a\"><Date>") + text + "</Date></Entry></Index>",
                                             "/data/Accounts/Home/Inbox", entries, LocalTimeNow());
        // A bad date must not make the load fail; it costs the entry its date and nothing more.
        ASSERT_TRUE(read);
        const TIsoTime& got = entries.Items.at(0)->Date;
        const auto want = IsoFromText(text);
        // The general reader can refuse in two ways, with no value or with one marked invalid. For
        // the index both mean an entry without a valid date.
        if (!want || !want->Valid) {
            EXPECT_FALSE(got.Valid);
            continue;
        }
        EXPECT_TRUE(got.Valid);
        EXPECT_EQ(got.Time, want->Time);
        // Compared apart from the time, so that a reader which drops or changes the offset is
        // noticed.
        EXPECT_EQ(got.Offset, want->Offset);
    }
}

// A load of more than 50 children reports a rising position from 0 to 100
// and then its end; the window's bar is hidden again once the folder shows.
TEST_F(UiTest, LongIndexLoadReportsItsProgressAndTheBarIsGoneAfterwards)
{
    AddAccountNamed("Home");
    // 51 entries is the smallest load that reports progress and 50 the largest that does not, so
    // the two folders sit on either side of the limit.
    WriteFolder("Home\\Inbox\\", std::vector<Row>(51, Row{"a@x.org", "s"}));
    WriteFolder("Home\\Sent\\", std::vector<Row>(50, Row{"a@x.org", "s"}));
    Open();
    Select("Home", "Home\\Inbox\\");
    EXPECT_EQ(window->messageModel()->rowCount(), 51);
    // The window is not shown in this test, so isVisible would be false in any case. isVisibleTo
    // asks whether the bar would show together with its window.
    EXPECT_FALSE(window->statusProgress()->isVisibleTo(window.get()));
    EXPECT_EQ(window->statusProgress()->value(), 0);

    std::vector<int> seen;
    const IndexProgressFn progress = [&](int position) { seen.push_back(position); };
    TFolderInfo& inbox = window->tree().FindFolderNode("Home", "Home\\Inbox\\")->Info;
    // A second load into the same folder, this time with a callback of the test's own. The count
    // stays at 51, so loading replaces the entries and does not add to them.
    ASSERT_TRUE(LoadFolderIndex(app.Paths.AccountsDir, inbox, LocalTimeNow(), progress));
    EXPECT_EQ(inbox.Entries->Items.size(), 51u);
    // Makes size() - 2 below a valid index. The expected shape is 0, rising values, 100, then -1
    // for the end.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen[seen.size() - 2], 100);
    EXPECT_EQ(seen.back(), -1);
    // With less_equal, is_sorted already rejects equal neighbours, and adjacent_find looks for
    // them once more. Both stop before the last element, since the closing -1 would break the
    // order.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end() - 1, std::less_equal<int>()) &&
                std::adjacent_find(seen.begin(), seen.end() - 1) == seen.end() - 1)
        << "each position once, rising";

    seen.clear();
    TFolderInfo& sent = window->tree().FindFolderNode("Home", "Home\\Sent\\")->Info;
    // This folder was not opened in the window, so it may have no entry list yet, and the load
    // needs one to fill.
    if (!sent.Entries)
        sent.Entries = std::make_shared<TFolderEntries>();
    ASSERT_TRUE(LoadFolderIndex(app.Paths.AccountsDir, sent, LocalTimeNow(), progress));
    EXPECT_EQ(sent.Entries->Items.size(), 50u);
    // Not even the closing -1 is reported for a short load, so a caller must not wait for it.
    EXPECT_TRUE(seen.empty());
}

// Enter opens the focused row on the next turn of the event loop; keys
// typed before that (a second Enter, an arrow) are dropped, so the row
// opens once and stays focused.
TEST_F(UiTest, EnterOpensOnceAndDropsKeysTypedBeforeTheOpenStarts)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "one"}, {"b@x.org", "two"}, {"c@x.org", "three"}});
    Open();
    std::vector<std::string> opened;
    // Replaces the opening of a mail window and notes the subject and the follow-up value instead.
    // Enter gives follow-up 0, hence the "/0" expected below.
    window->openMessage = [&](TFileInfo& e, int followUp) {
        opened.push_back(e.Subject + "/" + std::to_string(followUp));
    };
    Select("Home", "Home\\Inbox\\");
    SelectRows({0});
    QTreeView* view = window->messageView();
    // The entry itself is remembered and not its row, so the later checks ask for the same message
    // wherever it is listed.
    TFileInfo* first = window->messageModel()->EntryAt(0);
    ASSERT_NE(first, nullptr);

    QTest::keyClick(view, Qt::Key_Return);
    // The key press has only queued the open. The three keys that follow arrive in that gap and
    // must have no effect.
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(window->openQueued());
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Delete);
    // One turn of the event loop runs the queued open, after which keys count again.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->openQueued());
    ASSERT_EQ(opened, std::vector<std::string>{first->Subject + "/0"});
    // Marking as read is the main window's work and happens even though the open itself was
    // replaced.
    EXPECT_TRUE(first->Readed);
    EXPECT_EQ(window->messageModel()->rowCount(), 3) << "the Delete typed meanwhile was dropped";
    EXPECT_EQ(window->messageModel()->EntryAt(view->currentIndex().row()), first);

    // Once the open has run, keys act again.
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], window->messageModel()->EntryAt(view->currentIndex().row())->Subject + "/0");
    // Down moved on before Enter, so the second open is for another message. Had the key been
    // dropped, the first would have opened again.
    EXPECT_NE(window->messageModel()->EntryAt(view->currentIndex().row()), first);
}

// Ctrl+E selects every row and Delete deletes the selection, from the list
// and from the folder tree alike.
TEST_F(UiTest, SelectAllAndDeleteKeysWorkOnTheListAndOnTheTree)
{
    AddAccountNamed("Home");
    struct Case {
        const char* what;
        bool onTree;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Row 1 of three is selected beforehand. Ctrl+E turns that into 3 selected of 3; Delete
        // removes the row and leaves 2 with none selected.
        int selectedAfter, rowsAfter;
    } cases[] = {
        {"select all from the list", false, Qt::Key_E, Qt::ControlModifier, 3, 3},
        {"select all from the tree", true, Qt::Key_E, Qt::ControlModifier, 3, 3},
        {"delete from the list", false, Qt::Key_Delete, Qt::NoModifier, 0, 2},
        {"delete from the tree", true, Qt::Key_Delete, Qt::NoModifier, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case, before the window opens, because a Delete case takes a
        // message out of the folder.
        WriteFolder("Home\\Inbox\\", {{"a@x.org", "one"}, {"b@x.org", "two"}, {"c@x.org", "three"}});
        MainWindow& w = Open();
        Select("Home", "Home\\Inbox\\");
        SelectRows({1});
        // With the focus on the tree, Delete still acts on the selected messages and not on the
        // folder shown.
        QTest::keyClick(c.onTree ? w.folderView() : w.messageView(), c.key, c.modifiers);
        EXPECT_EQ(w.messageModel()->rowCount(), c.rowsAfter);
        EXPECT_EQ(w.messageView()->selectionModel()->selectedRows().size(), c.selectedAfter);
        EXPECT_TRUE(asked.empty()); // the Inbox moves to Trash without asking
        window.reset();
    }
}

TEST_F(UiTest, WelcomePanelCoversTheTreeUntilAnAccountExists)
{
    MainWindow& w = Open();
    // Panel and tree share one stack, so asking for its current page tells which of the two the
    // user sees.
    auto* stack = qobject_cast<QStackedWidget*>(w.welcomePanel()->parentWidget());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->currentWidget(), w.welcomePanel());
    EXPECT_TRUE(w.accountsButton()->styleSheet().contains("red"));
    // Without an account this ends in one box with advice and no compose window.
    w.NewMessage();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith("You don't have any account created or active..."));

    AddAccountNamed("Home");
    // The account was added without the window's knowledge; the rebuild makes it notice and turn
    // from the panel to the tree.
    w.RebuildTree();
    EXPECT_EQ(stack->currentWidget(), w.folderView());
    EXPECT_FALSE(w.accountsButton()->styleSheet().contains("red"));
}

// Start-up reads the folder tree once: the nodes the window took are the
// ones it shows after StartUp.
TEST_F(UiTest, StartUpReadsTheFolderTreeOnce)
{
    AddAccountNamed("Home");
    AddAccountNamed("Work");
    // Built by hand and not through Open, because the nodes must be looked at between construction
    // and StartUp.
    MainWindow w(app);
    w.setPrompts(prompts);
    std::vector<const TFolderNode*> before;
    for (const auto& root : w.tree().roots())
        before.push_back(root.get());
    ASSERT_EQ(before.size(), 2u);
    w.StartUp();
    std::vector<const TFolderNode*> after;
    for (const auto& root : w.tree().roots())
        after.push_back(root.get());
    // Addresses are compared, not names: a second reading of the same folders would look equal by
    // name.
    EXPECT_EQ(after, before);
    EXPECT_EQ(w.folderModel()->rowCount(), 2);
    EXPECT_EQ(w.folderModel()->NodeOf(w.folderModel()->index(0, 0)), before[0]);
}

TEST_F(UiTest, ToolbarFollowsTheSelectionAndTheFolderClass)
{
    AddAccountNamed("Home");
    for (const char* f : {"Home\\Inbox\\", "Home\\Outbox\\", "Home\\Trash\\"})
        WriteFolder(f, {{"a@x.org", "one"}, {"b@x.org", "two"}});
    Open();
    struct Case {
        const char* folder;
        // `reply` is the state expected of Reply and Forward, `other` that of the five actions in
        // the inner loop.
        bool select, reply, other;
    } cases[] = {
        {"Home\\Inbox\\", true, true, true},   {"Home\\Inbox\\", false, false, false},
        {"Home\\Outbox\\", true, false, true}, {"Home\\Trash\\", true, true, true},
        {"Home\\", true, false, false},
    };
    // A message in the Outbox can be deleted or marked but not answered or forwarded. For "Home\\"
    // the selected row is a folder and not a message, so everything stays off, just as with no
    // selection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        Select("Home", c.folder);
        if (c.select)
            SelectRows({0});
        else
            window->messageView()->clearSelection();
        EXPECT_EQ(Enabled("Reply"), c.reply);
        EXPECT_EQ(Enabled("Forward"), c.reply);
        for (const char* name : {"Delete", "Highlight", "Unread", "Pds", "Structure"})
            EXPECT_EQ(Enabled(name), c.other) << name;
    }
}

// A change the disk refuses is told once, after the action, and the
// messages stay where a saved index names them; an unreadable index is
// rebuilt and told once when its folder is opened.
TEST_F(UiTest, FailedSavesAndRebuiltIndexesAreTold)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "one"}, {"b@x.org", "two"}});
    const fs::path sent = app.Paths.AccountsDir / "Home" / "Sent";
    // Cut off in the middle of a tag, so the index cannot be parsed when the folder is opened.
    WriteFile(sent / "index.xml", "<Index><Entry");
    MainWindow& w = Open();
    Select("Home", "Home\\Sent\\");
    // The notice is shown from the event loop and not from within the folder change, so one turn
    // has to run first.
    QCoreApplication::processEvents();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith("The message index of folder \"Home\\Sent\\\" could not be read"))
        << asked[0].toStdString();
    // The unreadable index is kept under another name beside the rebuilt one.
    EXPECT_TRUE(fs::exists(sent / "index.xml.damaged"));
    asked.clear();

    Select("Home", "Home\\Inbox\\");
    SelectRows({0, 1});
    {
        // While this object lives, writing index.xml fails. The braces end that before events are
        // processed, so the notice appears with the disk working again.
        testing::AtomicWriteFailure full("write", "index.xml");
        w.DeleteSelected();
    }
    EXPECT_TRUE(asked.empty()); // not from inside the store's work
    QCoreApplication::processEvents();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith("A change to your mail could not be saved. | ")) << asked[0].toStdString();
    // Both messages are still listed in the Inbox and the old index still names them: a move that
    // could not be saved has been taken back as a whole.
    EXPECT_EQ(w.messageModel()->rowCount(), 2);
    EXPECT_NE(ReadFile(app.Paths.AccountsDir / "Home" / "Inbox" / "index.xml").find("two"), std::string::npos);

    // Told once: the rebuilt folder opened again says nothing.
    Select("Home", "Home\\Sent\\");
    QCoreApplication::processEvents();
    // The same single box as before, so opening the rebuilt folder added none.
    EXPECT_EQ(asked.size(), 1u);
}

// "Empty folder" empties the whole folder, as its question says, also while
// a filter shows only some of its rows.
TEST_F(UiTest, EmptyFolderIgnoresTheFilter)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Trash\\", {{"a@x.org", "one"}, {"b@x.org", "two"}, {"c@x.org", "three"}});
    MainWindow& w = Open();
    Select("Home", "Home\\Trash\\");
    // One of three rows is left in view, while the question below speaks of 3.
    w.filterBox()->setText("two");
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    w.EmptyFolder();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "3 e-mails will be deleted | Would you like to continue?");
    w.filterBox()->clear();
    EXPECT_EQ(w.messageModel()->rowCount(), 0);
    const fs::path trash = app.Paths.AccountsDir / "Home" / "Trash";
    // Looks at the directory itself: an empty list alone would not show that the message files are
    // gone.
    for (const auto& item : fs::directory_iterator(trash))
        EXPECT_NE(item.path().extension(), ".dat") << item.path();
}

TEST_F(UiTest, DeleteMovesToTrashAndAsksBeforeDeletingForGood)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "one"}, {"b@x.org", "two"}, {"c@x.org", "three"}});
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    // Two rows that are not neighbours, so the deletion has to cope with a gap; "two" between them
    // must remain.
    SelectRows({0, 2});
    w.DeleteSelected();
    EXPECT_TRUE(asked.empty());
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    EXPECT_EQ(w.messageModel()->EntryAt(0)->Subject, "two");
    const fs::path trash = app.Paths.AccountsDir / "Home" / "Trash";
    EXPECT_NE(ReadFile(trash / "index.xml").find("three"), std::string::npos);
    // Row 0 had the all-zero id. Its file has moved along with its index entry and kept its name.
    EXPECT_TRUE(fs::exists(trash / "00000000000000000000000000000000.dat"));
    const QModelIndex trashIndex = w.folderModel()->IndexOf(w.tree().FindFolderNode("Home", "Home\\Trash\\"));
    // Both moved messages were unread, and they count as such in the Trash.
    EXPECT_EQ(w.folderModel()->data(trashIndex).toString(), "Trash (2)");

    Select("Home", "Home\\Trash\\");
    SelectRows({0, 1});
    // In the Trash a deletion is final and is asked about first; No leaves both rows.
    answer = QMessageBox::No;
    w.DeleteSelected();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "2 e-mails will be deleted | Would you like to continue?");
    EXPECT_EQ(w.messageModel()->rowCount(), 2);

    SelectRows({1});
    answer = QMessageBox::Yes;
    w.DeleteSelected();
    ASSERT_EQ(asked.size(), 2u);
    // For one message the question uses the singular and names no number.
    EXPECT_EQ(asked[1], "The selected e-mail will be deleted | Would you like to continue?");
    EXPECT_EQ(w.messageModel()->rowCount(), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(trash), fs::directory_iterator()), 3); // folder.ini, index, 1 file
}

TEST_F(UiTest, DeletingAUserFolderAsksWithNoAsTheDefault)
{
    AddAccountNamed("Home");
    MainWindow& w = Open();
    // The name CreateFolder will get from its text prompt, queued before the call.
    prompts.texts.push_back(QStringLiteral("Projects"));
    Select("Home", "Home\\Inbox\\");
    w.CreateFolder();
    ASSERT_NE(w.tree().current(), nullptr);
    // A copy, because the node it comes from is destroyed when the folder is deleted and the path
    // is still needed to look for it afterwards.
    const std::string path = w.tree().current()->Info.Path;
    ASSERT_EQ(w.tree().current()->Info.Name, "Projects");

    answer = QMessageBox::No;
    w.DeleteFolder();
    ASSERT_EQ(asked.size(), 1u);
    // No is preselected, so pressing Enter without reading does not delete the folder.
    EXPECT_EQ(prompts.questions[0].defaultButton, QMessageBox::No);
    EXPECT_NE(w.tree().FindFolderNode("Home", path), nullptr);

    answer = QMessageBox::Yes;
    w.DeleteFolder();
    EXPECT_EQ(w.tree().FindFolderNode("Home", path), nullptr);
}

// A question waits for its answer without a loop of its own: meanwhile a
// run may change the folder, or the window may close.
TEST_F(UiTest, AnAnswerGivenLaterDeletesOnlyWhatIsStillThere)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Trash\\", {{"a@x.org", "one"}, {"b@x.org", "two"}, {"c@x.org", "three"}});
    MainWindow& w = Open();
    Select("Home", "Home\\Trash\\");
    MessageListModel* model = w.messageModel();
    // Remembered as text: entries can be freed by the deletions below, so a pointer would not do.
    const std::string kept = model->EntryAt(2)->Subject;
    // From here on a question is recorded but stays open until AnswerHeld, as with a real box that
    // the user leaves standing.
    prompts.hold = true;
    SelectRows({0, 1});
    w.DeleteSelected();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(model->rowCount(), 3); // nothing before the answer

    // One of the two asked about goes another way before the answer.
    TFolderNode* trash = w.tree().current();
    // Deletes straight through the store, as other work in the program might, so the list has to
    // be refreshed by hand.
    w.store().DeleteSelection(*trash, {model->EntryAt(0)});
    model->Refresh();
    ASSERT_EQ(model->rowCount(), 2);
    // Two messages were asked about and one is already gone. The answer deletes the other and
    // leaves the third, which was not part of the question.
    prompts.AnswerHeld();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->EntryAt(0)->Subject, kept);

    // The window closes before the answer: nothing is deleted, nothing is touched.
    SelectRows({0});
    w.DeleteSelected();
    ASSERT_EQ(asked.size(), 2u);
    // The question now outlives its window. Answering it must neither reach into the destroyed
    // window nor delete, which is checked on disk because no list is left.
    window.reset();
    prompts.AnswerHeld();
    EXPECT_NE(ReadFile(app.Paths.AccountsDir / "Home" / "Trash" / "index.xml").find(kept), std::string::npos);
}

TEST_F(UiTest, FolderQuestionsAnsweredLaterActOnTheFolderAskedAbout)
{
    AddAccountNamed("Home");
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    prompts.hold = true;
    // Taken in this order by the three CreateFolder calls below.
    prompts.texts = {QStringLiteral("Other"), QStringLiteral("Projects"), QStringLiteral("Later")};
    w.CreateFolder();
    prompts.AnswerHeld();
    ASSERT_EQ(w.tree().current()->Info.Name, "Other");
    const std::string other = w.tree().current()->Info.Path;
    // A new folder is made below the current one. Going back to the Inbox puts Projects beside
    // Other and not inside it.
    Select("Home", "Home\\Inbox\\");
    w.CreateFolder();
    EXPECT_EQ(w.tree().current()->Info.Name, "Inbox"); // not before the answer
    prompts.AnswerHeld();
    ASSERT_EQ(w.tree().current()->Info.Name, "Projects");
    const std::string projects = w.tree().current()->Info.Path;

    // Asked for Projects, answered after the user went elsewhere: no folder
    // appears below the other one.
    w.CreateFolder();
    Select("Home", "Home\\Sent\\");
    prompts.AnswerHeld();
    // Both places are checked: the folder now shown and the one asked about. The late answer is
    // dropped, not redirected.
    EXPECT_EQ(w.tree().FindFolderNode("Home", "Home\\Sent\\Later\\"), nullptr);
    EXPECT_EQ(w.tree().FindFolderNode("Home", projects + "Later\\"), nullptr);

    // Delete asked for Projects, answered Yes while Other is shown: both stay.
    Select("Home", projects);
    w.DeleteFolder();
    Select("Home", other);
    prompts.AnswerHeld();
    // The answer is Yes, yet nothing is deleted, because the folder shown is no longer the one the
    // question named.
    EXPECT_NE(w.tree().FindFolderNode("Home", projects), nullptr);
    EXPECT_NE(w.tree().FindFolderNode("Home", other), nullptr);
    // The folder names went through text prompts, which are counted apart, so the one recorded
    // question is the deletion.
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].defaultButton, QMessageBox::No);
}

TEST_F(UiTest, ContextMenuOffersMarkAsUnreadOnlyForAReadSelection)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "read", true, 1}, {"b@x.org", "unread", false, 2},
                                     {"c@x.org", "unread too", false, 3}});
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    // Rows are looked up by subject, so the cases do not depend on how the list is sorted. An
    // unknown subject is reported as a failure and yields row 0.
    auto rowOf = [&](const std::string& subject) {
        for (int r = 0; r < w.messageModel()->rowCount(); ++r)
            if (w.messageModel()->EntryAt(r)->Subject == subject)
                return r;
        ADD_FAILURE() << subject;
        return 0;
    };
    struct Case {
        std::vector<std::string> subjects;
        bool offered;
    };
    // One read message in the selection is enough: "unread" with "read" offers the action, two
    // unread ones do not.
    const Case cases[] = {
        {{"unread"}, false},
        {{"unread", "unread too"}, false},
        {{"read"}, true},
        {{"unread", "read"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subjects.size());
        QTreeView* view = w.messageView();
        view->clearSelection();
        for (const std::string& subject : c.subjects)
            view->selectionModel()->select(w.messageModel()->index(rowOf(subject), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QList<QAction*> offered = w.ListContextActions();
        EXPECT_EQ(offered.contains(w.action(QStringLiteral("Unread"))), c.offered);
        // Present in each case, which shows that the menu itself was filled and that just the one
        // action was held back.
        EXPECT_TRUE(offered.contains(w.action(QStringLiteral("DeleteEmail"))));
    }
}

TEST_F(UiTest, CommunicationWindowOpensCentredThenWhereItWasLeft)
{
    MainWindow& w = Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect screen = w.screen()->availableGeometry();
    w.StartTransfer(false, {}, kTransferBoth);
    ASSERT_NE(w.communicationWindow(), nullptr);
    // With no accounts the run ends by itself. It has to be over before the window is closed
    // further down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.communicationWindow()->runner().active(); }, 5000));
    // Centred to within 2 pixels, which leaves room for the rounding of halved odd sizes.
    EXPECT_LE((w.communicationWindow()->geometry().center() - w.geometry().center()).manhattanLength(), 2);

    // Left partly off the screen, it comes back there, pulled inside.
    const QSize size = w.communicationWindow()->size();
    // Its left edge is 20 pixels short of the screen's right one, so nearly the whole window lies
    // outside.
    w.communicationWindow()->setGeometry(QRect(QPoint(screen.right() - 20, screen.top() + 5), size));
    w.communicationWindow()->close();
    ASSERT_EQ(w.communicationWindow(), nullptr);
    w.StartTransfer(false, {}, kTransferBoth);
    ASSERT_NE(w.communicationWindow(), nullptr);
    // QRect::right() is the last pixel inside, hence the + 1. On a screen from 0 to 799, a window
    // 300 wide must start at 799 - 300 + 1 = 500 to end at 799. The top is unchanged, as it was
    // already inside.
    EXPECT_EQ(w.communicationWindow()->geometry(),
              QRect(QPoint(screen.right() - size.width() + 1, screen.top() + 5), size));
}

TEST_F(UiTest, TheToolbarOffersNoMenuToHideIt)
{
    MainWindow& w = Open();
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("MainToolbar"));
    ASSERT_NE(bar, nullptr);
    // Qt offers a menu for hiding toolbars both on the bar and through the main window, so both
    // ways are checked.
    EXPECT_EQ(bar->contextMenuPolicy(), Qt::PreventContextMenu);
    EXPECT_EQ(w.createPopupMenu(), nullptr);
}

TEST(DateColumn, LocalePatternsGetFourDigitYears)
{
    const std::pair<const char*, const char*> cases[] = {
        {"M/d/yy", "M/d/yyyy"},       {"dd.MM.yyyy", "dd.MM.yyyy"}, {"yy-MM-dd", "yyyy-MM-dd"},
        {"d MMM y", "d MMM yyyy"},    {"dd/MM/yy 'yy'", "dd/MM/yyyy 'yy'"},
    };
    // One or two y become four, and four stay as they are. Text in quotes is literal: the 'yy' at
    // the end of the last pattern is left alone.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(WithFourDigitYears(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    EXPECT_TRUE(QString::fromStdString(LocaleDateTimeFormat()).contains(QStringLiteral("yyyy")));
}

TEST_F(UiTest, DateValuesFollowThePatternTheHeaderNames)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "one", false, 5}});
    WriteFolder("Home\\Trash\\", {{"a@x.org", "gone", true, 6}});
    // Set before the window opens, in place of the fixture's pattern.
    app.DateTimeFormat = "yyyy-MM-dd HH:mm";
    MainWindow& w = Open();
    // The messages are dated the 5th and 6th at 10:00 UTC and shown in local time. Far to the east
    // or west that can be the day before or after, so days 4 to 7 and any hour or minute are
    // accepted.
    const QRegularExpression value(QStringLiteral("^2024-01-0[4-7] \\d\\d:\\d\\d$"));
    for (const char* folder : {"Home\\Inbox\\", "Home\\Trash\\"}) {
        SCOPED_TRACE(folder);
        Select("Home", folder);
        MessageListModel& m = *w.messageModel();
        // The date is the last column in both folders, so its index is taken from the column
        // count.
        const int date = m.columnCount() - 1;
        EXPECT_EQ(m.headerData(date, Qt::Horizontal).toString(), "Date (yyyy-mm-dd hh:mm)");
        const QString text = m.data(m.index(0, date)).toString();
        EXPECT_TRUE(value.match(text).hasMatch()) << text.toStdString();
    }
}

// The brief panel shows something of the one selected message (its icons).
bool BriefShowsAMessage(MainWindow& w)
{
    // The panel follows the selection with a delay, so callers poll this through qWaitFor. Icons
    // are the sign, since text labels may exist without a message.
    for (QLabel* l : w.briefPanel()->findChildren<QLabel*>())
        if (!l->pixmap().isNull())
            return true;
    return false;
}

TEST_F(UiTest, BriefPanelAndSelectionCountLetGoOfRowsThatLeave)
{
    AddAccountNamed("Home");
    struct Case {
        const char* what;
        const char* folder;
        std::function<void(MainWindow&)> act;
    };
    // Three ways for the selected row to leave the list: a drop on another folder, a deletion, and
    // emptying the whole folder.
    const Case cases[] = {
        {"moved", "Home\\Inbox\\",
         [](MainWindow& w) {
             QMimeData mime;
             mime.setData(kEntriesMimeType, "1");
             const QModelIndex trash = w.folderModel()->IndexOf(w.tree().FindFolderNode("Home", "Home\\Trash\\"));
             // Row and column -1 mean a drop on the folder itself and not between two of them.
             w.folderModel()->dropMimeData(&mime, Qt::MoveAction, -1, -1, trash);
         }},
        {"deleted", "Home\\Inbox\\", [](MainWindow& w) { w.DeleteSelected(); }},
        {"emptied", "Home\\Trash\\", [](MainWindow& w) { w.EmptyFolder(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders are put back for each round, as the one before has moved or removed
        // messages.
        WriteFolder("Home\\Inbox\\", {{"a@x.org", "one"}, {"b@x.org", "two"}});
        WriteFolder("Home\\Trash\\", {{"c@x.org", "old", true}});
        MainWindow& w = Open();
        w.show();
        Select("Home", c.folder);
        SelectRows({0});
        EXPECT_EQ(w.statusPanel(1)->text(), "1 selected");
        ASSERT_TRUE(QTest::qWaitFor([&] { return BriefShowsAMessage(w); }, 3000));
        c.act(w);
        // The count is cleared before the call returns, while the panel may take a moment and is
        // waited for.
        EXPECT_EQ(w.statusPanel(1)->text(), "");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !BriefShowsAMessage(w); }, 3000));
        window.reset();
    }
}

TEST_F(UiTest, StatusBarCountsWhatTheListShows)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "alpha"}, {"b@x.org", "beta", true}, {"c@x.org", "gamma", true}});
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    EXPECT_EQ(w.statusPanel(0)->text(), "3 messages, 1 unread");
    SelectRows({1});
    EXPECT_EQ(w.statusPanel(1)->text(), "1 selected");

    struct Case {
        const char* filter;
        const char* counts;
    };
    // "a" occurs in all three subjects and so changes nothing. "beta" leaves one message that is
    // read, so the unread part is omitted and the noun is singular.
    const Case cases[] = {{"beta", "1 message"}, {"a", "3 messages, 1 unread"}, {"zzz", "0 messages"}, {"", "3 messages, 1 unread"}};
    for (const Case& c : cases) {
        w.filterBox()->setText(QString::fromLatin1(c.filter));
        EXPECT_EQ(w.statusPanel(0)->text(), c.counts) << c.filter;
    }

    // Selected before the change of folder, so there is a count that has to disappear with it.
    SelectRows({0});
    Select("Home", "Home\\Draft\\");
    EXPECT_EQ(w.statusPanel(1)->text(), "");
    EXPECT_EQ(w.statusPanel(0)->text(), "0 messages");
    Select("Home", "Home\\");
    // An account lists folders and not messages, so there is no count at all, not even a zero.
    EXPECT_EQ(w.statusPanel(0)->text(), "");
}

TEST_F(UiTest, FolderTreeKeepsWhatTheUserExpandedAndCollapsed)
{
    AddAccountNamed("Home");
    AddAccountNamed("Work");
    MainWindow& w = Open();
    w.show();
    QTreeView* view = w.folderView();
    // Looked up afresh on each call: a rebuild may replace nodes and indexes, so neither is kept
    // across one.
    auto at = [&](const std::string& account, const std::string& path) {
        return w.folderModel()->IndexOf(w.tree().FindFolderNode(account, path));
    };
    auto expanded = [&](const std::string& account, const std::string& path) {
        return view->isExpanded(at(account, path));
    };
    // Accounts start expanded, which gives the collapsing below something to do.
    ASSERT_TRUE(expanded("Home", "Home\\"));

    // The arrow collapses an account, and it stays so.
    view->collapse(at("Home", "Home\\"));
    EXPECT_FALSE(expanded("Home", "Home\\"));
    // The Left key collapses too.
    view->expand(at("Work", "Work\\"));
    view->setFocus();
    view->setCurrentIndex(at("Work", "Work\\"));
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_FALSE(expanded("Work", "Work\\"));

    // A new folder in Work rebuilds the tree: Home stays collapsed, Work opens to show it.
    prompts.texts.push_back(QStringLiteral("Projects"));
    // The new folder goes below Work's Inbox, so both Work and its Inbox must open to show it,
    // although Work had just been collapsed.
    Select("Work", "Work\\Inbox\\");
    w.CreateFolder();
    ASSERT_EQ(w.tree().current()->Info.Name, "Projects");
    EXPECT_FALSE(expanded("Home", "Home\\"));
    EXPECT_TRUE(expanded("Work", "Work\\"));
    EXPECT_TRUE(expanded("Work", "Work\\Inbox\\"));

    // And the other way round: an account the user opened stays open.
    view->expand(at("Home", "Home\\"));
    w.RebuildTree("Work\\Inbox\\");
    EXPECT_TRUE(expanded("Home", "Home\\"));
    view->collapse(at("Work", "Work\\"));
    // The folder to show is now in Home, so nothing calls for Work to open and it must stay
    // collapsed.
    w.RebuildTree("Home\\Inbox\\");
    EXPECT_FALSE(expanded("Work", "Work\\"));
    EXPECT_TRUE(expanded("Home", "Home\\"));
}

// The texts in menu order without the separators, so a comparison covers the items and their order
// but not their grouping.
std::vector<QString> MenuTexts(const QMenu* menu)
{
    std::vector<QString> out;
    for (const QAction* a : menu->actions())
        if (!a->isSeparator())
            out.push_back(a->text());
    return out;
}

TEST_F(UiTest, RightClickOffersTheFolderActionsOfEachNode)
{
    AddAccountNamed("Home");
    AddAccountNamed("Off");
    // Added last, so back() is "Off". It is switched off before the window is built and reads the
    // accounts.
    app.Accounts.back()->Active = false;
    MainWindow& w = Open();
    prompts.texts.push_back(QStringLiteral("Projects"));
    Select("Home", "Home\\Inbox\\");
    w.CreateFolder();
    ASSERT_EQ(w.tree().current()->Info.Name, "Projects");
    const std::string projects = w.tree().current()->Info.Path;

    struct Case {
        const char* account;
        std::string path;
        std::vector<QString> items;
    };
    const QString sr = QStringLiteral("Send / Receive");
    // Rename and Delete appear for a user's own folder and not for the built-in ones, Empty for
    // the Trash, and Repair wherever messages are kept, so not on an account.
    const Case cases[] = {
        {"Home", "Home\\", {"New folder...", sr}},
        {"Home", "Home\\Inbox\\", {"New folder...", "Repair folder", sr}},
        {"Home", "Home\\Trash\\", {"New folder...", "Empty folder", "Repair folder", sr}},
        {"Home", projects, {"New folder...", "Rename...", "Delete...", "Repair folder", sr}},
        // An account that is not active has nothing to send or receive.
        {"Off", "Off\\", {"New folder..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TFolderNode* node = w.tree().FindFolderNode(c.account, c.path);
        ASSERT_NE(node, nullptr);
        w.SelectFolder(node);
        // The caller owns the menu, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(w.folderPane()->ContextMenuFor(node));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(MenuTexts(menu.get()), c.items);
    }

    // The items reach the window: a new folder below the one clicked.
    Select("Home", "Home\\Inbox\\");
    std::unique_ptr<QMenu> menu(w.folderPane()->ContextMenuFor(w.tree().current()));
    prompts.texts.push_back(QStringLiteral("Later"));
    // The first item is "New folder...", as the table above shows; it takes the queued name
    // "Later".
    menu->actions().front()->trigger();
    EXPECT_EQ(w.tree().current()->Info.Name, "Later");
    EXPECT_NE(w.tree().FindFolderNode("Home", "Home\\Inbox\\Later\\"), nullptr);
}

TEST_F(UiTest, MessageMenuOffersOpenReplyForwardAndMoveTo)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "one", true, 1}, {"b@x.org", "two", true, 2}});
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    // The menu is read again on each call, since its items depend on the selection at that moment.
    // Action names are compared, not the texts the user sees.
    auto names = [&] {
        std::set<QString> out;
        for (const QAction* a : w.ListContextActions())
            out.insert(a->objectName());
        return out;
    };
    const std::set<QString> perRow = {"Open", "Reply", "Forward"};
    SelectRows({0});
    for (const QString& n : perRow)
        EXPECT_TRUE(names().count(n)) << n.toStdString();
    EXPECT_TRUE(names().count("MoveTo"));
    // Open, Reply and Forward take one message; Move to takes them all.
    SelectRows({0, 1});
    for (const QString& n : perRow)
        EXPECT_FALSE(names().count(n)) << n.toStdString();
    EXPECT_TRUE(names().count("MoveTo"));

    // Only the account's folders a drop would accept, the current one not among them.
    SelectRows({1});
    // Called directly because the submenu is not opened on screen here.
    w.FillMoveMenu();
    std::vector<QString> targets;
    for (const QString& t : MenuTexts(w.moveMenu()))
        targets.push_back(t.trimmed());
    EXPECT_EQ(std::count(targets.begin(), targets.end(), QStringLiteral("Inbox")), 0);
    ASSERT_EQ(std::count(targets.begin(), targets.end(), QStringLiteral("Trash")), 1);
    for (QAction* a : w.moveMenu()->actions())
        if (a->text().trimmed() == QStringLiteral("Trash"))
            a->trigger();
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    Select("Home", "Home\\Trash\\");
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    // The selected message moved and not the other, though both were in the list.
    EXPECT_EQ(w.messageModel()->EntryAt(0)->Subject, "two");
}

TEST_F(UiTest, AddTheSenderReadsTheFocusedMessageAndTellsHowItWent)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "real", true, 1}, {"b@x.org", "broken", true, 2}});
    // The first row's file becomes a real message; the second stays unreadable.
    const fs::path inbox = app.Paths.AccountsDir / "Home" / "Inbox";
    // The id WriteFolder gives to row 0, so the save below replaces that row's dummy file.
    const std::string id = "00000000000000000000000000000000";
    MessageToSave message = velmar::testing::TestMessage(id, "real");
    ASSERT_TRUE(SaveComposedMessage(message, inbox / (id + ".dat"), IsoStampNow()).Ok);
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    auto rowOf = [&](const std::string& subject) {
        for (int r = 0; r < w.messageModel()->rowCount(); ++r)
            if (w.messageModel()->EntryAt(r)->Subject == subject)
                return r;
        return -1;
    };
    // The contacts manager open meanwhile shows the new contact and keeps it when it closes.
    QPointer<ContactsManager> manager = ContactsManager::Open(app, nullptr, &prompts);
    // Opened before the contact is added, so it has to take up the change while it is on screen.
    ASSERT_TRUE(manager);
    SelectRows({rowOf("broken")});
    w.action(QStringLiteral("AddSender"))->trigger();
    // A message that cannot be read adds no contact and shows no box here.
    EXPECT_TRUE(asked.empty());
    SelectRows({rowOf("real")});
    w.action(QStringLiteral("AddSender"))->trigger();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "This user has been successfully added to your contacts | ");
    ASSERT_EQ(manager->model()->rowCount(), 1);
    // The contact appears under the sender's name, and the open manager shows it without being
    // opened again.
    EXPECT_EQ(manager->model()->index(0, 0).data().toString(), "Sender");
    manager->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isNull(); }, 5000));
    // Searched on disk after the manager has closed: had it written back the list it started with,
    // the new contact would be missing.
    const auto added = FindCardByAddress(app.Paths.ContactsDir, "sender@example.com");
    ASSERT_TRUE(added);
    EXPECT_TRUE(fs::exists(CardFilePath(app.Paths.ContactsDir, added->Id)));
}

TEST_F(UiTest, RunResultStandsUntilClearedAndTheTrayHintEndsWithTheUnreadCount)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "new"}});
    MainWindow& w = Open();
    const char* reminder = "1 message in Outbox, click Send / Receive to send it...";
    // Panel 2 has two sources. The result of a run covers the Outbox reminder, and clearing it
    // with an empty text brings the reminder back.
    w.OutboxReminderChanged(reminder);
    EXPECT_EQ(w.statusPanel(2)->text(), reminder);
    w.SetTransferStatus(QStringLiteral("1 e-mail sent"));
    EXPECT_EQ(w.statusPanel(2)->text(), "1 e-mail sent");
    w.SetTransferStatus({});
    EXPECT_EQ(w.statusPanel(2)->text(), reminder);

    Select("Home", "Home\\Inbox\\");
    w.SetTrayStatusLine(QStringLiteral("Receiving"), 1);
    const QStringList lines = w.trayHint().split(QStringLiteral("\r\n"));
    // Three line breaks give four parts: the window's title, the status line, the unread count and
    // a last part that is not examined.
    ASSERT_EQ(lines.size(), 4) << w.trayHint().toStdString();
    EXPECT_EQ(lines[0], w.windowTitle());
    EXPECT_EQ(lines[1], "Receiving");
    EXPECT_EQ(lines[2], "(1 unread)");
}

TEST_F(UiTest, FilterClearsOnEscapeAndOnAnotherFolder)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "alpha"}, {"b@x.org", "beta"}});
    MainWindow& w = Open();
    w.show();
    Select("Home", "Home\\Inbox\\");
    w.filterBox()->setText(QStringLiteral("beta"));
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    // Escape in the filter box clears the text and gives back the hidden row.
    QTest::keyClick(w.filterBox(), Qt::Key_Escape);
    EXPECT_EQ(w.filterBox()->text(), "");
    EXPECT_EQ(w.messageModel()->rowCount(), 2);

    // A filter that matches nothing: had it survived the change of folder, the Inbox would come
    // back empty.
    w.filterBox()->setText(QStringLiteral("zzz"));
    Select("Home", "Home\\Trash\\");
    EXPECT_EQ(w.filterBox()->text(), "");
    Select("Home", "Home\\Inbox\\");
    EXPECT_EQ(w.messageModel()->rowCount(), 2);
}

TEST_F(UiTest, FirstStartFitsTheScreenAndTheDateColumnKeepsItsText)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "alpha"}});
    // On a first start the size comes from the screen and not from the stored settings: two thirds
    // of it, but not below the minimum. A screen 1500 wide gives 1000.
    app.FirstStart = true;
    app.DateTimeFormat = "dd/MM/yyyy HH:mm:ss";
    MainWindow& w = Open();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(w.width(), std::max(screen.width() * 2 / 3, kMinMainWidth));
    EXPECT_EQ(w.height(), std::max(screen.height() * 2 / 3, kMinMainHeight));
    // A fixed width, so that the column checks do not depend on the screen.
    w.resize(1100, 700);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    Select("Home", "Home\\Inbox\\");
    QTreeView* view = w.messageView();
    MessageListModel& m = *w.messageModel();
    const QFontMetrics fm(view->font());
    const int date = m.columnCount() - 1;
    // The column must be wider than both its caption and its value, measured in the view's own
    // font, or one of them would be cut off.
    EXPECT_GT(view->columnWidth(date), fm.horizontalAdvance(m.headerData(date, Qt::Horizontal).toString()));
    EXPECT_GT(view->columnWidth(date), fm.horizontalAdvance(m.data(m.index(0, date)).toString()));
    // From and Subject take the rest, no more than fits.
    int sum = 0;
    for (int i = 0; i < m.columnCount(); ++i)
        sum += view->columnWidth(i);
    // Equal, not just at most: the columns fill the view to its edge, with no gap and no
    // horizontal scrolling.
    EXPECT_EQ(sum, view->viewport()->width());
    // columns() holds the basic widths. From and Subject have grown beyond theirs because they
    // share the space left over.
    EXPECT_GT(view->columnWidth(0), m.columns()[0].Width);
    EXPECT_GT(view->columnWidth(1), m.columns()[1].Width);
}

TEST_F(UiTest, ASecondStartHandsOverToTheRunningWindow)
{
    AddAccountNamed("Home");
    // This process stands for the running program: it holds the data root and listens.
    auto lock = platform::InstanceLockFactory()(app.Paths.DataRoot);
    // While this lock is held, a second program on the same data root cannot take it and has to
    // hand over.
    ASSERT_EQ(lock->TryLock(), DataRootLock::State::Locked);
    MainWindow& w = Open();
    platform::InstanceServer server(app.Paths.DataRoot);
    ASSERT_TRUE(server.Listen());
    // What the second program sends arrives as a signal and goes to the window, so the event loop
    // must be running for it.
    QObject::connect(&server, &platform::InstanceServer::request, &w, &MainWindow::HandOver);
    // Starts the real program on the same data root and expects it to end normally with code 0,
    // having passed on its request.
    auto start = [&](const QStringList& extra) {
        auto* p = new QProcess(&w);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(env);
        p->start(QString::fromLocal8Bit(::velmar::testing::MailPath()),
                 QStringList{QStringLiteral("--data-root"), QString::fromStdString(app.Paths.DataRoot.string())} + extra);
        // qWaitFor and not QProcess::waitForFinished: this process has to keep handling events
        // while it waits, or it could not answer the one it started.
        EXPECT_TRUE(QTest::qWaitFor([p] { return p->state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    };

    // A plain second start brings the hidden window back.
    w.hide();
    start({});
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 5000));

    // A mailto: link opens a compose window here, with its addressee and subject.
    start({QStringLiteral("mailto:bob@example.org?subject=Hello%20there")});
    MailWindow* compose = nullptr;
    // The compose window has no link to the test, so it is searched for among the top-level
    // widgets until it appears. %20 in the link must come out as a blank in the subject.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<MailWindow*>(top))
                compose = m;
        return compose != nullptr;
    }, 5000));
    ASSERT_NE(compose, nullptr);
    EXPECT_EQ(compose->subjectField()->text(), "Hello there");
    EXPECT_EQ(compose->session().addressees(), std::vector<std::string>{"bob@example.org"});
    // It is not owned by the fixture and would stay open after the test.
    delete compose;
}

TEST_F(UiTest, RowsDropOnlyWhereTheFolderClassesAllow)
{
    AddAccountNamed("Home");
    AddAccountNamed("Work");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "one"}, {"b@x.org", "two"}});
    MainWindow& w = Open();
    std::string info;
    // CreateUserFolder works below the tree's current node, so the Inbox is made current first.
    w.tree().SetCurrent(w.tree().FindFolderNode("Home", "Home\\Inbox\\"));
    ASSERT_EQ(CreateUserFolder(w.tree(), "Keep", &info), FolderActionResult::Done);
    Select("Home", "Home\\Inbox\\");
    QMimeData mime;
    mime.setData(kEntriesMimeType, "1");
    // Asks as a drag would while hovering over a folder; nothing is moved yet.
    auto accepts = [&](const std::string& account, const std::string& path) {
        const QModelIndex target = w.folderModel()->IndexOf(w.tree().FindFolderNode(account, path));
        return w.folderModel()->canDropMimeData(&mime, Qt::MoveAction, -1, -1, target);
    };
    // Refused are the folder the rows come from, Sent, Outbox, an account itself and folders of
    // another account. The Trash and the user's own folder below the Inbox are accepted.
    EXPECT_FALSE(accepts("Home", "Home\\Inbox\\"));
    EXPECT_FALSE(accepts("Home", "Home\\Sent\\"));
    EXPECT_FALSE(accepts("Home", "Home\\Outbox\\"));
    EXPECT_FALSE(accepts("Home", "Home\\"));
    EXPECT_FALSE(accepts("Work", "Work\\Trash\\"));
    EXPECT_TRUE(accepts("Home", "Home\\Trash\\"));
    EXPECT_TRUE(accepts("Home", "Home\\Inbox\\Keep\\"));
    // Between two nodes is no target.
    EXPECT_FALSE(w.folderModel()->canDropMimeData(&mime, Qt::MoveAction, 0, 0,
                                                  w.folderModel()->IndexOf(w.tree().FindFolderNode("Home", "Home\\"))));

    SelectRows({1});
    const QModelIndex keep = w.folderModel()->IndexOf(w.tree().FindFolderNode("Home", "Home\\Inbox\\Keep\\"));
    // The payload is the same "1" as in the brief panel test, where row 0 was selected. Here row 1
    // is, and "two" is what arrives.
    w.folderModel()->dropMimeData(&mime, Qt::MoveAction, -1, -1, keep);
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    EXPECT_NE(ReadFile(app.Paths.AccountsDir / "Home" / "Inbox" / "Keep" / "index.xml").find("two"), std::string::npos);
}

TEST_F(UiTest, HeaderClickSortsTogglesAndPersistsTheOrder)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"b@x.org", "beta", false, 2}, {"a@x.org", "alpha", false, 3}, {"c@x.org", "gamma", false, 1}});
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    // Each class of folder has its own order; the Inbox starts with column 2, the date, ascending.
    ASSERT_EQ(app.Settings.Sort[kClassInbox].Column, 2);
    ASSERT_TRUE(app.Settings.Sort[kClassInbox].Ascending);
    auto subjects = [&] {
        std::string s;
        for (int r = 0; r < w.messageModel()->rowCount(); ++r)
            s += w.messageModel()->EntryAt(r)->Subject + " ";
        return s;
    };
    w.messageView()->header()->sectionClicked(1);
    EXPECT_EQ(app.Settings.Sort[kClassInbox].Column, 1);
    // A click on a column that was not the sorted one starts descending, so the subjects read
    // gamma, beta, alpha. The second click on it turns the order round.
    EXPECT_FALSE(app.Settings.Sort[kClassInbox].Ascending);
    EXPECT_EQ(subjects(), "gamma beta alpha ");
    w.messageView()->header()->sectionClicked(1);
    EXPECT_EQ(subjects(), "alpha beta gamma ");
    w.messageView()->header()->sectionClicked(2);
    EXPECT_EQ(subjects(), "alpha beta gamma "); // dates 3, 2, 1 descending
    const std::string index = ReadFile(app.Paths.AccountsDir / "Home" / "Inbox" / "index.xml");
    // The order is saved in the folder as well: the index file lists the messages as the list
    // shows them.
    EXPECT_LT(index.find("alpha"), index.find("gamma"));
    window.reset(); // shutdown writes the settings
    const std::string settings = ReadFile(app.Paths.SettingsFile);
    EXPECT_NE(settings.find("Inbox.Column=2"), std::string::npos) << settings;
    EXPECT_NE(settings.find("Inbox.Ascending=0"), std::string::npos) << settings;
}

// After a re-sort the same messages stay selected, wherever their rows went,
// including selections that split into several runs of rows.
TEST_F(UiTest, HeaderClickKeepsTheSelectedMessagesSelected)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "alpha", false, 5}, {"b@x.org", "beta", false, 4}, {"c@x.org", "gamma", false, 3},
                                   {"d@x.org", "delta", false, 2}, {"e@x.org", "epsilon", false, 1}});
    MainWindow& w = Open();
    Select("Home", "Home\\Inbox\\");
    // Subjects stand for the messages, since row numbers change with the sort. They differ from
    // each other, so the set loses nothing.
    const auto selected = [&] {
        std::set<std::string> s;
        for (const TFileInfo* e : w.SelectedEntries())
            s.insert(e->Subject);
        return s;
    };
    // Single rows, neighbours, rows with gaps, a block in the middle and the whole list. The
    // window stays open, so the cases meet the order in both directions.
    const std::vector<std::vector<int>> cases = {{0}, {0, 1}, {0, 2, 4}, {1, 2, 3}, {0, 1, 2, 3, 4}};
    for (const auto& rows : cases) {
        QTreeView* view = w.messageView();
        view->clearSelection();
        for (int r : rows)
            view->selectionModel()->select(w.messageModel()->index(r, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const std::set<std::string> before = selected();
        ASSERT_EQ(before.size(), rows.size());
        w.messageView()->header()->sectionClicked(1);
        EXPECT_EQ(selected(), before) << "rows " << rows.size();
        // selectedRows counts rows selected across their full width, so a selection restored in
        // some columns only would fall short.
        EXPECT_EQ(static_cast<size_t>(view->selectionModel()->selectedRows().size()), rows.size());
    }
}

TEST_F(UiTest, ConfigurationWritesAndRemovesTheAutostartEntryAtOnce)
{
    ConfigDialog dialog(app);
    const fs::path entry = platform::AutostartEntryPath(app.Places);
    EXPECT_FALSE(dialog.launchBox()->isChecked());
    // Starting in the tray makes sense only for a program that is started automatically, so this
    // box is disabled until the first one is ticked.
    EXPECT_FALSE(dialog.trayBox()->isEnabled());
    dialog.launchBox()->click();
    // The file is there right after the click, without OK; the second click removes it just as
    // directly.
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_NE(ReadFile(entry).find("Exec=\"/opt/velmar/velmar-mail\" /autorun\n"), std::string::npos);
    EXPECT_TRUE(dialog.trayBox()->isEnabled());
    dialog.launchBox()->click();
    EXPECT_FALSE(fs::exists(entry));

    // Shortcuts: written only where the folder exists.
    fs::create_directories(app.Places.DesktopDir);
    dialog.desktopShortcutBox()->click();
    dialog.menuShortcutBox()->click();
    // The desktop folder has just been created and gets its shortcut. The applications folder is
    // absent, and ticking its box must neither create it nor write the file.
    EXPECT_TRUE(fs::exists(app.Places.DesktopDir / platform::kShortcutFileName));
    EXPECT_FALSE(fs::exists(app.Places.ApplicationsDir / platform::kShortcutFileName));
    dialog.close();
    EXPECT_FALSE(app.Settings.Config.LaunchWithWindows);

    ConfigDialog again(app);
    EXPECT_TRUE(again.desktopShortcutBox()->isChecked());
    // A new dialog shows what was achieved: the box for the shortcut that could not be written is
    // clear again.
    EXPECT_FALSE(again.menuShortcutBox()->isChecked());
}

TEST_F(UiTest, ConfigurationOkAndTheCloseBoxApplyCancelAndEscapeDoNot)
{
    struct Case {
        const char* how;
        std::function<void(ConfigDialog&)> finish;
        bool applied;
    };
    // A plain QDialog treats its close box like Escape, as a rejection. Here they differ: the
    // close box applies the changes and Escape drops them.
    const Case cases[] = {
        {"OK", [](ConfigDialog& d) { d.buttons()->button(QDialogButtonBox::Ok)->click(); }, true},
        {"close box", [](ConfigDialog& d) { d.close(); }, true},
        {"Cancel", [](ConfigDialog& d) { d.buttons()->button(QDialogButtonBox::Cancel)->click(); }, false},
        {"Escape", [](ConfigDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Reset for each case, because an applied case has switched it on and one click must mean
        // a change to true.
        app.Settings.Config.CheckEveryActive = false;
        ConfigDialog dialog(app);
        int applied = 0;
        dialog.applied = [&] { ++applied; };
        dialog.show();
        dialog.checkEveryBox()->click();
        c.finish(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(app.Settings.Config.CheckEveryActive, c.applied);
        // The callback must run exactly once when the changes are applied and not at all when they
        // are dropped.
        EXPECT_EQ(applied, c.applied ? 1 : 0);
    }
}

TEST(FolderNameDialog, HasOnlyACloseBoxAndRoomForItsTitle)
{
    const QString caption = QStringLiteral("Rename user folder...");
    // Starts with a value, so that finding none at the end proves the callback ran and reported a
    // cancel.
    std::optional<QString> answer = QStringLiteral("unset");
    // The program's real prompts and not the fake. The call returns with the dialog open, so the
    // dialog has to be searched for by its title.
    DefaultPrompts().AskText(nullptr, caption, QStringLiteral("Please enter the new name"), QStringLiteral("Old"),
                             [&](std::optional<QString> a) { answer = a; });
    QInputDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QInputDialog*>(top); d && d->windowTitle() == caption)
            dialog = d;
    ASSERT_NE(dialog, nullptr);
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // A window's layout does not count its title, so a short question could leave the title cut
    // off without this minimum.
    EXPECT_GT(dialog->minimumWidth(), dialog->fontMetrics().horizontalAdvance(caption));
    dialog->reject();
    EXPECT_EQ(answer, std::nullopt);
}

TEST_F(UiTest, UnknownCheckPeriodShowsAndStoresThirty)
{
    // A period the settings can hold but the dialog's list does not offer.
    app.Settings.Config.CheckEveryMinutes = 7;
    app.Settings.Config.CheckEveryActive = true;
    MainWindow& w = Open();
    // The timer takes the stored value as it is, 7 minutes or 420000 ms; nothing is corrected
    // until the dialog is applied.
    EXPECT_EQ(w.checkTimer()->interval(), 7 * 60000);
    ConfigDialog dialog(app, &w);
    EXPECT_EQ(dialog.minutesList()->currentText(), "30");
    EXPECT_TRUE(dialog.minutesList()->isEnabled());
    dialog.applied = [&] { w.ArmAutomaticCheck(); };
    // Closing applies, so the 30 shown in the list replaces the 7 although the user changed
    // nothing, and the callback sets the timer to 1800000 ms.
    dialog.close();
    EXPECT_EQ(app.Settings.Config.CheckEveryMinutes, 30);
    EXPECT_EQ(w.checkTimer()->interval(), 30 * 60000);
    EXPECT_TRUE(w.trayHint().contains("\r\nNext e-mail checking "));
    EXPECT_NE(ReadFile(app.Paths.SettingsFile).find("CheckEveryMinutes=30"), std::string::npos);
}

// Exit with unsaved e-mails: each mail window asks in turn, and any Cancel
// (or a save that fails) leaves everything as it was, the main window and
// its folder tree included; only when all agreed do they close and the
// program's part of the window ends, once.
TEST_F(UiTest, ExitClosesEveryMailWindowOrNone)
{
    AddAccountNamed("Home");
    MainWindow& w = Open();
    w.show();
    int shutdowns = 0;
    // Counts how often the program's part of the window ends: not at all while a quit is refused,
    // once when it goes through.
    QObject::connect(&w, &MainWindow::shuttingDown, [&] { ++shutdowns; });
    // Typing a subject makes the e-mail unsaved. With an empty subject nothing is typed, and that
    // window closes without a question.
    auto compose = [&](const char* subject) {
        MailWindow* m = MailWindow::OpenNew(app, nullptr);
        m->setPrompts(prompts);
        if (*subject)
            QTest::keyClicks(m->subjectField(), QString::fromLatin1(subject));
        return QPointer<MailWindow>(m);
    };
    const QPointer<MailWindow> first = compose("First"), second = compose("Second"), clean = compose("");
    const std::vector<QPointer<MailWindow>> windows = {first, second, clean};
    const QString question = "This e-mail was not saved... | Would you like to save your changes?";
    // The state a refused quit must leave behind: main window, folder tree and the three mail
    // windows as before.
    auto allThere = [&] {
        EXPECT_TRUE(w.isVisible());
        EXPECT_NE(w.tree().FindFolderNode("Home", "Home\\Draft\\"), nullptr);
        EXPECT_EQ(w.folderModel()->rowCount(), 1);
        for (const QPointer<MailWindow>& m : windows)
            EXPECT_TRUE(m && m->isVisible());
        EXPECT_EQ(shutdowns, 0);
    };
    auto drafts = [&] {
        size_t n = 0;
        // The comparison adds 1 for a .dat file and 0 for anything else, so the index does not
        // count.
        for (const auto& f : fs::directory_iterator(app.Paths.AccountsDir / "Home" / "Draft"))
            n += f.path().extension() == ".dat";
        return n;
    };

    // No for the window asked first, then Cancel for the other: the one that
    // had agreed stays open too.
    prompts.hold = true;
    // Answers are taken from the script in turn. As they are held, each one is given only at the
    // next AnswerHeld.
    prompts.script = {QMessageBox::No, QMessageBox::Cancel};
    w.ExitApplication();
    EXPECT_EQ(asked, std::vector<QString>{question}) << "one question at a time";
    EXPECT_TRUE(w.isVisible());
    prompts.AnswerHeld();
    EXPECT_EQ(asked, (std::vector<QString>{question, question}));
    prompts.AnswerHeld();
    allThere();
    // Both answers were used, so the quit was stopped by the Cancel and not by a question without
    // an answer.
    EXPECT_TRUE(prompts.script.empty());

    // Yes whose save fails stops the quit as well.
    asked.clear();
    prompts.hold = false;
    prompts.script = {QMessageBox::Yes};
    // The script covers the first question. The box that reports the failed save then falls back
    // to this plain Ok.
    prompts.answer = QMessageBox::Ok;
    {
        testing::AtomicWriteFailure full("write", "index.xml");
        w.ExitApplication();
        // The wait must stay inside the braces: the save goes on while events are handled and
        // would succeed once the failure is lifted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() == 2; }, 20000));
    }
    EXPECT_EQ(asked[1], "the index of Home\\Draft\\ could not be saved; the message was not placed | ");
    // A little more time, so that a question wrongly put to the second window would show up.
    QTest::qWait(50);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), question), 1) << "the second window is not asked";
    allThere();
    // The failed save leaves no message file behind in Draft.
    EXPECT_EQ(drafts(), 0u);

    // Yes, then No: one e-mail is saved, and everything closes.
    asked.clear();
    prompts.script = {QMessageBox::Yes, QMessageBox::No};
    w.ExitApplication();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 20000));
    EXPECT_EQ(asked, (std::vector<QString>{question, question}));
    for (const QPointer<MailWindow>& m : windows)
        EXPECT_TRUE(QTest::qWaitFor([&] { return m.isNull(); }, 20000));
    EXPECT_EQ(shutdowns, 1);
    // One file, from the window answered with Yes. The one answered with No is discarded, and the
    // clean one had nothing to save.
    EXPECT_EQ(drafts(), 1u);
}

// A mail window still saving when Exit is asked answers once the save is
// over: here it failed, so the window asks as any unsaved one does.
TEST_F(UiTest, ExitAsksAMailWindowAtWorkWhenItsWorkIsOver)
{
    AddAccountNamed("Home");
    MainWindow& w = Open();
    w.show();
    int shutdowns = 0;
    QObject::connect(&w, &MainWindow::shuttingDown, [&] { ++shutdowns; });
    const QPointer<MailWindow> m = MailWindow::OpenNew(app, nullptr);
    m->setPrompts(prompts);
    QTest::keyClicks(m->subjectField(), QStringLiteral("Busy"));
    // Ok is for the box about the failed save, Cancel for the question that follows.
    prompts.script = {QMessageBox::Ok, QMessageBox::Cancel};
    {
        testing::AtomicWriteFailure full("write", "index.xml");
        m->Save();
        // Save returns with the work still going on, which is the state this test needs when Exit
        // is called.
        ASSERT_TRUE(m->busy());
        w.ExitApplication();
        EXPECT_TRUE(asked.empty()) << "nothing is asked while the window is at work";
        // Two boxes are expected, the failure and then the question. The failure has to stay in
        // force until then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() >= 2; }, 20000));
    }
    EXPECT_TRUE(asked[0].startsWith("the index of Home\\Draft\\ could not be saved")) << asked[0].toStdString();
    EXPECT_TRUE(std::find(asked.begin(), asked.end(),
                          "This e-mail was not saved... | Would you like to save your changes?") != asked.end());
    QTest::qWait(50);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(m && m->isVisible());
    EXPECT_EQ(shutdowns, 0);

    // The window is idle now, so a new Exit asks it at once, and No lets both windows go.
    prompts.script = {QMessageBox::No};
    w.ExitApplication();
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.isNull(); }, 20000));
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(UiTest, WithoutATrayMinimisingMinimisesAndExitAsksWhileChecking)
{
    app.Settings.Config.CheckEveryActive = true;
    MainWindow& w = Open();
    w.show();
    // With no tray to go to, the window is minimised and remembers that it did so itself, which
    // RestoreFromTray undoes.
    w.HideToTray();
    EXPECT_FALSE(w.inTray());
    EXPECT_TRUE(w.minimisedByUs());
    w.RestoreFromTray();
    EXPECT_FALSE(w.minimisedByUs());

    // The question comes up because the automatic check is on; No keeps the window. The 30 in its
    // text is the default period, as this test sets none.
    answer = QMessageBox::No;
    w.ExitApplication();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Automatic e-mail checking is active... | You have selected \"Check for new messages every 30 "
                        "minutes\", are you sure you wish to exit?");
    EXPECT_TRUE(w.isVisible());

    // The window stays until the answer, then goes.
    prompts.hold = true;
    // The answer is ready but held, so the call has to return with the window still open; it
    // closes within AnswerHeld.
    answer = QMessageBox::Yes;
    w.ExitApplication();
    EXPECT_TRUE(w.isVisible());
    prompts.AnswerHeld();
    EXPECT_FALSE(w.isVisible());
}

TEST_F(UiTest, NotificationTestFadesInAndClosingDestroysThePopupWithoutATray)
{
    MainWindow& w = Open();
    w.show();
    w.PreparePopup();
    ASSERT_NE(w.popup(), nullptr);
    EXPECT_EQ(w.popup()->size(), QSize(74, 90));
    w.popup()->SetNotice("\r\nThis is a test...");
    int shown = 0;
    // Stands in for the sound, which follows the end of a completed fade.
    w.popup()->onShown = [&] { ++shown; };
    // The fade is an animation: the call returns at once, with no event
    // handled inside it, and the sound follows the fade once.
    w.popup()->ShowNewMailNotice();
    EXPECT_TRUE(w.popup()->fading());
    // 150 is the final opacity; a lower value right after the call shows that the fade did not run
    // to its end inside it.
    EXPECT_LT(w.popup()->alpha(), 150);
    QTest::qWait(200);
    w.popup()->ShowNewMailNotice(); // a second notice during the fade
    EXPECT_EQ(shown, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.popup()->fading(); }, 5000));
    EXPECT_EQ(w.popup()->alpha(), 150);
    // Two notices were given, the second while the first was still fading, and together they count
    // once.
    EXPECT_EQ(shown, 1);

    // Closed in the middle of a fade: no sound afterwards.
    w.popup()->ShowNewMailNotice();
    w.popup()->Park();
    // Time for a fade left running to finish and call onShown. The count stays at 1, so Park has
    // stopped it.
    QTest::qWait(1700);
    EXPECT_EQ(shown, 1);
    w.ClosePopup();
    EXPECT_EQ(w.popup(), nullptr);
}

// Tab from the folder tree goes round the window in reading order; every stop
// is on screen (a strip opens for its button) and looks different while it
// has the focus.
TEST_F(UiTest, TabGoesRoundTheWindowInReadingOrderAndEveryStopShowsTheFocus)
{
    AddAccountNamed("Home");
    WriteFolder("Home\\Inbox\\", {{"a@x.org", "alpha"}, {"b@x.org", "beta"}});
    MainWindow& w = Open();
    w.show();
    w.activateWindow();
    // Without an active window the focus does not move, and the key presses below would have no
    // target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    Select("Home", "Home\\Inbox\\");
    // A selection for the utility strip to act on, but no current row yet.
    SelectRows({0});
    // Leaves the list selected but without a current row, so the check in the loop can show that
    // arriving by Tab gives it one.
    w.messageView()->selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    w.folderView()->setFocus(Qt::TabFocusReason);

    std::vector<QWidget*> stops{w.folderView()};
    std::map<QWidget*, QImage> focused;
    QImage treeUnfocused;
    // An upper limit: if Tab never returned to the tree the loop would still end, and the check
    // after it would report that.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_NE(now, nullptr);
        // Taken at the first stop, when the tree has just lost the focus; it is later compared
        // with the tree's picture on return.
        if (treeUnfocused.isNull())
            treeUnfocused = w.folderView()->grab().toImage();
        focused[now] = now->grab().toImage();
        if (now == w.folderView())
            break;
        SCOPED_TRACE(now->metaObject()->className() + (" " + now->toolTip()).toStdString());
        // The visible part must be the entire widget, so a button in a strip that is still closed
        // or half open fails here.
        EXPECT_EQ(now->visibleRegion().boundingRect(), now->rect());
        if (now == w.messageView())
            EXPECT_TRUE(w.messageView()->currentIndex().isValid());
        stops.push_back(now);
    }
    ASSERT_EQ(QApplication::focusWidget(), w.folderView()) << "Tab does not come round";
    EXPECT_TRUE(w.folderView()->currentIndex().isValid());

    // The position in the round, or the number of stops for a widget that was not reached; that
    // case is caught before positions are compared.
    auto at = [&](QWidget* widget) { return std::find(stops.begin(), stops.end(), widget) - stops.begin(); };
    auto button = [&](QWidget* strip, const QString& hint) -> QWidget* {
        for (auto* b : strip->findChildren<QToolButton*>())
            if (b->toolTip() == hint)
                return b;
        return nullptr;
    };
    QWidget* create = button(w.folderPane()->bar(), QStringLiteral("Create user folder"));
    // The widgets must come in this relative order; other stops may lie between them.
    const std::vector<QWidget*> order{w.folderView(), create, w.filterBox(), w.messageView(),
                                      w.briefPanel()->toggleButton()};
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_NE(order[i], nullptr) << i;
        ASSERT_LT(at(order[i]), static_cast<long>(stops.size())) << "not reached: " << i;
        if (i > 0)
            EXPECT_LT(at(order[i - 1]), at(order[i])) << i;
    }
    // The utility strip's first button comes after the brief panel.
    bool utility = false;
    // Searches just the stops after the brief panel's button, so a highlight button reached
    // earlier would not count.
    for (size_t i = at(w.briefPanel()->toggleButton()) + 1; i < stops.size(); ++i)
        utility = utility || stops[i]->toolTip() == "Highlight e-mail";
    EXPECT_TRUE(utility);

    // The focus is drawn: each stop looks different once it lost the focus.
    EXPECT_NE(focused[w.folderView()], treeUnfocused);
    // The focus is back on the tree, so the other stops are now unfocused and a new picture must
    // differ from the one taken with the focus. The tree was compared above.
    for (QWidget* stop : stops) {
        if (stop == w.folderView())
            continue;
        SCOPED_TRACE(stop->metaObject()->className() + (" " + stop->toolTip()).toStdString());
        EXPECT_NE(focused[stop], stop->grab().toImage());
    }
}

// The notification test shows the popup while the configuration is open:
// the configuration's modality must not keep it from being closed.
TEST_F(UiTest, TheTestPopupClosesWhileTheConfigurationIsOpen)
{
    const struct {
        const char* how;
        std::function<void(QWindow*, NotifyPopup*)> click;
    } cases[] = {
        {"close button",
         [](QWindow* window, NotifyPopup* popup) {
             for (QToolButton* b : popup->findChildren<QToolButton*>())
                 if (b->text() == "x")
                     QTest::mouseClick(window, Qt::LeftButton, {}, b->mapTo(popup, b->rect().center()));
         }},
        {"double click on the picture",
         [](QWindow* window, NotifyPopup* popup) {
             // A little above the centre, to land on the picture.
             QTest::mouseDClick(window, Qt::LeftButton, {}, popup->rect().center() - QPoint(0, 10));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        MainWindow& w = Open();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.OpenConfiguration();
        auto* dialog = w.findChild<ConfigDialog*>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // The dialog has to block other windows, or the test would prove nothing about getting
        // past that.
        ASSERT_TRUE(dialog->isModal() || dialog->windowModality() != Qt::NonModal);
        dialog->testNotification();
        QPointer<NotifyPopup> popup = w.popup();
        ASSERT_FALSE(popup.isNull());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        // Through the window system, where a blocked window gets no clicks.
        c.click(popup->windowHandle(), popup);
        // Either outcome counts, a deleted popup or a hidden one; the order of the test avoids
        // calling a deleted one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return popup.isNull() || !popup->isVisible(); }, 3000));
        EXPECT_TRUE(dialog->isVisible());
        dialog->reject();
        window.reset();
    }
}

// At the first-start size on a 1280 x 1024 screen the open brief panel has
// room for each of its texts, in width and in height.
TEST_F(UiTest, BriefPanelTextsAreWholeAtTheDefaultSize)
{
    AddAccountNamed("Home");
    MainWindow& w = Open();
    // Whole-number division: 1280 * 2 / 3 is 853 and 1024 * 2 / 3 is 682.
    w.resize(1280 * 2 / 3, 1024 * 2 / 3);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    Select("Home", "Home\\Inbox\\");
    MessageToSave m = velmar::testing::TestMessage(RandomId(), "Minutes of the spring meeting");
    // A long name and address, since the panel must have room for such texts and not just for
    // short ones.
    m.Head.From = {"Alexandra Liddell-Hargreaves", "alexandra.liddell@example.org"};
    TCar card;
    card.Home.City = "Oxford";
    card.Home.State = "Oxfordshire";
    ASSERT_TRUE(WriteCardFile(dir / "card.dat", card));
    m.Head.Card = CardFileText(dir / "card.dat");
    const fs::path file = app.Paths.AccountsDir / "Home" / "Inbox" / (m.Head.Id + ".dat");
    ASSERT_TRUE(SaveComposedMessage(m, file, IsoStampNow()).Ok);
    // The window is already open, so the file is announced through its store; a file merely placed
    // in the folder would not be listed.
    ASSERT_NE(w.store().AddMessageFile("Home", "Home\\Inbox\\", file), nullptr);
    BriefPanel* brief = w.briefPanel();
    brief->Toggle();
    SelectRows({0});
    // City and state come from the card inside the message file, so their label shows that the
    // message has been read and the panel filled.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QLabel* l : brief->findChildren<QLabel*>())
                if (l->text() == "Oxford - Oxfordshire")
                    return true;
            return false;
        },
        5000));
    QTest::qWait(50); // the layout settles
    int texts = 0;
    for (QLabel* l : brief->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty())
            continue;
        ++texts;
        SCOPED_TRACE(l->text().toStdString());
        // sizeHint is the room a label needs for its text; anything smaller would cut it off. The
        // last check also keeps the label inside the panel's borders.
        EXPECT_GE(l->width(), l->sizeHint().width());
        EXPECT_GE(l->height(), l->sizeHint().height());
        EXPECT_TRUE(brief->contentsRect().contains(l->geometry()));
    }
    EXPECT_EQ(texts, 7); // title, name, address, city, subject, date, sizes
}

TEST_F(UiTest, SendReceiveFromTheMainWindowMovesMailBetweenTheDemoAccounts)
{
    // Starts the test server and makes two accounts on it. Its data root replaces the fixture's
    // paths, which has to happen before the window is opened.
    DemoSession demo;
    std::string error;
    ASSERT_TRUE(demo.Start(::velmar::testing::TestdPath(), &error)) << error;
    app.Paths = *PrepareDataPaths(demo.dataRoot().string(), &error);
    app.Passwords = std::make_unique<MemoryPasswordStore>(false);
    ASSERT_TRUE(demo.Populate(app, &error)) << error;
    MainWindow& w = Open();

    // Alice writes to Bob: the message waits in her Outbox.
    Select(DemoSession::kFirstAccount, "Alice\\Outbox\\");
    MessageToSave m;
    m.Head.From = {"Alice Demo", DemoSession::kFirstAddress};
    // From, Reply and Return share one address.
    m.Head.Return = m.Head.Reply = m.Head.From;
    m.Head.Addressees = {DemoSession::kSecondAddress};
    m.Head.Subject = "Lunch on Friday?";
    m.Head.Priority = "Normal";
    m.Head.Id = RandomId();
    m.Bodies.push_back({{}, "Shall we?"});
    const fs::path outbox = app.Paths.AccountsDir / "Alice" / "Outbox" / (m.Head.Id + ".dat");
    ASSERT_TRUE(SaveComposedMessage(m, outbox, IsoStampNow()).Ok);
    ASSERT_NE(w.store().AddMessageFile("Alice", "Alice\\Outbox\\", outbox), nullptr);
    // The reminder follows the store at once, before any transfer.
    EXPECT_EQ(w.statusPanel(2)->text(), "1 message in Outbox, click Send / Receive to send it...");

    w.StartTransfer(false, {}, kTransferBoth);
    ASSERT_NE(w.communicationWindow(), nullptr);
    const TransferRunner& runner = w.communicationWindow()->runner();
    // A transfer runs on events, so the wait has to process them; if it takes more than 20
    // seconds, the window's log is printed with the failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.active(); }, 20000))
        << w.communicationWindow()->log()->toPlainText().toStdString();
    const std::string log = w.communicationWindow()->log()->toPlainText().toStdString();
    EXPECT_NE(log.find("The requested tasks were completed successfully"), std::string::npos) << log;
    // A run that went well ends full and shows no account as failed.
    EXPECT_EQ(w.communicationWindow()->percentLabel()->text(), "100%");
    QTreeWidget* tasks = w.communicationWindow()->taskView();
    ASSERT_GT(tasks->topLevelItemCount(), 0);
    for (int i = 0; i < tasks->topLevelItemCount(); ++i)
        EXPECT_NE(tasks->topLevelItem(i)->foreground(0).color(), QColor(Qt::red)) << i;
    // Alice's Outbox is still the folder shown, and its list has emptied itself as the message was
    // sent.
    EXPECT_EQ(w.messageModel()->rowCount(), 0);
    EXPECT_EQ(w.statusPanel(2)->text().contains("in Outbox"), false);

    Select(DemoSession::kSecondAccount, "Bob\\Inbox\\");
    ASSERT_EQ(w.messageModel()->rowCount(), 1);
    EXPECT_EQ(w.messageModel()->EntryAt(0)->Subject, "Lunch on Friday?");
    // One run did it all: Bob has received the message, and Alice's copy has gone from Outbox to
    // Sent.
    Select(DemoSession::kFirstAccount, "Alice\\Sent\\");
    EXPECT_EQ(w.messageModel()->rowCount(), 1);
}

} // namespace
} // namespace velmar::ui

int main(int argc, char** argv)
{
    // Widgets need a QApplication, so it is created before any test runs and lives until they are
    // done. It removes the arguments it knows, and the test framework reads what is left.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
