/*
 * Shows a message's attachments and lets the user act on them in one of two modes. In read mode
 * files are saved, opened or dragged out by this code; otherwise the panel only emits signals
 * asking its owner to add or delete. AttachmentModel keeps the rows in the order given and sorts a
 * separate index list, so rows passed to methods and signals are positions in the given list, not
 * on screen. Saving into a folder runs as a job that pauses at each name conflict and goes on from
 * the answer. Temporary copies made for opening or dragging are announced with tempFileMade.
 */
#include "ui/mail/attachment_panel.h"

#include "core/common/text_util.h"
#include "core/mailbox/attachment_files.h"
#include "ui/common/prompts.h"
#include "ui/common/text.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCollator>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace velmar::ui {

namespace fs = std::filesystem;

// The rows as given, shown in `order_` (the sort); the view's row r is rows_[order_[r]].
class AttachmentModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the rows. The order starts again as given and is then sorted by the column chosen
    // earlier, so that choice survives new rows.
    void SetRows(const std::vector<AttachmentRow>& rows)
    {
        beginResetModel();
        rows_ = rows;
        order_.resize(rows_.size());
        std::iota(order_.begin(), order_.end(), size_t{0});
        Order();
        endResetModel();
    }

    const std::vector<AttachmentRow>& rows() const { return rows_; }
    // Turns a row on screen into a position in rows_. The argument must be a valid view row, as it
    // is not checked.
    size_t RowIndex(int viewRow) const { return order_[size_t(viewRow)]; }
    // The reverse of RowIndex, by linear search; -1 when the row is unknown. With order_ {2, 0,
    // 1}, row 2 is shown first, so ViewRow(2) is 0.
    int ViewRow(size_t row) const
    {
        const auto it = std::find(order_.begin(), order_.end(), row);
        return it == order_.end() ? -1 : int(it - order_.begin());
    }

    // Keeps the selection through the persistent indexes the view holds.
    void SortBy(int column)
    {
        column_ = column;
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Persistent indexes hold view rows, which the sort makes stale. They are noted as
        // positions in rows_ before sorting and turned back into view rows afterwards, so the same
        // attachments stay selected.
        const QModelIndexList before = persistentIndexList();
        std::vector<size_t> rowsBefore;
        for (const QModelIndex& i : before)
            rowsBefore.push_back(order_[size_t(i.row())]);
        Order();
        QModelIndexList after;
        for (size_t k = 0; k < size_t(before.size()); ++k)
            after.append(index(ViewRow(rowsBefore[k]), before[int(k)].column()));
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    // A flat table: the tree view that shows it must find no children under a row.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const AttachmentRow& row = rows_[order_[size_t(index.row())]];
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case 0:
                return Q(row.DisplayName);
            case 1:
                // The decimal point follows the user's locale.
                return Q(SizeText(row.Bytes, false, U8(QLocale().decimalPoint())));
            default:
                return Q(row.OwnerCaption);
            }
        case Qt::DecorationRole:
            if (index.column() == 0)
                return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == 1)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            if (index.column() == 2)
                return int(Qt::AlignCenter);
            return {};
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        static const char* const titles[] = {"Filename", "Size", "Owner"};
        return section >= 0 && section < 3 ? QString::fromLatin1(titles[section]) : QVariant();
    }

private:
    void Order()
    {
        // Until a header is clicked, the rows keep the order they were given in.
        if (column_ < 0)
            return;
        // Names and owners are compared by the system locale's rules and without regard to case.
        QCollator collator(QLocale::system());
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        auto text = [this](size_t i) {
            return Q(column_ == 0 ? rows_[i].DisplayName : rows_[i].OwnerCaption);
        };
        // Ascending and stable: equal rows keep the order they had. Sorting by filename and then
        // by owner therefore leaves the names sorted within each owner.
        std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
            if (column_ == 1)
                return rows_[a].Bytes < rows_[b].Bytes;
            return collator.compare(text(a), text(b)) < 0;
        });
    }

    std::vector<AttachmentRow> rows_;
    std::vector<size_t> order_;
    int column_ = -1; // none yet: the order given
};

// Saving several rows into a folder, one question at a time.
struct FolderSaveJob {
    fs::path folder;
    std::vector<std::pair<fs::path, std::string>> rows; // source, display name
    // The row being worked on. It stays on a conflicting row while the question is open and moves
    // on only after the answer.
    size_t next = 0;
};

// Builds the view and the buttons, whose handlers look at read_ when clicked, so a mode change
// needs no reconnecting.
AttachmentPanel::AttachmentPanel(Prompts& prompts, fs::path privateTempDir, QWidget* parent)
    : QGroupBox(QStringLiteral(" Attachments "), parent), prompts_(prompts), tempDir_(std::move(privateTempDir))
{
    setAcceptDrops(true);
    model_ = new AttachmentModel(this);
    view_ = new QTreeView(this);
    view_->setModel(model_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Drops land on the panel; drags out are started here, not by the view.
    view_->setAcceptDrops(false);
    view_->viewport()->setAcceptDrops(false);
    view_->setDragEnabled(false);
    QHeaderView* header = view_->header();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    header->resizeSection(0, 220);
    header->resizeSection(1, 100);
    header->resizeSection(2, 80);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(header, &QHeaderView::sectionClicked, this, &AttachmentPanel::SortBy);
    // Two filters are needed: key presses arrive at the view, mouse events at its viewport.
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    connect(view_, &QWidget::customContextMenuRequested, this, &AttachmentPanel::ContextMenu);
    connect(view_, &QAbstractItemView::doubleClicked, this, [this] {
        if (read_)
            OpenCurrent();
    });
    // The selection model is created by setModel, so this connection has to come after that call.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AttachmentPanel::UpdateButtons);

    info_ = new QLabel(this);
    first_ = new QPushButton(this);
    second_ = new QPushButton(this);
    viewButton_ = new QPushButton(this);
    connect(first_, &QPushButton::clicked, this, [this] {
        if (read_)
            SaveSelected();
        else
            emit addRequested();
    });
    connect(second_, &QPushButton::clicked, this, [this] {
        if (read_)
            OpenCurrent();
        else if (auto rows = SelectedRows(); !rows.empty())
            emit deleteRequested(std::move(rows));
    });
    connect(viewButton_, &QPushButton::clicked, this, [this] { SetDetailed(!detailed_); });

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(first_);
    buttons->addWidget(second_);
    buttons->addStretch();
    buttons->addWidget(viewButton_);
    auto* row = new QHBoxLayout;
    row->addWidget(view_, 1);
    row->addLayout(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(info_);
    layout->addLayout(row, 1);

    // Runs the drag and returns what the target did with it. It offers move and copy, preferring
    // move, and returns only when the drag is over.
    execDrag = [](QDrag* drag) { return drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction); };

    // These come last, because they set texts and states on the buttons created above.
    SetDetailed(false);
    SetReadMode(false);
}

void AttachmentPanel::SetRows(const std::vector<AttachmentRow>& rows)
{
    model_->SetRows(rows);
    // A model reset clears the selection without a selectionChanged signal, so the buttons are
    // updated by hand.
    UpdateButtons();
}

// Switches the meaning of both buttons and, through read_, of the keys, the double click and
// dragging out.
void AttachmentPanel::SetReadMode(bool read)
{
    read_ = read;
    first_->setText(read ? QStringLiteral("Save as...") : QStringLiteral("Add..."));
    second_->setText(read ? QStringLiteral("Open...") : QStringLiteral("Delete"));
    UpdateButtons();
}

void AttachmentPanel::SetInfo(const QString& info) { info_->setText(info); }

void AttachmentPanel::SetDetailed(bool detailed)
{
    detailed_ = detailed;
    // The list view shows the names alone; the detailed view every column.
    view_->setHeaderHidden(!detailed);
    view_->setColumnHidden(1, !detailed);
    view_->setColumnHidden(2, !detailed);
    if (detailed) {
        // Set on each switch to the detailed view, so widths the user dragged do not outlast a
        // change of view.
        view_->header()->resizeSection(0, 220);
        view_->header()->resizeSection(1, 100);
        view_->header()->resizeSection(2, 80);
    }
    viewButton_->setText(detailed ? QStringLiteral("List") : QStringLiteral("Detailed"));
}

void AttachmentPanel::SortBy(int column)
{
    if (column >= 0 && column < 3)
        model_->SortBy(column);
}

// Gives positions in the list passed to SetRows, in the order seen on screen. With order_ {2, 0,
// 1} and the two top rows selected, the result is {2, 0}.
std::vector<size_t> AttachmentPanel::SelectedRows() const
{
    std::vector<size_t> out;
    const QItemSelectionModel* selection = view_->selectionModel();
    for (int r = 0; r < model_->rowCount(); ++r)
        if (selection->rowIntersectsSelection(r, {}))
            out.push_back(model_->RowIndex(r));
    return out;
}

void AttachmentPanel::SelectRow(std::optional<size_t> row)
{
    // No row and an unknown row are treated alike: selection and current row are both cleared.
    const int viewRow = row ? model_->ViewRow(*row) : -1;
    if (viewRow < 0) {
        view_->selectionModel()->clear();
        return;
    }
    const QModelIndex index = model_->index(viewRow, 0);
    // Sets the current index as well as the selection, because OpenCurrent goes by the current
    // one.
    view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view_->scrollTo(index);
}

// Returns null when out of range. The pointer goes into the model's own list and is valid only
// until the next SetRows.
const AttachmentRow* AttachmentPanel::RowAt(size_t row) const
{
    return row < model_->rows().size() ? &model_->rows()[row] : nullptr;
}

void AttachmentPanel::UpdateButtons()
{
    const bool any = view_->selectionModel()->hasSelection();
    // Adding needs no selection; saving does.
    first_->setEnabled(!read_ || any);
    second_->setEnabled(any);
}

void AttachmentPanel::ContextMenu(const QPoint& pos)
{
    if (model_->rowCount() == 0)
        return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Select all attachments"), view_, &QAbstractItemView::selectAll);
    // popup() returns at once, so the menu lives on the heap and deletes itself on closing.
    menu->popup(view_->viewport()->mapToGlobal(pos));
}

// ---- read mode: save, open, drag out -----------------------------------------

void AttachmentPanel::SaveSelected()
{
    const std::vector<size_t> rows = SelectedRows();
    if (rows.empty())
        return;
    if (rows.size() == 1) {
        const AttachmentRow* row = RowAt(rows[0]);
        auto* dialog = new QFileDialog(this, QStringLiteral("Save as..."));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(Q(row->DisplayName));
        // The index is captured rather than the row pointer, which new rows would leave dangling
        // while the dialog is open. SaveRowTo looks the row up again.
        const size_t index = rows[0];
        connect(dialog, &QFileDialog::fileSelected, this,
                [this, index](const QString& file) { SaveRowTo(index, fs::path(U8(file))); });
        dialog->open();
        return;
    }
    // Several rows go into one folder under their display names, so the user picks a directory.
    // Cancelling either dialog emits no fileSelected and saves nothing.
    auto* dialog = new QFileDialog(this, QStringLiteral("Select destination folder"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this, rows](const QString& folder) { SaveRowsIntoFolder(rows, fs::path(U8(folder))); });
    dialog->open();
}

void AttachmentPanel::SaveRowTo(size_t index, const fs::path& target)
{
    const AttachmentRow* row = RowAt(index);
    if (!row)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const Result<void> saved = SaveAttachment(row->SourcePath, target);
    // Restored before the warning, so that the message box does not appear under a wait cursor.
    QApplication::restoreOverrideCursor();
    // The one file the user chose: a copy that did not happen is said so.
    if (!saved)
        prompts_.Warn(this, QStringLiteral("Save attachment..."), QStringLiteral("The file could not be saved."),
                      Q(saved.error()), {}, QMessageBox::Critical);
}

void AttachmentPanel::SaveRowsIntoFolder(std::vector<size_t> rows, const fs::path& folder)
{
    auto job = std::make_shared<FolderSaveJob>();
    job->folder = folder;
    // Copied: the rows may change while a question waits for its answer.
    for (size_t index : rows)
        if (const AttachmentRow* row = RowAt(index))
            job->rows.emplace_back(row->SourcePath, row->DisplayName);
    NextFolderSave(std::move(job));
}

// Copies rows until one already exists in the folder, then asks and returns; the answer calls this
// again with the same job. With three rows and a conflict on the second, the first is copied and
// `next` stays at 1. Yes overwrites that file, `next` becomes 2, and the new call copies the
// third.
void AttachmentPanel::NextFolderSave(std::shared_ptr<FolderSaveJob> job)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    while (job->next < job->rows.size()) {
        const auto& [source, name] = job->rows[job->next];
        const FolderSave saved = SaveIntoFolder(source, job->folder, name);
        if (saved.Outcome != FolderSaveOutcome::Exists) {
            ++job->next; // a failed copy is skipped without a word
            continue;
        }
        // Each call sets the wait cursor once, so both ways out have to restore it once.
        QApplication::restoreOverrideCursor();
        // The question may be answered after the panel is gone. The guarded pointer turns null
        // then, and the job ends.
        QPointer<AttachmentPanel> self(this);
        prompts_.Ask(this, QStringLiteral("Save attachment..."),
                     QStringLiteral("The file \"") + Q(saved.Target.filename().string()) +
                         QStringLiteral("\" already exists"),
                     QStringLiteral("Would you like to override it?"),
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton,
                     QMessageBox::Question, [self, job](QMessageBox::StandardButton answer) {
                         // Cancel gives up the remaining rows; files copied before it stay in the
                         // folder.
                         if (!self || answer == QMessageBox::Cancel)
                             return;
                         const auto& [source, name] = job->rows[job->next];
                         // The last argument lets the existing file be replaced. An answer other
                         // than Yes leaves it alone, and both go on to the next row.
                         if (answer == QMessageBox::Yes)
                             (void)SaveIntoFolder(source, job->folder, name, true);
                         ++job->next;
                         self->NextFolderSave(job);
                     });
        return;
    }
    QApplication::restoreOverrideCursor();
}

// Opens the current row only, even when several are selected.
void AttachmentPanel::OpenCurrent()
{
    const QModelIndex current = view_->currentIndex();
    if (!current.isValid())
        return;
    const AttachmentRow* row = RowAt(model_->RowIndex(current.row()));
    if (!row)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // What gets opened is a copy under the temporary directory, not the attachment's source file.
    const Result<fs::path> copy = CopyForOpen(tempDir_, row->SourcePath, row->DisplayName);
    QApplication::restoreOverrideCursor();
    if (!copy)
        return; // nothing appears, as with any copy that fails
    const QString path = Q(copy->string());
    // Sent before the file is handed to the desktop, so the copy is known about whether or not a
    // program opens it.
    emit tempFileMade(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// Drags the selected rows out as files. The copies are made before the drag begins, because the
// target receives plain file URLs and may read them as soon as they are dropped.
void AttachmentPanel::StartDrag()
{
    std::vector<std::pair<fs::path, std::string>> rows;
    for (size_t index : SelectedRows())
        if (const AttachmentRow* row = RowAt(index))
            rows.emplace_back(row->SourcePath, row->DisplayName);
    if (rows.empty())
        return;
    // Outlives this panel when the window closes during the drag.
    auto copies = std::make_shared<DragOutCopies>(tempDir_);
    const auto made = copies->Make(rows);
    if (!made || made->empty())
        return;
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const fs::path& p : *made)
        urls.append(QUrl::fromLocalFile(Q(p.string())));
    mime->setUrls(urls);
    QPointer<AttachmentPanel> self(this);
    // The view is named as the drag's source; the drag and drop handlers below compare against it
    // to turn away the panel's own files.
    auto* drag = new QDrag(view_);
    drag->setMimeData(mime);
    // Events are handled while this runs and the panel may be destroyed, so members are used
    // afterwards only through `self`.
    const Qt::DropAction action = execDrag(drag);
    // The drag was dropped nowhere or refused, so the copies are cancelled and not announced.
    if (action == Qt::IgnoreAction) {
        copies->Cancel();
        return;
    }
    if (self)
        for (const fs::path& p : copies->copies())
            emit self->tempFileMade(Q(p.string()));
}

// Adds the keys and the start of a drag out to the view. Returning true keeps the event from the
// view.
bool AttachmentPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (read_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            OpenCurrent();
            return true;
        }
        if (!read_ && key->key() == Qt::Key_Delete) {
            if (auto rows = SelectedRows(); !rows.empty())
                emit deleteRequested(std::move(rows));
            // Delete is consumed in this mode even with nothing selected.
            return true;
        }
    }
    if (watched == view_->viewport() && read_) {
        if (event->type() == QEvent::MouseButtonPress) {
            // Remembers where the press was; the moves below are measured from this point, not
            // from the previous move.
            pressAt_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            pressed_ = true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            pressed_ = false;
        } else if (event->type() == QEvent::MouseMove && pressed_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A press on a selected row starts a drag, not a wider selection.
            const QModelIndex pressedOn = view_->indexAt(pressAt_);
            const bool onSelected = pressedOn.isValid() && view_->selectionModel()->isSelected(pressedOn);
            const Qt::MouseButtons held = mouse->buttons();
            // With two buttons held, or with Shift, Ctrl or Alt down, no drag starts.
            const bool oneButton = held == Qt::LeftButton || held == Qt::RightButton;
            const bool plain = !(mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
            const QPoint moved = mouse->position().toPoint() - pressAt_;
            // More than 9 pixels on either axis starts the drag: a move by (4, -10) does, one by
            // (9, 9) does not.
            if (oneButton && plain && view_->selectionModel()->hasSelection() &&
                (std::abs(moved.x()) > 9 || std::abs(moved.y()) > 9)) {
                // Cleared first, because the drag may take the button release with it, and a later
                // move would then start another drag.
                pressed_ = false;
                StartDrag();
                return true;
            }
            // Below the threshold a move from a selected row is withheld from the view, so the
            // selection stays as it is; other moves go through.
            return onSelected;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

namespace {

// The local files of a drop; none when it carries anything else.
QStringList LocalFiles(const QMimeData* mime)
{
    QStringList out;
    if (!mime || !mime->hasUrls())
        return out;
    // URLs that do not point to a local file are left out.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile())
            out << url.toLocalFile();
    return out;
}

} // namespace

void AttachmentPanel::dragEnterEvent(QDragEnterEvent* event)
{
    // Our own drag out is not a new attachment.
    if (event->source() != view_ && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

// The same test as on entering, so the answer does not change while the pointer moves across the
// panel.
void AttachmentPanel::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() != view_ && !LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void AttachmentPanel::dropEvent(QDropEvent* event)
{
    const QStringList files = LocalFiles(event->mimeData());
    if (event->source() == view_ || files.isEmpty())
        return;
    event->acceptProposedAction();
    // The panel adds no rows itself; they appear when the receiver of this signal calls SetRows.
    emit filesDropped(files);
}

} // namespace velmar::ui
