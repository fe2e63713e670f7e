// The mail window on the offscreen platform: real widgets over a real store.
#include "core/container/container.h"
#include "core/contacts/contacts.h"
#include "core/mailbox/message_store.h"
#include "core/store/folder_tree.h"
#include "core/workspace/account_operations.h"
#include "fake_prompts.h"
#include "support/test_support.h"
#include "ui/app/app_state.h"
#include "ui/mail/attachment_panel.h"
#include "ui/mail/body_pages.h"
#include "ui/mail/grow_panel.h"
#include "ui/mail/mail_window.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTabWidget>
#include <QComboBox>
#include <QCompleter>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace velmar::ui {
namespace {

namespace fs = std::filesystem;
using velmar::testing::ReadFile;
using velmar::testing::ScopedDir;
using velmar::testing::WriteFile;

// Drives compose, read and reply windows through their widgets, then checks the session, the
// folder entries and the files on disk. Each MailWindowTest case has its own data root with the
// accounts Alice and Bob; a message "arrives" when its file is moved from Alice's Outbox to Bob's
// Inbox. Boxes go to one FakePrompts, so an answer must be set before the action that asks.
// Windows finish their work in the event loop and delete themselves, so tests watch them through a
// QPointer for up to kWait milliseconds. The last tests use BodyPages and its link rules without a
// mail window.
constexpr auto kWait = 20000;

class MailWindowTest : public ::testing::Test {
protected:
    // AddAccount() is handed the accounts directory and the password store, so both are set before
    // the loop. Port 1 on loopback is enough, as these tests work on the local store and transfer
    // nothing.
    MailWindowTest()
    {
        std::string error;
        app.Paths = *PrepareDataPaths((dir / "data").string(), &error);
        app.Passwords = std::make_unique<MemoryPasswordStore>();
        app.Settings.Mail = {5000, -300, 900, 200}; // off the screen and too low: clamped
        for (const char* name : {"Alice", "Bob"}) {
            TAccInfo a;
            a.AccName = name;
            a.VlmpServer = "127.0.0.1";
            a.VlmpPort = "1";
            a.Username = QString::fromLatin1(name).toLower().toStdString() + "@example.org";
            a.RealName = name;
            EXPECT_EQ(AddAccount(app.Accounts, app.Paths.AccountsDir, app.Passwords.get(), a), AccountChange::Done);
        }
        attachment = dir / "notes.bin";
        // 70000 + 3 bytes make the 70003 that the header test expects as the attachment size. The
        // different tail makes a cut copy compare unequal.
        WriteFile(attachment, std::string(70000, 'x') + "end");
    }
    // A failed assertion can leave windows open, and they refer to app and prompts, which are
    // destroyed right after this body. Every window is therefore closed here and waited for.
    ~MailWindowTest() override
    {
        // topLevelWidgets() returns a list of its own, so windows can be closed while it is
        // walked.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<MailWindow*>(w)) {
                // The default answer is Yes, which would save a draft on the way out. This value
                // is used only while the script is empty.
                prompts.answer = QMessageBox::No;
                m->close();
            }
        EXPECT_TRUE(QTest::qWaitFor([] { return OpenWindows() == 0; }, kWait));
    }

    // Hidden top-level widgets are counted too, so 0 means that the windows are destroyed and not
    // merely closed.
    static int OpenWindows()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<MailWindow*>(w) != nullptr;
        return n;
    }

    // Builds the full path from the short name: "Alice" and "Inbox" give "Alice\Inbox\". The
    // folder must exist, because the node is used right after the check. Loading it here lets
    // Entries() see what is stored.
    TFolderInfo& Folder(const std::string& account, const std::string& name)
    {
        TFolderNode* node = app.tree().FindFolderNode(account, account + "\\" + name + "\\");
        EXPECT_NE(node, nullptr) << name;
        app.store().EnsureFolderLoaded(node->Info);
        return node->Info;
    }
    // The pointers are borrowed from the folder, but the vector is a copy, so a caller may delete
    // entries while looping over it. A folder without loaded entries gives an empty list.
    std::vector<TFileInfo*> Entries(TFolderInfo& folder)
    {
        std::vector<TFileInfo*> out;
        if (folder.Entries)
            for (auto& e : folder.Entries->Items)
                out.push_back(e.get());
        return out;
    }

    // Opens the window from Alice's Inbox, which makes her the sender, and fills it as a user
    // would. An empty `to` adds nobody. Two files are dropped but only one exists, so callers
    // expect "1 file". With a password, the message is protected as well.
    MailWindow* Compose(const std::string& to, const std::string& subject, const std::string& body,
                        const std::string& password = {})
    {
        MailWindow* w = MailWindow::OpenNew(app, &Folder("Alice", "Inbox"));
        w->setPrompts(prompts);
        // This opens the addressee panel; Return then turns the typed text into an addressee.
        w->sendToButton()->setChecked(true);
        QTest::keyClicks(w->addressField(), QString::fromStdString(to));
        QTest::keyClick(w->addressField(), Qt::Key_Return);
        w->subjectField()->setFocus();
        QTest::keyClicks(w->subjectField(), QString::fromStdString(subject));
        w->bodyPages()->editor(0)->setPlainText(QString::fromStdString(body));
        // On a body too: the file is attached, not pasted as text.
        Drop(w->bodyPages()->editor(0)->viewport(), {attachment, dir / "missing.bin"});
        if (!password.empty()) {
            w->protectButton()->setChecked(true);
            w->protectionField(0)->setText(QString::fromStdString(password));
            // For "s3cret" this enters " s3cret ", so the confirmation succeeds only if blanks at
            // the ends do not count.
            w->protectionField(1)->setText(QString::fromStdString(" " + password + " "));
            w->protectionConfirm()->click();
        }
        return w;
    }

    // Local files dropped on the window as the desktop drops them.
    static void Drop(QWidget* w, const std::vector<fs::path>& files)
    {
        // The events keep just a pointer to this object. sendEvent() delivers before it returns,
        // so a local object lives long enough.
        QMimeData data;
        QList<QUrl> urls;
        for (const fs::path& f : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(f.string())));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &enter);
        // A desktop sends the drop only to a widget that accepted the enter event, so acceptance
        // is checked first.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &drop);
    }

    // Runs the button and waits until the window is gone.
    bool Finish(MailWindow* w, QPushButton* button)
    {
        // The guard is made before the click, since the window may delete itself as a result. On a
        // timeout the caller gets false.
        QPointer<MailWindow> p(w);
        button->click();
        return QTest::qWaitFor([&] { return p.isNull(); }, kWait);
    }

    // Waits for the header and for the end of background work, not for the content: a protected
    // message gets this far while its bodies are still locked. The box handler is set before the
    // event loop runs again.
    MailWindow* OpenAndLoad(TFolderInfo& folder, TFileInfo& entry, FollowUp followUp = FollowUp::None)
    {
        MailWindow* w = MailWindow::OpenEntry(app, folder, entry, followUp);
        w->setPrompts(prompts);
        EXPECT_TRUE(QTest::qWaitFor([&] { return w->session().headerRead() && !w->busy(); }, kWait));
        return w;
    }

    // A sent message from Alice, moved to Bob's Inbox as if it had arrived there.
    TFileInfo* Delivered(const std::string& subject)
    {
        // The address in the second line gives the read window something to turn into a link.
        MailWindow* w = Compose("bob@example.org", subject, "Hello Bob,\r\nsee http://example.org/x");
        EXPECT_TRUE(Finish(w, w->sendButton()));
        TFolderInfo& outbox = Folder("Alice", "Outbox");
        // Entry 0 is taken as the message just sent, which needs an Outbox that was empty before.
        // Each test therefore calls this at most once.
        EXPECT_EQ(Entries(outbox).size(), 1u);
        const fs::path file = Entries(outbox)[0]->FilePath;
        const fs::path target = FolderDirectory(app.Paths.AccountsDir, Folder("Bob", "Inbox")) / file.filename();
        // The file has to be in Bob's directory before the store is told of it. The returned entry
        // belongs to his Inbox, not to the Outbox.
        fs::rename(file, target);
        return app.store().AddMessageFile("Bob", "Bob\\Inbox\\", target);
    }

    // Members are destroyed in reverse order, so the directory is still there while app goes down.
    ScopedDir dir;
    AppState app;
    FakePrompts prompts; // outlives the windows that ask
    fs::path attachment;
};

TEST_F(MailWindowTest, ComposeAndSendPlacesTheMessageInTheOutboxWithItsHeaderOnAClampedWindow)
{
    MailWindow* w = Compose("Bob@Example.org ", "Lunch", "Friday at noon?");
    EXPECT_EQ(w->windowTitle(), "Compose e-mail");
    EXPECT_EQ(w->addresseeLabel()->text(), "1 addressee");
    EXPECT_EQ(w->attachmentLabel()->text(), "1 file");
    EXPECT_TRUE(w->attachmentPanel()->isVisible());
    EXPECT_TRUE(w->sendButton()->isEnabled());
    const QRect screen = w->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(w->frameGeometry())) << "placed where it can be seen";
    EXPECT_GE(w->height(), 300);

    w->priorityButton()->click();
    EXPECT_EQ(w->priorityButton()->toolTip(), "Change e-mail priority\ncurrent: High");
    QPointer<MailWindow> alive(w);
    // Qt matches window shortcuts only in the active window, so Ctrl+Return is sent after
    // activation.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QTest::keyClick(w->subjectField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, kWait)) << "Ctrl+Return sends";
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(prompts.asked.empty()) << prompts.asked.front().toStdString();
    TFolderInfo& outbox = Folder("Alice", "Outbox");
    ASSERT_EQ(Entries(outbox).size(), 1u);
    // The header is read back from the stored file, which proves what was written rather than what
    // the session held.
    THead head;
    ASSERT_TRUE(ReadContainerHeader(Entries(outbox)[0]->FilePath, head));
    EXPECT_EQ(head.From.Email, "alice@example.org");
    EXPECT_EQ(head.Addressees, std::vector<std::string>{"bob@example.org"});
    EXPECT_EQ(head.Subject, "Lunch");
    EXPECT_EQ(head.Encryption, "None");
    EXPECT_EQ(head.AttachmentsSize, 70003u);
    EXPECT_EQ(head.Priority, "High");
    EXPECT_TRUE(Entries(Folder("Alice", "Draft")).empty());
    EXPECT_GE(app.Settings.Mail.Height, 300) << "the shared geometry is written back";
    EXPECT_LT(app.Settings.Mail.Left, 5000);
}

// Each case lacks one thing: the first has no addressee, the second a subject of blanks only,
// which counts as missing. The box must name the gap, and the panel or the field that fills it
// must be opened or focused.
TEST_F(MailWindowTest, SendChecksTellWhatIsMissingAndOpenWhereItGoes)
{
    struct Case {
        const char* to;
        const char* subject;
        const char* box;
        bool panelOpen, subjectFocused;
    };
    for (const Case c : {Case{"", "Hi", "Please specify at least one Addressee... | ", true, false},
                         Case{"bob@example.org", "   ", "Please specify a Subject... | ", false, true}}) {
        SCOPED_TRACE(c.box);
        MailWindow* w = Compose(c.to, c.subject, "text");
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        w->bodyPages()->editor(0)->setFocus();
        // Typing the address left the panel open. It has to be closed before Send(), or finding it
        // open afterwards would prove nothing.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->addresseePanel()->isOpen(); }, kWait));
        prompts.asked.clear();
        // Reads as "if there is an addressee, the button is enabled"; without one, either state
        // passes. Send() is called directly below, so the check runs in both cases.
        EXPECT_TRUE(w->sendButton()->isEnabled() || !*c.to);
        w->Send();
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0], QString::fromLatin1(c.box));
        EXPECT_EQ(prompts.questions[0].caption, "Compose e-mail");
        EXPECT_EQ(w->addresseePanel()->isOpen(), c.panelOpen);
        EXPECT_EQ(w->sendToButton()->isChecked(), c.panelOpen);
        EXPECT_EQ(w->subjectField()->hasFocus(), c.subjectFocused);
        EXPECT_TRUE(Entries(Folder("Alice", "Outbox")).empty());
        // No drops the text. The default Yes would save it as a draft.
        prompts.answer = QMessageBox::No;
        w->close();
    }
}

// The window starts with one addressee and the steps build on each other, so their order matters:
// each label shows the total so far, and the text left by the last step is used by the Esc check.
TEST_F(MailWindowTest, TheAddresseePanelTakesChecksEditsAndDeletesAddresses)
{
    MailWindow* w = MailWindow::OpenNew(app, nullptr, {"carol@example.org"}, "Hello");
    w->setPrompts(prompts);
    EXPECT_EQ(w->addresseeLabel()->text(), "1 addressee");
    w->sendToButton()->setChecked(true);
    QLineEdit* field = w->addressField();
    QListWidget* list = w->addressList();
    struct Step {
        const char* typed;
        bool addEnabled;
        const char* label;
        const char* fieldAfter;
    };
    for (const Step s : {Step{"dave@example", false, "1 addressee", "dave@example"},
                         Step{"a@b@c.org", true, "2 addressees", ""},
                         Step{" CAROL@Example.org ", true, "2 addressees", ""},
                         Step{"@example.org", false, "2 addressees", "@example.org"}}) {
        SCOPED_TRACE(s.typed);
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(s.typed));
        EXPECT_EQ(w->addressAddButton()->isEnabled(), s.addEnabled);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(w->addresseeLabel()->text(), s.label);
        EXPECT_EQ(field->text(), s.fieldAfter);
    }
    EXPECT_EQ(w->session().addressees(), (std::vector<std::string>{"carol@example.org", "a@b@c.org"}));
    // Esc clears a field that holds text.
    QTest::keyClick(field, Qt::Key_Escape);
    // The last step left "@example.org" in the field. Esc takes that text first and leaves the
    // panel open.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(w->addresseePanel()->isOpen());
    // Delete in the list removes the entry and selects the one now there.
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(w->session().addressees(), std::vector<std::string>{"a@b@c.org"});
    EXPECT_EQ(list->currentRow(), 0);
    // Edit moves the address back into the field.
    emit list->itemDoubleClicked(list->item(0));
    EXPECT_EQ(field->text(), "a@b@c.org");
    // Editing takes the address out of the list, so it is in one place at a time and adding it
    // again is no duplicate.
    EXPECT_TRUE(w->session().addressees().empty());
    EXPECT_EQ(w->addresseeLabel()->text(), "< undefined >");
    // Releasing Send to adds what the field still holds.
    w->sendToButton()->setChecked(false);
    EXPECT_EQ(w->session().addressees(), std::vector<std::string>{"a@b@c.org"});
    EXPECT_TRUE(field->text().isEmpty());
}

// Choosing "Bob Demo <bob@demo.velmar>" from the popup the field offers puts
// the bare address in place of what was typed: Enter then adds it once, and
// the list never holds the name.
TEST_F(MailWindowTest, ChoosingACompletionReplacesTheTypedTextWithTheAddress)
{
    ContactsTree contacts;
    for (const auto& [name, address] : {std::pair{"Bob Demo", "bob@demo.velmar"}, {"Robert Other", "rob@demo.velmar"}}) {
        TContInfo card;
        // The first three letters, "bob" and "rob", give the two cards different Ids.
        card.Id = std::string(address).substr(0, 3);
        card.FullName = name;
        card.MainEmail = address;
        card.EmailList = address;
        card.Kind = kContactCard;
        contacts.Add(ContactsTree::kRoot, name, card);
    }
    // The cards reach the window through the contacts directory, so they are saved before it
    // opens. The completer gets them some time later, hence the wait for two rows below.
    ASSERT_TRUE(SaveContactsTree(app.Paths.ContactsDir, contacts));

    MailWindow* w = MailWindow::OpenNew(app, nullptr);
    w->setPrompts(prompts);
    w->show();
    w->activateWindow();
    w->sendToButton()->setChecked(true);
    QLineEdit* field = w->addressField();
    field->setFocus();
    QCompleter* completer = field->completer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completer->model()->rowCount() == 2; }, kWait));

    struct Choice {
        const char* how;
        // An ASSERT inside a choice leaves only that function; the loop goes on to the checks
        // after it.
        std::function<void()> choose;
    };
    const Choice choices[] = {
        {"Enter on the popup's row",
         [&] {
             ASSERT_TRUE(completer->popup()->isVisible());
             // Down makes the first row current, which is Bob's; Return then takes it.
             QTest::keyClick(completer->popup(), Qt::Key_Down);
             QTest::keyClick(completer->popup(), Qt::Key_Return);
         }},
        {"a click on the popup's row",
         [&] {
             ASSERT_TRUE(completer->popup()->isVisible());
             QAbstractItemView* popup = completer->popup();
             const QRect row = popup->visualRect(popup->model()->index(0, 0));
             QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, row.center());
         }},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.how);
        field->clear();
        QTest::keyClicks(field, QStringLiteral("demo"));
        // Robert's name does not contain "demo", only his address does. Two hits therefore show
        // that addresses are searched as well as names, and not just from their start.
        EXPECT_EQ(completer->completionCount(), 2);
        c.choose();
        EXPECT_TRUE(QTest::qWaitFor([&] { return field->text() == "bob@demo.velmar"; }, 2000)) << field->text().toStdString();
        QTest::qWait(20); // nothing queued puts the choice back as it was shown
        EXPECT_EQ(field->text(), "bob@demo.velmar");
        EXPECT_TRUE(w->session().addressees().empty()) << "choosing fills the field only";
        QTest::keyClick(field, Qt::Key_Return);
        // The first Return empties the field, so the second one must add nothing.
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(w->session().addressees(), std::vector<std::string>{"bob@demo.velmar"});
        EXPECT_TRUE(field->text().isEmpty());
        // Empties the list again, so the next choice starts from the same state.
        w->session().RemoveAddressee(0);
    }
}

// A mailto: request or the contacts hand over a list: each entry is listed
// as its bare address, and the first that is none stops the list with a box
// that names it.
TEST_F(MailWindowTest, AHandedOverListIsListedBareAndARefusalIsShown)
{
    // Ann's entry is cut to its address in lower case, "garbage" ends the list, and dave is not
    // added although his address is valid.
    MailWindow* w = MailWindow::OpenNew(app, nullptr, {"Ann Lee <Ann@Example.org>", "garbage", "dave@example.org"});
    w->setPrompts(prompts);
    EXPECT_EQ(w->session().addressees(), std::vector<std::string>{"ann@example.org"});
    // The list is handed over before the fake boxes are set, so the refusal can reach them only
    // after setPrompts(). That is why it is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !prompts.asked.empty(); }, kWait));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0], "An addressee was not added | \"garbage\" is not an e-mail address: it has no \"@\"");
    EXPECT_EQ(prompts.questions[0].parent, w);
}

// Yes closes and leaves one draft, No closes and leaves none, Cancel keeps the window and saves
// nothing.
TEST_F(MailWindowTest, TheCloseQuestionSavesClosesOrStays)
{
    struct Case {
        QMessageBox::StandardButton answer;
        bool closed;
        size_t drafts;
    };
    for (const Case c : {Case{QMessageBox::Yes, true, 1}, Case{QMessageBox::No, true, 0},
                         Case{QMessageBox::Cancel, false, 0}}) {
        SCOPED_TRACE(c.answer);
        MailWindow* w = Compose("bob@example.org", "Draft", "text");
        QPointer<MailWindow> p(w);
        prompts.asked.clear();
        // The script covers exactly one question, so a later close falls back to `answer`.
        prompts.script = {c.answer};
        w->close();
        // For Cancel the wait has to run out: 200 ms without the window going away is the expected
        // result, so false equals c.closed.
        EXPECT_EQ(QTest::qWaitFor([&] { return p.isNull(); }, c.closed ? kWait : 200), c.closed);
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0], "This e-mail was not saved... | Would you like to save your changes?");
        EXPECT_EQ(p.isNull(), c.closed);
        TFolderInfo& draft = Folder("Alice", "Draft");
        EXPECT_EQ(Entries(draft).size(), c.drafts);
        // Each round counts drafts from zero, so the one saved by Yes is removed before the next.
        for (TFileInfo* e : Entries(draft))
            (void)app.store().DeleteEntry(draft, e);
        if (p) {
            // Only the Cancel round gets here with a living window. Its script is used up, so this
            // answer applies.
            prompts.answer = QMessageBox::No;
            p->close();
            EXPECT_TRUE(QTest::qWaitFor([&] { return p.isNull(); }, kWait));
        }
    }
}

// All three attempts open the same stored draft. The failing ones come first, so the last also
// shows that they left the message readable.
TEST_F(MailWindowTest, AProtectedDraftAsksForItsPasswordRefusesAWrongOneAndShowsItsBodiesWithTheRightOne)
{
    MailWindow* w = Compose("bob@example.org", "Secret", "the plan", "s3cret");
    EXPECT_EQ(w->protectionLabel()->text(), "Encrypted") << "the pair is trimmed before it is compared"
                                                         << (prompts.asked.empty() ? "" : prompts.asked[0].toStdString());
    ASSERT_TRUE(Finish(w, w->saveButton()));
    TFolderInfo& draft = Folder("Alice", "Draft");
    ASSERT_EQ(Entries(draft).size(), 1u);
    TFileInfo& entry = *Entries(draft)[0];

    struct Case {
        const char* typed;
        bool loads;
        const char* box;
    };
    // Two blanks count as no password and get a different box from a wrong one.
    for (const Case c : {Case{"wrong", false, "Invalid password... | Cannot read e-mail bodies and attachments."},
                         Case{"  ", false, "Password not provided..."}, Case{"s3cret", true, nullptr}}) {
        SCOPED_TRACE(c.typed);
        prompts.asked.clear();
        MailWindow* r = OpenAndLoad(draft, entry);
        // isVisibleTo() tells whether the panel would show inside its window, whether or not the
        // window itself is on the screen.
        ASSERT_TRUE(r->passwordPanel()->isVisibleTo(r));
        EXPECT_FALSE(r->topArea()->isEnabled());
        r->passwordField()->setText(QString::fromLatin1(c.typed));
        r->passwordConfirm()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !r->busy(); }, kWait));
        EXPECT_FALSE(r->passwordPanel()->isVisibleTo(r));
        EXPECT_EQ(r->session().contentLoaded(), c.loads);
        if (c.box) {
            ASSERT_EQ(prompts.asked.size(), 1u);
            EXPECT_TRUE(prompts.asked[0].startsWith(QString::fromLatin1(c.box))) << prompts.asked[0].toStdString();
            EXPECT_EQ(r->bodyPages()->count(), 0);
            // Nothing without its content replaces the stored message.
            prompts.asked.clear();
            r->Save();
            // A box instead of a saved message: the window holds no bodies, and writing it would
            // have lost those in the draft.
            EXPECT_EQ(prompts.asked.size(), 1u);
            EXPECT_EQ(Entries(draft).size(), 1u);
        } else {
            EXPECT_TRUE(prompts.asked.empty());
            ASSERT_EQ(r->bodyPages()->count(), 1);
            EXPECT_EQ(r->bodyPages()->editor(0)->toPlainText(), "the plan");
            EXPECT_FALSE(r->bodyPages()->editor(0)->isReadOnly());
            EXPECT_EQ(r->protectionLabel()->text(), "Encrypted");
            EXPECT_EQ(r->attachmentLabel()->text(), "1 file");
        }
        QPointer<MailWindow> p(r);
        r->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.isNull(); }, kWait));
        // The entry no longer points to the closed window, so the next round opens a new one
        // instead of finding this.
        EXPECT_FALSE(entry.OpenWindow.IsSet());
    }
}

// Follows one entry through both conversions. A window that becomes a reply or a forward lets go
// of the entry, which can then be opened in another window.
TEST_F(MailWindowTest, ReplyAndForwardTurnAReadWindowIntoANewOne)
{
    TFileInfo* entry = Delivered("Lunch");
    ASSERT_NE(entry, nullptr);
    TFolderInfo& inbox = Folder("Bob", "Inbox");

    MailWindow* r = OpenAndLoad(inbox, *entry);
    EXPECT_TRUE(entry->Readed);
    // Page 1 holds the fields of a read message and page 0 those for composing; Reply() switches
    // from one to the other below.
    EXPECT_EQ(r->topArea()->currentIndex(), 1);
    EXPECT_EQ(r->fromField()->text(), "alice@example.org");
    EXPECT_EQ(r->toList()->itemText(0), "bob@example.org");
    EXPECT_FALSE(r->dateField()->text().isEmpty());
    ASSERT_EQ(r->bodyPages()->count(), 1);
    EXPECT_TRUE(r->bodyPages()->editor(0)->isReadOnly());
    EXPECT_TRUE(r->bodyPages()->editor(0)->toHtml().contains("href=\"http://example.org/x\""));
    EXPECT_TRUE(r->forwardButton()->isEnabled());
    EXPECT_FALSE(r->saveButton()->isVisibleTo(r));
    // A second open brings the same window forward.
    EXPECT_EQ(MailWindow::OpenEntry(app, inbox, *entry, FollowUp::None), r);
    EXPECT_EQ(OpenWindows(), 1);

    r->Reply();
    EXPECT_EQ(r->session().mode(), MailMode::New);
    EXPECT_EQ(r->topArea()->currentIndex(), 0);
    EXPECT_EQ(r->session().addressees(), std::vector<std::string>{"alice@example.org"});
    EXPECT_EQ(r->subjectField()->text(), "Re: Lunch");
    EXPECT_EQ(r->windowTitle(), "Compose e-mail");
    EXPECT_EQ(r->bodyPages()->count(), 1);
    EXPECT_FALSE(r->bodyPages()->editor(0)->isReadOnly());
    // A reply leaves the attachments behind, while the forwarded message further down keeps its
    // one file.
    EXPECT_TRUE(r->session().attachments().empty());
    EXPECT_FALSE(entry->OpenWindow.IsSet()) << "a reply no longer shows the entry";

    // The entry opens a new window now; Forward keeps the attachment's bytes.
    MailWindow* f = OpenAndLoad(inbox, *entry, FollowUp::Forward);
    EXPECT_NE(f, r);
    EXPECT_EQ(f->session().mode(), MailMode::New);
    EXPECT_EQ(f->subjectField()->text(), "Fw: Lunch");
    ASSERT_EQ(f->session().attachments().size(), 1u);
    EXPECT_EQ(f->session().attachments()[0].DisplayName, "notes.bin");
    // The contents are compared because the paths differ: the forwarded file was extracted from
    // the message.
    EXPECT_EQ(ReadFile(f->session().attachments()[0].SourcePath), ReadFile(attachment));
    EXPECT_TRUE(f->attachmentPanel()->isVisible());
    EXPECT_TRUE(f->addresseePanel()->isOpen());
    EXPECT_EQ(f->bodyPages()->count(), 1);
    EXPECT_FALSE(f->bodyPages()->editor(0)->isReadOnly());

    // Esc closes a read window; a compose window stays.
    QPointer<MailWindow> forwarded(f);
    QTest::keyClick(f, Qt::Key_Escape);
    EXPECT_FALSE(forwarded.isNull());
    // Discards the forwarded text. The reply window is still open at this point and is left to the
    // fixture's destructor.
    prompts.answer = QMessageBox::No;
    f->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return forwarded.isNull(); }, kWait));
    QPointer<MailWindow> read(OpenAndLoad(inbox, *entry));
    QTest::keyClick(read, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return read.isNull(); }, kWait));
}

// The folder tree is read anew while read and stored windows are open (a
// folder made, the account renamed): they keep finding their messages.
TEST_F(MailWindowTest, OpenWindowsOutliveAReReadOfTheFolderTree)
{
    // Only the Id is kept, since a pointer to the entry must not be relied on once the tree has
    // been read anew.
    const std::string id = [&] {
        TFileInfo* entry = Delivered("Lunch");
        return entry ? entry->Id : std::string();
    }();
    ASSERT_FALSE(id.empty());
    // Looks up folder and entry on every call, so nothing found before a re-read is used after it.
    // The account is a parameter because Bob is renamed halfway.
    auto entryOf = [&](const std::string& account) {
        return MessageStore::FindEntryById(Folder(account, "Inbox"), id);
    };
    QPointer<MailWindow> r(OpenAndLoad(Folder("Bob", "Inbox"), *entryOf("Bob")));

    FolderTree& tree = app.tree();
    // CreateUserFolder() takes no parent; the folder that is current in the tree decides.
    tree.SetCurrent(tree.FindFolderNode("Bob", "Bob\\Inbox\\"));
    ASSERT_EQ(CreateUserFolder(tree, "Lunches"), FolderActionResult::Done);
    ASSERT_NE(entryOf("Bob"), nullptr);
    EXPECT_EQ(MailWindow::OpenEntry(app, Folder("Bob", "Inbox"), *entryOf("Bob"), FollowUp::None), r.data())
        << "the mark outlived the re-read";
    EXPECT_EQ(OpenWindows(), 1);

    ASSERT_TRUE(app.RenameAccount("Bob", "Robert"));
    // The window was opened while the account was called Bob. It has to find its message under
    // Robert now, and deleting from the Inbox moves it to the Trash.
    r->DeleteMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.isNull(); }, kWait));
    EXPECT_EQ(entryOf("Robert"), nullptr);
    EXPECT_NE(MessageStore::FindEntryById(Folder("Robert", "Trash"), id), nullptr);

    // A window whose message went meanwhile says so instead of closing silently.
    TFolderInfo& trash = Folder("Robert", "Trash");
    QPointer<MailWindow> t(OpenAndLoad(trash, *MessageStore::FindEntryById(trash, id)));
    // The message is deleted behind the window's back, so the window's own delete finds nothing.
    ASSERT_TRUE(app.store().DeleteEntry(trash, MessageStore::FindEntryById(trash, id)));
    prompts.answer = QMessageBox::Yes; // "Delete for good?"
    t->DeleteMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.isNull(); }, kWait));
    ASSERT_FALSE(prompts.questions.empty());
    // Only the last box matters here, as a confirmation may come before it.
    EXPECT_EQ(prompts.questions.back().text, QString::fromStdString(MessageGoneText()));
}

TEST_F(MailWindowTest, TheTemporaryFilesAreGoneAfterTheWindowsClose)
{
    TFileInfo* entry = Delivered("Files");
    ASSERT_NE(entry, nullptr);
    TFolderInfo& inbox = Folder("Bob", "Inbox");
    MailWindow* w = OpenAndLoad(inbox, *entry);
    ASSERT_EQ(w->session().attachments().size(), 1u);
    // Both paths are copied now, because the window that knows them is gone when they are checked
    // again.
    const std::vector<fs::path> made = {w->session().attachments()[0].SourcePath, w->privateDir()};
    // A file dropped on a read window becomes a row as well (and is no file of the window's).
    Drop(w, {attachment});
    EXPECT_EQ(w->session().attachments().size(), 2u);
    // A forwarded message still sends the extracted files: they stay while the window lives.
    w->Forward();
    for (const fs::path& p : made)
        EXPECT_TRUE(fs::exists(p)) << p;
    prompts.answer = QMessageBox::No;
    w->close();
    ASSERT_TRUE(QTest::qWaitFor([] { return OpenWindows() == 0; }, kWait));
    for (const fs::path& p : made)
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(Entries(Folder("Bob", "Draft")).empty());
    // Closing may remove what the window extracted, but not the user's own file that was dropped
    // on it.
    EXPECT_TRUE(fs::exists(attachment));
}

TEST(BodyPagesTest, OnlyWebAndMailAddressesBecomeLinks)
{
    struct Case {
        const char* text;
        const char* link; // nullptr: no link
    };
    for (const Case c : {Case{"see https://example.org/a?b=1.", "https://example.org/a?b=1"},
                         Case{"www.example.org", "http://www.example.org"},
                         Case{"mail mailto:bob@example.org now", "mailto:bob@example.org"},
                         Case{"file:///etc/passwd", nullptr}, Case{"javascript:alert(1)", nullptr},
                         Case{"<b>http://x.org/\"><script></b>", "http://x.org/"}}) {
        SCOPED_TRACE(c.text);
        const QString html = LinkedBodyHtml(QString::fromLatin1(c.text));
        // Tags in the body are text to be shown, so they must come out escaped.
        EXPECT_FALSE(html.contains("<script>"));
        EXPECT_FALSE(html.contains("<b>"));
        if (c.link)
            EXPECT_TRUE(html.contains(QStringLiteral("href=\"%1\"").arg(QString::fromLatin1(c.link)))) << html.toStdString();
        else
            EXPECT_FALSE(html.contains("href=")) << html.toStdString();
    }
    EXPECT_FALSE(IsOpenableAddress(QUrl("file:///etc/passwd")));
    // A web scheme is not enough, a host is needed too. The next line shows that the case of the
    // scheme does not matter.
    EXPECT_FALSE(IsOpenableAddress(QUrl("http://")));
    EXPECT_TRUE(IsOpenableAddress(QUrl("HTTPS://example.org")));
}

TEST(BodyPagesTest, TheTextMenuEnablesWhatTheBodyAndClipboardAllow)
{
    struct Case {
        bool readOnly, selected, clipboard, empty;
        std::vector<bool> enabled; // Cut, Copy, Paste, Delete, Select all
    };
    // A read-only body with a selection allows just Copy and Select all, even with text on the
    // clipboard. An empty editable body allows only Paste, as there is nothing to select.
    for (const Case c : {Case{false, true, true, false, {true, true, true, true, true}},
                         Case{false, false, false, false, {false, false, false, false, true}},
                         Case{true, true, true, false, {false, true, false, false, true}},
                         Case{false, false, true, true, {false, false, true, false, false}}}) {
        SCOPED_TRACE(::testing::Message() << c.readOnly << c.selected << c.clipboard << c.empty);
        BodyPages pages(nullptr);
        pages.Reset({c.empty ? QString() : QStringLiteral("hello world")}, c.readOnly);
        QTextEdit* edit = pages.editor(0);
        ASSERT_NE(edit, nullptr);
        if (c.selected)
            edit->selectAll();
        // An empty text replaces what an earlier round put on the clipboard, so Paste is not
        // enabled by leftovers.
        QApplication::clipboard()->setText(c.clipboard ? QStringLiteral("paste me") : QString());
        std::unique_ptr<QMenu> menu(pages.MakeTextMenu(edit, {1, 1}));
        std::vector<bool> enabled;
        // Searching by name fixes the order of the results. A missing entry makes the list
        // shorter, so the comparison fails.
        for (const QString name : {"Cut", "Copy", "Paste", "Delete", "Select all"})
            for (QAction* a : menu->actions())
                if (a->text() == name)
                    enabled.push_back(a->isEnabled());
        EXPECT_EQ(enabled, c.enabled);
    }
    // Pages are numbered again after one goes; none left shows the text instead.
    BodyPages pages(nullptr);
    pages.Reset({"a", "b", "c"}, false);
    pages.RemovePage(0);
    // "b" and "c" remain and take the numbers 1 and 2. As the pages move up each time, removing
    // page 0 twice more empties the widget.
    EXPECT_EQ(pages.tabs()->tabText(0), "Body 1");
    EXPECT_EQ(pages.tabs()->tabText(1), "Body 2");
    pages.RemovePage(0);
    pages.RemovePage(0);
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(pages.noBodyLabel()->text(), "no e-mail body");
    EXPECT_TRUE(pages.noBodyLabel()->isVisibleTo(&pages));
}

} // namespace
} // namespace velmar::ui
