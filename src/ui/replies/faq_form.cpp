#include "ui/replies/faq_form.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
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
        setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setMinimumSize(100, 300);
        setMaximumWidth(700);
        resize(316, 466);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(CreateSearchBar());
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
    SelectFirst();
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
    const FAQNode* node = NodeOf(tvFAQ->currentItem());
    if (node == nullptr || node->data.kind != kFAQReply) return;
    const bool send = !ctrl;
    if (standalone() && !target_->IsMainWindow()) {
        if (pasting_) return;
        PutReplyOnClipboard(ToQ(node->data.content));
        pasting_ = true;
        const bool pasted = target_->SendPaste(send, true);
        pasting_ = false;
        // A target closed since it was recorded gets nothing; the reply stays on the clipboard.
        if (!pasted) lblfaq->setText(QStringLiteral(u"发给：（窗口已关闭）"));
        return;
    }
    if (OnReplyPicked) OnReplyPicked(send, node->data.content);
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
    target_->Track();
    if (target_->IsMainWindow()) {
        lblfaq->setText(QStringLiteral(u"发给：网站访客"));
    } else {
        lblfaq->setText(QStringLiteral(u"发给：") + QString::fromStdString(target_->Title()));
    }
}

void TFAQForm::HotKeyPressed() {
    if (!standalone() || !tmrTrackActive.isActive()) return;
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
    // Hidden along with the main window (closed to the tray) is no change of mode.
    if (!isHidden()) return;
    if (standalone()) tmrTrackActive.stop();
    if (OnWindowHidden) OnWindowHidden(standalone());
}

void TFAQForm::closeEvent(QCloseEvent* event) {
    editor_->close();
    QWidget::closeEvent(event);
}

}  // namespace morvale::ui
