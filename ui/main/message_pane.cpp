#include "ui/main/message_pane.h"

#include "core/store/folder_tree.h"
#include "ui/main/message_list_model.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velmar::ui {

MessagePane::MessagePane(FolderTree& tree, MessageListModel& model, QWidget* parent)
    : QWidget(parent), tree_(tree), model_(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    filter_ = new QLineEdit(this);
    filter_->setPlaceholderText(QStringLiteral("Filter by sender, addressee or subject"));
    filter_->installEventFilter(this);
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The style finds the clear button's picture in the icon theme, whose
        // first look-up is costly: done with the first text, when it shows.
        if (!text.isEmpty() && !filter_->isClearButtonEnabled())
            filter_->setClearButtonEnabled(true);
        model_.SetFilter(text);
        emit filterChanged();
    });
    layout->addWidget(filter_);
    view_ = new QTreeView(this);
    view_->setModel(&model_);
    view_->setRootIsDecorated(false);
    view_->setUniformRowHeights(true);
    view_->setItemsExpandable(false);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setDragEnabled(true);
    view_->setDragDropMode(QAbstractItemView::DragOnly);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    view_->header()->setSectionsClickable(true);
    // Extra width goes to the text columns (FitColumns), not to the date.
    view_->header()->setStretchLastSection(false);
    view_->header()->setSortIndicatorShown(true);
    view_->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    connect(view_->header(), &QHeaderView::sectionClicked, this, &MessagePane::headerClicked);
    connect(view_, &QTreeView::doubleClicked, this, &MessagePane::openWanted);
    connect(view_, &QTreeView::customContextMenuRequested, this, &MessagePane::ContextMenu);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MessagePane::selectionChanged);
    layout->addWidget(view_, 1);
}

std::vector<TFileInfo*> MessagePane::SelectedEntries() const
{
    // From the ranges: selectedRows() looks each row up in every range and
    // in a set, which takes a long pause over a selection of 50,000 rows.
    std::vector<TFileInfo*> out;
    const QItemSelectionModel* sm = view_->selectionModel();
    const int rows = model_.rowCount();
    const int lastColumn = model_.columnCount() - 1;
    std::vector<char> seen(static_cast<size_t>(std::max(rows, 0)), 0);
    for (const QItemSelectionRange& range : sm->selection()) {
        if (range.parent().isValid())
            continue;
        const bool whole = range.left() <= 0 && range.right() >= lastColumn;
        for (int row = std::max(range.top(), 0); row <= std::min(range.bottom(), rows - 1); ++row) {
            if (std::exchange(seen[static_cast<size_t>(row)], 1) || (!whole && !sm->isRowSelected(row)))
                continue;
            if (TFileInfo* e = model_.EntryAt(row))
                out.push_back(e);
        }
    }
    return out;
}

void MessagePane::ContextMenu(const QPoint& pos)
{
    const QList<QAction*> actions = menuActions ? menuActions() : QList<QAction*>{};
    if (actions.isEmpty())
        return;
    // Shown without a loop of its own; it goes when it closes.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(actions);
    menu->popup(view_->viewport()->mapToGlobal(pos));
}

void MessagePane::FitColumns()
{
    QHeaderView* header = view_->header();
    const int n = model_.columnCount();
    if (n == 0)
        return;
    int last = n;
    if (model_.headerData(n - 1, Qt::Horizontal).toString().startsWith(QLatin1String("Date ("))) {
        last = n - 1;
        // Unread rows are bold and a cell may carry an icon.
        QFont bold = view_->font();
        bold.setBold(true);
        const QFontMetrics cells(bold);
        const int pad = 2 * view_->style()->pixelMetric(QStyle::PM_HeaderMargin) + 16;
        const int icon = view_->style()->pixelMetric(QStyle::PM_SmallIconSize) + 6;
        int wanted = QFontMetrics(header->font()).horizontalAdvance(model_.headerData(last, Qt::Horizontal).toString()) +
                     pad + 12; // the sort mark
        // The values share one pattern: a few rows tell its width.
        for (int r = 0; r < std::min(model_.rowCount(), 20); ++r)
            wanted = std::max(wanted, cells.horizontalAdvance(model_.index(r, last).data().toString()) + icon + pad);
        view_->setColumnWidth(last, std::max(view_->columnWidth(last), wanted));
    }
    if (last == 0)
        return;
    // The text columns share what is left, each keeping its proportion.
    int text = 0;
    for (int i = 0; i < last; ++i)
        text += view_->columnWidth(i);
    const int minimum = 60;
    const int room = std::max(view_->viewport()->width() - (last < n ? view_->columnWidth(last) : 0), minimum * last);
    if (text <= 0 || text == room)
        return;
    int given = 0;
    for (int i = 0; i < last; ++i) {
        const int w = i == last - 1 ? room - given
                                    : std::max(minimum, static_cast<int>(int64_t{view_->columnWidth(i)} * room / text));
        view_->setColumnWidth(i, w);
        given += w;
    }
}

bool MessagePane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == filter_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !filter_->text().isEmpty()) {
        filter_->clear();
        return true;
    }
    if (watched == view_->viewport() && event->type() == QEvent::Resize) {
        FitColumns();
        return false;
    }
    if (watched != view_)
        return QWidget::eventFilter(watched, event);
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && openQueued_)
        return true;
    if (event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const TFolderNode* current = tree_.current();
        if (current && !current->IsRoot()) {
            if (key->key() == Qt::Key_E && (key->modifiers() & Qt::ControlModifier)) {
                view_->selectAll();
                return true;
            }
            if (key->key() == Qt::Key_Delete) {
                emit deleteWanted();
                return true;
            }
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // The open starts on the next turn of the event loop; keys
                // typed until then (a second Enter among them) are dropped.
                if (!openQueued_) {
                    openQueued_ = true;
                    QTimer::singleShot(0, this, [this] {
                        openQueued_ = false;
                        emit openWanted();
                    });
                }
                return true;
            }
        }
    }
    if (event->type() == QEvent::KeyPress) {
        // Enter is acted on when released; the view must not also act on the press.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velmar::ui
