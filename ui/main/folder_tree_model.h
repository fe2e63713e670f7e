#pragma once
// The folder tree of every account as an item model over core's FolderTree;
// rows of the message list are dropped onto its nodes.
#include "core/store/folder_tree.h"

#include <QAbstractItemModel>

#include <functional>

namespace velmar::ui {

inline constexpr const char* kEntriesMimeType = "application/x-velmar-entries";

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderTreeModel(FolderTree& tree, QObject* parent = nullptr);
    ~FolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    TFolderNode* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(const TFolderNode* node) const;
    // The caption of a node changed (its unread count).
    void NodeChanged(const TFolderNode* node);

    // Called with the target of an accepted drop.
    std::function<void(TFolderNode* target)> onDrop;

private:
    FolderTree& tree_;
};

} // namespace velmar::ui
