#pragma once

// VisitorListView (vstVisitor): the flat, sortable list of the website's visitors over its own
// VisitorListModel. Rows of visitors who left are shown exactly when the show-left switch is on; every
// other row is always shown, whatever the sorting or rebuilding in between.

#include <QTimer>
#include <QTreeView>
#include <string>
#include <vector>

#include "session/callback.h"
#include "session/model.h"
#include "ui/workbench/resort_hold.h"
#include "ui/workbench/visitor_list_model.h"

namespace morvale {
class ChatOnScreen;
class Client;
}  // namespace morvale

namespace morvale::ui {

class VisitorListView : public QTreeView, public ClientListener {
    Q_OBJECT

  public:
    explicit VisitorListView(QWidget* parent = nullptr);
    ~VisitorListView() override;

    // Keeps the rows in step with the session's callbacks, its selection on the chat on screen, and
    // its times moving while the window can be seen. Once, with the view in its window.
    void Follow(Client& client, ChatOnScreen& screen);
    void OnClientCallback(const CallbackInfo& info) override;

    VisitorListModel& Model() { return *model_; }
    const VisitorListModel& Model() const { return *model_; }

    // The visitor of the focused row; null when no row is focused.
    Visitor* CurrentVisitor() const { return current_; }
    // Focuses and selects the visitor's row (nothing when it has none) and scrolls it into view.
    void FocusVisitor(const Visitor* visitor);

    // The show-left switch: rows of visitors in vsLeft are visible exactly when it is on.
    void SetShowLeft(bool show);

    // Re-sorts now, or once the pointer has left the list and a click in it is a second old; the
    // rows' content is repainted at once either way.
    void RequestResort();
    // A new visitor's row: where the sort puts it, or last while the list holds its order.
    void AddVisitor(Visitor* visitor);

    // Visitors who just left (CbcVisitorLeft): their rows are hidden unless the switch is on, when
    // they stay and turn grey.
    void HideLeftRows(const std::vector<Visitor*>& left);

  signals:
    // The focused row changed to another visitor (null: no row focused any more).
    void FocusChanged(Visitor* visitor);
    void VisitorClicked(Visitor* visitor);
    void VisitorDoubleClicked(Visitor* visitor);
    // Enter on a focused row: what a double-click on it does.
    void EnterPressed(Visitor* visitor);

  protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // A full list: the rows anew, the chat on screen kept by visitor id.
    void Rebuild();
    void Tick();
    void SetUpColumns();
    void ApplyRowVisibility(int row);
    void AfterReset();
    // Runs a re-sort that has become due, or sets the one timer for when it will be.
    void ResortWhenDue();

    VisitorListModel* model_;
    Visitor* current_ = nullptr;
    std::string currentVid_;  // kept as text: after a rebuild the old record may be gone
    bool showLeft_ = true;
    ResortHold hold_;
    QTimer* resortTimer_;  // single shot, running only while a re-sort waits for a click to age
    Client* client_ = nullptr;
    ChatOnScreen* screen_ = nullptr;
    int tickCount_ = 0;
};

}  // namespace morvale::ui
