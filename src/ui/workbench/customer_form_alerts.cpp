// The workbench window's requests waiting for an answer (announced, then reminded) and the buttons of
// its desktop notifications: accept a request, look at it, answer a message.

#include <QStatusBar>

#include "core/gbk.h"
#include "core/html_text.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/notification_actions.h"
#include "ui/workbench/notifier.h"
#include "ui/workbench/request_alerts.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {

void TCustomerForm::SetUpRequestAlerts() {
    requestAlerts_ = new RequestAlerts(client_, this);
    connect(requestAlerts_, &RequestAlerts::Alert, this,
            [this](const Visitor* visitor, int waited, int waiting) {
                notifier_->Request(*visitor, waited, waiting);
            });
    // Nothing waits any more: the tray says what is left (unseen chats) or goes back to normal.
    connect(requestAlerts_, &RequestAlerts::AllAnswered, this, [this] { TrayResetRule(); });
    connect(trayIcon_.get(), &SystemTray::ActionChosen, this, &TCustomerForm::NotificationAction);
    connect(trayIcon_.get(), &SystemTray::Replied, this, &TCustomerForm::NotificationReply);
}

void TCustomerForm::NotificationAction(const BalloonSubject& subject, const QString& action) {
    const NotificationCommand command = CommandFor(subject, action);
    if (command == NotificationCommand::kNone) return;
    if (command == NotificationCommand::kClick) {
        TrayIconBalloonHintClick();
        return;
    }
    // Looked up now: the visitor may have left, or a full list replaced the records, meanwhile.
    Visitor* visitor = FindVisitor(client_.visitors(), subject.vid);
    BringUp();
    if (visitor == nullptr || visitor->state == vsLeft) {
        statusBar()->showMessage(QStringLiteral(u"该访客已离开"), 10000);
        TrayResetRule();
        return;
    }
    FocusVisitor(visitor);
    if (command == NotificationCommand::kAccept) {
        // As a double-click on the row does; taken by someone else or given up before the button was
        // pressed, the status bar says so (the row says which).
        if (CanAccept(*visitor) && screen_->Shows(visitor)) {
            AcceptFocused();
        } else {
            statusBar()->showMessage(QStringLiteral(u"该对话请求已被接受或已取消"), 10000);
        }
    } else if (command == NotificationCommand::kReply) {
        chatPane_->FocusInput();
    }
    TrayResetRule();
}

void TCustomerForm::NotificationReply(const BalloonSubject& subject, const QString& text) {
    Visitor* visitor = FindVisitor(client_.visitors(), subject.vid);
    if (visitor != nullptr && chatPane_->SendTextTo(*visitor, text)) return;
    // It could not go (the chat ended, the sign-in is being made again): nothing typed is lost. The
    // chat opens with the text in its input; with the visitor gone, the status bar keeps it.
    BringUp();
    if (visitor != nullptr) FocusVisitor(visitor);
    if (!screen_->Shows(visitor)) {
        statusBar()->showMessage(QStringLiteral(u"回复未能发送：") + text);
        return;
    }
    chatPane_->InsertReply(false, Utf8ToGbk(HtmlOfPlainText(text.toStdString()), GbkFallback::CharRef));
    chatPane_->ShowTip(QStringLiteral(u"回复未能发送，已放入输入框"));
    chatPane_->FocusInput();
}

}  // namespace morvale::ui
