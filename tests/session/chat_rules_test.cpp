#include "session/chat_rules.h"

#include <gtest/gtest.h>

#include <memory>

namespace morvale {
namespace {

using Outcome = ActionCheck::Outcome;

struct Expected {
    VisitorState state;
    bool withChat;
    Outcome accept, invite, force, close;
};

// Every state against every action: who may be accepted, asked, drawn into a chat or closed.
TEST(ChatRules, EachActionByVisitorState) {
    constexpr Outcome A = ActionCheck::kAllowed, F = ActionCheck::kForbidden, N = ActionCheck::kNothingToDo;
    const Expected table[] = {
        {vsBrowsing, false, N, A, A, N},   {vsChatEnded, true, N, A, A, N},  {vsCalling, true, A, F, F, N},
        {vsCalling, false, N, F, F, N},    {vsTransfer, true, A, F, F, N},   {vsChatMine, true, N, F, F, A},
        {vsChatMine, false, N, F, F, N},   {vsChatOther, true, N, F, F, F},  {vsLeft, false, N, F, F, N},
    };
    for (const Expected& row : table) {
        Visitor v;
        v.state = row.state;
        if (row.withChat) {
            v.chats.push_back(std::make_unique<ChatSession>());
            v.chat = v.chats.back().get();
        }
        SCOPED_TRACE(testing::Message() << "state " << int(row.state) << (row.withChat ? " with chat" : ""));
        EXPECT_EQ(CanAccept(v).outcome, row.accept);
        EXPECT_EQ(CanInvite(v).outcome, row.invite);
        EXPECT_EQ(CanForce(v).outcome, row.force);
        EXPECT_EQ(CanClose(v).outcome, row.close);
        for (const ActionCheck& check : {CanAccept(v), CanInvite(v), CanForce(v), CanClose(v)})
            EXPECT_EQ(check.message.empty(), bool(check)) << check.message;
    }
}

TEST(ChatRules, RefusalsSayWhy) {
    Visitor other;
    other.state = vsChatOther;
    EXPECT_EQ(CanClose(other).message, "不能结束他人的对话");
    EXPECT_EQ(CanInvite(other).message, "不能邀请该访客对话");
    EXPECT_EQ(CanForce(other).message, "不能强制该访客对话");
    EXPECT_EQ(CanAccept(other).message, "no chat request to accept");
}

}  // namespace
}  // namespace morvale
