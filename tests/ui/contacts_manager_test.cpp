// The contacts manager on the offscreen platform: keys, the find bar,
// dragging, the card editor bound to an entry, backup and restore.
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "fake_prompts.h"
#include "gui_scenarios.h"
#include "support/test_support.h"
#include "ui/accounts/backup_window.h"
#include "ui/app/app_state.h"
#include "ui/common/sliding_panel.h"
#include "ui/contacts/card_editor.h"
#include "ui/contacts/contacts_manager.h"
#include "ui/contacts/contacts_tree_model.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using scenarios::RunEventLoopUntil;
using velmar::testing::ScopedDir;
using NodeId = ContactsTree::NodeId;

// Runs the real window with its dialogs replaced: questions and names are answered from prompts,
// files from nextFile and colours with a fixed red. A test therefore sets the answers first and
// then presses the key or button that asks for them.
class ContactsManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scenarios::PrepareTestApp(app, dir.path());
        window = ContactsManager::Open(app, nullptr, &prompts);
        ASSERT_TRUE(window);
        // Watches the model through each change the tests make. In Warning mode it logs a broken
        // model rule and does not report it through QTest, as these are gtest tests.
        tester = std::make_unique<QAbstractItemModelTester>(window->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
        // Answers inside the call, so nextFile has to be set before the button is clicked. The
        // request is kept for the tests to look at.
        window->setFileChooser([this](QWidget*, const ContactsManager::FileRequest& request,
                                      ContactsManager::FileAnswer answer) {
            requests.push_back(request);
            answer(nextFile);
        });
        window->setColorChooser([](QWidget*, const QColor&, ContactsManager::ColorAnswer answer) {
            answer(QColor(255, 0, 0));
        });
    }
    void TearDown() override
    {
        // The tester watches the window's model, so it goes first. The window may have been
        // deleted by closing it in the test; the QPointer is then null and nothing is deleted
        // twice.
        tester.reset();
        if (window)
            delete window.data();
    }

    const fs::path& contacts() const { return app.Paths.ContactsDir; }
    ContactsManagerSession& session() { return window->session(); }
    QTreeView* view() { return window->view(); }
    void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(view(), Qt::Key(key), m); }
    // Reads the captions from the model, that is, what the view shows, including the result of a
    // search. TopNode() below asks the session's tree instead.
    std::vector<QString> TopCaptions()
    {
        std::vector<QString> out;
        auto* model = window->model();
        for (int r = 0; r < model->rowCount(); ++r)
            out.push_back(model->index(r, 0).data().toString());
        return out;
    }
    QModelIndex IndexOf(NodeId node) { return window->model()->IndexOf(node); }
    // Looks only at direct children of the root and takes the first match. A missing caption is
    // recorded as a failure, and the test goes on with node 0.
    NodeId TopNode(const QString& caption)
    {
        for (NodeId id : session().tree().Children(ContactsTree::kRoot))
            if (Q(session().tree().Find(id)->Caption) == caption)
                return id;
        ADD_FAILURE() << caption.toStdString();
        return 0;
    }
    // Selecting a node goes through the view, as a click would, and the session is expected to
    // follow. For no selection the session is told directly as well, since the tests rely on it
    // when they create entries at the top level.
    void Select(std::optional<NodeId> node)
    {
        view()->setCurrentIndex(node ? IndexOf(*node) : QModelIndex());
        if (!node)
            session().Select(std::nullopt);
    }
    // Drops `dragged` on the middle of `target` as the view receives it;
    // the window handles it once the drop is over, until `handled`.
    template <typename Pred>
    void DropOn(NodeId dragged, NodeId target, Pred handled)
    {
        // mimeData() hands over ownership of the object it returns; the pointer keeps it alive
        // across the three events that refer to it.
        std::unique_ptr<QMimeData> mime(window->model()->mimeData({IndexOf(dragged)}));
        // The middle of a row means onto the item, where the edges could mean between two rows.
        // The target must be on view: a row inside a closed folder has no rectangle.
        const QPoint at = view()->visualRect(IndexOf(target)).center();
        // Item views take drag events on the viewport, and they work out the drop position while
        // handling the move. The drop therefore needs the enter and the move before it.
        QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view()->viewport(), &enter);
        QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view()->viewport(), &move);
        QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view()->viewport(), &drop);
        EXPECT_TRUE(RunEventLoopUntil(handled, 5000));
    }
    // Follows a backup or restore already started by a button: waits for its end, checks the
    // outcome, then presses OK and waits until the window is gone. The returned pointer is null
    // after a normal pass.
    QPointer<BackupWindow> RunBackupWindow(bool expectOk)
    {
        QPointer<BackupWindow> backup = window->findChild<BackupWindow*>();
        EXPECT_TRUE(backup);
        if (!backup)
            return backup;
        EXPECT_TRUE(RunEventLoopUntil([&] { return backup->finished(); }, 20000));
        EXPECT_EQ(backup->succeeded(), expectOk) << backup->statusText().toStdString();
        // The button is looked up now, but the click comes from the event loop, as a user's would.
        QTimer::singleShot(0, backup->findChild<QPushButton*>("BackupOkBt"), &QPushButton::click);
        // The old window must be gone before the next backup or restore, or findChild() could
        // return it again with its finished state.
        EXPECT_TRUE(RunEventLoopUntil([&] { return !backup; }, 5000));
        return backup;
    }
    static QString Q(const std::string& s) { return QString::fromStdString(s); }

    // Declared first and so destroyed last, after the state and the window that work on files in
    // it.
    ScopedDir dir;
    AppState app;
    FakePrompts prompts;
    QPointer<ContactsManager> window;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<ContactsManager::FileRequest> requests;
    QString nextFile;
};

TEST_F(ContactsManagerTest, CreateEditFindDragBackUpAndRestore)
{
    EXPECT_EQ(window->windowTitle(), "Contacts Manager");
    EXPECT_EQ(ContactsManager::Open(app, nullptr, &prompts), window.data()); // one instance
    // An empty tree opens the bottom panel; its buttons carry the hints.
    EXPECT_TRUE(window->findChild<SlidingPanel*>("BottomPanel")->expanded());
    EXPECT_EQ(window->findChild<QToolButton*>("NewFolderBt")->toolTip(), "Create new folder (or press <Ctrl+Ins> key)");
    EXPECT_EQ(window->findChild<QToolButton*>("RestoreBt")->toolTip(),
              "Restore backup copy (will override existing contacts)");

    // Ctrl+Insert asks for a folder; a second one differing in case is refused.
    prompts.texts = {QString("Friends"), QString("fRIENDS")};
    // Each question for a name takes the next entry of prompts.texts: "Friends" here, "fRIENDS" at
    // the second key press.
    Key(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(prompts.textCaptions.back(), "Create new folder");
    // Back to no selection, so that the second folder is meant for the level where "Friends" is
    // and the two names meet.
    Select(std::nullopt);
    Key(Qt::Key_Insert, Qt::ControlModifier);
    ASSERT_FALSE(prompts.questions.empty());
    EXPECT_EQ(prompts.asked.back(), "Name \"fRIENDS\" already exists | The new folder cannot be created.");
    const NodeId friends = TopNode("Friends");

    // Insert with nothing selected: a new card at the top level, open in its editor.
    Select(std::nullopt);
    Key(Qt::Key_Insert);
    // The node id is taken while the card still has its placeholder caption. It stays the same
    // when the card is named, so it is used again after saving.
    const NodeId card = TopNode("< unnamed >");
    QPointer<CardEditor> editor = window->editorOf(card);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(session().isOpen(card));
    QTest::keyClicks(editor->findChild<QLineEdit*>("FirstName"), "Ann");
    QTest::keyClicks(editor->findChild<QLineEdit*>("LastName"), "Cole");
    // The first entry of the list is chosen after both names are typed; it must read "Ann Cole",
    // as the caption after saving shows.
    editor->findChild<QComboBox*>("FullName")->setCurrentIndex(0);
    auto* address = editor->findChild<QLineEdit*>("AddressField");
    QTest::keyClicks(address, "ann@example.org");
    // Return takes the typed address into the card. Only then can the saved card be found by it.
    QTest::keyClick(address, Qt::Key_Return);
    editor->findChild<QPushButton*>("Save")->click();
    EXPECT_EQ(window->model()->IndexOf(card).data().toString(), "Ann Cole");
    // The lookup works on the contacts directory, so this checks what Save wrote and not what the
    // editor shows.
    EXPECT_EQ(FindCardByAddress(contacts(), "ann@example.org")->FullName, "Ann Cole");
    // Escape in the tree closes the selected card's editor.
    Select(card);
    Key(Qt::Key_Escape);
    // The editor is deleted in a later turn of the event loop; the QPointer turns null when that
    // has happened.
    ASSERT_TRUE(RunEventLoopUntil([&] { return !editor; }, 5000));
    EXPECT_FALSE(session().isOpen(card));

    // Find: typing empties the tree, Find shows the card with its address, All brings all back.
    QLineEdit* find = window->findChild<QLineEdit*>("FindEdit");
    QTest::keyClicks(find, "cole");
    EXPECT_EQ(window->model()->rowCount(), 0);
    EXPECT_TRUE(window->findChild<QPushButton*>("FindBt")->isEnabled());
    QTest::keyClick(find, Qt::Key_Return);
    ASSERT_EQ(TopCaptions(), std::vector<QString>{"Ann Cole"});
    // The single child row under the card is its address.
    EXPECT_EQ(window->model()->rowCount(window->model()->index(0, 0)), 1);
    EXPECT_TRUE(window->findChild<QPushButton*>("AllBt")->isEnabled());
    view()->setCurrentIndex(window->model()->index(0, 0));
    // The number of boxes is noted so that the two keys can be shown to have asked nothing. The
    // row count below shows that they changed nothing either.
    const size_t boxes = prompts.asked.size();
    Key(Qt::Key_Delete); // nothing in search mode
    Key(Qt::Key_Insert);
    EXPECT_EQ(prompts.asked.size(), boxes);
    EXPECT_EQ(window->model()->rowCount(), 1);
    window->findChild<QPushButton*>("AllBt")->click();
    EXPECT_TRUE(find->text().isEmpty());
    EXPECT_EQ(TopCaptions(), (std::vector<QString>{"Friends", "Ann Cole"}));

    // Dragging the card onto the folder asks; Yes moves it in.
    const NodeId ann = TopNode("Ann Cole");
    prompts.script = {QMessageBox::Yes};
    // The move happens after the drop event has returned, so the wait is for the new parent. A
    // move that is refused would run into the time limit of DropOn().
    DropOn(ann, TopNode("Friends"), [&] { return session().tree().ParentOf(ann) != ContactsTree::kRoot; });
    EXPECT_EQ(prompts.questions.back().caption, "Move item...");
    EXPECT_EQ(session().tree().ParentOf(ann), TopNode("Friends"));
    EXPECT_TRUE(view()->isExpanded(IndexOf(TopNode("Friends"))));
    (void)friends;

    // Back up, then lose the folder with its card.
    nextFile = QString::fromStdString((dir / "contacts.vlc").string());
    window->findChild<QToolButton*>("BackupBt")->click();
    EXPECT_TRUE(requests.back().save);
    EXPECT_EQ(requests.back().filter, "Contacts Backup Files (*.vlc)");
    EXPECT_TRUE(requests.back().proposed.endsWith(".vlc"));
    RunBackupWindow(true);
    // Taken before the deletion, because the node is gone afterwards while the id is still needed
    // to name the card's file.
    const std::string cardId = session().tree().Find(ann)->Info.Id;
    Select(TopNode("Friends"));
    prompts.script = {QMessageBox::Yes};
    Key(Qt::Key_Delete);
    EXPECT_EQ(prompts.asked.back(), "Item \"Friends\" will be deleted | Are you sure you want to delete it?");
    EXPECT_FALSE(fs::exists(CardFilePath(contacts(), cardId)));
    // The card was inside the folder, so deleting that one top-level item leaves the tree empty.
    EXPECT_EQ(window->model()->rowCount(), 0);

    // A truncated copy of the archive restores nothing and changes nothing.
    prompts.texts = {QString("Kept")};
    // The new folder gives the failed restore something it could damage; it must still be the only
    // entry afterwards.
    Key(Qt::Key_Insert, Qt::ControlModifier);
    const fs::path cut = dir / "cut.vlc";
    fs::copy_file(dir / "contacts.vlc", cut);
    // Only the last 5 bytes are cut off, so the archive begins like a good one and the damage lies
    // at its end.
    fs::resize_file(cut, fs::file_size(cut) - 5);
    nextFile = QString::fromStdString(cut.string());
    window->findChild<QToolButton*>("RestoreBt")->click();
    RunBackupWindow(false);
    EXPECT_EQ(TopCaptions(), std::vector<QString>{"Kept"});

    // The whole archive brings the folder and its card back.
    nextFile = QString::fromStdString((dir / "contacts.vlc").string());
    window->findChild<QToolButton*>("RestoreBt")->click();
    RunBackupWindow(true);
    // "Kept" is gone: a restore replaces the contacts and does not merge the two trees.
    EXPECT_EQ(TopCaptions(), std::vector<QString>{"Friends"});
    EXPECT_TRUE(fs::exists(CardFilePath(contacts(), cardId)));
    // The card returns under its old id, and so under the same file name, not as a new card.
    EXPECT_EQ(FindCardByAddress(contacts(), "ann@example.org")->Id, cardId);
}

// Walks through what unsaved text blocks, a search and closing the window, and what it does not
// block, deleting the entry itself. After that deletion the same close() goes through.
TEST_F(ContactsManagerTest, UnsavedEditorsKeepTheWindowAndTheTreeInPlace)
{
    Key(Qt::Key_Insert);
    const NodeId card = TopNode("< unnamed >");
    QPointer<CardEditor> editor = window->editorOf(card);
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->findChild<QLineEdit*>("FirstName"), "Zed");
    // Typing in one field is enough to count as unsaved; the refusals below depend on it.
    ASSERT_TRUE(session().HasUnsavedEditors());

    // A search would take the entry away: refused, the field stays empty.
    QTest::keyClicks(window->findChild<QLineEdit*>("FindEdit"), "z");
    EXPECT_EQ(prompts.asked.back(), "You have unsaved documents still open | Please save or discard changes and close "
                                    "those documents.");
    EXPECT_TRUE(window->findChild<QLineEdit*>("FindEdit")->text().isEmpty());
    // The row is still there: the refused search did not empty the tree as typing in the find
    // field otherwise does.
    EXPECT_EQ(window->model()->rowCount(), 1);

    // Closing is refused the same way.
    const size_t boxes = prompts.asked.size();
    window->close();
    EXPECT_TRUE(window->isVisible());
    // Exactly one more box, so the refusal is told once for one attempt to close.
    EXPECT_EQ(prompts.asked.size(), boxes + 1);
    EXPECT_EQ(prompts.questions.back().caption, "Warning...");

    // Deleting the entry closes its editor first, card file and all.
    const std::string id = session().tree().Find(card)->Info.Id;
    // One Yes is provided, for the deletion itself.
    prompts.script = {QMessageBox::Yes};
    Select(card);
    window->findChild<QToolButton*>("DeleteBt")->click();
    // The editor may be deleted already or only hidden until the event loop turns; the null check
    // comes first so that a deleted one is not touched.
    EXPECT_TRUE(!editor || !editor->isVisible());
    EXPECT_FALSE(fs::exists(CardFilePath(contacts(), id)));
    window->close();
    EXPECT_TRUE(!window || !window->isVisible());
    // The shared instance has to follow the window: either none is left, or the one left is not
    // visible.
    EXPECT_EQ(ContactsManager::Instance() == nullptr || !ContactsManager::Instance()->isVisible(), true);
}

TEST_F(ContactsManagerTest, MenuFollowsTheSelectionAndColourAndSortApply)
{
    using C = ContactsCommand;
    // With nothing selected only the commands that create entries are offered.
    EXPECT_EQ(session().MenuCommands(), (std::vector<C>{C::AddFolder, C::AddCard}));
    prompts.texts = {QString("b"), QString("A"), QString("z")};
    // Each turn uses up one name. Clearing the selection first makes the three folders siblings
    // and not nested.
    for (int i = 0; i < 3; ++i) {
        Select(std::nullopt);
        Key(Qt::Key_Insert, Qt::ControlModifier);
    }
    Select(TopNode("z"));
    EXPECT_EQ(session().MenuCommands(), (std::vector<C>{C::AddFolder, C::AddCard, C::Rename, C::Color, C::Delete,
                                                         C::Sort, C::Expand, C::Contract}));
    // F3 asks for a colour, and the chooser set in SetUp() answers red within the same call.
    Key(Qt::Key_F3);
    EXPECT_EQ(window->model()->IndexOf(TopNode("z")).data(Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    // The stored number has red in its lowest byte, so pure red is 255; with red in the highest of
    // three bytes it would be 16711680.
    EXPECT_EQ(session().tree().Find(TopNode("z"))->Info.Color, 255);
    Select(std::nullopt);
    window->Run(C::Sort);
    // The folders were made in the order b, A, z, so A in front shows that the sort took effect.
    // With nothing selected it applies to the top level.
    EXPECT_EQ(TopCaptions(), (std::vector<QString>{"A", "b", "z"}));

    // The context menu shows the items of the selection with their texts.
    const QRect r = view()->visualRect(IndexOf(TopNode("A")));
    emit view()->customContextMenuRequested(r.center());
    // The menu is looked up while it is open, so the handler of the signal has to return without
    // waiting for a choice.
    QMenu* menu = window->findChild<QMenu*>("ContactsMenu");
    ASSERT_TRUE(menu);
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_TRUE(texts.contains("Rename (F2 key)"));
    EXPECT_TRUE(texts.contains("Add folder (Ctrl+Ins key)"));
    // The selected entry is a folder, so the command for cards must not appear.
    EXPECT_FALSE(texts.contains("Open card (Double click)"));
    menu->close();
}

// Builds Outer with Inner in it and Deep inside that, plus Gone at the top level. Deleting Gone
// makes the view start afresh, and the open state must then come from the session and not from the
// old view.
TEST_F(ContactsManagerTest, FoldersKeepTheirOpenStateBelowAClosedFolderWhenTheTreeIsShownAgain)
{
    prompts.texts = {QString("Outer"), QString("Inner"), QString("Deep"), QString("Gone")};
    Select(std::nullopt);
    Key(Qt::Key_Insert, Qt::ControlModifier);
    const NodeId outer = TopNode("Outer");
    Select(outer);
    Key(Qt::Key_Insert, Qt::ControlModifier);
    // An ASSERT, because the first child is taken by index on the next line.
    ASSERT_EQ(session().tree().Children(outer).size(), 1u);
    const NodeId inner = session().tree().Children(outer)[0];
    Select(inner);
    Key(Qt::Key_Insert, Qt::ControlModifier);
    Select(std::nullopt);
    Key(Qt::Key_Insert, Qt::ControlModifier);
    // Inner is opened while Outer is still to be closed, which leaves the case under test: an open
    // folder that cannot be seen.
    view()->expand(IndexOf(inner));
    view()->collapse(IndexOf(outer));
    // The session must have noted both changes made in the view, since it is what the state is
    // restored from.
    ASSERT_TRUE(session().expanded(inner));
    ASSERT_FALSE(session().expanded(outer));

    // Deleting a top-level folder shows the whole tree anew.
    Select(TopNode("Gone"));
    prompts.script = {QMessageBox::Yes};
    Key(Qt::Key_Delete);
    EXPECT_EQ(TopCaptions(), std::vector<QString>{"Outer"});
    EXPECT_FALSE(view()->isExpanded(IndexOf(outer)));
    EXPECT_TRUE(view()->isExpanded(IndexOf(inner))) << "open inside a closed folder";
    view()->expand(IndexOf(outer));
    EXPECT_TRUE(view()->isExpanded(IndexOf(inner)));
    // A row has a valid rectangle only when the folders above it are open, so Deep being laid out
    // confirms that both Outer and Inner are.
    EXPECT_TRUE(view()->visualRect(IndexOf(session().tree().Children(inner)[0])).isValid());
}

} // namespace
} // namespace velmar::ui
