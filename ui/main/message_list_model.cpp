/*
 * Supplies the rows behind the message list: entries of a folder, or one summary line per
 * subfolder when an account root is shown. SetFolder settles the class and the columns, then Build
 * fills either rows_ or summary_, and the view reads them back through data(). Changes to those
 * vectors happen between beginResetModel and endResetModel, so attached views drop their old
 * indexes. rows_ borrows pointers from the folder's entry list, so after that list changes Refresh
 * has to run before the rows are read again.
 */
#include "ui/main/message_list_model.h"
#include "ui/common/text.h"

#include "core/mailbox/message_store.h"
#include "ui/main/folder_tree_model.h"
#include "ui/common/icons.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QMimeData>

#include <algorithm>

namespace velmar::ui {

// Copies the pattern while tracking whether it is inside quotes, and swaps each unquoted run of y
// for exactly four. "yy-MM 'yy'" gives "yyyy-MM 'yy'". A doubled quote flips the state twice and
// so changes nothing, while an unclosed quote protects the rest of the text.
QString WithFourDigitYears(const QString& pattern)
{
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == u'\'') {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (quoted || c != u'y') {
            out += c;
            ++i;
            continue;
        }
        // The run is replaced as a whole, so "y" and "yyyy" both come out as four letters.
        // Stepping i by its length keeps the same letters from being expanded again.
        qsizetype run = 0;
        while (i + run < pattern.size() && pattern[i + run] == u'y')
            ++run;
        out += QStringLiteral("yyyy");
        i += run;
    }
    return out;
}

namespace {

// The stamp in the reader's time zone, as the pattern shows it.
QString DateCellText(const TIsoTime& date, const QString& pattern)
{
    if (!date.Valid)
        return {};
    const auto c = DaysToCivil(IsoToLocal(date));
    if (!c)
        return {};
    // The parts are already local, and this constructor takes them as local time, so no second
    // zone shift happens.
    const QDateTime t(QDate(c->year, c->month, c->day), QTime(c->hour, c->minute, c->second));
    return QLocale().toString(t, pattern);
}

} // namespace

MessageListModel::MessageListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The node is borrowed, so it must stay alive until another SetFolder replaces it. The filter text
// is kept and applies to the new folder too.
void MessageListModel::SetFolder(TFolderNode* node, const std::string& dateFormat)
{
    beginResetModel();
    node_ = node;
    // A root takes the account class whatever its own Owner says; other folders use their Owner.
    // Values above kClassNone are folded into it below, which leaves the list without rows.
    class_ = node ? (node->IsRoot() ? uint8_t(kClassAccount) : node->Info.Owner) : uint8_t(kClassNone);
    if (class_ > kClassNone)
        class_ = kClassNone;
    dateFormat_ = Q(dateFormat);
    columns_ = node ? ListColumns(class_, dateFormat_.toLower().toStdString()) : std::vector<TListColumn>{};
    dateColumn_ = -1;
    // The date column is recognised by its caption, so data() depends on the "Date (" prefix
    // staying as it is. Without a match dateColumn_ remains -1, which equals no valid column.
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].Caption.rfind("Date (", 0) == 0)
            dateColumn_ = static_cast<int>(i);
    Build();
    endResetModel();
}

void MessageListModel::Refresh()
{
    beginResetModel();
    Build();
    endResetModel();
}

void MessageListModel::SetFilter(const QString& text)
{
    // A reset makes the view lose its selection, so unchanged text must not cause one.
    if (text == filter_)
        return;
    beginResetModel();
    filter_ = text;
    Build();
    endResetModel();
}

bool MessageListModel::Matches(const TFileInfo& entry) const
{
    if (filter_.isEmpty())
        return true;
    for (const std::string* field : {&entry.From.Email, &entry.From.Name, &entry.To.Email, &entry.To.Name, &entry.Subject})
        if (Q(*field).contains(filter_, Qt::CaseInsensitive))
            return true;
    return false;
}

// Counts by walking the entry list with Matches, not from rows_. Three matching entries with one
// unread give "3 messages, 1 unread"; with none unread the second part is left out.
QString MessageListModel::CountsText() const
{
    if (!node_ || class_ == kClassAccount || class_ == kClassNone)
        return {};
    size_t total = 0, unread = 0;
    if (node_->Info.Entries)
        for (const auto& e : node_->Info.Entries->Items)
            if (Matches(*e)) {
                ++total;
                unread += e->Readed ? 0 : 1;
            }
    QString out = total == 1 ? QStringLiteral("1 message") : QString::number(total) + QStringLiteral(" messages");
    if (unread > 0)
        out += QStringLiteral(", %1 unread").arg(unread);
    return out;
}

// Callers must have begun a model reset. Both vectors are emptied first because at most one of
// them is filled afterwards.
void MessageListModel::Build()
{
    rows_.clear();
    summary_.clear();
    if (!node_)
        return;
    if (class_ == kClassAccount) {
        // Every folder of the account in pre-order, the root left out.
        const std::string prefix = node_->Info.Path;
        // Children are pushed in reverse so that the first one is popped first. For A with child
        // A1, followed by B, the stack starts as B, A; popping A pushes A1, and the rows come out
        // as A, A1, B.
        std::vector<const TFolderNode*> stack;
        for (auto it = node_->Children.rbegin(); it != node_->Children.rend(); ++it)
            stack.push_back(it->get());
        while (!stack.empty()) {
            const TFolderNode* n = stack.back();
            stack.pop_back();
            std::string path = n->Info.Path;
            // Shows the path relative to the account: with the prefix "x\", the path "x\In\Old\"
            // becomes "In\Old".
            if (path.rfind(prefix, 0) == 0)
                path.erase(0, prefix.size());
            if (!path.empty() && path.back() == '\\')
                path.pop_back();
            const TEntryCounts counts = CountEntries(n->Info);
            summary_.push_back({path, counts.Unread, counts.Total});
            for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
                stack.push_back(it->get());
        }
        return;
    }
    if (class_ == kClassNone || !node_->Info.Entries)
        return;
    const auto& items = node_->Info.Entries->Items;
    rows_.reserve(items.size());
    // Keeps the order of the entry list, so sorting that list and calling Refresh sorts the view.
    for (const auto& e : items)
        if (Matches(*e))
            rows_.push_back(e.get());
}

// Orders the rows in place; the next Build returns them to tree order. The sort is stable, so ties
// keep their present order, and a column outside 0 to 2 changes nothing.
void MessageListModel::SortSummary(int column, bool ascending)
{
    if (class_ != kClassAccount)
        return;
    beginResetModel();
    std::stable_sort(summary_.begin(), summary_.end(), [&](const SummaryRow& a, const SummaryRow& b) {
        int c = 0;
        // The counts are unsigned, so they are compared rather than subtracted: 2 - 5 would wrap
        // to a huge number.
        if (column == 0)
            c = Q(a.Folder).localeAwareCompare(Q(b.Folder));
        else if (column == 1)
            c = a.Unread < b.Unread ? -1 : a.Unread > b.Unread;
        else if (column == 2)
            c = a.Total < b.Total ? -1 : a.Total > b.Total;
        // Descending tests c > 0 instead of negating c < 0, because equal rows must compare as
        // false both ways for the sort to be valid.
        return ascending ? c < 0 : c > 0;
    });
    endResetModel();
}

// Gives null for a row out of range, and for every row of an account root, where rows_ is empty.
TFileInfo* MessageListModel::EntryAt(int row) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) ? rows_[row] : nullptr;
}

// A linear search by address that does not read the entry; -1 means the filter hides it or it is
// not in this folder.
int MessageListModel::RowOf(const TFileInfo* entry) const
{
    const auto it = std::find(rows_.begin(), rows_.end(), entry);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

int MessageListModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: rows have no children, so any valid parent reports zero.
    if (parent.isValid())
        return 0;
    return static_cast<int>(class_ == kClassAccount ? summary_.size() : rows_.size());
}

int MessageListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    if (class_ == kClassAccount) {
        if (role != Qt::DisplayRole)
            return {};
        const SummaryRow& r = summary_[index.row()];
        switch (index.column()) {
        case 0: return Q(r.Folder);
        case 1: return QString::number(r.Unread);
        default: return QString::number(r.Total);
        }
    }
    const TFileInfo& e = *rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole: {
        if (index.column() == dateColumn_)
            return DateCellText(e.Date, dateFormat_);
        // All cells of the row are composed to return one of them. There may be fewer cells than
        // columns, in which case the rest are blank.
        const std::vector<std::string> cells = RowCells(e, class_, LocalTimeNow());
        return index.column() < static_cast<int>(cells.size()) ? Q(cells[index.column()]) : QString();
    }
    case Qt::DecorationRole:
        if (index.column() == 0)
            return RowIcon(RowPicture(e));
        // The last column shows the state picture, where a negative number means none. A sole
        // column is already taken by the row picture above.
        if (index.column() == columnCount() - 1) {
            const int state = RowStatePicture(e);
            if (state >= 0)
                return PdsIcon(state);
        }
        return {};
    case Qt::FontRole:
        if (!e.Readed) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return {};
    case Qt::ForegroundRole:
        // Red sits in the lowest byte, then green, then blue: 0x00ff00 gives pure green. Zero or a
        // negative mark leaves the view's own colour.
        if (e.Mark > 0)
            return QColor(e.Mark & 0xff, (e.Mark >> 8) & 0xff, (e.Mark >> 16) & 0xff);
        return {};
    default: return {};
    }
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    if (role == Qt::DisplayRole)
        return Q(columns_[section].Caption);
    if (role == Qt::SizeHintRole)
        return QSize(columns_[section].Width, 20);
    return {};
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (class_ != kClassAccount)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

QStringList MessageListModel::mimeTypes() const { return {QString::fromLatin1(kEntriesMimeType)}; }

QMimeData* MessageListModel::mimeData(const QModelIndexList& indexes) const
{
    // Without data the view starts no drag, so summary rows cannot be moved. Otherwise the caller
    // takes ownership of the returned object.
    if (indexes.isEmpty() || class_ == kClassAccount)
        return nullptr;
    // The drop moves the selection of the current folder; the payload only
    // says that rows are being dragged.
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kEntriesMimeType), QByteArray::number(indexes.size()));
    return data;
}

Qt::DropActions MessageListModel::supportedDragActions() const { return Qt::MoveAction; }

} // namespace velmar::ui
