#pragma once
// The mail window: one top-level window per message, writing a new one
// (New), reworking a draft or an Outbox message (Stored) or reading any
// other (Read). It shows a MailSession and forwards the user's actions to
// it; building and reading a message run on a worker thread.
#include "core/mailbox/mail_session.h"
#include "ui/common/prompts.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;

namespace velmar {
class PrivateTempDir;
}

namespace velmar::ui {

struct AppState;
class AttachmentPanel;
class BodyPages;
class GrowPanel;

class MailWindow final : public QWidget {
    Q_OBJECT
public:
    // New message; `selected` = the folder selected in the main window (may be null).
    static MailWindow* OpenNew(AppState& app, TFolderInfo* selected, const std::vector<std::string>& addressees = {},
                               const std::string& subject = {});
    // A stored message: the window already showing it comes forward;
    // otherwise the entry is marked read and a Stored (Draft / Outbox class)
    // or Read window opens and reads it once the event loop turns.
    static MailWindow* OpenEntry(AppState& app, TFolderInfo& folder, TFileInfo& entry, FollowUp followUp);

    ~MailWindow() override;

    MailSession& session() { return *session_; }
    // Boxes go through these prompts (the program's unless a test puts its own).
    void setPrompts(Prompts& prompts) { prompts_ = &prompts; }

    // Restores a minimised window and brings it to the front.
    void ShowInFront();

    // Quitting asks every window first. `answered(true)` once this one may
    // close: nothing to save, the changes given up, or saved (it then closes
    // itself and answers as it goes); false when it stays: Cancel, or a
    // save that failed. A window at work is asked when the work is over.
    void AskToClose(std::function<void(bool agreed)> answered);
    // Closes after AskToClose agreed, without asking again; false when it
    // stays open after all (it went back to work meanwhile).
    bool CloseAgreed();

    // The user's actions, as the buttons and keys run them.
    void Save() { SaveOrSend(false); }
    void Send() { SaveOrSend(true); }
    void Reply();
    void Forward();
    void DeleteMessage();
    // Files dropped on the window become attachments.
    void AddFiles(const QStringList& paths);

    // True while a message is built or read on the worker.
    bool busy() const { return busy_; }
    // The window's private folder for opened and dragged attachments.
    std::filesystem::path privateDir() const;

    // Parts of the window, for tests.
    QStackedWidget* topArea() const { return top_; }
    QLineEdit* subjectField() const { return subject_; }
    BodyPages* bodyPages() const { return bodies_; }
    AttachmentPanel* attachmentPanel() const { return attachments_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* sendButton() const { return send_; }
    QToolButton* sendToButton() const { return sendTo_; }
    QToolButton* accountButton() const { return account_; }
    QLabel* addresseeLabel() const { return addresseeLabel_; }
    QLabel* accountLabel() const { return accountLabel_; }
    QLabel* attachmentLabel() const { return attachLabel_; }
    QLabel* protectionLabel() const { return protectLabel_; }
    QLabel* cardLabel() const { return cardLabel_; }
    QToolButton* protectButton() const { return protect_; }
    QToolButton* priorityButton() const { return priority_; }
    QWidget* protectionPanel() const { return protectPanel_; }
    QLineEdit* protectionField(int i) const { return i == 0 ? protectFirst_ : protectSecond_; }
    QPushButton* protectionConfirm() const { return protectConfirm_; }
    QWidget* passwordPanel() const { return passwordPanel_; }
    QLineEdit* passwordField() const { return passwordField_; }
    QPushButton* passwordConfirm() const { return passwordConfirm_; }
    QPushButton* passwordCancel() const { return passwordCancel_; }
    GrowPanel* addresseePanel() const { return addresseePanel_; }
    QLineEdit* addressField() const { return addressField_; }
    QPushButton* addressAddButton() const { return addressAdd_; }
    QListWidget* addressList() const { return addressList_; }
    QLineEdit* fromField() const { return from_; }
    QComboBox* toList() const { return to_; }
    QLineEdit* dateField() const { return date_; }
    QPushButton* replyButton() const { return reply_; }
    QPushButton* forwardButton() const { return forward_; }
    QWidget* waitPanel() const { return wait_; }

signals:
    // The window is going away (after its geometry was written).
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Mark;

    MailWindow(AppState& app, MailMode mode, TFolderInfo* folder, std::filesystem::path file, FollowUp followUp);

    void BuildCompose(QWidget* area);
    void BuildRead(QWidget* area);
    void BuildPanels();
    void PlaceOnScreen();

    // Everything the session says, into the controls.
    void ShowSession();
    void ShowState(); // Save, Send, labels after a change
    void ShowAddressees();
    void ShowAttachments();
    void ShowReadFields();
    void ShowBodies();
    void ShowDate();

    void Box(const TMessageText& text, QMessageBox::Icon icon, std::function<void()> done = {});
    void Boxes(std::vector<TMessageText> texts, QMessageBox::Icon icon, std::function<void()> done);

    // Account chooser and addressee panel.
    void AccountButtonToggled(bool down);
    void SendToToggled(bool down);
    void AddAddress();
    // From the contacts selector or a mailto: request; a refusal is shown.
    void AddAddressees(const std::vector<std::string>& addresses);
    void EditAddress();
    void DeleteAddress();

    void AddBody();
    void DeleteBody();
    void AskAttachments();
    void DeleteAttachments(const std::vector<size_t>& rows);
    void CyclePriority();
    void SendCardToggled(bool down);
    void ShowCard(const std::string& cardText, const std::filesystem::path& cardFile);

    // Protection panel.
    void ProtectToggled(bool down);
    void PdsChosen();
    void ConfirmProtection();
    void CancelProtection();

    // Password panel of a protected message.
    void ReadHeader();
    void ConfirmPassword();
    void CancelPassword();
    void LoadContent();
    void ContentLoaded(LoadedContent content);

    // What the close question asks about.
    bool UnsavedChanges() const;
    // Gives the answer AskToClose waits for, once.
    void AnswerClose(bool agreed);
    // The same from the close event, once the window is gone.
    void AnswerClosed();

    void SaveOrSend(bool send);
    void Built(BuiltMessage built, bool send);
    void SetBusy(bool busy, bool wait, int partCount);
    void Progress(size_t done, size_t total);

    void ReleaseEntry();

    AppState& app_;
    Prompts* prompts_ = &DefaultPrompts();
    std::unique_ptr<MailSession> session_;
    std::unique_ptr<PrivateTempDir> tempDir_;
    std::shared_ptr<Mark> mark_;
    // The worker of a build or a read; joined before the window goes.
    std::thread worker_;
    // A result the worker handed over that the window never took (it went
    // first): its files are removed with the window.
    struct Pending;
    std::shared_ptr<Pending> pending_;
    bool busy_ = false;
    bool placed_ = false;
    QMetaObject::Connection focusWatch_;
    bool closeAllowed_ = false;
    std::function<void(bool)> closeAnswer_; // AskToClose waits for it
    bool closeAfterWork_ = false;           // asked while busy: again when idle
    bool closeSaving_ = false;              // Yes: the save answers
    bool filling_ = false;
    bool originalDate_ = false;

    QWidget* wait_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QStackedWidget* top_ = nullptr;
    QWidget* compose_ = nullptr;
    QWidget* read_ = nullptr;

    // Compose controls.
    QToolButton* sendTo_ = nullptr;
    QLabel* addresseeLabel_ = nullptr;
    QToolButton* account_ = nullptr;
    QLabel* accountLabel_ = nullptr;
    GrowPanel* chooserPanel_ = nullptr;
    QListWidget* chooserList_ = nullptr;
    GrowPanel* addresseePanel_ = nullptr;
    QLineEdit* addressField_ = nullptr;
    QPushButton* addressAdd_ = nullptr;
    QListWidget* addressList_ = nullptr;
    QPushButton* addressEdit_ = nullptr;
    QPushButton* addressDelete_ = nullptr;
    QPushButton* addressContacts_ = nullptr;
    QLineEdit* subject_ = nullptr;
    QToolButton* attach_ = nullptr;
    QLabel* attachLabel_ = nullptr;
    QToolButton* priority_ = nullptr;
    QToolButton* card_ = nullptr;
    QLabel* cardLabel_ = nullptr;
    QPushButton* viewCard_ = nullptr;
    QToolButton* protect_ = nullptr;
    QLabel* protectLabel_ = nullptr;
    QWidget* protectPanel_ = nullptr;
    QListWidget* protectMethods_ = nullptr;
    QRadioButton* external_ = nullptr;
    QRadioButton* pds_ = nullptr;
    QLineEdit* protectFirst_ = nullptr;
    QLineEdit* protectSecond_ = nullptr;
    QPushButton* protectConfirm_ = nullptr;
    QPushButton* protectCancel_ = nullptr;
    QPushButton* addBody_ = nullptr;
    QPushButton* deleteBody_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* send_ = nullptr;

    // Read controls.
    QLineEdit* from_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* to_ = nullptr;
    QLineEdit* date_ = nullptr;
    QToolButton* dateButton_ = nullptr;
    QLineEdit* readSubject_ = nullptr;
    QPushButton* reply_ = nullptr;
    QPushButton* forward_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* structure_ = nullptr;
    QPushButton* showCard_ = nullptr;
    QPushButton* addContact_ = nullptr;
    QLabel* priorityIcon_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* pdsIcon_ = nullptr;
    QLabel* protectIcon_ = nullptr;

    QWidget* passwordPanel_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    QPushButton* passwordConfirm_ = nullptr;
    QPushButton* passwordCancel_ = nullptr;

    BodyPages* bodies_ = nullptr;
    AttachmentPanel* attachments_ = nullptr;
};

} // namespace velmar::ui
