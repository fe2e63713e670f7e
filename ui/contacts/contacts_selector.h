#pragma once
// The contacts selector ("Contacts"): one card (the accounts manager's own
// card) or a list of addressees (a compose window) picked from the contacts.
#include "core/mailbox/contacts_selection.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmar::ui {

struct AppState;
class Prompts;

class ContactsSelector : public QDialog {
    Q_OBJECT
public:
    // Card mode: at most one card id; addressee mode: the recipients' main
    // addresses in order. `chosen` runs only on Accept; Cancel and Esc return nothing.
    using Chosen = std::function<void(std::vector<std::string>)>;
    static ContactsSelector* Select(AppState& app, QWidget* parent, ContactsSelection::Mode mode, Chosen chosen,
                                    Prompts* prompts = nullptr);

    const ContactsSelection& selection() const { return session_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ContactsSelector(AppState& app, QWidget* parent, ContactsSelection::Mode mode, Chosen chosen, Prompts& prompts);
    void Build();
    void ShowTree();
    void ShowRecipients(int select);
    void ShowState();
    void AddSelected();
    void Accept();

    AppState& app_;
    Prompts& prompts_;
    ContactsSelection session_;
    Chosen chosen_;

    QLineEdit* find_ = nullptr;
    QPushButton* findBt_ = nullptr;
    QPushButton* allBt_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLineEdit* selectionField_ = nullptr;
    QPushButton* view_ = nullptr;
    QWidget* recipientsPart_ = nullptr;
    QLabel* recipientsLabel_ = nullptr;
    QListWidget* recipients_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace velmar::ui
