/*
 * Decides from a visitor's state and chat record whether accept, invite, force or close may go
 * ahead, and which requests and open chats belong to the operator. The list helpers all rest on
 * WaitsForOperator and IsMyOpenChat, so a count, a list and a lookup never disagree.
 * StartOperatorSession issues the first requests after sign-in, in a fixed order.
 */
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
    // Invite and force share this test: only a browsing visitor or one whose chat has ended
    // qualifies.
    return visitor.state == vsBrowsing || visitor.state == vsChatEnded;
}

}  // namespace

std::string_view OwnOpId(const Client& client) {
    return client.user() != nullptr ? std::string_view(client.user()->opId) : std::string_view();
}

ActionCheck CanAccept(const Visitor& visitor) {
    // The chat record is needed because Client::Accept reads its rid; without it there is nothing
    // to accept.
    if ((visitor.state == vsCalling || visitor.state == vsTransfer) && visitor.chat != nullptr) return Allowed();
    return NothingToDo("no chat request to accept");
}

bool WaitsForOperator(const Visitor& visitor, std::string_view opId) {
    if (visitor.chat == nullptr) return false;
    // A transfer counts only when it names this operator, and an empty opId never matches, so
    // before sign-in no transfer is waiting.
    return visitor.state == vsCalling ||
           (visitor.state == vsTransfer && !opId.empty() && visitor.chat->opId == opId);
}

int WaitingCount(const VisitorList& visitors, std::string_view opId) {
    return static_cast<int>(std::count_if(visitors.begin(), visitors.end(),
                                          [opId](const auto& v) { return WaitsForOperator(*v, opId); }));
}

std::vector<Visitor*> WaitingRequests(const VisitorList& visitors, std::string_view opId) {
    std::vector<Visitor*> waiting;
    // The list is walked from the back, so older visitors enter first. stable_sort then keeps that
    // order among equal callTime values. For example, two requests stamped 100, at list positions
    // 2 and 5, come out with position 5 first.
    for (auto it = visitors.rbegin(); it != visitors.rend(); ++it)
        if (WaitsForOperator(**it, opId)) waiting.push_back(it->get());
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const Visitor* a, const Visitor* b) { return a->chat->callTime < b->chat->callTime; });
    return waiting;
}

bool IsMyOpenChat(const Visitor& visitor, std::string_view opId) {
    // Checks for a chat record before dereferencing it, and rejects an empty opId so an unset
    // operator owns no chat.
    return visitor.chat != nullptr && visitor.state == vsChatMine && !opId.empty() &&
           visitor.chat->opId == opId;
}

std::vector<Visitor*> MyOpenChats(const VisitorList& visitors, std::string_view opId) {
    std::vector<Visitor*> open;
    for (const auto& v : visitors)
        if (IsMyOpenChat(*v, opId)) open.push_back(v.get());
    return open;
}

Visitor* FindMyOpenChat(const VisitorList& visitors, std::string_view vid, std::string_view opId) {
    // IsMyOpenChat is checked again on what the lookup returns, so only the operator's own open
    // chat comes back.
    Visitor* visitor = vid.empty() ? nullptr : FindVisitor(visitors, vid, StateBit(vsChatMine));
    return visitor != nullptr && IsMyOpenChat(*visitor, opId) ? visitor : nullptr;
}

ActionCheck CanInvite(const Visitor& visitor) {
    return CanStartChat(visitor) ? Allowed() : Forbidden("不能邀请该访客对话");
}

ActionCheck CanForce(const Visitor& visitor) {
    return CanStartChat(visitor) ? Allowed() : Forbidden("不能强制该访客对话");
}

ActionCheck CanClose(const Visitor& visitor) {
    // Another operator's chat is a refusal to show the operator, while no chat at all is just
    // nothing to do.
    if (visitor.state == vsChatOther) return Forbidden("不能结束他人的对话");
    if (visitor.state != vsChatMine || visitor.chat == nullptr) return NothingToDo("no chat to close");
    return Allowed();
}

void StartOperatorSession(Client& client) {
    // client.user() is dereferenced without a check, so SetUser must come first. Keep-alive and
    // push resume before the reply library and visitor list are requested.
    client.StartKeepalive();
    client.FAQFromUrl(client.user()->faqUrl);
    client.RequestVisitorList();
}

}  // namespace morvale
