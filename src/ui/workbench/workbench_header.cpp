/*
 * Builds the header bar as one row: chat command buttons, three coloured counters, a label that
 * follows the visitor on screen, web-page buttons and the menu button. Two more counters
 * (btnCallNum, btnMsgNum) are made here but not added to the row; the window places them through
 * callCounter and unreadCounter. Command clicks go straight to ChatCommands, and web-page clicks
 * go out through PageRequested. ShowCounters sets those two first and copies their look onto the
 * row's copies, so each pair shows the same. btnMenu opens nothing until SetMenu has been called.
 */
#include "ui/workbench/workbench_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/palette_colours.h"
#include "ui/common/qt_text.h"
#include "ui/common/spoken_name.h"
#include "ui/workbench/chat_commands.h"
#include "ui/workbench/counter_look.h"

namespace morvale::ui {
namespace {

// The counter shows the value; its accessible name says what it counts and how many, so that a
// screen reader hears the number too (an empty counter is read as 0).
void ApplyCounter(QToolButton* button, const std::optional<CounterLook>& look, const QString& counts,
                  int value) {
    // With no look, the button keeps its previous text, width and enabled state.
    if (!look) return;
    button->setText(ToQ(look->caption));
    button->setFixedWidth(look->width);
    // The spoken name is the `counts` prefix followed by the number, so an empty counter is read
    // with 0.
    SetSpokenName(button, counts + QString::number(value));
    button->setEnabled(look->clickable);
}

// Copies what ApplyCounter has just set on `from`, so both copies of a counter agree.
void CopyCounter(QToolButton* from, QToolButton* to) {
    to->setText(from->text());
    to->setFixedWidth(from->width());
    SetSpokenName(to, from->accessibleName());
    to->setEnabled(from->isEnabled());
}

}  // namespace

WorkbenchHeader::WorkbenchHeader(ChatOnScreen& screen, ChatCommands& commands, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("pnlhead"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(27);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(2);
    btnAccept = Button("btnAccept", QStringLiteral(u"接受"));
    btnEndChat = Button("btnEndChat", QStringLiteral(u"关闭"), QStringLiteral(u"关闭正在进行的对话"));
    btnInvite = Button("btnInvite", QStringLiteral(u"邀请"), QStringLiteral(u"邀请访客对话"));
    btnInitialChat = Button("btnInitialChat", QStringLiteral(u"强制"), QStringLiteral(u"强制访客对话"));
    btnCallNum2 = Button("btnCallNum2", QString(), QStringLiteral(u"点击接受下一个对话请求"));
    btnMsgNum2 = Button("btnMsgNum2", QString(), QStringLiteral(u"点击查看下一条聊天消息"));
    btnLeavemsg2 = Button("btnLeavemsg2", QString(), QStringLiteral(u"点击查看新留言"));
    for (QToolButton* b :
         {btnAccept, btnEndChat, btnInvite, btnInitialChat, btnCallNum2, btnMsgNum2, btnLeavemsg2})
        row->addWidget(b);
    // The counters show by colour which kind they count.
    btnCallNum2->setStyleSheet(TextColourStyle(this, Qt::red) + QStringLiteral(" font-weight: bold;"));
    btnMsgNum2->setStyleSheet(TextColourStyle(this, QColor(0x00, 0x50, 0xC0)) +
                              QStringLiteral(" font-weight: bold;"));
    btnLeavemsg2->setStyleSheet(TextColourStyle(this, QColor(0x00, 0x80, 0x00)) +
                                QStringLiteral(" font-weight: bold;"));
    // The visitor whose chat is on screen, whom the commands act on.
    auto* onScreen = new QLabel(this);
    onScreen->setObjectName(QStringLiteral("lblChatVisitor"));
    onScreen->setContentsMargins(6, 0, 6, 0);
    row->addWidget(onScreen);
    // The callback runs for each change of the visitor on screen; a null visitor clears the name.
    screen.Follow([onScreen](Visitor* visitor) {
        const QString name = visitor != nullptr ? ToQ(VisitorName(*visitor)) : QString();
        onScreen->setText(name);
        SetSpokenName(onScreen, QStringLiteral(u"当前对话：") + name);
    });
    row->addStretch(1);
    // Added after the stretch, so the web buttons sit at the right, before the menu button.
    // AddWebButtons adds to layout(), which is `row`, so it must come after the row exists.
    AddWebButtons();
    btnMenu = Button("btnMenu", QStringLiteral(u"≡"), QStringLiteral(u"菜单"));
    // Overrides the symbol caption Button set as the accessible name, so a screen reader says a
    // word instead.
    btnMenu->setAccessibleName(QStringLiteral(u"菜单"));
    row->addWidget(btnMenu);
    if (!IsDarkPalette(palette()))
        setStyleSheet(QStringLiteral("#pnlhead { background: #E6EFFA; }"));  // 16445414

    // Made after the row is filled and never added to it; these are the input bar's copies.
    btnCallNum = Button("btnCallNum", QString(), QStringLiteral(u"点击接受下一个对话请求"));
    btnMsgNum = Button("btnMsgNum", QString(), QStringLiteral(u"点击查看下一条聊天消息"));
    connect(btnAccept, &QToolButton::clicked, &commands, &ChatCommands::AcceptRequest);
    connect(btnEndChat, &QToolButton::clicked, &commands, &ChatCommands::EndChat);
    connect(btnInvite, &QToolButton::clicked, &commands, &ChatCommands::Invite);
    connect(btnInitialChat, &QToolButton::clicked, &commands, &ChatCommands::Force);
    // Both copies of each counter run the same command.
    for (QToolButton* b : {btnCallNum, btnCallNum2})
        connect(b, &QToolButton::clicked, &commands, &ChatCommands::NextRequest);
    for (QToolButton* b : {btnMsgNum, btnMsgNum2})
        connect(b, &QToolButton::clicked, &commands, &ChatCommands::NextUnread);
    connect(btnLeavemsg2, &QToolButton::clicked, this, [this] {
        emit PageRequested("/setting/nav.php?go=msgoff&", "[TCustomerForm::btnLeavemsg2Click]");
    });
}

// A button without a caption takes its hint as its accessible name, so the counters, which start
// empty, still have a name.
QToolButton* WorkbenchHeader::Button(const char* name, const QString& caption, const QString& hint) {
    auto* b = new QToolButton(this);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setAccessibleName(caption.isEmpty() ? hint : caption);
    b->setAutoRaise(true);
    b->setFixedHeight(24);
    return b;
}

void WorkbenchHeader::AddWebButtons() {
    struct WebButton {
        const char* name;
        QString caption;
        const char* path;
        const char* log;
    };
    const WebButton webButtons[] = {
        {"btnChatHistory", QStringLiteral(u"记录"), "/setting/nav.php?go=msg&",
         "[TCustomerForm::btnChatHistoryClick]"},
        {"btnConsole", QStringLiteral(u"统计"), "/setting/nav.php?go=tongji&",
         "[TCustomerForm::btnConsoleClick]"},
        {"btnGuanli", QStringLiteral(u"管理"), "/setting/nav.php?go=kf&", "[TCustomerForm::btnConsoleClick]"},
        {"btnCode", QStringLiteral(u"代码"), "/setting/nav.php?go=style&", "[TCustomerForm::btnCodeClick]"},
    };
    for (const WebButton& w : webButtons) {
        QToolButton* b = Button(w.name, w.caption);
        connect(b, &QToolButton::clicked, this,
                [this, path = w.path, log = w.log] { emit PageRequested(path, log); });
        layout()->addWidget(b);
    }
}

void WorkbenchHeader::SetMenu(QMenu* menu) {
    // The menu is the connection's context, so the connection ends when the menu is destroyed.
    // Each call adds another connection. The menu pops up at the button's bottom-left corner.
    connect(btnMenu, &QToolButton::clicked, menu,
            [this, menu] { menu->popup(btnMenu->mapToGlobal(QPoint(0, btnMenu->height()))); });
}

void WorkbenchHeader::ShowCounters(int calls, int unread, int leaveMsgs) {
    ApplyCounter(btnCallNum, CallCounterLook(calls), QStringLiteral(u"等待的对话请求："), calls);
    // The row's copy takes the input bar counter's look rather than computing its own.
    CopyCounter(btnCallNum, btnCallNum2);
    ApplyCounter(btnMsgNum, CallCounterLook(unread), QStringLiteral(u"有新消息的对话："), unread);
    CopyCounter(btnMsgNum, btnMsgNum2);
    ApplyCounter(btnLeavemsg2, LeaveMsgCounterLook(leaveMsgs), QStringLiteral(u"新留言："), leaveMsgs);
}

// `acceptHint` is appended to both request counters and to the accept button; the unseen counters'
// tooltips are left as they are.
void WorkbenchHeader::SetKeyHints(const QString& acceptHint) {
    for (QToolButton* b : {btnCallNum, btnCallNum2})
        b->setToolTip(QStringLiteral(u"点击接受下一个对话请求") + acceptHint);
    btnAccept->setToolTip(QStringLiteral(u"接受选中访客的对话请求（访客列表中按 Enter）") + acceptHint);
    btnMenu->setToolTip(QStringLiteral(u"菜单（F1：快捷键一览）"));
}

}  // namespace morvale::ui
