#pragma once
// The main window composes its panes (folder pane, message pane, brief
// panel, tray) with the toolbar, utility panel, status bar and splash panel,
// and wires them to the workspace, the message store and the Send / Receive
// controller; automatic checking, the new-mail popup, start-up and shutdown.
#include "core/mailbox/message_store.h"
#include "ui/app/app_state.h"
#include "ui/common/prompts.h"
#include "ui/transfer/communication_window.h"
#include "ui/main/brief_panel.h"
#include "ui/main/notify_popup.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QElapsedTimer;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QTreeView;

namespace velmar {
class FolderMailStore;
struct TPopups;
}

namespace velmar::ui {

class BriefPanel;
class FolderPane;
class FolderTreeModel;
class MainTray;
class MessageListModel;
class MessagePane;
class NotifyPopup;
class SlidingPanel;

class MainWindow final : public QMainWindow, public StoreListener {
    Q_OBJECT
public:
    explicit MainWindow(AppState& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Message boxes and the input line go through these; tests put their own.
    void setPrompts(Prompts& prompts) { prompts_ = &prompts; }
    // Opens a row's message in a window (followUp 0 none, 1 reply, 2
    // forward) after it was marked read. Tests put their own here.
    std::function<void(TFileInfo& entry, int followUp)> openMessage;
    // The About window; the daily notice check when the start-up timer
    // fires (forced). Set by whoever owns the notice check.
    std::function<void()> showAbout;
    std::function<void()> startUpNoticeCheck;
    // The service's links as the notice check keeps them (a new account's
    // server and port); the built-in ones when not set.
    void setLinks(const TPopups* links) { links_ = links; }

    // Start-up from the window's part: geometry, folder tree, checking,
    // start-up timer. True when the window is to be shown now.
    bool StartUp();

    // Toolbar and menu actions.
    void NewMessage();
    void DeleteSelected();
    void EmptyFolder();
    void MarkSelectedUnread();
    void RecalculateSelectedPds();
    void HighlightSelected(int32_t mark);
    void ShowStructureReport();
    void OpenFocused(int followUp);
    void CreateFolder();
    void RenameFolder();
    void DeleteFolder();
    // "Repair folder": rebuilds the current folder's index from its message
    // files and tells what was done once the menu is gone.
    void RepairCurrentFolder();
    void StartTransfer(bool show, const std::string& account, TransferWhat what);
    void ExitApplication();
    // Closes without asking (the session ends, a signal).
    void ForceExit();
    void OpenConfiguration();
    void ShowAccounts();
    // After the accounts manager changed the accounts (the tree is rebuilt already).
    void AccountsChanged();
    // A later start of the program handed over: "raise" brings this window
    // forward, a mailto: address opens a compose window.
    void HandOver(const QString& request);
    // The selected rows go to `target`, as a drop on it does.
    void MoveSelectedTo(TFolderNode* target);

    // Tray and notification.
    void HideToTray();
    void RestoreFromTray();
    void SetTrayStatusLine(const QString& text, int line);
    QString trayHint() const;
    void ArmAutomaticCheck();
    void PreparePopup();
    void ClosePopup();
    void PlayNotifySound(int output);
    NotifyPopup* popup() const { return popup_; }

    // An account's folders open with it unless `expandAccount` is false.
    void SelectFolder(TFolderNode* node, bool expandAccount = true);
    std::vector<TFileInfo*> SelectedEntries() const;
    // What the message list's context menu offers for the selection now.
    QList<QAction*> ListContextActions() const;
    // The "Move to" submenu: the folders of the current account the rows may go to.
    QMenu* moveMenu() const { return moveMenu_; }
    void FillMoveMenu();

    // For tests and the demo.
    FolderTree& tree() { return *tree_; }
    MessageStore& store() { return *store_; }
    FolderTreeModel* folderModel() const { return folderModel_; }
    FolderPane* folderPane() const { return folders_; }
    MessageListModel* messageModel() const { return listModel_; }
    QTreeView* folderView() const;
    QTreeView* messageView() const;
    QWidget* welcomePanel() const;
    QLineEdit* filterBox() const;
    QAction* action(const QString& name) const;
    // No menu to hide the toolbar or docks: nothing would bring them back.
    QMenu* createPopupMenu() override;
    QLabel* statusPanel(int i) const { return status_[i]; }
    BriefPanel* briefPanel() const { return brief_; }
    QProgressBar* statusProgress() const { return statusProgress_; }
    // An Enter in the list waits for the next turn of the event loop.
    bool openQueued() const;
    QToolButton* accountsButton() const { return accountsButton_; }
    CommunicationWindow* communicationWindow() const { return comm_; }
    // Send / Receive: outlives the communication window.
    TransferController& transfers() const { return *transfers_; }
    bool inTray() const { return inTray_; }
    bool minimisedByUs() const { return minimised_; }
    QTimer* checkTimer() const { return checkTimer_; }
    void RebuildTree(const std::string& selectPath = {});

    // StoreListener
    void EntriesChanged(TFolderInfo& folder) override;
    void StartPdsTimer() override;
    void CaptionChanged(TFolderNode& node, const std::string& caption) override;
    void OutboxReminderChanged(const std::string& text) override;
    void CountsChanged(const std::string& text) override;
    void AccountSummaryChanged(TFolderNode& node) override;
    void FolderRepaired() override;
    void StoreFailed(const std::string& text) override;

    // Send / Receive
    void SetTransferStatus(const QString& text);
    bool NewMailNoticeWanted();
    void ShowNewMailNotice(const QString& text);
    void ShowCommunicationWindow(bool show);
    void CommunicationWindowClosed();

signals:
    // Once, when the window's work ends for good (timers, tray, Send /
    // Receive, the folder tree); the program quits next.
    void shuttingDown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildToolbar();
    void BuildCentre();
    void BuildStatusBar();
    void BuildTray();
    void UpdateActions();
    void UpdateFolderBar();
    void AfterRebuild();
    void AfterFolderAction(FolderActionResult result, const std::string& info);
    // The folder a question was asked about is still the current one.
    bool StillCurrent(const FolderHandle& asked) const;
    void ListSelectionChanged();
    // Asks where the folder wants it, then deletes or moves to Trash.
    void DeleteEntries(const std::vector<TFileInfo*>& selected);
    void HeaderClicked(int section);
    void FocusRow(const SelectionResult& result);
    // One message box per folder whose index was rebuilt at loading.
    void ShowRepairNotices();
    void BriefTimerFired();
    void RunPdsTimer();
    void IndexProgress(int position) override;
    void StartUpTimerFired();
    void ColourMenu(const QPoint& at);
    // Centred on this window at first, then where the user left it.
    void PlaceCommunicationWindow();
    void FillSendReceiveMenu();
    void Shutdown();
    // The quit's first step: closes the mail windows, all or none, then this one.
    void AskMailWindowsToClose();
    // The shared message box; `answered` runs when it is closed, unless this
    // window is gone by then.
    void Ask(const QString& caption, const QString& text, const QString& detail, QMessageBox::StandardButtons buttons,
             QMessageBox::Icon icon, QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
             Prompts::Answer answered = {});
    // One repair notice after the other, each once the one before is closed.
    void ShowNextRepairNotice(std::vector<TFolderRepair> notices);

    AppState& app_;
    Prompts* prompts_ = &DefaultPrompts();
    const TPopups* links_ = nullptr;
    FolderTree* tree_ = nullptr;    // the workspace's
    MessageStore* store_ = nullptr; // the workspace's
    StoreSubscription storeSubscription_;
    std::unique_ptr<FolderMailStore> mailStore_;
    TransferController* transfers_ = nullptr;
    FolderTreeModel* folderModel_ = nullptr;
    QRect commGeometry_; // where the last communication window was left
    MessageListModel* listModel_ = nullptr;

    FolderPane* folders_ = nullptr;
    MessagePane* messages_ = nullptr;
    QStackedWidget* rightStack_ = nullptr;
    QWidget* splash_ = nullptr;
    QToolButton* accountsButton_ = nullptr;
    QToolButton* exitLink_ = nullptr;
    QMenu* sendReceiveMenu_ = nullptr;
    QMenu* moveMenu_ = nullptr;
    QString outboxReminder_; // shown again when a run's result is cleared
    QAction* showStatusAction_ = nullptr;
    SlidingPanel* utilPanel_ = nullptr;
    QToolButton* highlightButton_ = nullptr;

    BriefPanel* brief_ = nullptr;

    QLabel* status_[3] = {};
    QProgressBar* statusProgress_ = nullptr;
    std::unique_ptr<QElapsedTimer> progressClock_;

    QTimer* briefTimer_ = nullptr;
    QTimer* pdsTimer_ = nullptr;
    QTimer* checkTimer_ = nullptr;
    QTimer* startTimer_ = nullptr;

    MainTray* tray_ = nullptr;
    QPointer<NotifyPopup> popup_;
    QPointer<CommunicationWindow> comm_;

    bool inTray_ = false;
    bool minimised_ = false;
    bool shownOnce_ = false;
    bool exiting_ = false;
    bool quitAsking_ = false;   // the mail windows are being asked
    bool quitAgreed_ = false;   // they all closed: the quit goes on
    bool inCloseEvent_ = false;
    bool shutDown_ = false;
    bool splashShown_ = true;
    bool repairNoticePosted_ = false;
    std::vector<std::string> storeFailures_; // waiting for the event loop
};

} // namespace velmar::ui
