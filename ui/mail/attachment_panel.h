#pragma once
// The " Attachments " panel of a mail window: the list of attachment rows in a
// list or detailed view, sorted on a header click (always ascending), with
// the two mode buttons and the view button. While composing the window adds
// and deletes rows; while reading the panel itself saves, opens and drags
// attachments out, through copies in the window's private directory.
#include "core/mailbox/mail_session.h"

#include <QGroupBox>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QDrag;
class QLabel;
class QPushButton;
class QTreeView;

namespace velmar::ui {

class Prompts;
class AttachmentModel;

class AttachmentPanel final : public QGroupBox {
    Q_OBJECT
public:
    // `privateTempDir`: the window's own directory for opened and dragged copies.
    AttachmentPanel(Prompts& prompts, std::filesystem::path privateTempDir, QWidget* parent = nullptr);

    // Rows are copied; the view mode and sort column stay.
    void SetRows(const std::vector<AttachmentRow>& rows);
    // Read: "Save as..." and "Open..."; otherwise "Add..." and "Delete".
    void SetReadMode(bool read);
    void SetInfo(const QString& info);
    // Indexes into the rows given, in list order.
    std::vector<size_t> SelectedRows() const;
    // Selects and focuses one row (an index into the rows given); none clears.
    void SelectRow(std::optional<size_t> row);

    bool detailed() const { return detailed_; }
    void SetDetailed(bool detailed);
    // Sorts by a column: 0 name, 1 size, 2 owner; always ascending.
    void SortBy(int column);

    // Read mode actions; the dialogs call the second half of each.
    void SaveSelected();                                     // "Save as..."
    void SaveRowTo(size_t row, const std::filesystem::path& target);
    void SaveRowsIntoFolder(std::vector<size_t> rows, const std::filesystem::path& folder);
    void OpenCurrent();                                      // "Open...", double-click, Enter

    // Runs a drag out of the list; the default executes it (a blocking
    // system drag). Tests put their own.
    std::function<Qt::DropAction(QDrag*)> execDrag;

    QTreeView* view() const { return view_; }
    QPushButton* firstButton() const { return first_; }
    QPushButton* secondButton() const { return second_; }
    QPushButton* viewButton() const { return viewButton_; }
    QLabel* infoLabel() const { return info_; }

signals:
    void addRequested();
    void deleteRequested(std::vector<size_t> rows);
    // Local files dropped on the panel.
    void filesDropped(QStringList paths);
    // A copy the panel made for the desktop; the window deletes it on closing.
    void tempFileMade(QString path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void UpdateButtons();
    void ContextMenu(const QPoint& pos);
    void StartDrag();
    void NextFolderSave(std::shared_ptr<struct FolderSaveJob> job);
    const AttachmentRow* RowAt(size_t row) const;

    Prompts& prompts_;
    std::filesystem::path tempDir_;
    AttachmentModel* model_ = nullptr;
    QTreeView* view_ = nullptr;
    QLabel* info_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* second_ = nullptr;
    QPushButton* viewButton_ = nullptr;
    bool read_ = false;
    bool detailed_ = false;
    QPoint pressAt_;
    bool pressed_ = false;
};

} // namespace velmar::ui
