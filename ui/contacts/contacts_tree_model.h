#pragma once
// The contacts tree of a ContactsManagerSession as an item model: one
// column, captions drawn in their entry's colour, and the pictures of
// closed and open folders, cards, cards open in an editor and, in search
// results, the preferred and the other addresses.
#include "core/contacts/contacts_manager_session.h"

#include <QAbstractItemModel>

namespace velmar::ui {

class ContactsTreeModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    using NodeId = ContactsTree::NodeId;
    // The node id of an index, as drag data.
    static constexpr const char* kMimeType = "application/x-velmar-contact-node";

    explicit ContactsTreeModel(ContactsManagerSession& session, QObject* parent = nullptr);

    // The session changed its tree: every index is new.
    void Reset();
    // One entry's caption, colour or picture changed.
    void Refresh(NodeId node);

    QModelIndex IndexOf(NodeId node) const;
    static NodeId NodeOf(const QModelIndex& index) { return index.isValid() ? NodeId(index.internalId()) : ContactsTree::kRoot; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }

signals:
    // A rename in place could not be saved; the text says why.
    void saveFailed(const QString& text);

private:
    ContactsManagerSession& session_;
};

// The caption colour of an entry's 0x00BBGGRR value, and back.
QColor EntryColor(int32_t value);
int32_t EntryColorValue(const QColor& color);

} // namespace velmar::ui
