/*
 * Connects the session layer's ReLoginPolicy to a one-shot Qt timer and to this object's signals,
 * and routes the sign-in callbacks. Must-re-login and login replies go to the policy, while a
 * sign-in elsewhere ends the program through a warning box. The policy asks for each delay through
 * the startTimer hook, and the timer's timeout calls back into OnTimer. When the policy reports an
 * end, the timer is stopped before ReloginEnded is emitted.
 */
#include "ui/workbench/session_upkeep.h"

#include <QMessageBox>
#include <QWidget>

#include "core/log.h"
#include "session/client.h"
#include "session/relogin_policy.h"
#include "ui/common/message_box.h"

namespace morvale::ui {

SessionUpkeep::SessionUpkeep(Client& client, QWidget* owner) : client_(client), owner_(owner) {
    tmrRelogin_.setObjectName(QStringLiteral("tmrRelogin"));
    // Single-shot, so the timer fires once per delay the policy asks for and never repeats on its
    // own.
    tmrRelogin_.setSingleShot(true);
    ReLoginPolicy::Hooks hooks;
    hooks.startTimer = [this](std::chrono::milliseconds delay) { tmrRelogin_.start(delay); };
    hooks.started = [this] { emit ReloginStarted(); };
    hooks.ended = [this](bool ok) {
        tmrRelogin_.stop();
        emit ReloginEnded(ok);
    };
    policy_ = std::make_unique<ReLoginPolicy>(client_, std::move(hooks));
    // Connected only after policy_ exists, since the lambda calls into it.
    connect(&tmrRelogin_, &QTimer::timeout, this, [this] { policy_->OnTimer(); });
}

SessionUpkeep::~SessionUpkeep() = default;

bool SessionUpkeep::relogging() const { return policy_->relogging(); }

int SessionUpkeep::reloginAttempts() const { return policy_->reloginAttempts(); }

bool SessionUpkeep::HandleCallback(const CallbackInfo& info) {
    switch (info.code) {
        case CbcOpMustReLogin:
            // The line is logged only when no re-login is under way yet, not for each repeated
            // report during one.
            if (!policy_->relogging())
                LogLine("Form", 0, "    [TCustomerForm::WMClientCallback]CbcOpMustReLogin 处理重登陆");
            policy_->OnClientCallback(info);
            return true;
        case CbcLogin:
            policy_->OnClientCallback(info);
            return true;
        case CbcOtherMeLogin:
            ForcedOffline();
            return true;
        // Not about the sign-in.
        case CbcShowMessage:
        case CbcCheckSite:
        case CbcRegSite:
        case CbcLoginServer:
        case CbcLeaveMsgCount:
        case CbcVisitorAll:
        case CbcVisitorAdd:
        case CbcVisitorChangePage:
        case CbcVisitorEndCall:
        case CbcVisitorCall:
        case CbcVisitorChat:
        case CbcVisitorChatContent:
        case CbcVisitorEndChat:
        case CbcVisitorLeft:
        case CbcVisitorPreMsg:
        case CbcVisitorMsg:
        case CbcMsgSendFailed:
        case CbcFileDownloaded:
        case CbcFAQUpOK:
        case CbcVisitorGuest:
        case CbcFAQUpFailed:
        case CbcLinkState:
        case CbcMsgQueued:
        case CbcMsgSent:
        case CbcFileSendFailed:
            return false;
    }
    // Reached for a code outside the listed enumerators.
    return false;
}

void SessionUpkeep::ForcedOffline() {
    // A second sign-in elsewhere while the box is up changes nothing.
    if (forcedOffline_) return;
    // Never cleared, so the box and the shutdown happen at most once for this object.
    forcedOffline_ = true;
    // A pending re-login attempt and the keepalive are both stopped, so nothing tries to keep the
    // taken sign-in alive.
    tmrRelogin_.stop();
    client_.StopKeepalive();
    // TerminateRequested is emitted from the box's callback, once the operator has dismissed the
    // box.
    ShowMessage(owner_, QMessageBox::Warning, QStringLiteral(u"下线通知"),
                QStringLiteral(u"您的账号在另一个地点登录，您被迫下线。"), [this] { emit TerminateRequested(); });
}

}  // namespace morvale::ui
