/*
 * Presents the session's contacts tree to Qt views without keeping a copy of it. An index carries
 * its node id as internal id, and calls look the node up in the session again, so the model is
 * only as current as the last Reset or Refresh. Whoever changes the tree must call Reset, or
 * Refresh when a single entry looks different. Renames made in a view go through setData to the
 * session, and a failed save comes back as the saveFailed signal. The file also paints the entry
 * pictures and converts stored colours to QColor and back.
 */
#include "ui/contacts/contacts_tree_model.h"

#include "ui/common/icons.h"
#include "ui/common/text.h"

#include <QColor>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

namespace velmar::ui {

namespace {

// The order is the index into the array in PictureIcon; a new value needs its icon at the same
// position there.
enum class Picture { ClosedFolder, OpenFolder, Card, OpenCard, MainAddress, OtherAddress };

// Folders get their shared icon from ContactsFolderIcon; cards and addresses are drawn here on a
// transparent 16 by 16 pixmap.
QIcon Paint(Picture picture)
{
    if (picture == Picture::ClosedFolder || picture == Picture::OpenFolder)
        return ContactsFolderIcon(picture == Picture::OpenFolder);
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    switch (picture) {
    case Picture::ClosedFolder:
    case Picture::OpenFolder: // painted above
        break;
    case Picture::Card:
    case Picture::OpenCard: {
        const QColor fill = picture == Picture::OpenCard ? QColor(255, 236, 160) : QColor(250, 250, 250);
        p.setPen(QColor(90, 100, 120));
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
        p.setBrush(QColor(120, 140, 180));
        p.drawEllipse(QRectF(3.5, 5.5, 3, 3));
        p.drawLine(QPointF(8.5, 6.5), QPointF(12.5, 6.5));
        p.drawLine(QPointF(8.5, 9.5), QPointF(12.5, 9.5));
        // An open card differs from a closed one by its yellow fill and this red line beneath it.
        if (picture == Picture::OpenCard) {
            p.setPen(QPen(QColor(200, 60, 40), 1.5));
            p.drawLine(QPointF(2, 14.5), QPointF(14, 14.5));
        }
        break;
    }
    case Picture::MainAddress:
    case Picture::OtherAddress: {
        const bool main = picture == Picture::MainAddress;
        p.setPen(main ? QColor(0, 0, 128) : QColor(110, 110, 110));
        p.setBrush(main ? QColor(200, 215, 255) : QColor(235, 235, 235));
        const QRectF r(1.5, 4.5, 13, 8);
        p.drawRect(r);
        p.drawLine(r.topLeft(), QPointF(8, 9));
        p.drawLine(r.topRight(), QPointF(8, 9));
        break;
    }
    }
    return QIcon(pm);
}

const QIcon& PictureIcon(Picture picture)
{
    // Painted once, on first use and not at program start, because a QPixmap needs the running GUI
    // application.
    static const QIcon icons[] = {Paint(Picture::ClosedFolder), Paint(Picture::OpenFolder), Paint(Picture::Card),
                                  Paint(Picture::OpenCard),     Paint(Picture::MainAddress), Paint(Picture::OtherAddress)};
    return icons[static_cast<int>(picture)];
}

} // namespace

QColor EntryColor(int32_t value)
{
    // Shifting is done on the unsigned value, so a negative one is split by its bits alone.
    // 0x00FF8000 gives red 0, green 128, blue 255.
    const auto v = static_cast<uint32_t>(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// The reverse of EntryColor: red 0, green 128, blue 255 give 0x00FF8000. Alpha is dropped and the
// top byte is zero.
int32_t EntryColorValue(const QColor& color)
{
    return static_cast<int32_t>(uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16));
}

// Only a reference to the session is kept, so the session has to outlive the model.
ContactsTreeModel::ContactsTreeModel(ContactsManagerSession& session, QObject* parent)
    : QAbstractItemModel(parent), session_(session)
{
}

void ContactsTreeModel::Reset()
{
    // Nothing is cached between the two calls, so this runs after the session has changed. Views
    // lose their selection and expanded state, which the caller has to restore.
    beginResetModel();
    endResetModel();
}

void ContactsTreeModel::Refresh(NodeId node)
{
    // A node that has no row in the current tree gives an invalid index and is passed over.
    const QModelIndex i = IndexOf(node);
    if (i.isValid())
        emit dataChanged(i, i);
}

QModelIndex ContactsTreeModel::IndexOf(NodeId node) const
{
    const auto row = session_.tree().RowOf(node);
    if (!row)
        return {};
    // The id travels in the index itself; NodeOf reads it back from internalId().
    return createIndex(int(*row), 0, quintptr(node));
}

QModelIndex ContactsTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    // An invalid parent stands for the top level, as NodeOf turns it into kRoot.
    const auto& children = session_.tree().Children(NodeOf(parent));
    if (size_t(row) >= children.size())
        return {};
    return createIndex(row, 0, quintptr(children[size_t(row)]));
}

QModelIndex ContactsTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    // kRoot has no index of its own, so a top-level entry answers with an invalid parent.
    const NodeId up = session_.tree().ParentOf(NodeOf(child));
    if (up == ContactsTree::kRoot)
        return {};
    return IndexOf(up);
}

int ContactsTreeModel::rowCount(const QModelIndex& parent) const
{
    // Children hang under column 0 alone, as Qt expects of tree models; index() applies the same
    // rule.
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(session_.tree().Children(NodeOf(parent)).size());
}

int ContactsTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ContactsTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const NodeId id = NodeOf(index);
    // An index may refer to a node that has left the tree; it then yields empty data.
    const ContactsTree::Node* node = session_.tree().Find(id);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Q(node->Caption);
    case Qt::ForegroundRole:
        if (session_.addressMark(id) != ContactsManagerSession::AddressMark::None)
            return QColor(Qt::gray);
        return EntryColor(node->Info.Color);
    case Qt::DecorationRole:
        // Address marks are checked first; only unmarked nodes are shown as a folder or a card.
        switch (session_.addressMark(id)) {
        case ContactsManagerSession::AddressMark::Main: return PictureIcon(Picture::MainAddress);
        case ContactsManagerSession::AddressMark::Other: return PictureIcon(Picture::OtherAddress);
        case ContactsManagerSession::AddressMark::None: break;
        }
        if (session_.isFolder(id))
            return PictureIcon(session_.expanded(id) ? Picture::OpenFolder : Picture::ClosedFolder);
        return PictureIcon(session_.isOpen(id) ? Picture::OpenCard : Picture::Card);
    default:
        return {};
    }
}

bool ContactsTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid())
        return false;
    const NodeId id = NodeOf(index);
    if (!session_.CanRename(id))
        return false;
    // dataChanged is sent only after a successful rename. On failure the reason goes out as a
    // signal, since the view learns nothing but false from here.
    if (auto renamed = session_.Rename(id, U8(value.toString())); !renamed) {
        emit saveFailed(Q(renamed.error()));
        return false;
    }
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags ContactsTreeModel::flags(const QModelIndex& index) const
{
    // The invalid index is the empty space of the view, which takes drops too.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const NodeId id = NodeOf(index);
    if (session_.editingAllowed() && (session_.isFolder(id) || session_.isCard(id)))
        f |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    if (session_.CanRename(id))
        f |= Qt::ItemIsEditable;
    return f;
}

QStringList ContactsTreeModel::mimeTypes() const { return {QString::fromLatin1(kMimeType)}; }

// Carries a single node, the first index, as decimal text: id 42 travels as "42". An empty list
// gives null, so no drag starts.
QMimeData* ContactsTreeModel::mimeData(const QModelIndexList& indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kMimeType), QByteArray::number(qulonglong(NodeOf(indexes.front()))));
    return mime;
}

} // namespace velmar::ui
