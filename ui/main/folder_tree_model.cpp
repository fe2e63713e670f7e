/*
 * Presents the folder tree to Qt's views without copying it: each index carries the address of its
 * node, so NodeOf is a cast and IndexOf a search among siblings. The tree announces resets through
 * two callbacks that this model takes over. Indexes and node pointers from before a reset must not
 * be used after it. Drops are checked against the tree's current folder and passed to onDrop,
 * which does the moving.
 */
#include "ui/main/folder_tree_model.h"
#include "ui/common/text.h"

#include "core/mailbox/message_store.h"
#include "ui/common/icons.h"

#include <QColor>
#include <QMimeData>

namespace velmar::ui {

namespace {

// A node without a parent is an account and lives in the tree's own list of roots.
const std::vector<std::unique_ptr<TFolderNode>>& SiblingsOf(const FolderTree& tree, const TFolderNode* node)
{
    return node->Parent ? node->Parent->Children : tree.roots();
}

// Compares addresses, not names; -1 means the node is not in this list.
int RowIn(const std::vector<std::unique_ptr<TFolderNode>>& list, const TFolderNode* node)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == node)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Assigning replaces any callbacks already on the tree, so one tree serves one model. Whoever
// wraps onAboutToReset later must still call the old one, or endResetModel comes without its
// begin.
FolderTreeModel::FolderTreeModel(FolderTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree)
{
    tree_.onAboutToReset = [this] { beginResetModel(); };
    tree_.onReset = [this] { endResetModel(); };
}

// The callbacks hold this object, so they go with it. The tree must still exist here.
FolderTreeModel::~FolderTreeModel()
{
    tree_.onAboutToReset = nullptr;
    tree_.onReset = nullptr;
}

// A row outside the list gives an invalid index, so the access below stays in range.
QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    const auto& list = parent.isValid() ? NodeOf(parent)->Children : tree_.roots();
    if (row >= static_cast<int>(list.size()))
        return {};
    return createIndex(row, column, list[row].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    const TFolderNode* node = NodeOf(child);
    if (!node || !node->Parent)
        return {};
    return IndexOf(node->Parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(tree_.roots().size());
    // By Qt's convention only column 0 has children.
    if (parent.column() != 0)
        return 0;
    return static_cast<int>(NodeOf(parent)->Children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    const TFolderNode* node = NodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole: return Q(FolderCaptionText(node->Info));
    case Qt::DecorationRole: return FolderIcon(node->Picture);
    // No value for an active account: the delegate tests for presence alone.
    case Qt::ForegroundRole:
        // Folders of an account that is not active are grey.
        if (node->Info.Account && !node->Info.Account->Active)
            return QColor(192, 192, 192); // silver
        return {};
    case Qt::ToolTipRole: return Q(node->Info.Path);
    default: return {};
    }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

QStringList FolderTreeModel::mimeTypes() const { return {QString::fromLatin1(kEntriesMimeType)}; }

Qt::DropActions FolderTreeModel::supportedDropActions() const { return Qt::MoveAction; }

bool FolderTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const
{
    // Only onto a node, never between two.
    if (!data || !data->hasFormat(QString::fromLatin1(kEntriesMimeType)) || row != -1)
        return false;
    const TFolderNode* target = NodeOf(parent);
    // The source is taken to be the current folder; the dragged data is checked only for its
    // format.
    return target && DropAccepted(tree_.current(), target);
}

bool FolderTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                   const QModelIndex& parent)
{
    // Checked again here, so onDrop sees accepted targets only.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    if (onDrop)
        onDrop(NodeOf(parent));
    // The rows are moved by the store, not by the view.
    return false;
}

TFolderNode* FolderTreeModel::NodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<TFolderNode*>(index.internalPointer()) : nullptr;
}

// The node must be alive, since its parent is read. One that its parent's list does not hold gives
// an invalid index.
QModelIndex FolderTreeModel::IndexOf(const TFolderNode* node) const
{
    if (!node)
        return {};
    const int row = RowIn(SiblingsOf(tree_, node), node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<TFolderNode*>(node));
}

void FolderTreeModel::NodeChanged(const TFolderNode* node)
{
    const QModelIndex i = IndexOf(node);
    if (i.isValid())
        emit dataChanged(i, i);
}

} // namespace velmar::ui
