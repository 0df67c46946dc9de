// The workbench window's visitors: the session's callbacks shown in the list, the chat pane and the
// detail panel, the focus, the counters, and the chat commands of the header.

#include "ui/workbench/customer_form.h"

#include <QAction>
#include <QMessageBox>
#include <QToolButton>
#include <algorithm>

#include "core/app_config.h"
#include "core/file_config.h"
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

void TCustomerForm::FocusVisitor(Visitor* visitor) { vstVisitor->FocusVisitor(visitor); }

void TCustomerForm::FocusChanged(Visitor* visitor) {
    dialogs_->HideAll();
    if (visitor != currentVisitor_) {
        currentVisitor_ = visitor;
        chatPane_->SetCurrentVisitor(visitor);
        chatPane_->ShowChat(visitor);
        detailPanel_->ShowDetailTab();
    }
    // Looking at a chat is what "unseen" ends.
    if (visitor != nullptr) attention_->Seen(*visitor);
    UpdateChatStrip(nullptr);
    TrayResetRule();
}

void TCustomerForm::RebuildList() {
    // The old records are still alive during this callback: the focus is kept by visitor id.
    const std::string current = currentVisitor_ ? currentVisitor_->vid : std::string();

    // A full list comes in the service's order: shown as it came under the header's sort, it would
    // be sorted only by the next arrival or request, after the focus below had scrolled the view
    // in the old order, leaving the requests that sort first above the rows in view.
    model_->Rebuild(client_.visitors());
    model_->Resort();  // every row is new: nothing to hold in place
    Visitor* again = current.empty() ? nullptr : FindVisitor(client_.visitors(), current);
    currentVisitor_ = nullptr;
    chatPane_->SetCurrentVisitor(nullptr);
    vstVisitor->SetShowLeft(NMShowLeftVisitor->isChecked());
    if (again != nullptr) FocusVisitor(again);
    if (currentVisitor_ != again) FocusChanged(again);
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
    attention_->OnCallback(info, currentVisitor_);  // notifies, then the counters follow
    AfterNotified(info);
    requestAlerts_->SyncAfterReply();
    UpdateChatStrip(&info);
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
                if (visitor->state == vsCalling) chatPane_->ShowChat(visitor);
            }
            break;
        case CbcVisitorEndCall:
        case CbcVisitorChat:
        case CbcVisitorEndChat:
            if (info.code == CbcVisitorChat && !visitor) break;
            Resort();
            detailPanel_->ShowInfoTab();
            chatPane_->ShowChat(visitor);
            break;
        case CbcVisitorChatContent:
        case CbcMsgSendFailed:
            chatPane_->ShowChat(visitor);
            break;
        case CbcVisitorLeft:
            if (const auto* left = info.leftList()) {
                vstVisitor->HideLeftRows(*left);
                // The transcript on screen says that its visitor has gone.
                for (Visitor* v : *left) chatPane_->ShowChat(v);
                // The facts say so as well, instead of the state they had while the visitor browsed.
                if (std::find(left->begin(), left->end(), currentVisitor_) != left->end())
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
            chatPane_->ShowChat(currentVisitor_);  // its messages not confirmed are marked or not
            break;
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
    if (info.code == CbcVisitorPreMsg) {
        chatPane_->ShowChat(visitor, true);
    } else if (info.code == CbcVisitorMsg) {
        chatPane_->ShowChat(visitor);
    } else if (visitor == currentVisitor_) {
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
    if (info.code == CbcVisitorChat && visitor && visitor == currentVisitor_ &&
        IsMyOpenChat(*visitor, OwnOpId(client_)))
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
}

void TCustomerForm::AcceptFocused() {
    Visitor* visitor = vstVisitor->CurrentVisitor();
    if (visitor == nullptr) return;
    if (CanAccept(*visitor)) {
        client_.Accept(*visitor);
        // The operator accepts to answer: the keyboard is ready in the input at once.
        chatPane_->FocusInput();
    }
    TrayResetRule();
}

void TCustomerForm::btnAcceptClick() {
    Visitor* visitor = vstVisitor->CurrentVisitor();
    // The header's button answers a visitor's request only; a transfer is taken from the list.
    if (visitor != nullptr && visitor->state == vsCalling && CanAccept(*visitor)) {
        client_.Accept(*visitor);
        chatPane_->FocusInput();
    }
}

void TCustomerForm::btnEndChatClick() {
    Visitor* visitor = vstVisitor->CurrentVisitor();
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
    Visitor* visitor = vstVisitor->CurrentVisitor();
    if (visitor == nullptr) return;
    if (const ActionCheck check = CanInvite(*visitor); !check) {
        WarnIfForbidden(check);
    } else {
        client_.Invite(*visitor);
    }
}

void TCustomerForm::btnInitialChatClick() {
    Visitor* visitor = vstVisitor->CurrentVisitor();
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
    Visitor* visitor = attention_->TakeNextUnread();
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
