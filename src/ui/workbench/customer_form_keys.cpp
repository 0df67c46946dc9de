// The workbench window's keys and the strip of my chats: switching chats from the keyboard, accepting
// the request that has waited longest, Enter on a calling row, and the key overview (F1).

#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/file_config.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/shortcut_value.h"
#include "ui/workbench/chat_keys.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/chat_strip.h"
#include "ui/workbench/chat_strip_view.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/key_list_window.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {

// Builds the strip of my chats and puts it at the top of the chat pane's layout, then creates
// every shortcut. The next-chat and accept shortcuts start with no key, so they do nothing until
// ApplyChatKeys gives them the keys from the settings. This must run before ApplyChatKeys, which
// uses all five shortcut pointers.
void TCustomerForm::SetUpChatKeys() {
    chatStripView_ = new ChatStripView(chatPane_);
    chatStripView_->Follow(client_, *screen_);
    static_cast<QVBoxLayout*>(chatPane_->layout())->insertWidget(0, chatStripView_);
    // The strip reports only a vid: it is looked up again, and a vid that is no longer one of my
    // open chats is ignored.
    connect(chatStripView_, &ChatStripView::ChatChosen, this, [this](const std::string& vid) {
        if (Visitor* v = FindMyOpenChat(client_.visitors(), vid, OwnOpId(client_))) FocusVisitor(v);
    });
    connect(vstVisitor, &VisitorListView::EnterPressed, this, [this] { AcceptFocused(); });

    // Each shortcut is a child of the form and works only while this window is active.
    const auto key = [this](const QKeySequence& sequence, auto slot) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, slot);
        return shortcut;
    };
    // Left empty here; ApplyChatKeys fills it in.
    keyNextChat_ = key(QKeySequence(), [this] { SwitchChat(true); });
    keyCtrlTab_ = key(QKeySequence(Qt::CTRL | Qt::Key_Tab), [this] { SwitchChat(true); });
    keyCtrlShiftTab_ =
        key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), [this] { SwitchChat(false); });
    // X reports Shift+Tab as Backtab; other platforms may not.
    keyCtrlShiftTab_->setKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)});
    keyAcceptRequest_ = key(QKeySequence(), [this] { AcceptLongestWaiting(); });
    keyHelp_ = key(QKeySequence(Qt::Key_F1), [this] { ShowKeyList(); });
}

// Re-reads both configurable keys and reassigns them, so it can be called again after the settings
// change. A key equal to Ctrl+Tab, Ctrl+Shift+Tab or F1 is dropped. If the accept key equals the
// next-chat key, only next-chat keeps it and accept gets no key.
void TCustomerForm::ApplyChatKeys() {
    const ChatKeys keys = ChatKeys::FromSettings(config_);
    const QKeySequence next = SequenceOf(keys.nextChat);
    const QKeySequence accept = SequenceOf(keys.acceptRequest);
    // A key given to two commands would do neither: the fixed keys and the next-chat key win.
    const auto taken = [&](const QKeySequence& s) {
        return s == keyCtrlTab_->key() || keyCtrlShiftTab_->keys().contains(s) || s == keyHelp_->key();
    };
    keyNextChat_->setKey(taken(next) ? QKeySequence() : next);
    keyAcceptRequest_->setKey(taken(accept) || accept == next ? QKeySequence() : accept);

    // The hint shows the key actually bound: a next-chat key dropped as taken is left out, and
    // only Ctrl + Tab is named.
    QString switchKeys = QStringLiteral("Ctrl + Tab");
    if (!keyNextChat_->key().isEmpty())
        switchKeys = ShortcutText(keys.nextChat) + QStringLiteral(u"，") + switchKeys;
    chatStripView_->SetKeyHint(switchKeys + QStringLiteral(u"；上一个：Ctrl + Shift + Tab"));
    // With no accept key bound, the tooltips get no extra line.
    const QString acceptHint =
        keyAcceptRequest_->key().isEmpty()
            ? QString()
            : QStringLiteral(u"\n接受等待最久的请求：%1").arg(ShortcutText(keys.acceptRequest));
    for (QToolButton* b : {btnCallNum, btnCallNum2})
        b->setToolTip(QStringLiteral(u"点击接受下一个对话请求") + acceptHint);
    btnAccept->setToolTip(QStringLiteral(u"接受选中访客的对话请求（访客列表中按 Enter）") + acceptHint);
    btnMenu->setToolTip(QStringLiteral(u"菜单（F1：快捷键一览）"));
    // An open key list is redrawn so it shows the new keys.
    if (keyList_ != nullptr && keyList_->isVisible()) keyList_->ShowKeys(keys);
}

// Moves from the vid on screen to the strip's next or previous one. If that vid is not one of my
// open chats (for example, the strip is empty), nothing changes.
void TCustomerForm::SwitchChat(bool forward) {
    const std::string& current = screen_->vid();
    const ChatStrip& strip = *chatStripView_->strip();
    const std::string vid = forward ? strip.Next(current) : strip.Previous(current);
    Visitor* visitor = FindMyOpenChat(client_.visitors(), vid, OwnOpId(client_));
    if (visitor == nullptr) return;
    FocusVisitor(visitor);
    // Switched to answer: the keyboard goes on in the chat's input.
    chatPane_->FocusInput();
}

// Accepts only if focusing really put the visitor on screen, so AcceptFocused acts on that visitor
// and not on another one.
void TCustomerForm::AcceptLongestWaiting() {
    Visitor* visitor = LongestWaitingRequest(client_.visitors(), OwnOpId(client_));
    if (visitor == nullptr) return;
    FocusVisitor(visitor);
    if (screen_->Shows(visitor)) AcceptFocused();
}

// Created on first use and then reused, so F1 pressed again shows the same window with the current
// settings.
void TCustomerForm::ShowKeyList() {
    if (keyList_ == nullptr) keyList_ = new KeyListWindow(this);
    keyList_->ShowKeys(ChatKeys::FromSettings(config_));
}

}  // namespace morvale::ui
