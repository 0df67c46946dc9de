#pragma once

// VisitorListView (vstVisitor): the flat, sortable list of the website's visitors over its own
// VisitorListModel. Rows of visitors who left are shown exactly when the show-left switch is on; every
// other row is always shown, whatever the sorting or rebuilding in between.

#include <QTreeView>
#include <string>
#include <vector>

#include "session/model.h"
#include "ui/workbench/visitor_list_model.h"

namespace morvale::ui {

class VisitorListView : public QTreeView {
    Q_OBJECT

  public:
    explicit VisitorListView(QWidget* parent = nullptr);

    VisitorListModel& Model() { return *model_; }
    const VisitorListModel& Model() const { return *model_; }

    // The visitor of the focused row; null when no row is focused.
    Visitor* CurrentVisitor() const { return current_; }
    // Focuses and selects the visitor's row (nothing when it has none) and scrolls it into view.
    void FocusVisitor(const Visitor* visitor);

    // The show-left switch: rows of visitors in vsLeft are visible exactly when it is on.
    void SetShowLeft(bool show);
    bool ShowLeft() const { return showLeft_; }

    // Visitors who just left (CbcVisitorLeft): their rows are hidden unless the switch is on, when
    // they stay and turn grey.
    void HideLeftRows(const std::vector<Visitor*>& left);

  signals:
    // The focused row changed to another visitor (null: no row focused any more).
    void FocusChanged(Visitor* visitor);
    void VisitorClicked(Visitor* visitor);
    void VisitorDoubleClicked(Visitor* visitor);

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;

  private:
    void SetUpColumns();
    void ApplyRowVisibility(int row);
    void AfterReset();

    VisitorListModel* model_;
    Visitor* current_ = nullptr;
    std::string currentVid_;  // kept as text: after a rebuild the old record may be gone
    bool showLeft_ = true;
};

}  // namespace morvale::ui
