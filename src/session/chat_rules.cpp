#include "session/chat_rules.h"

#include <algorithm>
#include <utility>

#include "session/client.h"

namespace morvale {
namespace {

ActionCheck Allowed() { return {ActionCheck::kAllowed, {}}; }
ActionCheck Forbidden(std::string message) { return {ActionCheck::kForbidden, std::move(message)}; }
ActionCheck NothingToDo(std::string message) { return {ActionCheck::kNothingToDo, std::move(message)}; }

bool CanStartChat(const Visitor& visitor) {
    return visitor.state == vsBrowsing || visitor.state == vsChatEnded;
}

}  // namespace

ActionCheck CanAccept(const Visitor& visitor) {
    if ((visitor.state == vsCalling || visitor.state == vsTransfer) && visitor.chat != nullptr) return Allowed();
    return NothingToDo("no chat request to accept");
}

bool WaitsForOperator(const Visitor& visitor, std::string_view opId) {
    if (visitor.chat == nullptr) return false;
    return visitor.state == vsCalling || (visitor.state == vsTransfer && visitor.chat->opId == opId);
}

std::vector<Visitor*> WaitingRequests(const VisitorList& visitors, std::string_view opId) {
    std::vector<Visitor*> waiting;
    for (auto it = visitors.rbegin(); it != visitors.rend(); ++it)
        if (WaitsForOperator(**it, opId)) waiting.push_back(it->get());
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Visitor* a, const Visitor* b) { return a->chat->callTime < b->chat->callTime; });
    return waiting;
}

ActionCheck CanInvite(const Visitor& visitor) {
    return CanStartChat(visitor) ? Allowed() : Forbidden("不能邀请该访客对话");
}

ActionCheck CanForce(const Visitor& visitor) {
    return CanStartChat(visitor) ? Allowed() : Forbidden("不能强制该访客对话");
}

ActionCheck CanClose(const Visitor& visitor) {
    if (visitor.state == vsChatOther) return Forbidden("不能结束他人的对话");
    if (visitor.state != vsChatMine || visitor.chat == nullptr) return NothingToDo("no chat to close");
    return Allowed();
}

void StartOperatorSession(Client& client) {
    client.StartKeepalive();
    client.FAQFromUrl(client.user()->faqUrl);
    client.RequestVisitorList();
}

}  // namespace morvale
