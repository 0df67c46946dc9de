#include "ui/workbench/visitor_list_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <algorithm>

#include "core/log.h"
#include "session/chat_on_screen.h"
#include "session/client.h"
#include "ui/common/palette_colours.h"
#include "ui/common/visible_ticker.h"
#include "ui/workbench/visitor_columns.h"

namespace morvale::ui {

namespace {

// Selected rows keep their state colour on the light selection and draw no focus rectangle. The state
// colour is kept readable on what is behind it: the list's own background (light or dark), the mark
// of a long wait, the selection.
class VisitorItemDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
        const QColor text = option->palette.color(QPalette::Text);
        const QColor behind =
            (option->state & QStyle::State_Selected)         ? option->palette.color(QPalette::Highlight)
            : option->backgroundBrush.style() != Qt::NoBrush ? option->backgroundBrush.color()
                                                             : option->palette.color(QPalette::Base);
        const QColor readable = ReadableOn(text, behind);
        option->palette.setColor(QPalette::Text, readable);
        option->palette.setColor(QPalette::HighlightedText, readable);
    }
};

// 16377039 as a TColor (0x00BBGGRR); on a dark list a dark blue of the same hue.
const QColor kSelectionColour(0xCF, 0xE3, 0xF9);
const QColor kDarkSelectionColour(0x2B, 0x45, 0x66);

}  // namespace

VisitorListView::VisitorListView(QWidget* parent)
    : QTreeView(parent), model_(new VisitorListModel(this)), resortTimer_(new QTimer(this)) {
    setObjectName(QStringLiteral("vstVisitor"));
    setAccessibleName(QStringLiteral(u"访客列表"));
    setModel(model_);
    setItemDelegate(new VisitorItemDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setIconSize(QSize(16, 16));
    QPalette p = palette();
    const bool dark = IsDarkPalette(p);
    model_->SetDarkList(dark);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Highlight, dark ? kDarkSelectionColour : kSelectionColour);
        p.setColor(group, QPalette::HighlightedText, p.color(group, QPalette::Text));
    }
    setPalette(p);
    SetUpColumns();

    resortTimer_->setObjectName(QStringLiteral("resortTimer"));
    resortTimer_->setSingleShot(true);
    connect(resortTimer_, &QTimer::timeout, this, &VisitorListView::ResortWhenDue);

    // Connected after the view's and the selection model's own handlers, so it runs last.
    connect(model_, &QAbstractItemModel::modelReset, this, &VisitorListView::AfterReset);
    connect(this, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& index) { emit VisitorClicked(model_->VisitorAt(index.row())); });
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { emit VisitorDoubleClicked(model_->VisitorAt(index.row())); });
}

void VisitorListView::SetUpColumns() {
    QHeaderView* h = header();
    h->setMinimumSectionSize(kVisitorColumnMinWidth);
    h->setStretchLastSection(false);
    h->setSectionsMovable(true);
    h->setSectionsClickable(true);
    h->setHighlightSections(false);
    for (int c = 0; c < kVisitorColumnCount; ++c) {
        const VisitorColumnLayout layout = ColumnLayout(c);
        h->resizeSection(c, layout.width);
        setColumnHidden(c, !layout.shown);
    }
    // Qt knows one largest width for all sections; the per-column limits are kept here.
    connect(h, &QHeaderView::sectionResized, this, [h](int column, int, int size) {
        const int max = ColumnLayout(column).maxWidth;
        if (max > 0 && size > max) h->resizeSection(column, max);
    });
    // The header flips the direction on the sort column and starts another column ascending (the
    // model's initial sort order); the view sorts the model on every change of the indicator.
    h->setSortIndicatorShown(true);
    setSortingEnabled(true);
    sortByColumn(kColState, Qt::DescendingOrder);
}

void VisitorListView::FocusVisitor(const Visitor* visitor) {
    const int row = model_->RowOf(visitor);
    if (row < 0) return;
    const QModelIndex index = model_->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void VisitorListView::ApplyRowVisibility(int row) {
    const Visitor* v = model_->VisitorAt(row);
    if (v == nullptr) return;
    const bool hide = v->state == vsLeft && !showLeft_;
    if (isRowHidden(row, QModelIndex()) != hide) setRowHidden(row, QModelIndex(), hide);
}

void VisitorListView::SetShowLeft(bool show) {
    showLeft_ = show;
    setUpdatesEnabled(false);
    for (int row = 0; row < model_->RowCount(); ++row) ApplyRowVisibility(row);
    setUpdatesEnabled(true);
}

void VisitorListView::HideLeftRows(const std::vector<Visitor*>& left) {
    LogLine("Form", 0, "    [TCustomerForm::WMClientCallback]CbcVisitorLeft");
    setUpdatesEnabled(false);
    for (Visitor* v : left) {
        const int row = model_->RowOf(v);
        if (row < 0) continue;
        LogLine("Trace", 1, v->ip + " CbcVisitorLeft 界面上找到了");
        if (!showLeft_) {
            LogLine("Trace", 1, v->ip + " Node[" + std::to_string(row) + "] CbcVisitorLeft界面上隐藏了");
            setRowHidden(row, QModelIndex(), true);
        }
        model_->RepaintRow(v);  // state word, grey text and image change
    }
    setUpdatesEnabled(true);
}

void VisitorListView::RequestResort() {
    if (hold_.Request()) {
        model_->Resort();
        return;
    }
    // Only the order waits: what changed in the rows (a request taken, a chat ended) shows at once,
    // as a re-sort would have shown it.
    model_->RepaintAll();
    ResortWhenDue();
}

void VisitorListView::AddVisitor(Visitor* visitor) {
    const bool now = hold_.Request();
    model_->AddVisitor(visitor, now);
    if (!now) ResortWhenDue();
}

void VisitorListView::ResortWhenDue() {
    if (hold_.TakeDue()) {
        resortTimer_->stop();
        model_->Resort();
        return;
    }
    const auto wake = hold_.WakeIn();
    if (!wake) {
        resortTimer_->stop();  // nothing waits, or the pointer's leaving will tell
    } else if (!resortTimer_->isActive()) {
        resortTimer_->start(std::max(1, static_cast<int>(wake->count())));
    }
}

void VisitorListView::enterEvent(QEnterEvent* event) {
    QTreeView::enterEvent(event);
    hold_.PointerEntered();
    ResortWhenDue();
}

void VisitorListView::leaveEvent(QEvent* event) {
    QTreeView::leaveEvent(event);
    hold_.PointerLeft();
    ResortWhenDue();
}

void VisitorListView::hideEvent(QHideEvent* event) {
    QTreeView::hideEvent(event);
    // A hidden list is under no pointer, and a leave event is not always sent on the way.
    hold_.PointerLeft();
    ResortWhenDue();
}

void VisitorListView::mousePressEvent(QMouseEvent* event) {
    hold_.Clicked();
    QTreeView::mousePressEvent(event);
}

void VisitorListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (current_ != nullptr) emit EnterPressed(current_);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void VisitorListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    Visitor* v = current.isValid() ? model_->VisitorAt(current.row()) : nullptr;
    if (v == current_) return;
    current_ = v;
    currentVid_ = v != nullptr ? v->vid : std::string();
    emit FocusChanged(v);
}

void VisitorListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                  const QList<int>& roles) {
    QTreeView::dataChanged(topLeft, bottomRight, roles);
    // A whole-row change may be a change of state: a visitor who left and came back must reappear.
    // The periodic duration refresh never covers column 0 and costs nothing here.
    if (topLeft.isValid() && topLeft.column() == 0)
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) ApplyRowVisibility(row);
}

void VisitorListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QTreeView::rowsInserted(parent, start, end);
    for (int row = start; row <= end; ++row) ApplyRowVisibility(row);
}

void VisitorListView::AfterReset() {
    for (int row = 0; row < model_->RowCount(); ++row) ApplyRowVisibility(row);
    // The focused visitor's record has been replaced: focus the new record of the same visitor, or
    // tell that nothing is focused any more.
    Visitor* again = nullptr;
    if (!currentVid_.empty())
        for (int row = 0; row < model_->RowCount() && again == nullptr; ++row)
            if (model_->VisitorAt(row)->vid == currentVid_) again = model_->VisitorAt(row);
    if (again != nullptr) {
        FocusVisitor(again);
    } else if (current_ != nullptr) {
        current_ = nullptr;
        currentVid_.clear();
        emit FocusChanged(nullptr);
    }
}

VisitorListView::~VisitorListView() {
    if (client_ != nullptr) client_->UnregisterWindow(this);
}

void VisitorListView::Follow(Client& client, ChatOnScreen& screen) {
    client_ = &client;
    screen_ = &screen;
    model_->SetOwnOpId(client.user()->opId);
    // The service stamps visitors and chats in China time; durations count on the same clock, so
    // they stay right on a desktop in any time zone.
    model_->SetClock(ServiceNow);
    screen.Follow([this](Visitor* visitor) {
        if (visitor != nullptr) FocusVisitor(visitor);
    });
    // A row focused in the list puts its chat on screen.
    connect(this, &VisitorListView::FocusChanged, this, [this](Visitor* visitor) { screen_->Show(visitor); });
    // The list's times move only while someone can see the window; the ticker goes with the list.
    (new VisibleTicker(window(), 1000, [this] { Tick(); }))->setParent(this);
    client.RegisterWindow(this);
}

void VisitorListView::OnClientCallback(const CallbackInfo& info) {
    Visitor* visitor = info.visitor();
    switch (info.code) {
        case CbcVisitorAll:
            Rebuild();
            break;
        case CbcVisitorAdd:
            if (visitor == nullptr) break;
            AddVisitor(visitor);
            RequestResort();
            // The first row's chat goes on screen; already there, its row still comes into view.
            if (model_->RowCount() == 1 && !screen_->Show(visitor)) FocusVisitor(visitor);
            break;
        case CbcVisitorChangePage:
        case CbcVisitorGuest:
        case CbcVisitorPreMsg:
        case CbcVisitorMsg:
            if (visitor != nullptr) model_->RepaintRow(visitor);
            break;
        case CbcVisitorCall:
            if (visitor && (visitor->state == vsCalling || visitor->state == vsTransfer)) RequestResort();
            break;
        case CbcVisitorEndCall:
        case CbcVisitorEndChat:
            RequestResort();
            break;
        case CbcVisitorChat:
            if (visitor != nullptr) RequestResort();
            break;
        case CbcVisitorLeft:
            if (const auto* left = info.leftList()) HideLeftRows(*left);
            break;
        default:  // the rows show nothing of the other callbacks
            break;
    }
}

void VisitorListView::Rebuild() {
    // The old records are still alive during this callback: the chat on screen is kept by visitor id.
    const std::string current = screen_->vid();
    // A full list comes in the service's order: shown as it came under the header's sort, it would
    // be sorted only by the next arrival or request, after the focus below had scrolled the view
    // in the old order, leaving the requests that sort first above the rows in view.
    model_->Rebuild(client_->visitors());
    model_->Resort();  // every row is new: nothing to hold in place
    Visitor* again = current.empty() ? nullptr : FindVisitor(client_->visitors(), current);
    SetShowLeft(showLeft_);
    // The same visitor's new record is shown anew; a visitor no longer listed leaves the screen.
    if (!screen_->Show(again) && again != nullptr) screen_->Retell();
}

void VisitorListView::Tick() {
    tickCount_ = (tickCount_ + 1) % 3600;
    if (tickCount_ % 5 == 0) {
        model_->RepaintColumns({kColStayTime, kColWaitTime, kColChatTime});
    } else {
        model_->RepaintColumns({kColWaitTime});
    }
    model_->RepaintRequests();
}

}  // namespace morvale::ui
