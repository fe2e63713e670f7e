#pragma once
// The main window's message list with its filter field, its keys and its
// context menu. It tells the window what the user wants; the window does it.
#include <QList>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QLineEdit;
class QTreeView;

namespace velmar {
class FolderTree;
struct TFileInfo;
}

namespace velmar::ui {

class MessageListModel;

class MessagePane final : public QWidget {
    Q_OBJECT
public:
    MessagePane(FolderTree& tree, MessageListModel& model, QWidget* parent);

    QTreeView* view() const { return view_; }
    QLineEdit* filter() const { return filter_; }
    // An Enter in the list waits for the next turn of the event loop.
    bool openQueued() const { return openQueued_; }
    std::vector<TFileInfo*> SelectedEntries() const;
    // The date column wide enough for its header and values; the width left
    // over is shared by the other columns.
    void FitColumns();

    // What the context menu offers for the selection now.
    std::function<QList<QAction*>()> menuActions;

signals:
    void filterChanged();
    void selectionChanged();
    void headerClicked(int section);
    void openWanted();
    void deleteWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ContextMenu(const QPoint& pos);

    FolderTree& tree_;
    MessageListModel& model_;
    QLineEdit* filter_ = nullptr;
    QTreeView* view_ = nullptr;
    bool openQueued_ = false;
};

} // namespace velmar::ui
