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
        ChatOnScreenChanged(visitor);
    });
}

void TCustomerForm::ChatOnScreenChanged(Visitor* visitor) {
    dialogs_->HideAll();
    detailPanel_->ShowDetailTab();
    if (visitor != nullptr) vstVisitor->FocusVisitor(visitor);
    // Looking at a chat is what "unseen" ends: the counters and the tray say so.
    UpdateCounterButtons();
    TrayResetRule();
}

void TCustomerForm::RebuildList() {
    // The old records are still alive during this callback: the chat on screen is kept by visitor id.
    const std::string current = screen_->vid();

    // A full list comes in the service's order: shown as it came under the header's sort, it would
    // be sorted only by the next arrival or request, after the focus below had scrolled the view
    // in the old order, leaving the requests that sort first above the rows in view.
    model_->Rebuild(client_.visitors());
    model_->Resort();  // every row is new: nothing to hold in place
    Visitor* again = current.empty() ? nullptr : FindVisitor(client_.visitors(), current);
    vstVisitor->SetShowLeft(NMShowLeftVisitor->isChecked());
    // The same visitor's new record is shown anew; a visitor no longer listed leaves the screen.
    if (!screen_->Show(again) && again != nullptr) screen_->Retell();
    UpdateCounterButtons();
}

void TCustomerForm::AddVisitorRow(Visitor* visitor) {
    vstVisitor->AddVisitor(visitor);
    Resort();
    if (model_->RowCount() == 1) FocusVisitor(visitor);
}

void TCustomerForm::Resort() { vstVisitor->RequestResort(); }

void TCustomerForm::OnClientCallback(const CallbackInfo& info) {
    ShowCallback(info);
    AfterNotified(info);
    requestAlerts_->SyncAfterReply();
}

void TCustomerForm::ShowCallback(const CallbackInfo& info) {
    Visitor* visitor = info.visitor();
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
            RebuildList();
            break;
        case CbcVisitorAdd:
            if (visitor) AddVisitorRow(visitor);
            break;
        case CbcVisitorChangePage:
        case CbcVisitorGuest:
        case CbcVisitorPreMsg:
        case CbcVisitorMsg:
            ShowVisitorChanged(info, visitor);
            break;
        case CbcVisitorCall:
            if (visitor && (visitor->state == vsCalling || visitor->state == vsTransfer)) {
                Resort();
                detailPanel_->ShowInfoTab();
            }
            break;
        case CbcVisitorEndCall:
        case CbcVisitorChat:
        case CbcVisitorEndChat:
            if (info.code == CbcVisitorChat && !visitor) break;
            Resort();
            detailPanel_->ShowInfoTab();
            break;
        case CbcVisitorLeft:
            if (const auto* left = info.leftList()) {
                vstVisitor->HideLeftRows(*left);
                // The facts say that the visitor has gone, instead of the state they had while the
                // visitor browsed.
                if (std::find(left->begin(), left->end(), screen_->visitor()) != left->end())
                    detailPanel_->ShowInfoTab();
            }
            break;
        case CbcOpMustReLogin:
        case CbcLogin:
        case CbcOtherMeLogin:
            upkeep_->HandleCallback(info);
            UpdateConnectionState();
            break;
        case CbcLoginServer:
            UpdateConnectionState();  // an attempt of the sign-in again failed, perhaps at the proxy
            break;
        case CbcLinkState:
            UpdateConnectionState();
            break;
        // The chat pane follows these itself.
        case CbcVisitorChatContent:
        case CbcMsgSendFailed:
        // For the sign-in and the reply editor's windows.
        case CbcCheckSite:
        case CbcRegSite:
        case CbcFAQUpOK:
        case CbcFAQUpFailed:
            break;
    }
}

// A row's own facts changed: its page, its guest name, its pre-chat or its latest message.
void TCustomerForm::ShowVisitorChanged(const CallbackInfo& info, Visitor* visitor) {
    if (!visitor) return;
    model_->RepaintRow(visitor);
    if (info.code != CbcVisitorPreMsg && info.code != CbcVisitorMsg && screen_->Shows(visitor)) {
        // Detail panel: a new page shows in the trail, the page tab and the facts' page title and
        // address (which would otherwise keep the first page), a guest name in the facts.
        detailPanel_->ShowInfoTab();
        if (info.code == CbcVisitorChangePage) {
            detailPanel_->ShowPagesTab();
            detailPanel_->ShowPageTab();
        }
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

void TCustomerForm::tmrTimeTimer() {
    tickCount_ = (tickCount_ + 1) % 3600;
    if (tickCount_ % 5 == 0) {
        model_->RepaintColumns({kColStayTime, kColWaitTime, kColChatTime});
    } else {
        model_->RepaintColumns({kColWaitTime});
    }
    model_->RepaintRequests();
}

}  // namespace morvale::ui
