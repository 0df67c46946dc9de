/*
 * An administrator's editor for the reply library: a tree of every node under one top node, fields
 * for the selected node's caption and text, and a save that uploads the whole library through the
 * client. Each tree row stores its FAQNode's address, and each change of shape goes through
 * FAQEditTree and then Rebuild, which recreates all rows from the library while keeping the
 * selection and the open categories. Caption and text edits are written straight into the selected
 * node. Saving writes the document to the upload file and asks the client to upload it, and an
 * upload callback ends the saving state; generation_ stops deferred work from touching a library
 * replaced by ReloadFAQ.
 */
#include "ui/replies/faq_edit_form.h"

#include <QCloseEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "core/log.h"
#include "platform/x11_windows.h"
#include "session/client.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

constexpr int kNodeRole = Qt::UserRole + 1;

// Reads a row's node back from kNodeRole; a null item gives null, and a row without that data
// gives a zero value, so also null.
FAQNode* NodeOf(const QTreeWidgetItem* item) {
    if (item == nullptr) return nullptr;
    return reinterpret_cast<FAQNode*>(item->data(0, kNodeRole).value<quintptr>());
}

// The editor's tree: drag and drop move library nodes by the editor's rules instead of moving rows.
class EditTreeView : public QTreeWidget {
  public:
    using QTreeWidget::QTreeWidget;
    // Set by the form: canDrop decides whether a drag may land on a row (target is null over empty
    // space), and drop carries the move out on the library.
    std::function<bool(FAQNode* dragged, FAQNode* target)> canDrop;
    std::function<void(FAQNode* dragged, FAQNode* target)> drop;

  protected:
    // QTreeWidget::startDrag runs the drag until it ends, so the move and drop events arrive while
    // dragged_ still names the node taken from the current row; clearing it afterwards makes drags
    // from elsewhere be refused.
    void startDrag(Qt::DropActions actions) override {
        dragged_ = NodeOf(currentItem());
        QTreeWidget::startDrag(actions);
        dragged_ = nullptr;
    }
    // Only drags started in this view with a known node, over a place canDrop agrees to, are
    // accepted; the base call is kept for the drop indicator, and the event is accepted after it
    // whatever the base decided.
    void dragMoveEvent(QDragMoveEvent* event) override {
        FAQNode* target = NodeOf(itemAt(event->position().toPoint()));
        if (event->source() == this && dragged_ != nullptr && canDrop && canDrop(dragged_, target)) {
            QTreeWidget::dragMoveEvent(event);
            event->accept();
        } else {
            event->ignore();
        }
    }
    // The same checks run again, since the drop point may differ from the last move.
    void dropEvent(QDropEvent* event) override {
        FAQNode* target = NodeOf(itemAt(event->position().toPoint()));
        if (event->source() != this || dragged_ == nullptr || !canDrop || !canDrop(dragged_, target)) {
            event->ignore();
            return;
        }
        // A copy as far as the drag is concerned: the view must not remove the dragged row itself,
        // the tree is shown again from the library once the drag has ended.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (drop) drop(dragged_, target);
    }

  private:
    FAQNode* dragged_ = nullptr;
};

// Creates a row for each child of parent, depth first, with icons[0] for categories and icons[1]
// for every other kind, and records each node's row in items so Rebuild can find rows by node.
void AddItems(QTreeWidgetItem* parentItem, FAQNode& parent, const QIcon icons[2],
              std::unordered_map<const FAQNode*, QTreeWidgetItem*>& items) {
    for (const auto& child : parent.children) {
        auto* item = new QTreeWidgetItem(parentItem);
        item->setText(0, ToQ(child->data.name));
        item->setIcon(0, icons[child->data.kind == kFAQCategory ? 0 : 1]);
        item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(child.get())));
        items[child.get()] = item;
        AddItems(item, *child, icons, items);
    }
}

}  // namespace

// Layout and signals are set up before Rebuild, which needs every widget and shows the selection
// through SelectionChanged.
TFAQEditForm::TFAQEditForm(Client& client, QWidget* parent) : QWidget(parent, Qt::Window), client_(client) {
    setObjectName(QStringLiteral("TFAQEditForm"));
    setWindowTitle(QStringLiteral(u"整理快捷回复"));
    setAccessibleName(QStringLiteral(u"整理快捷回复"));
    setMinimumSize(400, 320);
    resize(669, 487);
    setFont(QFont(QStringLiteral(u"新宋体"), 9));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->addWidget(CreateToolBar());
    column->addWidget(CreateTreeAndDetails(), 1);
    column->addWidget(CreateBottomBar());
    ConnectSignals();

    client_.RegisterWindow(this);
    Rebuild(tree_.top());
}

QWidget* TFAQEditForm::CreateToolBar() {
    pnlTop = new QWidget(this);
    pnlTop->setObjectName(QStringLiteral("pnlTop"));
    auto* bar = new QHBoxLayout(pnlTop);
    bar->setContentsMargins(0, 0, 0, 0);
    btnAddItem = ToolButton("btnAddItem", QStringLiteral(u"新建回复"));
    btnAddCategory = ToolButton("btnAddCategory", QStringLiteral(u"新建分类"));
    btnUp = ToolButton("btnUp", QStringLiteral(u"上移"));
    btnDown = ToolButton("btnDown", QStringLiteral(u"下移"));
    btnDel = ToolButton("btnDel", QStringLiteral(u"删除"));
    for (QToolButton* b : {btnAddItem, btnAddCategory, btnUp, btnDown, btnDel}) bar->addWidget(b);
    bar->addStretch(1);
    return pnlTop;
}

QWidget* TFAQEditForm::CreateTreeAndDetails() {
    spl1 = new QSplitter(Qt::Horizontal, this);
    spl1->setObjectName(QStringLiteral("spl1"));
    auto* view = new EditTreeView(spl1);
    tvFAQ = view;
    tvFAQ->setObjectName(QStringLiteral("tvFAQ"));
    tvFAQ->setAccessibleName(QStringLiteral(u"快捷回复"));
    tvFAQ->setHeaderHidden(true);
    tvFAQ->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFAQ->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvFAQ->setDragEnabled(true);
    tvFAQ->setAcceptDrops(true);
    tvFAQ->setDragDropMode(QAbstractItemView::DragDrop);
    // With dropEvent's copy action, keeps the view from removing the dragged row itself; rows
    // change only through Rebuild.
    tvFAQ->setDefaultDropAction(Qt::CopyAction);
    tvFAQ->setDropIndicatorShown(true);
    view->canDrop = [this](FAQNode* dragged, FAQNode* target) { return tree_.CanDrop(dragged, target); };
    view->drop = [this](FAQNode* dragged, FAQNode* target) {
        // The drag is still running in the view: move now, show the new shape once it has ended.
        if (!tree_.Drop(dragged, target)) return;
        // The deferred Rebuild is skipped if ReloadFAQ ran meanwhile (generation_ changed) or the
        // dragged node is no longer in the library.
        QTimer::singleShot(0, this, [this, dragged, gen = generation_] {
            if (gen == generation_ && tree_.Contains(dragged)) Rebuild(dragged);
        });
    };
    spl1->addWidget(tvFAQ);

    auto* details = new QWidget(spl1);
    auto* form = new QVBoxLayout(details);
    form->setContentsMargins(6, 0, 0, 0);
    lblTitle = new QLabel(QStringLiteral(u"标题"), details);
    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    edtName = new QLineEdit(details);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setAccessibleName(QStringLiteral(u"标题"));
    lblContent = new QLabel(QStringLiteral(u"内容"), details);
    lblContent->setObjectName(QStringLiteral("lblContent"));
    mmoContent = new QPlainTextEdit(details);
    mmoContent->setObjectName(QStringLiteral("mmoContent"));
    mmoContent->setAccessibleName(QStringLiteral(u"内容"));
    mmoContent->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoContent->installEventFilter(this);
    form->addWidget(lblTitle);
    form->addWidget(edtName);
    form->addWidget(lblContent);
    form->addWidget(mmoContent, 1);
    spl1->addWidget(details);
    spl1->setSizes({250, 419});
    spl1->setStretchFactor(1, 1);
    return spl1;
}

QWidget* TFAQEditForm::CreateBottomBar() {
    auto* pnlBottom = new QWidget(this);
    pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
    auto* bottom = new QHBoxLayout(pnlBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    lbl_status = new QLabel(QStringLiteral(u"正在保存，请稍后..."), pnlBottom);
    lbl_status->setObjectName(QStringLiteral("lbl_status"));
    lbl_status->setAccessibleName(lbl_status->text());
    lbl_status->hide();
    btnCancel = new QPushButton(QStringLiteral(u"取消"), pnlBottom);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnSave = new QPushButton(QStringLiteral(u"保存"), pnlBottom);
    btnSave->setObjectName(QStringLiteral("btnSave"));
    for (QPushButton* b : {btnCancel, btnSave}) b->setAccessibleName(b->text());
    bottom->addWidget(lbl_status);
    bottom->addStretch(1);
    bottom->addWidget(btnCancel);
    bottom->addWidget(btnSave);
    return pnlBottom;
}

void TFAQEditForm::ConnectSignals() {
    // Rebuild blocks the tree's signals and calls SelectionChanged itself, so this covers
    // selection changes made by the operator.
    connect(tvFAQ, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
    connect(tvFAQ, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (const FAQNode* node = NodeOf(item)) expanded_.insert(node);
    });
    // Expanded and collapsed rows keep expanded_ in step, which Rebuild uses to open the same
    // categories again.
    connect(tvFAQ, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        const FAQNode* node = NodeOf(item);
        if (node == tree_.top()) {
            tvFAQ->expandItem(item);  // the top node stays open
            return;
        }
        expanded_.erase(node);
    });
    // textEdited fires only for typing, not for setText in SelectionChanged; the top node's
    // caption is never changed, and the row's text is updated in place without a Rebuild.
    connect(edtName, &QLineEdit::textEdited, this, [this](const QString& text) {
        FAQNode* node = selectedNode();
        if (node == nullptr || node == tree_.top()) return;
        node->data.name = ToGbk(text);
        tvFAQ->currentItem()->setText(0, text);
    });
    // Only replies have content; it is stored as GBK on each change, so the node is current
    // whenever the selection moves or a save starts.
    connect(mmoContent, &QPlainTextEdit::textChanged, this, [this] {
        FAQNode* node = selectedNode();
        if (node == nullptr || node->data.kind != kFAQReply || node == tree_.top())
            return;
        node->data.content = ToGbk(mmoContent->toPlainText());
    });
    connect(btnAddItem, &QToolButton::clicked, this, [this] {
        FAQNode* parentBefore = selectedNode();
        if (FAQNode* added = tree_.AddReply(parentBefore)) {
            // Opening the new node's parent makes the new row visible when Rebuild selects it; the
            // caption field then gets the focus for naming it.
            expanded_.insert(added->parent);
            Rebuild(added);
            edtName->setFocus();
        }
    });
    connect(btnAddCategory, &QToolButton::clicked, this, [this] {
        if (FAQNode* added = tree_.AddCategory(selectedNode())) {
            expanded_.insert(added->parent);
            Rebuild(added);
            edtName->setFocus();
        }
    });
    connect(btnUp, &QToolButton::clicked, this, [this] {
        // MoveUp and MoveDown return false at either end of the siblings or with nothing selected,
        // and the tree is then left as shown.
        if (FAQNode* node = selectedNode(); tree_.MoveUp(node)) Rebuild(node);
    });
    connect(btnDown, &QToolButton::clicked, this, [this] {
        if (FAQNode* node = selectedNode(); tree_.MoveDown(node)) Rebuild(node);
    });
    connect(btnDel, &QToolButton::clicked, this, &TFAQEditForm::btnDelClick);
    connect(btnSave, &QPushButton::clicked, this, &TFAQEditForm::btnSaveClick);
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
}

TFAQEditForm::~TFAQEditForm() { client_.UnregisterWindow(this); }  // the upload file goes with uploadFile_

QToolButton* TFAQEditForm::ToolButton(const char* name, const QString& caption) {
    auto* b = new QToolButton(pnlTop);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setAccessibleName(caption);
    b->setAutoRaise(true);
    return b;
}

FAQNode* TFAQEditForm::selectedNode() const { return NodeOf(tvFAQ->currentItem()); }

// The disabled save button is the saving flag: btnSaveClick disables it and AtRest enables it
// again.
bool TFAQEditForm::saving() const { return !btnSave->isEnabled(); }

// Leaving the saving state first means a later upload callback shows no message about the replaced
// library.
void TFAQEditForm::ReloadFAQ(const std::string& text) {
    AtRest();
    // Pending delete questions and deferred drag rebuilds compare against generation_ and do
    // nothing once it has moved.
    ++generation_;
    expanded_.clear();
    FAQTree tree;
    if (!text.empty()) {
        FAQReadResult read = ReadFAQDocument(text);
        if (!read.ok()) LogLine("Form", LogMsgType::Exception, "[TFAQEditForm::ReloadFAQ]e=" + read.error);
        // A document read with an error is logged and the tree the reader produced is still
        // loaded; empty text gives an empty library.
        tree = std::move(read.tree);
    }
    tree_.Load(std::move(tree));
    // Selects the first top-level node, or the top node when the library is empty.
    FAQNode* first = tree_.top()->children.empty() ? tree_.top() : tree_.top()->children.front().get();
    Rebuild(first);
}

// Every row is recreated, so QTreeWidgetItem pointers do not survive a call while FAQNode pointers
// do, which is why selection and open state are kept by node.
void TFAQEditForm::Rebuild(FAQNode* select) {
    {
        // With signals blocked, clearing and refilling fires neither currentItemChanged nor
        // itemExpanded, so expanded_ is not changed while it is walked below.
        const QSignalBlocker block(tvFAQ);
        tvFAQ->clear();
        items_.clear();
        auto* top = new QTreeWidgetItem(tvFAQ);
        top->setText(0, QStringLiteral(u"快捷回复"));
        top->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        top->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(tree_.top())));
        items_[tree_.top()] = top;
        const QIcon icons[2] = {style()->standardIcon(QStyle::SP_DirIcon),
                                style()->standardIcon(QStyle::SP_FileIcon)};
        AddItems(top, *tree_.top(), icons, items_);
        // Only nodes still in the tree stay remembered as open.
        for (auto it = expanded_.begin(); it != expanded_.end();) {
            const auto item = items_.find(*it);
            if (item == items_.end()) {
                it = expanded_.erase(it);
            } else {
                item->second->setExpanded(true);
                ++it;
            }
        }
        top->setExpanded(true);
        // A node not shown, such as null or a deleted one, falls back to the top row.
        const auto chosen = items_.find(select);
        tvFAQ->setCurrentItem(chosen != items_.end() ? chosen->second : top);
    }
    if (QTreeWidgetItem* current = tvFAQ->currentItem()) tvFAQ->scrollToItem(current);
    // Called directly because the blocked view did not announce the new current row.
    SelectionChanged();
}

void TFAQEditForm::SelectionChanged() {
    FAQNode* node = selectedNode();
    // setPlainText and clear fire textChanged; blocking it keeps them from writing back into the
    // node.
    const QSignalBlocker blockMemo(mmoContent);
    if (node == nullptr || node == tree_.top()) {
        lblTitle->setText(QStringLiteral(u"快捷回复根目录"));
        edtName->hide();
        lblContent->hide();
        mmoContent->hide();
        return;
    }
    edtName->show();
    edtName->setText(ToQ(node->data.name));
    if (node->data.kind == kFAQReply) {
        lblTitle->setText(QStringLiteral(u"标题"));
        lblContent->show();
        mmoContent->show();
        mmoContent->setPlainText(ToQ(node->data.content));
    } else {
        lblTitle->setText(QStringLiteral(u"目录名"));
        mmoContent->clear();
        lblContent->hide();
        mmoContent->hide();
    }
}

// Asks before deleting the selected node with its subtree; the top node cannot be deleted.
void TFAQEditForm::btnDelClick() {
    FAQNode* node = selectedNode();
    if (node == nullptr || node == tree_.top()) return;
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral(u"确认删除"),
                                QStringLiteral(u"删除“") + tvFAQ->currentItem()->text(0) + QStringLiteral(u"”吗？"),
                                QMessageBox::Yes | QMessageBox::No, this);
    // The question is opened window-modal with open() and deletes itself when closed, so the
    // answer arrives later through finished.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setAccessibleName(QStringLiteral(u"确认删除"));
    connect(box, &QMessageBox::finished, this, [this, node, gen = generation_](int answer) {
        // The library may have been reloaded while the question was open: then the node is gone.
        if (answer != QMessageBox::Yes || gen != generation_ || !tree_.Contains(node)) return;
        FAQNode* parent = node->parent;
        const int index = FAQEditTree::IndexOf(node);
        tree_.Delete(node);
        // Selects the node now at the deleted one's place, else the last sibling, else the parent:
        // deleting C from [A, B, C] at index 2 gives min(2, 1) = 1, so B.
        FAQNode* next = parent;
        if (!parent->children.empty())
            next = parent->children[std::min<std::size_t>(static_cast<std::size_t>(index), parent->children.size() - 1)].get();
        Rebuild(next);
    });
    box->open();
}

// Moves and rebuilds at once, unlike the view's drop, which defers the Rebuild until the drag has
// ended.
bool TFAQEditForm::DropNode(FAQNode* dragged, FAQNode* target) {
    if (!tree_.Drop(dragged, target)) return false;
    Rebuild(dragged);
    return true;
}

void TFAQEditForm::btnSaveClick() {
    // The save counts as running from here until an upload callback or a failure below calls
    // AtRest.
    btnSave->setEnabled(false);
    lbl_status->show();
    if (!uploadFile_.Write(WriteFAQDocument(tree_.tree()))) {
        LogLine("Form", LogMsgType::Error, "[TFAQEditForm::btnSaveClick]cannot write " + uploadFile_.path());
        AtRest();
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QStringLiteral(u"快捷回复保存失败：无法写入临时文件"));
        return;
    }
    // A document the upload refuses outright (too large) would never be confirmed: say so instead of
    // waiting for ever.
    const UploadCheck check = client_.FAQUp(uploadFile_.path());
    // When the client accepts the upload the form stays saving, and OnClientCallback ends it.
    if (!check) {
        AtRest();
        ShowMessage(this, QMessageBox::Warning, windowTitle(), QStringLiteral(u"快捷回复保存失败：") + ToQ(check.reason));
    }
}

void TFAQEditForm::AtRest() {
    btnSave->setEnabled(true);
    lbl_status->hide();
}

void TFAQEditForm::OnClientCallback(const CallbackInfo& info) {
    if (info.code != CbcFAQUpOK && info.code != CbcFAQUpFailed) return;
    // Read before AtRest resets it; a callback with no save running, such as after ReloadFAQ or
    // closing the window, gives no message.
    const bool saving = !btnSave->isEnabled();
    AtRest();
    if (!saving) return;
    // The operator is told how the save ended, either way.
    if (info.code == CbcFAQUpOK) {
        ShowMessage(this, QMessageBox::Information, windowTitle(), QStringLiteral(u"快捷回复已保存，其他客服将收到更新。"));
    } else {
        ShowMessage(this, QMessageBox::Warning, windowTitle(),
                    QStringLiteral(u"快捷回复保存失败：上传没有完成，请检查网络后再次保存。"));
    }
}

// Centres the window's frame on the owner's frame before showing it; with no owner it keeps its
// place.
void TFAQEditForm::ShowCentredOn(QWidget* owner) {
    if (owner != nullptr) {
        QRect frame = frameGeometry();
        frame.moveCenter(owner->frameGeometry().center());
        move(frame.topLeft());
    }
    show();
    raise();
    activateWindow();
}

void TFAQEditForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::SetWindowClass(static_cast<unsigned long>(winId()), "TFAQEditForm");
    tvFAQ->setFocus();
}

void TFAQEditForm::closeEvent(QCloseEvent* event) {
    AtRest();
    QWidget::closeEvent(event);
}

bool TFAQEditForm::eventFilter(QObject* watched, QEvent* event) {
    // A reply whose content is still the placeholder AddReply gives new replies has its whole text
    // selected on focus, so typing replaces it.
    if (watched == mmoContent && event->type() == QEvent::FocusIn &&
        mmoContent->toPlainText() == QStringLiteral(u"请添加内容")) {
        // After the click that gave the focus has placed the cursor.
        QTimer::singleShot(0, mmoContent, [memo = mmoContent] { memo->selectAll(); });
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace morvale::ui
