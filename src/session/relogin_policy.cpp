/*
 * Runs re-signing-in from client callbacks. A must-re-login callback starts one relogin, ignored
 * while one runs, and stops the keepalive and signs in again. While relogging, a login callback
 * with status 1 (logged as a timeout) schedules a retry through the startTimer hook, and OnTimer
 * then signs in again. Any other login callback ends the relogin, restarting the keepalive and
 * requesting visitors only on success.
 */
#include "session/relogin_policy.h"

#include "core/log.h"
#include "protocol/in_packet.h"
#include "session/client.h"

namespace morvale {

ReLoginPolicy::ReLoginPolicy(Client& client, Hooks hooks) : client_(client), hooks_(std::move(hooks)) {}

std::chrono::milliseconds ReLoginPolicy::RetryDelay(int attempts) {
    using std::chrono::milliseconds;
    // The count is read before it goes up, so from 0 the first timeout waits 10 s, the second 30 s
    // and every later one 60 s.
    return attempts == 0 ? milliseconds(10000) : attempts == 1 ? milliseconds(30000) : milliseconds(60000);
}

void ReLoginPolicy::OnClientCallback(const CallbackInfo& info) {
    if (info.code == CbcOpMustReLogin) {
        if (relogging_) return;
        relogging_ = true;
        if (hooks_.started) hooks_.started();
        client_.StopKeepalive();
        client_.Login();
        return;
    }
    if (info.code != CbcLogin || !relogging_) return;
    if (info.status == 1) {
        LogLine("Form", 0, "    [TCustomerForm::WMClientCallback]CbcLogin 重登陆超时了");
        const auto delay = RetryDelay(reloginAttempts_);
        ++reloginAttempts_;
        if (hooks_.startTimer) hooks_.startTimer(delay);
        return;
    }
    const auto* reply = info.reply<InLoginPacket>();
    const bool ok = reply != nullptr && reply->ok;
    if (ok) {
        LogLine("Form", 0, "    [TCustomerForm::WMClientCallback]CbcLogin 重登陆成功了");
        client_.StartKeepalive();
        client_.RequestVisitorList();
    }
    relogging_ = false;
    reloginAttempts_ = 0;
    if (hooks_.ended) hooks_.ended(ok);
}

void ReLoginPolicy::OnTimer() {
    if (relogging_) client_.Login();
}

}  // namespace morvale
