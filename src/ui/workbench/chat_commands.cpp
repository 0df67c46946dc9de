#include "ui/workbench/chat_commands.h"

#include <QMessageBox>
#include <QToolButton>

#include "core/app_config.h"
#include "core/gbk.h"
#include "core/html_text.h"
#include "session/callback.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/chat_keys.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/notification_actions.h"
#include "ui/workbench/operator_attention.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/visitor_dialogs.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {

ChatCommands::ChatCommands(Client& client, ChatOnScreen& screen, OperatorAttention& attention,
                           VisitorListView& list, ChatPane& chatPane, QWidget* window)
    : QObject(window),
      client_(client),
      screen_(screen),
      attention_(attention),
      list_(list),
      chatPane_(chatPane),
      window_(window),
      dialogs_(new VisitorDialogs(client, window)) {
    connect(&list, &VisitorListView::VisitorDoubleClicked, this, [this] { AcceptFocused(); });
    connect(&list, &VisitorListView::EnterPressed, this, [this] { AcceptFocused(); });
    connect(&list, &VisitorListView::VisitorClicked, this, [this] { seen(); });
    // The guest-name and transfer dialogs of the input bar.
    connect(chatPane.guestButton(), &QToolButton::clicked, this,
            [this] { dialogs_->ShowGuestName(screen_.visitor(), chatPane_.guestButton()); });
    connect(chatPane.transferButton(), &QToolButton::clicked, this,
            [this] { dialogs_->ShowTransfer(screen_.visitor(), chatPane_.transferButton()); });
    screen.Follow([this](Visitor*) { dialogs_->HideAll(); });
}

void ChatCommands::Focus(Visitor* visitor) {
    if (visitor == nullptr) return;
    // Already on screen: the list still brings its row into view.
    if (!screen_.Show(visitor)) list_.FocusVisitor(visitor);
}

void ChatCommands::FocusChat(const std::string& vid) {
    Focus(FindMyOpenChat(client_.visitors(), vid, OwnOpId(client_)));
}

void ChatCommands::AcceptFocused() {
    Visitor* visitor = screen_.visitor();
    if (visitor == nullptr) return;
    if (CanAccept(*visitor)) {
        client_.Accept(*visitor);
        // The operator accepts to answer: the keyboard is ready in the input at once.
        chatPane_.FocusInput();
    }
    seen();
}

void ChatCommands::AcceptRequest() {
    Visitor* visitor = screen_.visitor();
    // The header's button answers a visitor's request only; a transfer is taken from the list.
    if (visitor != nullptr && visitor->state == vsCalling && CanAccept(*visitor)) {
        client_.Accept(*visitor);
        chatPane_.FocusInput();
    }
}

void ChatCommands::EndChat() {
    Visitor* visitor = screen_.visitor();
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
                                QMessageBox::Ok | QMessageBox::Cancel, window_);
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

void ChatCommands::Invite() {
    Visitor* visitor = screen_.visitor();
    if (visitor == nullptr) return;
    if (const ActionCheck check = CanInvite(*visitor); !check) {
        WarnIfForbidden(check);
    } else {
        client_.Invite(*visitor);
    }
}

void ChatCommands::Force() {
    Visitor* visitor = screen_.visitor();
    if (visitor == nullptr) return;
    if (const ActionCheck check = CanForce(*visitor); !check) {
        WarnIfForbidden(check);
    } else {
        client_.InitialChat(*visitor);
    }
}

void ChatCommands::WarnIfForbidden(const ActionCheck& check) {
    // A click with nothing to act on is simply ignored.
    if (check.outcome == ActionCheck::kForbidden)
        ShowMessage(window_, QMessageBox::Warning, ToQ(AppTitle()), ToQ(check.message));
}

void ChatCommands::NextRequest() {
    if (attention_.pendingCalls() <= 0 || list_.Model().RowCount() == 0) return;
    Focus(list_.Model().VisitorAt(0));
    AcceptFocused();
}

void ChatCommands::NextUnread() {
    Visitor* visitor = attention_.NextUnread();
    if (visitor == nullptr) return;
    Focus(visitor);
    AcceptFocused();
}

void ChatCommands::AcceptLongestWaiting() {
    Visitor* visitor = LongestWaitingRequest(client_.visitors(), OwnOpId(client_));
    if (visitor == nullptr) return;
    Focus(visitor);
    if (screen_.Shows(visitor)) AcceptFocused();
}

void ChatCommands::SwitchTo(const std::string& vid) {
    Visitor* visitor = FindMyOpenChat(client_.visitors(), vid, OwnOpId(client_));
    if (visitor == nullptr) return;
    Focus(visitor);
    // Switched to answer: the keyboard goes on in the chat's input.
    chatPane_.FocusInput();
}

void ChatCommands::OpenNotified() {
    if (!attention_.hasNotified()) return;
    Visitor* visitor = attention_.TakeNotified();
    Focus(visitor);
    // Opened from the tray or a balloon to answer: the keyboard is in the input at once.
    if (visitor != nullptr && IsMyOpenChat(*visitor, OwnOpId(client_))) chatPane_.FocusInput();
}

void ChatCommands::NotificationAction(const BalloonSubject& subject, const QString& action) {
    const NotificationCommand command = CommandFor(subject, action);
    if (command == NotificationCommand::kNone) return;
    if (command == NotificationCommand::kClick) {
        seen();
        bringUp();
        OpenNotified();
        return;
    }
    // Looked up now: the visitor may have left, or a full list replaced the records, meanwhile.
    Visitor* visitor = FindVisitor(client_.visitors(), subject.vid);
    bringUp();
    if (visitor == nullptr || visitor->state == vsLeft) {
        say(QStringLiteral(u"该访客已离开"), 10000);
        seen();
        return;
    }
    Focus(visitor);
    if (command == NotificationCommand::kAccept) {
        // As a double-click on the row does; taken by someone else or given up before the button was
        // pressed, the status bar says so (the row says which).
        if (CanAccept(*visitor) && screen_.Shows(visitor)) {
            AcceptFocused();
        } else {
            say(QStringLiteral(u"该对话请求已被接受或已取消"), 10000);
        }
    } else if (command == NotificationCommand::kReply) {
        chatPane_.FocusInput();
    }
    seen();
}

void ChatCommands::NotificationReply(const BalloonSubject& subject, const QString& text) {
    Visitor* visitor = FindVisitor(client_.visitors(), subject.vid);
    if (visitor != nullptr && chatPane_.SendTextTo(*visitor, text)) return;
    // It could not go (the chat ended, the sign-in is being made again): nothing typed is lost. The
    // chat opens with the text in its input; with the visitor gone, the status bar keeps it.
    bringUp();
    if (visitor != nullptr) Focus(visitor);
    if (!screen_.Shows(visitor)) {
        say(QStringLiteral(u"回复未能发送：") + text, 0);
        return;
    }
    chatPane_.InsertReply(false, Utf8ToGbk(HtmlOfPlainText(text.toStdString()), GbkFallback::CharRef));
    chatPane_.ShowTip(QStringLiteral(u"回复未能发送，已放入输入框"));
    chatPane_.FocusInput();
}

void ChatCommands::AfterCallback(const CallbackInfo& info) {
    Visitor* visitor = info.visitor();
    if (info.code == CbcVisitorCall || (info.code == CbcVisitorChat && visitor)) {
        if (popupOnRequest_) bringUp();
    }
    if (info.code == CbcVisitorChat && screen_.Shows(visitor) && IsMyOpenChat(*visitor, OwnOpId(client_)))
        chatPane_.FocusInput();
}

}  // namespace morvale::ui
