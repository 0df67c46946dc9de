#include "ui/replies/faq_form.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>
#include <QWindow>
#include <filesystem>
#include <system_error>

#include "core/app_config.h"
#include "core/log.h"
#include "faq/faq_files.h"
#include "platform/x11_windows.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/common/message_box.h"
#include "ui/common/palette_colours.h"
#include "ui/common/qt_text.h"
#include "ui/replies/faq_edit_form.h"
#include "ui/replies/reply_clipboard.h"

namespace morvale::ui {
namespace {

constexpr int kNodeRole = Qt::UserRole + 1;
constexpr int kEdge = 4;

void AddItems(QTreeWidgetItem* parentItem, const FAQNode& parent, const QIcon icons[2]) {
    for (const auto& child : parent.children) {
        auto* item = new QTreeWidgetItem(parentItem);
        item->setText(0, ToQ(child->data.name));
        item->setIcon(0, icons[child->data.kind == kFAQCategory ? 0 : 1]);
        item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(child.get())));
        AddItems(item, *child, icons);
    }
}

bool OnWayland() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

TFAQForm::TFAQForm(Client& client, Mode mode, std::unique_ptr<PasteTarget> target, QWidget* parent)
    : QWidget(parent), client_(client), mode_(mode),
      target_(target ? std::move(target) : std::make_unique<NullPasteTarget>()) {
    setObjectName(QStringLiteral("TFAQForm"));
    setWindowTitle(ToQ(std::string("快捷回复 - ") + AppTitle()));
    setAccessibleName(QStringLiteral(u"快捷回复"));
    if (standalone()) {
        // A tool window above every program that never takes the keyboard from the program the
        // operator types in: that program stays the foreground window the reply is pasted into.
        // On Wayland the compositor alone decides who has the keyboard: a window that refuses it
        // would have it without knowing, and the search field would take no keys.
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint |
                       (OnWayland() ? Qt::WindowFlags() : Qt::WindowFlags(Qt::WindowDoesNotAcceptFocus)));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setMinimumSize(100, 300);
        setMaximumWidth(700);
        resize(316, 466);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(CreateSearchBar());
    column->addWidget(CreateFilter());
    column->addWidget(CreateTreeAndPreview(), 1);
    ConnectSignals();

    editor_ = std::make_unique<TFAQEditForm>(client_);
}

QWidget* TFAQForm::CreateSearchBar() {
    pnlSearch = new QWidget(this);
    pnlSearch->setObjectName(QStringLiteral("pnlSearch"));
    pnlSearch->setAttribute(Qt::WA_StyledBackground);
    if (!IsDarkPalette(pnlSearch->palette()))
        pnlSearch->setStyleSheet(QStringLiteral("#pnlSearch { background: white; }"));
    pnlSearch->setFixedHeight(22);
    auto* bar = new QHBoxLayout(pnlSearch);
    bar->setContentsMargins(2, 0, 2, 0);
    bar->setSpacing(1);
    lblfaq = new QLabel(QStringLiteral(u"常用语"), pnlSearch);
    lblfaq->setObjectName(QStringLiteral("lblfaq"));
    lblfaq->setAccessibleName(QStringLiteral(u"常用语"));
    lblfaq->setMinimumWidth(10);
    bar->addWidget(lblfaq, 1);
    btnChangeWin = ToolButton("btnChangeWin", standalone() ? QStringLiteral(u"▣") : QStringLiteral(u"□"),
                              standalone() ? QStringLiteral(u"停靠到主窗口") : QStringLiteral(u"浮动窗口"));
    btnEdit = ToolButton("btnEdit", QStringLiteral(u"✎"), QStringLiteral(u"整理快捷回复"));
    btnFullExpand = ToolButton("btnFullExpand", QStringLiteral(u"+"), QStringLiteral(u"展开快捷回复"));
    btnFullCollapse = ToolButton("btnFullCollapse", QStringLiteral(u"−"), QStringLiteral(u"缩回快捷回复"));
    btnRefresh = ToolButton("btnRefresh", QStringLiteral(u"↻"), QStringLiteral(u"刷新"));
    for (QToolButton* b : {btnChangeWin, btnEdit, btnFullExpand, btnFullCollapse, btnRefresh}) bar->addWidget(b);
    return pnlSearch;
}

QWidget* TFAQForm::CreateFilter() {
    edtFilter = new QLineEdit(this);
    edtFilter->setObjectName(QStringLiteral("edtFilter"));
    edtFilter->setAccessibleName(QStringLiteral(u"查找快捷回复"));
    edtFilter->setPlaceholderText(QStringLiteral(u"查找快捷回复（标题或内容）"));
    edtFilter->setToolTip(QStringLiteral(u"输入文字筛选快捷回复；↓ 进入列表，Enter 发送，Esc 清除"));
    edtFilter->setClearButtonEnabled(true);
    edtFilter->setFixedHeight(22);  // as high as the bar above it: the tree keeps most of the window
    edtFilter->installEventFilter(this);
    connect(edtFilter, &QLineEdit::textChanged, this, &TFAQForm::SetFilter);
    return edtFilter;
}

QWidget* TFAQForm::CreateTreeAndPreview() {
    spl1 = new QSplitter(Qt::Vertical, this);
    spl1->setObjectName(QStringLiteral("spl1"));
    spl1->setChildrenCollapsible(false);
    tvFAQ = new QTreeWidget(spl1);
    tvFAQ->setObjectName(QStringLiteral("tvFAQ"));
    tvFAQ->setAccessibleName(QStringLiteral(u"快捷回复"));
    tvFAQ->setHeaderHidden(true);
    tvFAQ->setRootIsDecorated(false);
    tvFAQ->setItemsExpandable(true);
    tvFAQ->setExpandsOnDoubleClick(false);
    tvFAQ->setIndentation(19);
    tvFAQ->setMouseTracking(true);
    tvFAQ->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvFAQ->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvFAQ->setFocusPolicy(standalone() ? Qt::NoFocus : Qt::StrongFocus);
    tvFAQ->viewport()->installEventFilter(this);
    tvFAQ->installEventFilter(this);
    memoMessage = new QPlainTextEdit(spl1);
    memoMessage->setObjectName(QStringLiteral("memoMessage"));
    memoMessage->setAccessibleName(QStringLiteral(u"回复预览"));
    memoMessage->setReadOnly(true);
    memoMessage->setFrameShape(QFrame::NoFrame);
    memoMessage->setMinimumHeight(60);
    memoMessage->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: rgb(249, 249, 251); color: black; }"));
    if (standalone()) memoMessage->setFocusPolicy(Qt::NoFocus);
    spl1->addWidget(tvFAQ);
    spl1->addWidget(memoMessage);
    spl1->setStretchFactor(0, 1);
    spl1->setStretchFactor(1, 0);
    spl1->setSizes({360, 80});
    return spl1;
}

void TFAQForm::ConnectSignals() {
    tmrTrackActive.setInterval(500);
    tmrTopHide.setInterval(200);
    tmrBtnRefresh.setInterval(30000);
    tmrBtnRefresh.setSingleShot(true);
    connect(&tmrTrackActive, &QTimer::timeout, this, &TFAQForm::tmrTrackActiveTimer);
    connect(&tmrTopHide, &QTimer::timeout, this, &TFAQForm::TopHideStep);
    connect(&tmrBtnRefresh, &QTimer::timeout, this, [this] { btnRefresh->setEnabled(true); });

    connect(btnChangeWin, &QToolButton::clicked, this, [this] { hide(); });
    connect(btnEdit, &QToolButton::clicked, this, &TFAQForm::btnEditClick);
    connect(btnRefresh, &QToolButton::clicked, this, &TFAQForm::btnRefreshClick);
    connect(btnFullExpand, &QToolButton::clicked, this, [this] {
        tvFAQ->expandAll();
        SelectFirst();
    });
    connect(btnFullCollapse, &QToolButton::clicked, this, [this] {
        tvFAQ->collapseAll();
        SelectFirst();
    });
    connect(tvFAQ, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ShowPreview(item); });
    connect(tvFAQ, &QTreeWidget::itemEntered, this, [this](QTreeWidgetItem* item) {
        if (item == nullptr || item->childCount() > 0 || item == lastHovered_) return;
        lastHovered_ = item;
        const FAQNode* node = NodeOf(item);
        memoMessage->setPlainText(node ? ToQ(node->data.content) : QString());
    });
    connect(tvFAQ, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem* item) {
        if (item != nullptr && item->childCount() > 0) item->setExpanded(!item->isExpanded());
    });
}

TFAQForm::~TFAQForm() {
    OnWindowHidden = nullptr;
    OnReplyPicked = nullptr;
}

void TFAQForm::SetPasteTarget(std::unique_ptr<PasteTarget> target) {
    target_ = target ? std::move(target) : std::make_unique<NullPasteTarget>();
}

QToolButton* TFAQForm::ToolButton(const char* name, const QString& glyph, const QString& hint) {
    auto* b = new QToolButton(pnlSearch);
    b->setObjectName(QLatin1String(name));
    b->setText(glyph);
    b->setToolTip(hint);
    b->setAccessibleName(hint);
    b->setAutoRaise(true);
    b->setFixedSize(20, 20);
    if (standalone()) b->setFocusPolicy(Qt::NoFocus);
    return b;
}

const FAQNode* TFAQForm::NodeOf(const QTreeWidgetItem* item) const {
    if (item == nullptr) return nullptr;
    return reinterpret_cast<const FAQNode*>(item->data(0, kNodeRole).value<quintptr>());
}

void TFAQForm::ReloadFAQ(const std::string& path) {
    btnRefresh->setEnabled(true);
    tmrBtnRefresh.stop();
    // Nothing downloaded yet, or the file went away: the window keeps the library it shows.
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        if (!path.empty()) LogLine("Form", LogMsgType::Exception, "[TFAQForm::ReloadFAQ]e=cannot open " + path);
        return;
    }
    FAQLoadResult loaded = LoadFAQFile(path);
    text_ = std::move(loaded.text);
    library_ = std::move(loaded.document.tree);
    if (!loaded.document.ok())
        LogLine("Form", LogMsgType::Exception, "[TFAQForm::ReloadFAQ]e=" + loaded.document.error);
    BuildTree(library_);
    if (editor_->isVisible()) editor_->ReloadFAQ(text_);
}

void TFAQForm::BuildTree(const FAQTree& tree) {
    const QSignalBlocker block(tvFAQ);
    lastHovered_ = nullptr;
    tvFAQ->clear();
    const QIcon icons[2] = {style()->standardIcon(QStyle::SP_DirIcon), style()->standardIcon(QStyle::SP_FileIcon)};
    AddItems(tvFAQ->invisibleRootItem(), tree.root, icons);
    memoMessage->clear();
    openBeforeFilter_.clear();  // the items are new
    filtered_ = false;
    SelectFirst();
    // A refreshed library while the operator looks for a reply: still only what matches.
    if (!edtFilter->text().trimmed().isEmpty()) ReapplyFilter();
}

void TFAQForm::SelectFirst() {
    QTreeWidgetItem* first = tvFAQ->topLevelItem(0);
    tvFAQ->setCurrentItem(first);
    ShowPreview(first);
}

void TFAQForm::ShowPreview(QTreeWidgetItem* item) {
    const FAQNode* node = NodeOf(item);
    if (node != nullptr && node->data.kind == kFAQReply) {
        memoMessage->setPlainText(ToQ(node->data.content));
    } else {
        memoMessage->clear();
    }
}

void TFAQForm::SetFontSize(int step) {
    QFont font = tvFAQ->font();
    font.setPointSize(step == 0 ? 9 : step == 1 ? 10 : 11);
    tvFAQ->setFont(font);
    memoMessage->setFont(font);
}

bool TFAQForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtFilter) {
        if (event->type() == QEvent::KeyPress && FilterKey(static_cast<QKeyEvent*>(event))) return true;
        if (event->type() == QEvent::MouseButtonPress) TakeKeyboard(true);
        if (event->type() == QEvent::FocusOut && !tvFAQ->hasFocus()) TakeKeyboard(false);
        return QWidget::eventFilter(watched, event);
    }
    if (watched == tvFAQ && event->type() == QEvent::KeyPress && TreeKey(static_cast<QKeyEvent*>(event)))
        return true;
    if (watched == tvFAQ && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        // The Ctrl key's own events may or may not carry the Ctrl modifier, depending on the platform:
        // for that key, pressed or released is what counts.
        const auto* key = static_cast<QKeyEvent*>(event);
        ctrlDown_ = key->key() == Qt::Key_Control ? event->type() == QEvent::KeyPress
                                                  : (key->modifiers() & Qt::ControlModifier) != 0;
    } else if (watched == tvFAQ->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // The floating window never has the keyboard, so the tree sees no key events there: the
        // mouse event's own modifiers tell whether Ctrl is held.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        QTreeWidgetItem* item = tvFAQ->itemAt(mouse->position().toPoint());
        if (item != nullptr && item == tvFAQ->currentItem())
            PickSelected(ctrlDown_ || (mouse->modifiers() & Qt::ControlModifier) != 0);
        return true;  // a double click never toggles a category
    }
    return QWidget::eventFilter(watched, event);
}

void TFAQForm::PickSelected(bool ctrl) {
    QTreeWidgetItem* item = tvFAQ->currentItem();
    const FAQNode* node = NodeOf(item);
    if (node == nullptr || node->data.kind != kFAQReply || item->isHidden()) return;
    const bool send = !ctrl;
    if (send && confirmSend_) {
        AskBeforeSending(node->data.content);
        return;
    }
    Deliver(send, node->data.content);
}

QMessageBox* TFAQForm::sendQuestion() const { return sendQuestion_.data(); }

void TFAQForm::AskBeforeSending(const std::string& content) {
    if (sendQuestion_ != nullptr) {
        sendQuestion_->raise();
        return;
    }
    // The reply as the operator will see it go out, cut where a glance ends.
    QString text = ToQ(content);
    if (text.size() > 120) text = text.left(120) + QStringLiteral(u"…");
    // Not nested: a library reload while the question is open leaves the text asked about intact.
    auto* box =
        new QMessageBox(QMessageBox::Question, ToQ(AppTitle()),
                        QStringLiteral(u"发送这条快捷回复？\n\n") + text, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("msgConfirmReplySend"));
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* yes = box->addButton(QStringLiteral(u"发送"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral(u"取消"), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    connect(box, &QMessageBox::buttonClicked, this, [this, yes, content](QAbstractButton* button) {
        if (button == yes) Deliver(true, content);
    });
    sendQuestion_ = box;
    box->open();
}

void TFAQForm::Deliver(bool send, const std::string& content) {
    if (standalone() && !target_->IsMainWindow()) {
        if (pasting_) return;
        PutReplyOnClipboard(ToQ(content));
        pasting_ = true;
        if (target_->TypesIntoFocus()) {
            // The program before this window gets the keyboard back when it goes; the hot key
            // brings it again, still floating.
            awayForPaste_ = true;
            hide();
        }
        const PasteResult result = target_->SendPaste(ReplyFormsOf(ToQ(content)).plain.toStdString(), send, true);
        pasting_ = false;
        if (result == PasteResult::TargetGone) {
            // A target closed since it was recorded gets nothing; the reply stays on the clipboard.
            lblfaq->setText(QStringLiteral(u"发给：（窗口已关闭）"));
        } else if (result == PasteResult::OnClipboard) {
            // Never a silent no-op: said where the operator looks, until the target changes.
            clipboardNote_ = true;
            lblfaq->setText(QStringLiteral(u"已复制，按 Ctrl+V 粘贴"));
            if (awayForPaste_) show();
        }
        return;
    }
    if (OnReplyPicked) OnReplyPicked(send, content);
}

void TFAQForm::SetFilter(const QString& text) {
    if (edtFilter->text() != text) {
        edtFilter->setText(text);  // comes back here through textChanged
        return;
    }
    const bool wasFiltered = filtered_;
    const QString needle = text.trimmed();
    if (needle.isEmpty()) {
        if (!wasFiltered) return;
        filtered_ = false;
        QTreeWidgetItemIterator all(tvFAQ);
        for (; *all != nullptr; ++all) {
            (*all)->setHidden(false);
            (*all)->setExpanded(false);
        }
        for (QTreeWidgetItem* item : openBeforeFilter_) item->setExpanded(true);
        openBeforeFilter_.clear();
        memoMessage->setPlaceholderText(QString());
        // The selection stays in sight without opening anything: a reply found inside a category
        // that is closed again gives the selection to the outermost closed one.
        QTreeWidgetItem* current = tvFAQ->currentItem();
        for (QTreeWidgetItem* up = current ? current->parent() : nullptr; up != nullptr; up = up->parent())
            if (!up->isExpanded()) current = up;
        if (current != nullptr) {
            tvFAQ->setCurrentItem(current);
        } else {
            SelectFirst();
        }
        return;
    }
    if (!wasFiltered) {
        openBeforeFilter_.clear();
        for (QTreeWidgetItemIterator it(tvFAQ); *it != nullptr; ++it)
            if ((*it)->isExpanded()) openBeforeFilter_.push_back(*it);
        filtered_ = true;
    }
    ReapplyFilter();
}

void TFAQForm::ReapplyFilter() {
    const QString needle = edtFilter->text().trimmed();
    filtered_ = true;
    QTreeWidgetItem* root = tvFAQ->invisibleRootItem();
    for (int i = 0; i < root->childCount(); ++i) FilterItem(root->child(i), needle, false);
    // The first reply found is selected: Enter sends it, the preview shows it.
    QTreeWidgetItem* first = FirstShownReply();
    tvFAQ->setCurrentItem(first);
    ShowPreview(first);
    memoMessage->setPlaceholderText(first == nullptr ? QStringLiteral(u"没有找到匹配的快捷回复") : QString());
    if (first != nullptr) tvFAQ->scrollToItem(first);
}

bool TFAQForm::FilterItem(QTreeWidgetItem* item, const QString& needle, bool parentMatches) {
    const FAQNode* node = NodeOf(item);
    bool matches = parentMatches;
    if (!matches && node != nullptr) {
        matches =
            ToQ(node->data.name).contains(needle, Qt::CaseInsensitive) ||
            (node->data.kind == kFAQReply && ToQ(node->data.content).contains(needle, Qt::CaseInsensitive));
    }
    bool childShown = false;
    for (int i = 0; i < item->childCount(); ++i) {
        if (FilterItem(item->child(i), needle, matches)) childShown = true;
    }
    item->setHidden(!matches && !childShown);
    item->setExpanded(childShown);
    return matches || childShown;
}

QTreeWidgetItem* TFAQForm::FirstShownReply() const {
    for (QTreeWidgetItemIterator it(tvFAQ); *it != nullptr; ++it) {
        QTreeWidgetItem* item = *it;
        bool shown = !item->isHidden();
        for (QTreeWidgetItem* up = item->parent(); shown && up != nullptr; up = up->parent())
            shown = !up->isHidden() && up->isExpanded();
        const FAQNode* node = NodeOf(item);
        if (shown && node != nullptr && node->data.kind == kFAQReply) return item;
    }
    return nullptr;
}

bool TFAQForm::FilterKey(QKeyEvent* key) {
    const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            PickSelected(ctrl);
            return true;
        case Qt::Key_Escape:
            // Cleared; a second Escape goes on to the window (the floating one hides).
            if (edtFilter->text().isEmpty()) return false;
            edtFilter->clear();
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up: {
            QTreeWidgetItem* current = tvFAQ->currentItem();
            if (current == nullptr || current->isHidden()) {
                current = FirstShownReply();
            } else if (tvFAQ->focusPolicy() == Qt::NoFocus) {
                // The floating window's tree never has the keyboard: the arrows move its selection.
                QTreeWidgetItem* next =
                    key->key() == Qt::Key_Down ? tvFAQ->itemBelow(current) : tvFAQ->itemAbove(current);
                if (next != nullptr) current = next;
            }
            tvFAQ->setCurrentItem(current);
            if (tvFAQ->focusPolicy() != Qt::NoFocus && key->key() == Qt::Key_Down) tvFAQ->setFocus();
            return true;
        }
        default:
            return false;
    }
}

bool TFAQForm::TreeKey(QKeyEvent* key) {
    QTreeWidgetItem* item = tvFAQ->currentItem();
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (item == nullptr) return true;
            if (item->childCount() > 0) {
                item->setExpanded(!item->isExpanded());
            } else {
                PickSelected(ctrlDown_ || (key->modifiers() & Qt::ControlModifier) != 0);
            }
            return true;
        case Qt::Key_Escape:
            if (edtFilter->text().isEmpty()) return false;
            edtFilter->clear();
            edtFilter->setFocus();
            return true;
        case Qt::Key_Up:
            // Above the first row is the filter.
            if (item != nullptr && tvFAQ->itemAbove(item) == nullptr) {
                edtFilter->setFocus();
                return true;
            }
            return false;
        default:
            return false;
    }
}

void TFAQForm::TakeKeyboard(bool take) {
    // The floating window stays out of the keyboard's way so that the program the operator types in
    // stays the paste target; typing a filter needs the keyboard for a while. The tracker never takes
    // our own windows for the target, so the target stays.
    if (!standalone() || windowHandle() == nullptr) return;
    if (!OnWayland()) windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, !take);
    if (!take) return;
    activateWindow();
    edtFilter->setFocus(Qt::MouseFocusReason);
}

void TFAQForm::btnEditClick() {
    const User* user = client_.user();
    if (user == nullptr || !user->isAdmin) {
        ShowMessage(this, QMessageBox::Information, ToQ(AppTitle()), QStringLiteral(u"您没有此权限！"));
        return;
    }
    editor_->ReloadFAQ(text_);
    // Opened from the floating window, which stays above everything, the editor would lie beneath it.
    if (standalone()) editor_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    editor_->ShowCentredOn(window());
}

void TFAQForm::btnRefreshClick() {
    btnRefresh->setEnabled(false);
    tmrBtnRefresh.start();
    client_.FAQRefresh();
}

void TFAQForm::tmrTrackActiveTimer() {
    if (pasting_) return;
    if (target_->Track()) clipboardNote_ = false;
    if (clipboardNote_) return;
    if (target_->IsMainWindow()) {
        lblfaq->setText(QStringLiteral(u"发给：网站访客"));
    } else {
        lblfaq->setText(QStringLiteral(u"发给：") + QString::fromStdString(target_->Title()));
    }
}

void TFAQForm::HotKeyPressed() {
    if (!standalone() || (!tmrTrackActive.isActive() && !awayForPaste_)) return;
    const QPoint cursor = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(cursor);
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    const QSize size = frameGeometry().size();
    QPoint to = cursor;
    if (to.x() + size.width() > area.right() + 1) to.setX(area.right() + 1 - size.width());
    if (to.y() + size.height() > area.bottom() + 1) to.setY(area.bottom() + 1 - size.height());
    move(to);
    show();
    // Raised, not activated: the program the operator types in keeps the keyboard and stays the target.
    raise();
}

std::optional<QPoint> TFAQForm::EdgeHidePosition(const QRect& r, const QPoint& p, int screenWidth) {
    const bool inside = r.contains(p);
    QPoint to = r.topLeft();
    if (r.top() <= kEdge) {
        to.setY(inside ? 0 : kEdge - r.height());
    } else if (r.left() <= kEdge) {
        to.setX(inside ? 0 : kEdge - r.width());
    } else if (r.left() + r.width() >= screenWidth - kEdge) {
        to.setX(inside ? screenWidth - r.width() : screenWidth - kEdge);
    }
    if (to == r.topLeft()) return std::nullopt;
    return to;
}

void TFAQForm::TopHideStep() {
    if (!standalone() || !isVisible()) return;
    QScreen* screen = this->screen();
    if (screen == nullptr) return;
    if (const auto to = EdgeHidePosition(frameGeometry(), QCursor::pos(), screen->geometry().width())) move(*to);
}

void TFAQForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!standalone()) return;
    awayForPaste_ = false;
    // First shown: near the screen's right edge, clear of the edges where it would slide away.
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            move(area.right() + 1 - frameGeometry().width() - 4 * kEdge - 20, area.top() + 80);
        }
    }
    // Our windows are known by their class, so the tracker never takes this one as the target.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::SetWindowClass(static_cast<unsigned long>(winId()), "TFAQForm");
    tmrTrackActive.start();
}

void TFAQForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Hidden along with the main window (closed to the tray) is no change of mode; nor is making way
    // for a paste.
    if (!isHidden() || awayForPaste_) return;
    if (standalone()) tmrTrackActive.stop();
    if (OnWindowHidden) OnWindowHidden(standalone());
}

void TFAQForm::closeEvent(QCloseEvent* event) {
    editor_->close();
    QWidget::closeEvent(event);
}

}  // namespace morvale::ui
