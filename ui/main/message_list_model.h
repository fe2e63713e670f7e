#pragma once
// The message list: one row per entry of the shown folder's entry list (a
// compact vector of pointers, narrowed by the filter box), or the summary
// rows of an account root. Sorting happens in the entry list itself.
#include "core/store/folder_index.h"
#include "core/store/folder_tree.h"

#include <QAbstractTableModel>

#include <string>
#include <vector>

namespace velmar::ui {

// A date pattern whose years show four digits ("M/d/yy" gives "M/d/yyyy");
// quoted text is left alone.
QString WithFourDigitYears(const QString& pattern);

class MessageListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit MessageListModel(QObject* parent = nullptr);

    // Shows the folder's rows (none for null). `dateFormat` is the date-time
    // pattern of the Date column's values; its header names it in lower case.
    void SetFolder(TFolderNode* node, const std::string& dateFormat);
    // The entry list changed: rows are built again from it.
    void Refresh();
    // Rows whose sender, addressee or subject contain the text (any letter case).
    void SetFilter(const QString& text);
    const QString& filter() const { return filter_; }
    // "N messages, M unread" over the rows the filter lets through, from the
    // entry list itself ("0 messages" when none); empty for an account root.
    QString CountsText() const;

    TFolderNode* node() const { return node_; }
    uint8_t folderClass() const { return class_; }
    TFileInfo* EntryAt(int row) const;
    int RowOf(const TFileInfo* entry) const;
    // Sorts the account-root summary rows (the store sorts entry lists).
    void SortSummary(int column, bool ascending);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

    const std::vector<TListColumn>& columns() const { return columns_; }

private:
    struct SummaryRow {
        std::string Folder;
        size_t Unread = 0, Total = 0;
    };
    void Build();
    bool Matches(const TFileInfo& entry) const;

    TFolderNode* node_ = nullptr;
    uint8_t class_ = kClassNone;
    QString dateFormat_;
    int dateColumn_ = -1;
    std::vector<TListColumn> columns_;
    std::vector<TFileInfo*> rows_;
    std::vector<SummaryRow> summary_;
    QString filter_;
};

} // namespace velmar::ui
