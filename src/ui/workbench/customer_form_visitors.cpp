// The workbench window's visitors: the session's callbacks shown in the list, the chat pane and the
// detail panel, the focus, the counters, and the chat commands of the header.

#include "ui/workbench/customer_form.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>
#include <algorithm>

#include "core/app_config.h"
#include "core/file_config.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/common/spoken_name.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/counter_look.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/operator_attention.h"
#include "ui/workbench/request_alerts.h"
#include "ui/workbench/session_upkeep.h"
#include "ui/workbench/visitor_columns.h"
#include "ui/workbench/visitor_dialogs.h"
#include "ui/workbench/visitor_list_model.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {
namespace {

// The counter shows the value; its accessible name says what it counts and how many, so that a
// screen reader hears the number too (an empty counter is read as 0).
void ApplyCounter(QToolButton* button, const std::optional<CounterLook>& look, const QString& counts,
                  int value) {
    if (!look) return;
    button->setText(ToQ(look->caption));
    button->setFixedWidth(look->width);
    SetSpokenName(button, counts + QString::number(value));
    button->setEnabled(look->clickable);
}

void CopyCounter(QToolButton* from, QToolButton* to) {
    to->setText(from->text());
    to->setFixedWidth(from->width());
    SetSpokenName(to, from->accessibleName());
    to->setEnabled(from->isEnabled());
}

}  // namespace

Visitor* TCustomerForm::currentVisitor() const { return screen_->visitor(); }

void TCustomerForm::FocusVisitor(Visitor* visitor) {
    if (visitor == nullptr) return;
    // Already on screen: the list still brings its row into view.
    if (!screen_->Show(visitor)) vstVisitor->FocusVisitor(visitor);
}

void TCustomerForm::SetUpChatOnScreen() {
    // The header names the visitor whose chat is on screen, whom its commands act on.
    auto* onScreen = new QLabel(pnlhead);
    onScreen->setObjectName(QStringLiteral("lblChatVisitor"));
    onScreen->setContentsMargins(6, 0, 6, 0);
    static_cast<QHBoxLayout*>(pnlhead->layout())->insertWidget(7, onScreen);  // after the counters
    screen_->Follow([this, onScreen](Visitor* visitor) {
        const QString name = visitor != nullptr ? ToQ(VisitorName(*visitor)) : QString();
        onScreen->setText(name);
        SetSpokenName(onScreen, QStringLiteral(u"当前对话：") + name);
        ChatOnScreenChanged();
    });
}

void TCustomerForm::ChatOnScreenChanged() {
    dialogs_->HideAll();
    // Looking at a chat is what "unseen" ends: the counters and the tray say so.
    UpdateCounterButtons();
    TrayResetRule();
}

void TCustomerForm::OnClientCallback(const CallbackInfo& info) {
    ShowCallback(info);
    AfterNotified(info);
    requestAlerts_->SyncAfterReply();
}

void TCustomerForm::ShowCallback(const CallbackInfo& info) {
    switch (info.code) {
        case CbcShowMessage:
            if (const std::string* text = info.text())
                ShowMessage(this, QMessageBox::Warning, ToQ(AppTitle()), ToQ(*text));
            break;
        case CbcLeaveMsgCount:  // its counter is refreshed with the others
        case CbcFileDownloaded:
            ReloadReplies();
            break;
        case CbcVisitorAll:
            UpdateCounterButtons();
            break;
        case CbcOpMustReLogin:
        case CbcLogin:
        case CbcOtherMeLogin:
            upkeep_->HandleCallback(info);
            UpdateConnectionState();
            break;
        case CbcLoginServer:  // an attempt of the sign-in again failed, perhaps at the proxy
        case CbcLinkState:
            UpdateConnectionState();
            break;
        default:  // the list, the detail panel and the chat pane follow the rest themselves
            break;
    }
}

// Requests and chats may bring the window forward once the operator has been told.
void TCustomerForm::AfterNotified(const CallbackInfo& info) {
    Visitor* visitor = info.visitor();
    if (info.code == CbcVisitorCall || (info.code == CbcVisitorChat && visitor)) {
        if (popupChatForm_) BringUp();
    }
    if (info.code == CbcVisitorChat && screen_->Shows(visitor) && IsMyOpenChat(*visitor, OwnOpId(client_)))
        chatPane_->FocusInput();
}

void TCustomerForm::UpdateCounterButtons() {
    const int calls = attention_->pendingCalls(), unread = attention_->unreadCount();
    const int leaveMsgs = client_.leaveMsgCount();
    ApplyCounter(btnCallNum, CallCounterLook(calls), QStringLiteral(u"等待的对话请求："), calls);
    CopyCounter(btnCallNum, btnCallNum2);
    ApplyCounter(btnMsgNum, CallCounterLook(unread), QStringLiteral(u"有新消息的对话："), unread);
    CopyCounter(btnMsgNum, btnMsgNum2);
    ApplyCounter(btnLeavemsg2, LeaveMsgCounterLook(leaveMsgs), QStringLiteral(u"新留言："), leaveMsgs);
    // A chat that ended or was seen with messages unseen takes its part of the message blink along.
    notifier_->UnseenChanged(calls);
}

void TCustomerForm::AcceptFocused() {
    Visitor* visitor = screen_->visitor();
    if (visitor == nullptr) return;
    if (CanAccept(*visitor)) {
        client_.Accept(*visitor);
        // The operator accepts to answer: the keyboard is ready in the input at once.
        chatPane_->FocusInput();
    }
    TrayResetRule();
}

void TCustomerForm::btnAcceptClick() {
    Visitor* visitor = screen_->visitor();
    // The header's button answers a visitor's request only; a transfer is taken from the list.
    if (visitor != nullptr && visitor->state == vsCalling && CanAccept(*visitor)) {
        client_.Accept(*visitor);
        chatPane_->FocusInput();
    }
}

void TCustomerForm::btnEndChatClick() {
    Visitor* visitor = screen_->visitor();
    if (visitor == nullptr) return;
    if (const ActionCheck check = CanClose(*visitor); !check) {
        WarnIfForbidden(check);
        return;
    }
    if (!endChatConfirm_) {
        client_.CloseChat(*visitor);
        return;
    }
    const std::string vid = visitor->vid;
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral(u"提醒"),
                                QStringLiteral(u"确认要结束与%1的对话吗？").arg(ToQ(VisitorName(*visitor))),
                                QMessageBox::Ok | QMessageBox::Cancel, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setAccessibleName(QStringLiteral(u"提醒"));
    // The answer may come after a full visitor list replaced the records: look the visitor up again.
    connect(box, &QMessageBox::finished, this, [this, vid](int answer) {
        if (answer != QMessageBox::Ok) return;
        if (Visitor* v = FindMyOpenChat(client_.visitors(), vid, OwnOpId(client_))) client_.CloseChat(*v);
    });
    box->open();
}

void TCustomerForm::btnInviteClick() {
    Visitor* visitor = screen_->visitor();
    if (visitor == nullptr) return;
    if (const ActionCheck check = CanInvite(*visitor); !check) {
        WarnIfForbidden(check);
    } else {
        client_.Invite(*visitor);
    }
}

void TCustomerForm::btnInitialChatClick() {
    Visitor* visitor = screen_->visitor();
    if (visitor == nullptr) return;
    if (const ActionCheck check = CanForce(*visitor); !check) {
        WarnIfForbidden(check);
    } else {
        client_.InitialChat(*visitor);
    }
}

void TCustomerForm::WarnIfForbidden(const ActionCheck& check) {
    // A click with nothing to act on is simply ignored.
    if (check.outcome == ActionCheck::kForbidden)
        ShowMessage(this, QMessageBox::Warning, ToQ(AppTitle()), ToQ(check.message));
}

void TCustomerForm::btnMsgNumClick() {
    Visitor* visitor = attention_->NextUnread();
    if (visitor == nullptr) return;
    FocusVisitor(visitor);
    AcceptFocused();
}

void TCustomerForm::NMShowLeftVisitorClick() {
    const bool show = NMShowLeftVisitor->isChecked();
    vstVisitor->SetShowLeft(show);
    config_.SetInt("view/ShowLeftVisitor", show ? 1 : 0);
    config_.Save();
}

}  // namespace morvale::ui
