#pragma once

// VisitorListModel: the rows of the visitor list, one Visitor pointer each, never owned. Text,
// colours, images and hints come from visitor_columns; "now" comes from a replaceable clock so the
// durations are testable. Built for lists of many thousands of visitors: the row of a visitor is found
// through an index map, a sort reorders one pointer vector, and the periodic duration refresh
// announces one column range instead of touching rows.

#include <QAbstractTableModel>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "session/model.h"

namespace morvale::ui {

class VisitorListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit VisitorListModel(QObject* parent = nullptr);
    ~VisitorListModel() override;

    // Replaces every row by one row per visitor, in list order, and points each visitor's node at this
    // list.
    void Rebuild(const VisitorList& visitors);
    // Adds a row for the visitor where the current sort order places it (after its equals), or last
    // when not `sorted` (the list holds its order for now); nothing when it has a row already.
    void AddVisitor(Visitor* visitor, bool sorted = true);

    // The visitor's row, -1 when it has none.
    int RowOf(const Visitor* visitor) const;
    // Null outside the rows.
    Visitor* VisitorAt(int row) const;
    int RowCount() const { return static_cast<int>(rows_.size()); }

    // Stable sort of the rows; persistent indexes (selection, current row, hidden rows) follow their
    // visitors.
    void Sort(int column, Qt::SortOrder order);
    void Resort() { Sort(sortColumn_, sortOrder_); }
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    // Announces that the visitor's whole row changed.
    void RepaintRow(const Visitor* visitor);
    // Announces a change of every cell: what a re-sort would have shown, with the rows kept in place.
    void RepaintAll();
    // Announces a change of the given columns in every row (one range per column).
    void RepaintColumns(std::initializer_list<int> columns);

    // Announces a change of every row of a request (calling or transfer): their wait marks grow.
    void RepaintRequests();
    // Rows that wait too long are marked in the dark or the light amber.
    void SetDarkList(bool dark) { darkList_ = dark; }

    void SetOwnOpId(std::string opId) { ownOpId_ = std::move(opId); }
    void SetClock(std::function<DateTime()> clock);
    // How many earlier conversations of the visitor's guest this computer's history holds (none set:
    // the list knows of none); a guest with earlier ones is marked as returning.
    void SetEarlierChats(std::function<int(const Visitor&)> earlierChats) {
        earlierChats_ = std::move(earlierChats);
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  private:
    QString Text(const Visitor& visitor, int column) const;
    void ReindexFrom(std::size_t first);
    std::size_t SortedPlace(const Visitor& visitor) const;

    std::vector<Visitor*> rows_;
    std::unordered_map<const Visitor*, int> rowOf_;
    std::string ownOpId_;
    std::function<DateTime()> clock_;
    std::function<int(const Visitor&)> earlierChats_;
    bool darkList_ = false;
    int sortColumn_ = 0;
    Qt::SortOrder sortOrder_ = Qt::DescendingOrder;
};

}  // namespace morvale::ui
