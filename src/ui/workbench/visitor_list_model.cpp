/*
 * A Qt table model over Visitor pointers it does not own. rows_ holds the order shown and rowOf_
 * maps each visitor back to its row; every insert or sort updates rowOf_ through ReindexFrom.
 * Rebuild resets the model from the controller's list, AddVisitor inserts at the end or at the
 * sorted place, and Sort reorders stably and remaps persistent indexes. data() takes text, colour,
 * image and hint from the column functions. A long wait reported by LongWaitSeconds changes the
 * wait text, the background and the tooltip. The injectable clock supplies "now".
 */
#include "ui/workbench/visitor_list_model.h"

#include <QBrush>
#include <QColor>
#include <algorithm>
#include <exception>

#include "core/log.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/visitor_columns.h"
#include "ui/workbench/visitor_images.h"
#include "ui/workbench/wait_warning.h"

namespace morvale::ui {

namespace {

// A TColor is 0x00BBGGRR with red in the low byte: kColourOrange 0x009DDF gives red 0xDF, green
// 0x9D and blue 0.
QColor FromTColor(std::uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

bool IsTimeColumn(int column) {
    return column == kColStayTime || column == kColWaitTime || column == kColChatTime;
}

}  // namespace

// The clock defaults to NowDateTime; passing an empty function to SetClock restores that default.
VisitorListModel::VisitorListModel(QObject* parent) : QAbstractTableModel(parent), clock_(NowDateTime) {}

VisitorListModel::~VisitorListModel() = default;

void VisitorListModel::SetClock(std::function<DateTime()> clock) {
    clock_ = clock ? std::move(clock) : std::function<DateTime()>(NowDateTime);
}

void VisitorListModel::Rebuild(const VisitorList& visitors) {
    beginResetModel();
    // The previous rows' visitors are not touched: the controller may already have dropped them.
    rows_.clear();
    rowOf_.clear();
    rows_.reserve(visitors.size());
    rowOf_.reserve(visitors.size());
    for (const auto& v : visitors) {
        // Null entries and repeats of a visitor already added are skipped; each kept visitor's
        // node points at this model.
        if (!v || rowOf_.count(v.get()) != 0) continue;
        v->node = this;
        rowOf_.emplace(v.get(), static_cast<int>(rows_.size()));
        rows_.push_back(v.get());
    }
    endResetModel();
}

void VisitorListModel::AddVisitor(Visitor* visitor, bool sorted) {
    if (visitor == nullptr || rowOf_.count(visitor) != 0) return;
    std::size_t lo = rows_.size();
    // A sorted insert uses the column and order of the last Sort.
    if (sorted) lo = SortedPlace(*visitor);
    const int row = static_cast<int>(lo);
    beginInsertRows(QModelIndex(), row, row);
    rows_.insert(rows_.begin() + row, visitor);
    visitor->node = this;
    // Every row from the insert point onward moves down by one, so rowOf_ is rewritten from lo to
    // the end.
    ReindexFrom(lo);
    endInsertRows();
}

std::size_t VisitorListModel::SortedPlace(const Visitor& visitor) const {
    // Binary search for the place after the visitor's equals, as a stable sort would put a new last row.
    const DateTime now = clock_();
    const auto before = [&](const Visitor* a, const Visitor* b) {
        const int c = CompareCells(*a, *b, sortColumn_, now);
        return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
    };
    std::size_t lo = 0, hi = rows_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        // Moves right past equal rows. Inserting a 2 among ascending values 1, 2, 2, 3 ends with
        // lo = 3, after both 2s.
        if (before(&visitor, rows_[mid])) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

void VisitorListModel::ReindexFrom(std::size_t first) {
    for (std::size_t i = first; i < rows_.size(); ++i) rowOf_[rows_[i]] = static_cast<int>(i);
}

int VisitorListModel::RowOf(const Visitor* visitor) const {
    const auto it = rowOf_.find(visitor);
    return it == rowOf_.end() ? -1 : it->second;
}

Visitor* VisitorListModel::VisitorAt(int row) const {
    // Out-of-range rows give nullptr, which data() turns into an empty value.
    return (row >= 0 && row < RowCount()) ? rows_[static_cast<std::size_t>(row)] : nullptr;
}

void VisitorListModel::sort(int column, Qt::SortOrder order) { Sort(column, order); }

void VisitorListModel::Sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= kVisitorColumnCount) return;
    sortColumn_ = column;
    sortOrder_ = order;
    const DateTime now = clock_();
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The old order lets each persistent index go from its old row, to its visitor, to the
    // visitor's new row.
    const std::vector<Visitor*> before = rows_;
    // Descending order flips the comparison instead of reversing the list, so ties keep their
    // earlier order in both directions.
    std::stable_sort(rows_.begin(), rows_.end(), [&](const Visitor* a, const Visitor* b) {
        const int c = CompareCells(*a, *b, column, now);
        return order == Qt::AscendingOrder ? c < 0 : c > 0;
    });
    ReindexFrom(0);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const Visitor* v = before[static_cast<std::size_t>(index.row())];
        to.append(this->index(rowOf_.at(v), index.column()));
    }
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void VisitorListModel::RepaintRow(const Visitor* visitor) {
    const int row = RowOf(visitor);
    if (row < 0) return;
    emit dataChanged(index(row, 0), index(row, kVisitorColumnCount - 1));
}

void VisitorListModel::RepaintAll() {
    if (rows_.empty()) return;
    emit dataChanged(index(0, 0), index(RowCount() - 1, kVisitorColumnCount - 1));
}

void VisitorListModel::RepaintColumns(std::initializer_list<int> columns) {
    if (rows_.empty()) return;
    for (int column : columns) {
        if (column < 0 || column >= kVisitorColumnCount) continue;
        // Only DisplayRole changes, so views refresh the text alone.
        emit dataChanged(index(0, column), index(RowCount() - 1, column), {Qt::DisplayRole});
    }
}

// Each row in vsCalling or vsTransfer gets its own full-row dataChanged; other rows are left
// alone.
void VisitorListModel::RepaintRequests() {
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        const std::uint8_t state = rows_[row]->state;
        if (state != vsCalling && state != vsTransfer) continue;
        const int r = static_cast<int>(row);
        emit dataChanged(index(r, 0), index(r, kVisitorColumnCount - 1));
    }
}

int VisitorListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }

int VisitorListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kVisitorColumnCount;
}

QString VisitorListModel::Text(const Visitor& visitor, int column) const {
    try {
        // The clock is read only for duration columns; other columns get DateTime{}, which they do
        // not use. Any exception is logged with the column number, and the cell shows empty.
        return ToQ(CellText(visitor, column, IsTimeColumn(column) ? clock_() : DateTime{}));
    } catch (const std::exception& e) {
        LogLine("Form", LogMsgType::Exception,
                "vstVisitorGetText::Column=" + std::to_string(column) + e.what());
    } catch (...) {
        LogLine("Form", LogMsgType::Exception, "vstVisitorGetText::Column=" + std::to_string(column));
    }
    return {};
}

QVariant VisitorListModel::data(const QModelIndex& index, int role) const {
    const Visitor* v = VisitorAt(index.row());
    if (v == nullptr || index.column() < 0 || index.column() >= kVisitorColumnCount) return {};
    // Evaluated only in the roles that need it, reading the clock each time.
    const auto longWait = [&] { return LongWaitSeconds(*v, ownOpId_, clock_()); };
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // During a long wait, the wait text from WaitSpanText replaces the usual wait-time
            // text.
            if (index.column() == kColWaitTime) {
                if (const auto waited = longWait()) return ToQ(WaitSpanText(*waited));
            }
            return Text(*v, index.column());
        case Qt::BackgroundRole:
            if (!longWait()) return {};
            return QBrush(
                QColor(static_cast<QRgb>(darkList_ ? kLongWaitBackgroundDark : kLongWaitBackgroundLight)));
        case Qt::ForegroundRole: {
            const auto colour = CellColour(*v, ownOpId_);
            return colour ? QVariant(FromTColor(*colour)) : QVariant();
        }
        case Qt::DecorationRole: {
            // The earlier-chats callback is called only for the guest column and only when it is
            // set; otherwise the count is 0.
            const bool guest = index.column() == kColGuest && earlierChats_;
            const auto image = CellIcon(*v, index.column(), guest ? earlierChats_(*v) : 0);
            // Both kNoImage and no value give no decoration.
            return (image && *image >= 0) ? QVariant(VisitorImage(*image)) : QVariant();
        }
        case Qt::ToolTipRole: {
            if (index.column() == kColState || index.column() == kColWaitTime) {
                if (const auto waited = longWait())
                    return ToQ("已等待 " + WaitSpanText(*waited) + "，尚无人接受");
            }
            const std::string hint = CellHint(*v, index.column());
            return hint.empty() ? QVariant() : QVariant(ToQ(hint));
        }
        default:
            return {};
    }
}

QVariant VisitorListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The vertical header has no data.
    if (orientation != Qt::Horizontal || section < 0 || section >= kVisitorColumnCount) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return ToQ(VisitorColumnCaption(section));
        case Qt::InitialSortOrderRole:
            // A click on another column sorts it ascending; the header flips the current one itself.
            return static_cast<int>(Qt::AscendingOrder);
        default:
            return {};
    }
}

}  // namespace morvale::ui
