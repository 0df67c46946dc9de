#include "ui/workbench/operator_attention.h"

#include <algorithm>

#include "session/callback.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"

namespace morvale::ui {

OperatorAttention::OperatorAttention(const Client& client, QObject* parent) : QObject(parent), client_(client) {}

int OperatorAttention::pendingCalls() const { return client_.pendingCalls(); }

void OperatorAttention::OnCallback(const CallbackInfo& info, const Visitor* current) {
    const Visitor* visitor = info.visitor();
    switch (info.code) {
        case CbcVisitorAll:
            DropGone();
            break;
        case CbcVisitorAdd:
            if (visitor) emit Notify(Notifier::kNewVisitor, visitor, current);
            break;
        case CbcVisitorEndCall:
            emit Notify(Notifier::kReset, nullptr, current);
            break;
        case CbcVisitorCall:
            // A request is opened by the tray; a transfer is only announced, and only to its operator.
            if (visitor == nullptr || !WaitsForOperator(*visitor, OwnOpId(client_))) break;
            if (visitor->state == vsCalling) {
                Notified(Notifier::kChat, *visitor, current);
            } else {
                emit Notify(Notifier::kChat, visitor, current);
            }
            break;
        case CbcVisitorChat:
            if (visitor) Notified(Notifier::kChat, *visitor, current);
            break;
        case CbcVisitorMsg:
            if (!visitor) break;
            Notified(Notifier::kMessage, *visitor, current);
            AddUnread(*visitor, current);
            break;
        // Nothing to announce.
        case CbcShowMessage:
        case CbcOpMustReLogin:
        case CbcCheckSite:
        case CbcRegSite:
        case CbcLoginServer:
        case CbcLogin:
        case CbcOtherMeLogin:
        case CbcLeaveMsgCount:
        case CbcVisitorChangePage:
        case CbcVisitorChatContent:
        case CbcVisitorEndChat:
        case CbcVisitorLeft:
        case CbcVisitorPreMsg:
        case CbcMsgSendFailed:
        case CbcFileDownloaded:
        case CbcFAQUpOK:
        case CbcVisitorGuest:
        case CbcFAQUpFailed:
        case CbcLinkState:
            break;
    }
    // The counters say what the records hold after every change, whatever the change was.
    emit CountersChanged();
}

void OperatorAttention::ReloginStarted() { emit Notify(Notifier::kReLogin, nullptr, nullptr); }

void OperatorAttention::ReloginEnded() { emit Notify(Notifier::kReset, nullptr, nullptr); }

void OperatorAttention::Notified(Notifier::Kind kind, const Visitor& visitor, const Visitor* current) {
    notified_ = visitor.vid;
    emit Notify(kind, &visitor, current);
}

void OperatorAttention::AddUnread(const Visitor& visitor, const Visitor* current) {
    if (&visitor == current) return;
    if (std::find(unread_.begin(), unread_.end(), visitor.vid) == unread_.end()) unread_.push_back(visitor.vid);
}

void OperatorAttention::Seen(const Visitor& visitor) {
    const auto it = std::find(unread_.begin(), unread_.end(), visitor.vid);
    if (it == unread_.end()) return;
    unread_.erase(it);
    emit CountersChanged();
}

Visitor* OperatorAttention::TakeNextUnread() {
    if (unread_.empty()) return nullptr;
    const std::string vid = unread_.front();
    unread_.erase(unread_.begin());
    emit CountersChanged();
    return Find(vid);
}

Visitor* OperatorAttention::TakeNotified() {
    if (notified_.empty()) return nullptr;
    const std::string vid = std::exchange(notified_, std::string());
    ForgetUnread(vid);
    emit CountersChanged();
    return Find(vid);
}

void OperatorAttention::ForgetUnread(const std::string& vid) {
    unread_.erase(std::remove(unread_.begin(), unread_.end(), vid), unread_.end());
}

void OperatorAttention::DropGone() {
    std::erase_if(unread_, [this](const std::string& vid) { return Find(vid) == nullptr; });
    if (!notified_.empty() && Find(notified_) == nullptr) notified_.clear();
}

Visitor* OperatorAttention::Find(const std::string& vid) const {
    return vid.empty() ? nullptr : FindVisitor(client_.visitors(), vid);
}

}  // namespace morvale::ui
