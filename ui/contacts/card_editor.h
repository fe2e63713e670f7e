#pragma once
// The card editor ("Card"): one personal card on four pages. Bound to a
// contact of the contacts manager it edits and saves the card and is not
// modal; every other opening shows a card read-only in a window-modal dialog.
// It reads and saves through the contacts store and follows its changes: a
// card saved elsewhere is shown anew while nothing here is unsaved, and a
// bound editor whose card goes from the contacts closes.
#include "core/contacts/contacts.h"
#include "core/contacts/contacts_store.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace velmar {
class CardForm;
struct TCardBox;
}

namespace velmar::ui {

struct AppState;
class Prompts;

class CardEditor;

// What a bound editor needs of the contacts manager that opened it: the
// contact by its card id, which stays when the tree is read again.
struct CardEditorBinding {
    std::string CardId;
    // Closing an unnamed new card: the manager deletes the contact (card file
    // and entry).
    std::function<void(const std::string& cardId)> DeleteContact;
    // The editor opened, its unsaved state changed, or it closed (icons to redraw).
    std::function<void(CardEditor* editor, bool open, bool modified)> StateChanged;
};

class CardEditor : public QDialog, private ContactsListener {
    Q_OBJECT
public:
    // Bound, editable, not modal; one editor per card: an open one is brought
    // to the front. Null when the card is not in the contacts.
    static CardEditor* Open(AppState& app, QWidget* parent, CardEditorBinding binding, Prompts* prompts = nullptr);
    // Read-only by card id, with the PDS from the contacts index shown (the
    // contacts selector and the accounts manager) or hidden (a compose window).
    static CardEditor* OpenCardId(AppState& app, QWidget* parent, const std::string& cardId, bool showPds,
                                  Prompts* prompts = nullptr);
    // A card carried in a message: read-only, Save offered to put it into the contacts.
    static CardEditor* OpenCarried(AppState& app, QWidget* parent, const std::string& cardText,
                                   Prompts* prompts = nullptr);

    ~CardEditor() override;

    // The bound contact is going away: close without questions.
    void CloseForGone();
    // The bound contact was opened again.
    void BringToFront();

    const CardForm& form() const { return *form_; }
    // Puts a picture file on the card (what the photo dialog's choice runs);
    // false when it is not a JPEG or bitmap that decodes within bounds.
    bool AddPhotoFile(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CardEditor(AppState& app, QWidget* parent, Prompts& prompts, std::unique_ptr<CardForm> form,
               CardEditorBinding binding, std::string cardId);
    void ContactsChanged(const TContactsChange& change) override;
    // The entry of the card shown; null when it is not (or no longer) in the contacts.
    const ContactsTree::Node* StoredNode() const;
    void Build();
    void ShowCard();
    void TakeFields();
    void FieldChanged();
    void NamesChanged();
    void RefreshAddresses(int select = -1);
    void RefreshAddressButtons();
    void AddAddress();
    void EditAddress();
    void SetPreferred();
    void DeleteAddress();
    void AddPhoto();
    void SetPhoto(const std::string& base64Lines);
    void DeletePhoto();
    void CheckPds();
    void Save(std::function<void(bool)> done = {});
    void SaveCarried();
    void ShowBox(const TCardBox& box, std::function<void(int)> answered = {});
    void MarkEntry();
    void ShowSaved();
    void FinishClose(std::function<void()> after);

    AppState& app_;
    Prompts& prompts_;
    std::unique_ptr<CardForm> form_;
    CardEditorBinding binding_;
    std::string cardId_; // of a stored card; empty for a carried one
    ContactsSubscription subscription_;
    bool saving_ = false;
    bool filling_ = false;
    bool closeConfirmed_ = false;
    bool gone_ = false;

    QTabWidget* pages_ = nullptr;
    QLineEdit* first_ = nullptr;
    QLineEdit* middle_ = nullptr;
    QLineEdit* last_ = nullptr;
    QComboBox* fullName_ = nullptr;
    QComboBox* gender_ = nullptr;
    QLineEdit* title_ = nullptr;
    QLineEdit* pds_ = nullptr;
    QLabel* pdsLabel_ = nullptr;
    QPushButton* pdsCheck_ = nullptr;
    QLineEdit* addressField_ = nullptr;
    QPushButton* addressAdd_ = nullptr;
    QListWidget* addresses_ = nullptr;
    QPushButton* addressEdit_ = nullptr;
    QPushButton* addressPreferred_ = nullptr;
    QPushButton* addressDelete_ = nullptr;
    QPushButton* addressCopy_ = nullptr;
    QCheckBox* birthdayCheck_ = nullptr;
    QDateEdit* birthday_ = nullptr;
    QLabel* photo_ = nullptr;
    QPushButton* photoAdd_ = nullptr;
    QPushButton* photoDelete_ = nullptr;
    struct Place {
        QPlainTextEdit* Street = nullptr;
        QLineEdit* City = nullptr;
        QLineEdit* State = nullptr;
        QLineEdit* PostalCode = nullptr;
        QComboBox* Country = nullptr;
        QLabel* Code = nullptr;
        QLineEdit* Phone = nullptr;
        QLineEdit* Fax = nullptr;
        QLineEdit* Cell = nullptr;
        QLineEdit* Website = nullptr;
        QPushButton* Go = nullptr;
    };
    Place home_;
    Place work_;
    QLineEdit* company_ = nullptr;
    QLineEdit* jobTitle_ = nullptr;
    QLineEdit* department_ = nullptr;
    QLineEdit* office_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QWidget* bottom_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* lastSaved_ = nullptr;
};

} // namespace velmar::ui
