// The card editor, the contacts selector and adding a sender, on the
// offscreen platform.
#include "core/common/codecs.h"
#include "core/common/comma_text.h"
#include "core/container/message_save.h"
#include "core/contacts/card.h"
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"
#include "core/mailbox/message_store.h"
#include "core/store/folder_index.h"
#include "core/store/folder_tree.h"
#include "core/workspace/account_operations.h"
#include "fake_prompts.h"
#include "support/card_fixtures.h"
#include "support/test_support.h"
#include "ui/app/app_state.h"
#include "ui/contacts/card_editor.h"
#include "ui/contacts/card_photo.h"
#include "ui/contacts/contacts_manager.h"
#include "ui/contacts/contacts_selector.h"
#include "ui/contacts/contacts_tree_model.h"
#include "ui/mail/mail_window.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QImageReader>
#include <QCompleter>
#include <QAbstractItemModel>
#include <QAbstractItemModelTester>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

// Upper limit in milliseconds for the waits below. QTest::qWaitFor runs the event loop and returns
// as soon as its predicate holds, so the large value costs time only when a test is failing.
constexpr auto kWait = 20000;

// Looks a child up by type and object name. A missing child is recorded as a non-fatal failure and
// null is still returned, so a caller that dereferences the result needs the widget to exist.
// Hidden widgets are found too, which is why visibility is checked separately.
template <typename T>
T* Find(QWidget* in, const QString& name)
{
    T* w = in->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
}

// Matches the exact visible text of a button, for buttons that the tests address by caption
// instead of object name. The first match wins; with no match the wanted caption is reported and
// null is returned.
QPushButton* ButtonText(QWidget* in, const QString& text)
{
    for (QPushButton* b : in->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    ADD_FAILURE() << text.toStdString();
    return nullptr;
}

template <typename T>
T* TopLevel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            return t;
    return nullptr;
}

// Gives each test its own data directory, an application state with the accounts Alice and Bob,
// and prompts that record questions instead of showing them. The destructor closes leftover
// windows while these members are still alive.
class ContactsWindowsTest : public ::testing::Test {
protected:
    ContactsWindowsTest()
    {
        std::string error;
        app.Paths = *PrepareDataPaths((dir / "data").string(), &error);
        app.Passwords = std::make_unique<MemoryPasswordStore>();
        for (const char* name : {"Alice", "Bob"}) {
            TAccInfo a;
            a.AccName = name;
            // The loopback address keeps connection attempts on the local machine.
            a.VlmpServer = "127.0.0.1";
            a.VlmpPort = "1";
            a.Username = QString::fromLatin1(name).toLower().toStdString() + "@example.org";
            a.RealName = name;
            // EXPECT is used because the fatal ASSERT macros return from the function and so do
            // not compile in a constructor.
            EXPECT_EQ(AddAccount(app.Accounts, app.Paths.AccountsDir, app.Passwords.get(), a), AccountChange::Done);
        }
    }
    // Windows may refer to app and prompts, which are destroyed right after this body, so it has
    // to wait until the mail windows and card editors are really gone and not merely asked to
    // close.
    ~ContactsWindowsTest() override
    {
        // Set before the windows are closed: a card editor with unsaved edits asks on close, and
        // No lets it go without saving.
        prompts.answer = QMessageBox::No;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<MailWindow*>(w) || qobject_cast<CardEditor*>(w) || qobject_cast<ContactsSelector*>(w))
                w->close();
        // The list of top-level widgets is fetched anew on each pass, because widgets are deleted
        // while the event loop runs and an older list could hold dangling pointers.
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<MailWindow*>(w) || qobject_cast<CardEditor*>(w))
                        return false;
                return true;
            },
            kWait));
    }

    const fs::path& contactsDir() const { return app.Paths.ContactsDir; }

    // Friends/Carol and Friends/Dave with card files, and a card without an address.
    void PutContacts()
    {
        // The files are written directly and not through app.contacts(), so tests call this before
        // they open a window that reads the contacts.
        ContactsTree tree;
        const auto friends = tree.Add(ContactsTree::kRoot, "Friends", {});
        // Writes the card file and returns the matching index entry. The addresses in the entry
        // are copied from the card itself, so that index and file agree from the start.
        auto card = [&](const std::string& id, const std::string& name, std::vector<std::string> addresses) {
            const TCar c = velmar::testing::NamedCard(name, addresses);
            EXPECT_TRUE(WriteCardFile(CardFilePath(contactsDir(), id), c));
            TContInfo e;
            e.Id = id;
            e.FullName = name;
            e.MainEmail = c.Personal.MainEmail;
            e.EmailList = c.Personal.EmailList;
            // The name list has three comma-separated places, of which only the first is filled
            // here: "Carol King,,".
            e.NameList = name + ",,";
            e.Kind = kContactCard;
            e.Color = kContactCardColor;
            return e;
        };
        // The caption "Carol" differs on purpose from the full name "Carol King", so a test can
        // tell which of the two a window shows. The second address lets tests tell the main
        // address from the full list.
        tree.Add(friends, "Carol", card("carol", "Carol King", {"carol@example.org", "ck@example.net"}));
        tree.Add(friends, "Dave", card("dave", "Dave Lee", {"dave@example.org"}));
        // An empty address list leaves this card without an address to send to, which the selector
        // has to refuse.
        tree.Add(ContactsTree::kRoot, "Nomail", card("nomail", "No Mail", {}));
        ASSERT_TRUE(SaveContactsTree(contactsDir(), tree));
    }

    // Searches all levels of the tree and insists on exactly one hit, so an ambiguous caption
    // fails instead of selecting an arbitrary row. The ASSERT leaves only this helper; the calling
    // test continues.
    static void SelectCaption(QTreeWidget* tree, const QString& caption)
    {
        const auto items = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(items.size(), 1) << caption.toStdString();
        tree->setCurrentItem(items.front());
    }

    // A message from sender@example.com filed in Bob's Inbox, opened in a read window.
    MailWindow* Received(const std::string& id, const std::string& cardText = {})
    {
        // The message takes the same path as a stored one: it is saved to a file in the folder's
        // directory, registered with the store, and then opened by its entry. The file has to
        // exist before AddMessageFile is given its path.
        MessageToSave m = testing::TestMessage(id, "Hello");
        m.Head.Card = cardText;
        TFolderNode* inbox = app.tree().FindFolderNode("Bob", "Bob\\Inbox\\");
        EXPECT_NE(inbox, nullptr);
        // The folder is loaded before the new entry is added to it.
        app.store().EnsureFolderLoaded(inbox->Info);
        const fs::path file = FolderDirectory(app.Paths.AccountsDir, inbox->Info) / (id + ".dat");
        TIsoTime now = IsoStampNow();
        EXPECT_TRUE(SaveComposedMessage(m, file, now).Ok);
        TFileInfo* entry = app.store().AddMessageFile("Bob", "Bob\\Inbox\\", file);
        EXPECT_NE(entry, nullptr);
        MailWindow* w = MailWindow::OpenEntry(app, inbox->Info, *entry, FollowUp::None);
        // Set straight after opening, so that later questions reach the recording prompts instead
        // of a modal box that nobody would answer.
        w->setPrompts(prompts);
        // The callers look for buttons that concern the sender or the attached card, so the window
        // is handed back only once the header is read and no work is running.
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->session().headerRead() && !w->busy(); }, kWait));
        return w;
    }

    // Searches the whole record of questions for a substring, not just the latest one. A text
    // asked earlier in the test still counts, so this cannot prove that a question was asked a
    // second time.
    bool Asked(const QString& text) const
    {
        for (const QString& q : prompts.asked)
            if (q.contains(text))
                return true;
        return false;
    }

    // Members are destroyed in reverse order of declaration: prompts first, then app, then dir.
    // The directory therefore outlives the state that keeps its files there.
    ScopedDir dir;
    AppState app;
    FakePrompts prompts;
};

// Runs the selector twice from one compose window: first cancelled, then accepted after a
// duplicate, a card without an address and a searched card.
TEST_F(ContactsWindowsTest, TheSelectorFillsAComposeWindowWithTwoAddressees)
{
    PutContacts();
    MailWindow* w = MailWindow::OpenNew(app, nullptr);
    w->setPrompts(prompts);
    w->sendToButton()->setChecked(true);
    QPushButton* fromContacts = ButtonText(w, QStringLiteral("Select addressees from your contact list"));
    ASSERT_TRUE(fromContacts && fromContacts->isEnabled());

    // Cancel after adding returns nothing.
    fromContacts->click();
    auto* sel = w->findChild<ContactsSelector*>();
    ASSERT_NE(sel, nullptr);
    SelectCaption(Find<QTreeWidget>(sel, "ContactsTree"), "Dave");
    Find<QPushButton>(sel, "AddBt")->click();
    Find<QPushButton>(sel, "CancelBt")->click();
    // The next click looks the selector up again by type, so the cancelled one must be gone first;
    // otherwise findChild could return the old window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->findChild<ContactsSelector*>(); }, kWait));
    EXPECT_TRUE(w->session().addressees().empty());

    fromContacts->click();
    sel = w->findChild<ContactsSelector*>();
    ASSERT_NE(sel, nullptr);
    // With the recipients in use the window is 550 wide; in card mode it is 270.
    EXPECT_EQ(sel->width(), 550);
    EXPECT_EQ(Find<QLabel>(sel, "RecipientsLabel")->text(), "Message recipients");
    auto* tree = Find<QTreeWidget>(sel, "ContactsTree");
    SelectCaption(tree, "Carol");
    // The selection field shows the tree caption, while the recipients list further down shows the
    // full name with the address.
    EXPECT_EQ(Find<QLineEdit>(sel, "SelectionField")->text(), "Carol");
    Find<QPushButton>(sel, "AddBt")->click();
    Find<QPushButton>(sel, "AddBt")->click(); // twice: one item
    SelectCaption(tree, "Nomail");
    Find<QPushButton>(sel, "AddBt")->click();
    EXPECT_TRUE(Asked("This contact does not have e-mail address, please verify..."));

    // Find narrows the tree to cards with their addresses; a card found is added like any other.
    QTest::keyClicks(Find<QLineEdit>(sel, "FindField"), "lee");
    // Typing alone already empties the tree; the hits appear only after Return. The lower-case
    // "lee" finds "Dave Lee", so the search ignores case.
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    QTest::keyClick(Find<QLineEdit>(sel, "FindField"), Qt::Key_Return);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    // A hit is listed by full name with its addresses as children, not under its caption "Dave"
    // inside the Friends folder.
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Dave Lee");
    EXPECT_EQ(tree->topLevelItem(0)->child(0)->text(0), "dave@example.org");
    tree->setCurrentItem(tree->topLevelItem(0));
    Find<QPushButton>(sel, "AddBt")->click();
    auto* recipients = Find<QListWidget>(sel, "Recipients");
    // Carol was added twice but counts once, Nomail was refused, and Dave came from the search: 1
    // + 0 + 1 = 2.
    ASSERT_EQ(recipients->count(), 2);
    EXPECT_EQ(recipients->item(0)->text(), "Carol King (carol@example.org)");
    Find<QPushButton>(sel, "AllBt")->click();
    // The full tree is back with its two top-level rows, the Friends folder and Nomail.
    EXPECT_EQ(tree->topLevelItemCount(), 2);

    Find<QPushButton>(sel, "AcceptBt")->click();
    EXPECT_EQ(w->session().addressees(), (std::vector<std::string>{"carol@example.org", "dave@example.org"}));
}

TEST_F(ContactsWindowsTest, CardModeReturnsOneCardAndViewShowsItReadOnly)
{
    PutContacts();
    // The optional tells a callback that never ran from one that returned an empty list. The
    // callback writes to this local by reference, so the selector has to be gone before the test
    // ends.
    std::optional<std::vector<std::string>> result;
    QPointer<ContactsSelector> sel = ContactsSelector::Select(
        app, nullptr, ContactsSelection::Mode::Card, [&](std::vector<std::string> ids) { result = ids; }, &prompts);
    EXPECT_EQ(sel->width(), 270);
    EXPECT_FALSE(Find<QListWidget>(sel, "Recipients")->isEnabled());
    auto* accept = Find<QPushButton>(sel, "AcceptBt");
    auto* view = Find<QPushButton>(sel, "ViewBt");
    // Nothing is selected yet, so there is no card to return; selecting Carol enables both
    // buttons.
    EXPECT_FALSE(accept->isEnabled());
    SelectCaption(Find<QTreeWidget>(sel, "ContactsTree"), "Carol");
    EXPECT_TRUE(accept->isEnabled());
    ASSERT_TRUE(view->isEnabled());

    view->click();
    auto* card = sel->findChild<CardEditor*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(Find<QLineEdit>(card, "FirstName")->text(), "Carol King");
    // This field is shown for a card from the user's own contacts. For a card carried by a message
    // it stays hidden, as the test with "Show card" checks.
    EXPECT_TRUE(Find<QLineEdit>(card, "Pds")->isVisible());
    EXPECT_TRUE(Find<QLineEdit>(card, "Pds")->isReadOnly());
    // Uses findChild directly, because Find would report the expected absence of the button as a
    // failure.
    EXPECT_EQ(card->findChild<QPushButton*>("Save"), nullptr);
    EXPECT_FALSE(Find<QPushButton>(card, "PhotoAdd")->isVisible());
    // The guard turns null when the editor is deleted, which shows that Escape closes the viewer
    // before the selector is accepted.
    QPointer<CardEditor> guard(card);
    QTest::keyClick(card, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, kWait));

    accept->click();
    ASSERT_TRUE(result);
    // Card mode returns the id of the card, not an address.
    EXPECT_EQ(*result, std::vector<std::string>{"carol"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return sel.isNull(); }, kWait));
}

TEST_F(ContactsWindowsTest, TheAddressFieldCompletesFromTheContacts)
{
    PutContacts();
    MailWindow* w = MailWindow::OpenNew(app, nullptr);
    w->setPrompts(prompts);
    w->sendToButton()->setChecked(true);
    QCompleter* completer = w->addressField()->completer();
    ASSERT_NE(completer, nullptr);
    // One row per address: two for Carol, one for Dave and none for Nomail. The wait allows for
    // the rows arriving after the window opens.
    EXPECT_TRUE(QTest::qWaitFor([&] { return completer->model()->rowCount() == 3; }, kWait));
    // The capitals and the surname show that matching ignores case and is not tied to the start of
    // the entry. Both of Carol's rows match, hence the count of 2.
    completer->setCompletionPrefix(QStringLiteral("KING"));
    ASSERT_EQ(completer->completionCount(), 2);
    EXPECT_EQ(completer->currentCompletion(), "Carol King <carol@example.org>");
    w->addressField()->setText(completer->currentCompletion()); // as the field does on a choice
    emit completer->activated(completer->currentCompletion());
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->addressField()->text() == "carol@example.org"; }, kWait));
    // A chosen completion is not yet an addressee; Return enters it.
    QTest::keyClick(w->addressField(), Qt::Key_Return);
    EXPECT_EQ(w->session().addressees(), std::vector<std::string>{"carol@example.org"});
}

TEST_F(ContactsWindowsTest, TheSenderOfAReceivedMessageIsAddedOnceAndItsCardCanBeSaved)
{
    MailWindow* r = Received("0123456789abcdef0123456789abcdef");
    QPushButton* add = ButtonText(r, QStringLiteral("Add this user to your contacts"));
    ASSERT_TRUE(add && add->isEnabled());
    add->click();
    EXPECT_TRUE(Asked("This user has been successfully added to your contacts"));
    // The lookup goes to the contacts directory, so it proves that the entry was written and not
    // just shown.
    const auto entry = FindCardByAddress(contactsDir(), "sender@example.com");
    ASSERT_TRUE(entry);
    // The button stays usable after the first click; the second one finds the existing entry and
    // reports that instead of adding a duplicate.
    add->click();
    EXPECT_TRUE(Asked("This user seems to be already in your contacts"));
    r->close();

    // A message carrying a card: Show card opens it read-only with Save, which adds it.
    TCar card;
    card.Filled = 1;
    card.Personal.FullName = "Eve Card";
    card.Personal.MainEmail = "eve@example.org";
    card.Personal.EmailList = "eve@example.org";
    card.Home.Country = "Nowhere";
    // Neither this code nor the line break in the notes below should change on saving, although
    // the window shows no code for "xx". The comparison at the end of the test checks that.
    card.Home.CountryCode = "xx";
    card.Notes = "first\r\nsecond";
    // Written outside the contacts directory, merely to get the text form of the card that the
    // message will carry.
    ASSERT_TRUE(WriteCardFile(dir / "eve.dat", card));
    MailWindow* withCard = Received("fedcba9876543210fedcba9876543210", CardFileText(dir / "eve.dat"));
    QPushButton* show = ButtonText(withCard, QStringLiteral("Show card"));
    ASSERT_TRUE(show && show->isEnabled());
    show->click();
    auto* editor = withCard->findChild<CardEditor*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(Find<QLineEdit>(editor, "FirstName")->isReadOnly());
    EXPECT_FALSE(Find<QLineEdit>(editor, "Pds")->isVisible());
    EXPECT_TRUE(Find<QLineEdit>(editor, "HomeCity")->isReadOnly());
    EXPECT_EQ(Find<QLabel>(editor, "HomeCountryCode")->text(), ""); // "xx" is no code of the table
    QPushButton* save = Find<QPushButton>(editor, "Save");
    ASSERT_TRUE(save->isEnabled());
    save->click();
    // One save is enough: the button turns itself off, so the same card cannot be added again from
    // this window.
    EXPECT_FALSE(save->isEnabled());
    const auto eve = FindCardByAddress(contactsDir(), "eve@example.org");
    ASSERT_TRUE(eve);
    EXPECT_EQ(eve->FullName, "Eve Card");
    // Saved as it arrived.
    TCar back;
    ASSERT_EQ(ReadCardFile(CardFilePath(contactsDir(), eve->Id), back), kCardRead);
    // Compares whole cards, so a value lost or normalised on the way through the editor would show
    // here.
    EXPECT_TRUE(back == card);
}

// The marks a bound editor reports to the window that opened it.
struct EditorStates {
    struct State {
        CardEditor* editor;
        bool open;
        bool modified;
    };
    // In order of arrival; the tests mostly look at the last report, which holds the current
    // marks.
    std::vector<State> seen;
    std::vector<std::string> deleted;
    // Both callbacks keep a pointer to this object, so it must stay in place and outlive the
    // editor bound to it.
    CardEditorBinding Binding(std::string id)
    {
        return {std::move(id), [this](const std::string& gone) { deleted.push_back(gone); },
                [this](CardEditor* e, bool open, bool modified) { seen.push_back({e, open, modified}); }};
    }
};

// Counts what the store tells of one entry.
struct ChangesOf final : ContactsListener {
    // Has to be set before subscribing, as it decides which changes are counted.
    ContactsTree::NodeId node;
    int changed = 0;
    void ContactsChanged(const TContactsChange& change) override
    {
        // The comparison adds 1 for a change to the watched node and 0 for other kinds and nodes.
        changed += change.What == TContactsChange::Kind::Changed && change.Node == node;
    }
};

// Follows one blank card through its editor: names, addresses and photo are entered and saved,
// then a further edit is abandoned on closing.
TEST_F(ContactsWindowsTest, ABoundCardIsEditedSavedAndClosed)
{
    ContactsStore& contacts = app.contacts();
    const auto node = contacts.AddBlankCard(ContactsTree::kRoot, "< unnamed >", IsoStampNow());
    ASSERT_TRUE(node.ok()) << node.error();
    // A copy, because the save below alters the entry in the tree while the test still needs the
    // original id.
    const TContInfo info = contacts.tree().Find(*node)->Info;
    ChangesOf saves;
    saves.node = *node;
    // Declared after the listener, so the subscription is destroyed before the object it reports
    // to.
    const ContactsSubscription listening = contacts.Subscribe(saves);
    EditorStates states;
    QPointer<CardEditor> editor = CardEditor::Open(app, nullptr, states.Binding(info.Id), &prompts);
    ASSERT_TRUE(editor);
    ASSERT_FALSE(states.seen.empty());
    EXPECT_TRUE(states.seen.back().open);
    EXPECT_EQ(states.seen.back().editor, editor.data());
    // Opening the same contact again brings the same window.
    EXPECT_EQ(CardEditor::Open(app, nullptr, states.Binding(info.Id), &prompts), editor.data());
    QPushButton* save = Find<QPushButton>(editor, "Save");
    EXPECT_FALSE(save->isEnabled());

    QTest::keyClicks(Find<QLineEdit>(editor, "FirstName"), "Ann");
    QTest::keyClicks(Find<QLineEdit>(editor, "LastName"), "Cole");
    auto* fullName = Find<QComboBox>(editor, "FullName");
    // From "Ann" and "Cole" the editor offers three forms of the full name. Index 0 is "Ann Cole",
    // which later becomes the caption; index 2 is the form with the surname first.
    ASSERT_EQ(fullName->count(), 3);
    EXPECT_EQ(fullName->itemText(2), "Cole, Ann");
    fullName->setCurrentIndex(0);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_TRUE(states.seen.back().modified);
    auto* field = Find<QLineEdit>(editor, "AddressField");
    for (const char* a : {"ann@example.org", "cole@example.net"}) {
        QTest::keyClicks(field, a);
        // Return moves the typed address into the list and leaves the field ready for the next
        // one.
        QTest::keyClick(field, Qt::Key_Return);
    }
    auto* list = Find<QListWidget>(editor, "Addresses");
    ASSERT_EQ(list->count(), 2);
    // The first address entered becomes the main one and is shown in bold.
    EXPECT_TRUE(list->item(0)->font().bold());
    EXPECT_FALSE(list->item(1)->font().bold());

    // A wide picture goes in; a broken one and an absurdly large one are ignored.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    ASSERT_TRUE(wide.save(QString::fromStdString((dir / "wide.jpg").string()), "JPEG"));
    EXPECT_TRUE(editor->AddPhotoFile(QString::fromStdString((dir / "wide.jpg").string())));
    EXPECT_EQ(Find<QLabel>(editor, "Photo")->pixmap().size(), QSize(100, 100));
    // The content starts like a JPEG but holds no image, so the file name and first bytes alone
    // must not be enough.
    WriteFile(dir / "broken.jpg", "\xFF\xD8\xFF not a picture");
    EXPECT_FALSE(editor->AddPhotoFile(QString::fromStdString((dir / "broken.jpg").string())));
    // No file of this name has been written, so this covers a path that cannot be opened.
    EXPECT_FALSE(editor->AddPhotoFile(QString::fromStdString((dir / "wide.png").string())));

    save->click();
    EXPECT_FALSE(save->isEnabled());
    // The many edits above reach the store as a single change, made by Save and not while typing.
    EXPECT_EQ(saves.changed, 1);
    EXPECT_FALSE(states.seen.back().modified);
    EXPECT_EQ(contacts.tree().Find(*node)->Caption, "Ann Cole");
    EXPECT_EQ(contacts.tree().Find(*node)->Info.MainEmail, "ann@example.org");
    // The index on disk names it too.
    const auto written = FindCardByAddress(contactsDir(), "cole@example.net");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->Id, info.Id);
    EXPECT_EQ(written->FullName, "Ann Cole");
    EXPECT_TRUE(Find<QLabel>(editor, "LastSaved")->text().startsWith("Last saved "));
    TCar back;
    ASSERT_EQ(ReadCardFile(CardFilePath(contactsDir(), info.Id), back), kCardRead);
    EXPECT_EQ(back.Personal.FullName, "Ann Cole");
    EXPECT_EQ(back.Personal.EmailList, "ann@example.org,cole@example.net");
    const auto photo = CardPhotoImage(back.Personal.Photo);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), QSize(100, 100));
    // The 400 x 100 picture is scaled by 100/400 to 100 x 25 and centred in the square, leaving
    // about 37 white rows above and below. Row 2 is therefore margin and row 50 is picture.
    EXPECT_EQ(QColor(photo->pixel(50, 2)), QColor(Qt::white));
    // A threshold instead of pure red, since JPEG is lossy.
    EXPECT_GT(qRed(photo->pixel(50, 50)), 200);

    // An unsaved change asks; No closes without saving and clears the marks.
    QTest::keyClicks(Find<QPlainTextEdit>(editor, "Notes"), "call back");
    EXPECT_TRUE(save->isEnabled());
    prompts.script = {QMessageBox::No};
    editor->close();
    EXPECT_TRUE(Asked("This card was not saved..."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, kWait));
    EXPECT_FALSE(states.seen.back().open);
    // Still the one change from Save: closing with No wrote nothing.
    EXPECT_EQ(saves.changed, 1);
    // The card has a name and addresses by now, so closing does not offer to delete it.
    EXPECT_TRUE(states.deleted.empty());
    ASSERT_EQ(ReadCardFile(CardFilePath(contactsDir(), info.Id), back), kCardRead);
    EXPECT_EQ(back.Notes, "");
}

// Closes the same blank card twice: Cancel keeps the editor and the card, Yes closes the editor
// and reports the card as deleted.
TEST_F(ContactsWindowsTest, AnUnnamedNewCardIsDeletedOnlyWhenTheUserAgrees)
{
    const auto node = app.contacts().AddBlankCard(ContactsTree::kRoot, "< unnamed >", IsoStampNow());
    ASSERT_TRUE(node.ok()) << node.error();
    const std::string id = app.contacts().tree().Find(*node)->Info.Id;
    EditorStates states;
    QPointer<CardEditor> editor = CardEditor::Open(app, nullptr, states.Binding(id), &prompts);
    ASSERT_TRUE(editor);
    prompts.script = {QMessageBox::Cancel};
    editor->close();
    EXPECT_TRUE(Asked("You have not specified any name or e-mail"));
    EXPECT_FALSE(editor.isNull());
    EXPECT_TRUE(states.deleted.empty());
    prompts.script = {QMessageBox::Yes};
    editor->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, kWait));
    // The editor reports the id through the callback of its binding, exactly once and not for the
    // cancelled attempt.
    EXPECT_EQ(states.deleted, std::vector<std::string>{id});
}

// The captions the contacts manager shows, parents before children.
std::vector<std::string> ShownCaptions(ContactsManager& manager)
{
    // Reads the session's tree and not the rows of the view, so collapsed folders make no
    // difference.
    std::vector<std::string> out;
    const ContactsTree& tree = manager.session().tree();
    for (const auto id : tree.DepthFirst())
        out.push_back(tree.Find(id)->Caption);
    return out;
}

// True when some entry at any depth has exactly this caption.
bool Shows(ContactsManager& manager, const std::string& caption)
{
    const auto all = ShownCaptions(manager);
    return std::find(all.begin(), all.end(), caption) != all.end();
}

// Every card entry on disk has its card file and every card file an entry.
void ExpectIndexAndCardFilesAgree(const fs::path& contactsDir)
{
    // Loaded afresh from disk, so the check does not depend on what an open window or the store
    // holds in memory.
    ContactsTree tree;
    ASSERT_TRUE(LoadContactsTree(contactsDir, tree));
    std::set<std::string> named, files;
    // Folders have no card file, so only entries of the card kind are expected to have one.
    for (const auto id : tree.DepthFirst())
        if (tree.Find(id)->Info.Kind == kContactCard)
            named.insert(tree.Find(id)->Info.Id + ".dat");
    for (const auto& e : fs::directory_iterator(contactsDir))
        if (e.path().extension() == ".dat")
            files.insert(e.path().filename().string());
    // Comparing the sets checks both directions: a missing card file and a leftover one each make
    // them differ.
    EXPECT_EQ(files, named);
}

// The contacts are changed from a read window, a carried card, a card editor and an import while
// the manager is open. Each change must show at once, and the tree on disk must match what was
// shown after closing.
TEST_F(ContactsWindowsTest, EveryWriterWhileTheManagerIsOpenShowsThereAndStaysAfterItCloses)
{
    PutContacts();
    QPointer<ContactsManager> manager = ContactsManager::Open(app, nullptr, &prompts);
    ASSERT_TRUE(manager);
    // Watches the model through the changes that follow and checks that its signals and indexes
    // stay consistent. In this mode violations are logged as warnings and do not fail the test.
    QAbstractItemModelTester tester(manager->model(), QAbstractItemModelTester::FailureReportingMode::Warning);

    // "Add this user to your contacts" in a read window.
    MailWindow* r = Received("0123456789abcdef0123456789abcdef");
    ButtonText(r, QStringLiteral("Add this user to your contacts"))->click();
    EXPECT_TRUE(Asked("This user has been successfully added to your contacts"));
    EXPECT_TRUE(Shows(*manager, "Sender"));
    r->close();

    // A card a message carries, saved from "Show card".
    TCar eve;
    eve.Filled = 1;
    eve.Personal.FullName = "Eve Card";
    eve.Personal.MainEmail = "eve@example.org";
    eve.Personal.EmailList = "eve@example.org";
    ASSERT_TRUE(WriteCardFile(dir / "eve.dat", eve));
    MailWindow* withCard = Received("fedcba9876543210fedcba9876543210", CardFileText(dir / "eve.dat"));
    ButtonText(withCard, QStringLiteral("Show card"))->click();
    auto* carried = withCard->findChild<CardEditor*>();
    ASSERT_NE(carried, nullptr);
    Find<QPushButton>(carried, "Save")->click();
    EXPECT_TRUE(Shows(*manager, "Eve Card"));

    // The manager's own card editor saves a new name.
    const auto dave = manager->session().CardNode("dave");
    ASSERT_TRUE(dave);
    // The command acts on the selected entry, so the selection comes first.
    manager->session().Select(*dave);
    manager->Run(ContactsCommand::OpenCard);
    QPointer<CardEditor> editor = manager->editorOf(*dave);
    ASSERT_TRUE(editor);
    Find<QComboBox>(editor, "FullName")->setEditText(QStringLiteral("David Lee"));
    Find<QPushButton>(editor, "Save")->click();
    // Asks the model for the row, so this also covers the step from the changed tree to what the
    // view displays.
    EXPECT_EQ(manager->model()->IndexOf(*dave).data().toString(), "David Lee");
    editor->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.isNull(); }, kWait));

    // A vCard imported into the manager.
    WriteFile(dir / "finn.vcf", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Finn\r\nEMAIL:finn@example.org\r\nEND:VCARD\r\n");
    // Answers at once with a fixed path in place of a file dialog. The second import uses the same
    // chooser, so rewriting the file is enough to change what is imported.
    manager->setFileChooser([&](QWidget*, const ContactsManager::FileRequest&, ContactsManager::FileAnswer answer) {
        answer(QString::fromStdString((dir / "finn.vcf").string()));
    });
    // Clears the selection left on Dave before importing.
    manager->session().Select(std::nullopt);
    manager->ImportVCard();
    EXPECT_TRUE(Shows(*manager, "Finn"));
    // A file with lines that cannot be read imports the rest and says which.
    WriteFile(dir / "finn.vcf", "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Gil\r\nno property\r\nEND:VCARD\r\n");
    const size_t boxes = prompts.asked.size();
    manager->ImportVCard();
    EXPECT_TRUE(Shows(*manager, "Gil"));
    // Exactly one more message than before the import: the unreadable line is reported once. It is
    // the fourth line, after BEGIN, VERSION and FN.
    ASSERT_EQ(prompts.asked.size(), boxes + 1);
    EXPECT_TRUE(prompts.asked.back().endsWith(" | line 4: not a vCard line; skipped")) << prompts.asked.back().toStdString();
    // Taken after the last change and before closing, to be compared with the disk in both content
    // and order.
    const auto shown = ShownCaptions(*manager);

    // Closing the manager writes nothing of its own: what it showed is what stays.
    manager->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager.isNull(); }, kWait));
    ContactsTree disk;
    ASSERT_TRUE(LoadContactsTree(contactsDir(), disk));
    std::vector<std::string> kept;
    for (const auto id : disk.DepthFirst())
        kept.push_back(disk.Find(id)->Caption);
    EXPECT_EQ(kept, shown);
    for (const char* address : {"sender@example.com", "eve@example.org", "dave@example.org", "finn@example.org"})
        EXPECT_TRUE(FindCardByAddress(contactsDir(), address)) << address;
    // Found by the unchanged address, under the name entered in the editor.
    EXPECT_EQ(FindCardByAddress(contactsDir(), "dave@example.org")->FullName, "David Lee");
    ExpectIndexAndCardFilesAgree(contactsDir());
}

TEST_F(ContactsWindowsTest, AChangeThatCannotBeSavedIsReportedAndNotMade)
{
    PutContacts();
    // The raw content of the index, so that even a rewrite with the same entries but different
    // bytes would be noticed.
    const std::string index = velmar::testing::ReadFile(ContactsFilePath(contactsDir()));
    QPointer<ContactsManager> manager = ContactsManager::Open(app, nullptr, &prompts);
    ASSERT_TRUE(manager);
    const auto before = ShownCaptions(*manager);
    {
        // Makes the rename step of writing contacts.xml fail until the end of this block. Card
        // files are not named here, so adding the sender can get as far as its card file before
        // the index fails.
        velmar::testing::AtomicWriteFailure failing("rename", "contacts.xml");
        // A folder from the manager.
        prompts.texts = {QStringLiteral("Work")};
        manager->session().Select(std::nullopt);
        QTest::keyClick(manager->view(), Qt::Key_Insert, Qt::ControlModifier);
        // Fatal on purpose, since back() on an empty list is undefined.
        ASSERT_FALSE(prompts.questions.empty());
        EXPECT_EQ(prompts.questions.back().caption, "Save contacts...");
        EXPECT_EQ(prompts.questions.back().text, "Your contacts could not be saved");
        EXPECT_TRUE(prompts.questions.back().detail.startsWith("Cannot write ")) << prompts.asked.back().toStdString();
        // The sender of a message.
        MailWindow* r = Received("0123456789abcdef0123456789abcdef");
        ButtonText(r, QStringLiteral("Add this user to your contacts"))->click();
        EXPECT_EQ(prompts.questions.back().text, "Error occurred");
        EXPECT_TRUE(prompts.questions.back().detail.startsWith("Cannot write ")) << prompts.asked.back().toStdString();
        r->close();
    }
    // The failed folder and the failed sender are absent from memory as well, so the manager does
    // not show something the disk lacks.
    EXPECT_EQ(ShownCaptions(*manager), before);
    EXPECT_EQ(velmar::testing::ReadFile(ContactsFilePath(contactsDir())), index);
    // Checks in particular that the failed sender left no card file without an entry.
    ExpectIndexAndCardFilesAgree(contactsDir());
    // Nothing is waiting to be saved: the window closes at once.
    manager->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager.isNull(); }, kWait));
    EXPECT_EQ(velmar::testing::ReadFile(ContactsFilePath(contactsDir())), index);
}

// Feeds the photo decoder damaged and oversized input, then a valid picture to show that the
// limits still let normal photos through.
TEST(CardPhotoTest, UntrustedPicturesDecodeWithinBoundsOrNotAtAll)
{
    // A bitmap header claiming 100000 x 100000 pixels with no pixel data behind it.
    QByteArray bmp(54, '\0');
    // Writes a number with its lowest byte first, as BMP requires: 100000 is 0x186A0 and becomes
    // A0 86 01 00.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    // Width and height. At 24 bits per pixel they would need about 30 GB, so the claim has to be
    // refused before memory is reserved for it.
    put32(18, 100000);
    put32(22, 100000);
    bmp[26] = 1;
    bmp[28] = 24;
    EXPECT_FALSE(DecodePhoto(bmp, "bmp"));
    EXPECT_FALSE(DecodePhoto(QByteArray("\xFF\xD8\xFF\xE0garbage"), "jpeg"));
    EXPECT_FALSE(DecodePhoto({}, "jpeg"));
    EXPECT_FALSE(CardPhotoImage("////not-base64-of-a-jpeg////"));

    // A card's photo whose JPEG frame claims 60000 x 60000 pixels is not decoded.
    QImage small(8, 8, QImage::Format_RGB32);
    small.fill(Qt::green);
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&out, "JPEG"));
    // Finds the baseline frame header. The explicit length 2 builds the array from exactly the two
    // marker bytes.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    // Counted from the marker, the height is at offset 5 and the width at 7, each with the high
    // byte first: 0xEA60 = 234 * 256 + 96 = 60000.
    for (int at : {5, 7}) {
        jpeg[sof + at] = char(0xEA);
        jpeg[sof + at + 1] = char(0x60);
    }
    QBuffer patched(&jpeg);
    patched.open(QIODevice::ReadOnly);
    // Confirms that the patch hit the size fields; otherwise the refusal below could have some
    // other cause. QImageReader takes the size from the header without decoding the pixels.
    ASSERT_EQ(QImageReader(&patched, "jpeg").size(), QSize(60000, 60000));
    // Brings the bytes into the form in which a card keeps its photo, Base64 lines joined by CRLF.
    const std::string huge = JoinLinesCrLf(Base64EncodeLines(std::string_view(jpeg.constData(), size_t(jpeg.size()))));
    EXPECT_FALSE(CardPhotoImage(huge));

    QImage tall(100, 400, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    // The opposite shape to the wide picture in the editor test: 100 x 400 shrinks to 25 x 100, so
    // the margins are at the sides, and the centre at x = 50 lies inside the picture.
    const std::string lines = CardPhotoLines(tall);
    ASSERT_FALSE(lines.empty());
    const auto placed = CardPhotoImage(lines);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->size(), QSize(100, 100));
    EXPECT_EQ(QColor(placed->pixel(5, 50)), QColor(Qt::white)); // outside the 25 x 100 column
    EXPECT_GT(qBlue(placed->pixel(50, 50)), 200);
}

} // namespace
} // namespace velmar::ui
