/*
 * Sits between the session client and the workbench: it registers itself as a client listener on
 * construction and unregisters in the destructor, maps callback codes to Notify signals for the
 * notifier, and emits CountersChanged after every callback. For requests, chats and messages it
 * also keeps the visitor's id in notified_, so TakeNotified can later hand that visitor to a tray
 * click. Visitors are looked up by id in the client's current list each time they are needed, so
 * an id whose visitor is gone yields null. The counts and the next unread chat are read from the
 * client on demand.
 */
#include "ui/workbench/operator_attention.h"

#include <utility>

#include "session/callback.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"

namespace morvale::ui {

OperatorAttention::OperatorAttention(Client& client, const ChatOnScreen& screen, QObject* parent)
    : QObject(parent), client_(client), screen_(screen) {
    client_.RegisterWindow(this);
}

OperatorAttention::~OperatorAttention() { client_.UnregisterWindow(this); }

int OperatorAttention::pendingCalls() const { return client_.pendingCalls(); }

void OperatorAttention::OnClientCallback(const CallbackInfo& info) {
    const Visitor* visitor = info.visitor();
    const Visitor* current = screen_.visitor();
    switch (info.code) {
        case CbcVisitorAll:
            // A full list replaces every record; the notified id is kept only while that visitor
            // is still listed.
            if (Find(notified_) == nullptr) notified_.clear();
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
            // Chats are remembered for the tray click; the notifier itself announces only states
            // of chats with an operator.
            if (visitor) Notified(Notifier::kChat, *visitor, current);
            break;
        case CbcVisitorMsg:
            // The session has counted the message already: what the notification shows includes it.
            if (visitor) Notified(Notifier::kMessage, *visitor, current);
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
        case CbcMsgQueued:
        case CbcMsgSent:
        case CbcFileSendFailed:
            break;
    }
    // The counters say what the records hold after every change, whatever the change was.
    emit CountersChanged();
}

void OperatorAttention::ReloginStarted() { emit Notify(Notifier::kReLogin, nullptr, nullptr); }

void OperatorAttention::ReloginEnded() { emit Notify(Notifier::kReset, nullptr, nullptr); }

void OperatorAttention::Notified(Notifier::Kind kind, const Visitor& visitor, const Visitor* current) {
    // The id is stored before the signal, so a slot handling Notify already sees hasNotified true.
    notified_ = visitor.vid;
    emit Notify(kind, &visitor, current);
}

int OperatorAttention::unreadCount() const { return client_.unseen().ChatCount(); }

Visitor* OperatorAttention::NextUnread() const {
    const auto& chats = client_.unseen().Chats();
    // The front of the unseen list is the chat waiting longest; null also when its visitor is no
    // longer listed.
    return chats.empty() ? nullptr : Find(chats.front().vid);
}

Visitor* OperatorAttention::TakeNotified() {
    if (notified_.empty()) return nullptr;
    // std::exchange clears notified_ whether or not the visitor is found, so a second call returns
    // null.
    return Find(std::exchange(notified_, std::string()));
}

Visitor* OperatorAttention::Find(const std::string& vid) const {
    // An empty id gives null without searching.
    return vid.empty() ? nullptr : FindVisitor(client_.visitors(), vid);
}

}  // namespace morvale::ui
