#pragma once
// The main window's left side: the folder tree (or the welcome panel while
// there is no account), its context menu and keys, and the folder bar. It
// tells the window what the user chose; the window does the work.
#include <QWidget>

#include <functional>
#include <map>
#include <string>

class QMenu;
class QStackedWidget;
class QToolButton;
class QTreeView;

namespace velmar {
class FolderTree;
class MessageStore;
struct TFolderNode;
}

namespace velmar::ui {

class FolderTreeModel;
class SlidingPanel;

class FolderPane final : public QWidget {
    Q_OBJECT
public:
    FolderPane(FolderTree& tree, MessageStore& store, FolderTreeModel& model, QWidget* parent);

    QTreeView* view() const { return view_; }
    QWidget* welcomePanel() const { return welcome_; }
    // The folder bar (create, delete, rename) under the tree.
    SlidingPanel* bar() const { return bar_; }

    // After the tree was read again: the welcome panel when there is no
    // account, each node open or closed as the user left it, the way to the
    // current folder open.
    void AfterRebuild();
    // The view follows the current folder; an account opens unless asked not to.
    void ShowCurrent(TFolderNode* node, bool expandAccount);
    void ExpandFirstAccount();
    // What the folder bar offers for the current folder.
    void UpdateBar();
    // No hints while the window is minimised.
    void SetHintsShown(bool shown);
    // The right-click menu for a node (the current folder by then); null
    // when it offers nothing. Deletes itself once closed.
    QMenu* ContextMenuFor(TFolderNode* node);
    // Whether an account may run Send / Receive now.
    std::function<bool(const std::string& account)> canTransfer;

signals:
    void folderChosen(TFolderNode* node, bool expandAccount);
    void createWanted();
    void deleteWanted();
    void renameWanted();
    void emptyWanted();
    void repairWanted();
    void sendReceiveWanted(const std::string& account);
    // Keys on the tree that act on the message list.
    void selectAllRowsWanted();
    void deleteRowsWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Clicked(const QModelIndex& index);
    void ContextMenu(const QPoint& pos);

    FolderTree& tree_;
    MessageStore& store_;
    FolderTreeModel& model_;
    QStackedWidget* stack_ = nullptr;
    QTreeView* view_ = nullptr;
    QWidget* welcome_ = nullptr;
    SlidingPanel* bar_ = nullptr;
    QToolButton* createButton_ = nullptr;
    QToolButton* deleteButton_ = nullptr;
    QToolButton* renameButton_ = nullptr;
    // Folders the user expanded (true) or collapsed, kept across rebuilds.
    std::map<std::string, bool> userExpanded_;
};

} // namespace velmar::ui
