#pragma once
// The "Accounts manager": the account list with its buttons and the edit
// panel (pages "Server" and "Personal"), a view of AccountsSession. The
// account check runs on a socket of its own; export, import, full backup and
// full restore are reached through "more options...". Window-modal, opened
// with open(); it deletes itself when closed.
#include "core/notice/notice.h"
#include "core/workspace/accounts_session.h"
#include "ui/common/file_chooser.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace velmar::platform {
class VlmpSocket;
}

namespace velmar::ui {

struct AppState;
class Prompts;

class AccountsWindow final : public QDialog {
    Q_OBJECT
public:
    // The file dialogs the window asks for; tests answer in their place.
    using FileRequest = ui::FileRequest;
    using FileAnswer = ui::FileAnswer;
    using FileChooser = ui::FileChooser;

    // Opens the window over `parent`. `links` gives the new account's
    // server and port and the account page; `accountsChanged` runs after
    // every change of the account list (the folder tree was rebuilt by the
    // workspace already; the main window refreshes what it shows of it).
    static AccountsWindow* Open(AppState& app, const TPopups& links, QWidget* parent,
                                std::function<void()> accountsChanged, Prompts* prompts = nullptr);
    ~AccountsWindow() override;

    AccountsSession& session() { return *session_; }
    // Tests put their own file dialogs here.
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    AccountsWindow(AppState& app, const TPopups& links, QWidget* parent, std::function<void()> accountsChanged,
                   Prompts& prompts);
    void BuildBrowsing(QWidget* page);
    void BuildEditPanel(QWidget* page);
    QLineEdit* AddEdit(AccountField field, const QString& objectName);

    // Shows the session.
    void RefreshList();
    void RefreshButtons();
    void FillFields();
    void RefreshLabels();
    void ShowBrowsing();
    void ShowEditPanel(int page, QWidget* focus);

    // Browsing actions.
    void AddClicked();
    void EditClicked();
    void RemoveClicked();
    void Move(bool up);
    void ActiveChanged(QTreeWidgetItem* item);
    void ShowMoreMenu();
    void ExportAccount();
    void ImportAccount();
    void FullBackup();
    void FullRestore();

    // Edit panel actions.
    void Edited(AccountField field, const QString& text);
    void Left(AccountField field);
    // Runs Accept; `accepted` is told whether the entry was taken.
    void AcceptClicked(std::function<void(bool accepted)> accepted = {});
    void CancelClicked();
    void SelectCardClicked();
    void ViewCardClicked();

    // The account check.
    void StartCheck();
    void StopCheck();
    void Apply(const AccountCheck::Actions& actions);

    void ShowBox(const TAccountsBox& box, std::function<void(QMessageBox::StandardButton)> answered = {});
    void ShowFailure(const QString& caption, const std::string& reason);
    void Changed();
    void CloseNow();

    AppState& app_;
    Prompts& prompts_;
    std::function<void()> accountsChanged_;
    std::unique_ptr<AccountsSession> session_;
    std::unique_ptr<platform::VlmpSocket> socket_;
    FileChooser chooseFile_;
    bool closing_ = false;
    bool refreshing_ = false;
    bool askingAboutField_ = false;
    bool busy_ = false; // a backup window is open

    QStackedWidget* stack_ = nullptr;
    // Browsing view.
    QTreeWidget* list_ = nullptr;
    QPushButton* addBt_ = nullptr;
    QPushButton* editBt_ = nullptr;
    QPushButton* removeBt_ = nullptr;
    QPushButton* upBt_ = nullptr;
    QPushButton* downBt_ = nullptr;
    QPushButton* moreBt_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    QAction* exportAction_ = nullptr;
    QAction* importAction_ = nullptr;
    QAction* backupAction_ = nullptr;
    QAction* restoreAction_ = nullptr;
    QPushButton* createBt_ = nullptr;
    // Edit panel.
    QTabWidget* pages_ = nullptr;
    std::map<AccountField, QLineEdit*> edits_;
    QLabel* created_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* checkBt_ = nullptr;
    QPushButton* stopCheckBt_ = nullptr;
    QLabel* mainEmail_ = nullptr;
    QLabel* mainName_ = nullptr;
    QLabel* card_ = nullptr;
    QPushButton* selectCardBt_ = nullptr;
    QPushButton* viewCardBt_ = nullptr;
    QPushButton* deselectCardBt_ = nullptr;
    QPushButton* pdsCheckBt_ = nullptr;
    QPushButton* acceptBt_ = nullptr;
    QPushButton* cancelBt_ = nullptr;
};

// The message box icon of a session box (the security kinds fall back to
// the plain ones).
QMessageBox::Icon BoxIcon(TAccountsBox::Icon icon);

} // namespace velmar::ui
