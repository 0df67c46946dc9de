/*
 * Builds visitor records in place and checks the chat rules against them, table row by table row.
 * Each row sets a state and, when asked, attaches one ChatSession that the visitor both owns in
 * chats and points to as chat. The four action checks and the operator queries are compared per
 * row. The rows for op1 are then gathered into one VisitorList, so the list-wide count and finders
 * must agree with the answers given per visitor.
 */
#include "session/chat_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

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
    // One letter per outcome keeps each row on one line; in every row the letters follow the order
    // declared in Expected: accept, invite, force, close.
    constexpr Outcome A = ActionCheck::kAllowed, F = ActionCheck::kForbidden, N = ActionCheck::kNothingToDo;
    const Expected table[] = {
        {vsBrowsing, false, N, A, A, N},   {vsChatEnded, true, N, A, A, N},  {vsCalling, true, A, F, F, N},
        {vsCalling, false, N, F, F, N},    {vsTransfer, true, A, F, F, N},   {vsChatMine, true, N, F, F, A},
        {vsChatMine, false, N, F, F, N},   {vsChatOther, true, N, F, F, F},  {vsLeft, false, N, F, F, N},
    };
    for (const Expected& row : table) {
        Visitor v;
        v.state = row.state;
        // Without this, chat stays null. The rows for vsCalling and vsChatMine show that a missing
        // chat record turns an allowed accept or close into N.
        if (row.withChat) {
            v.chats.push_back(std::make_unique<ChatSession>());
            v.chat = v.chats.back().get();
        }
        SCOPED_TRACE(testing::Message() << "state " << int(row.state) << (row.withChat ? " with chat" : ""));
        EXPECT_EQ(CanAccept(v).outcome, row.accept);
        EXPECT_EQ(CanInvite(v).outcome, row.invite);
        EXPECT_EQ(CanForce(v).outcome, row.force);
        EXPECT_EQ(CanClose(v).outcome, row.close);
        // Each check converts to true only when its message is empty, so every refusal must carry
        // text to show.
        for (const ActionCheck& check : {CanAccept(v), CanInvite(v), CanForce(v), CanClose(v)})
            EXPECT_EQ(check.message.empty(), bool(check)) << check.message;
    }
}

// "Waits for this operator" and "my open chat", which the counters, the reminders, the strip, the exit
// question and the send commands all ask: by state, chat record and the chat's operator.
TEST(ChatRules, WaitingAndOpenChatsOfThisOperator) {
    // ownOp is the operator id the queries are asked with. In the rows with an empty ownOp, only
    // the request still waits; a transfer or a chat with an empty operator on both sides matches
    // nothing.
    const struct {
        const char* name;
        VisitorState state;
        bool withChat;
        const char* chatOp;
        const char* ownOp;
        bool waits, mine;
    } table[] = {
        {"a request", vsCalling, true, "", "op1", true, false},
        {"a request without its chat record", vsCalling, false, "", "op1", false, false},
        {"a request before the sign-in", vsCalling, true, "", "", true, false},
        {"a transfer to me", vsTransfer, true, "op1", "op1", true, false},
        {"a transfer to another", vsTransfer, true, "op2", "op1", false, false},
        {"a transfer to nobody named", vsTransfer, true, "", "", false, false},
        {"my chat", vsChatMine, true, "op1", "op1", false, true},
        {"my chat without its record", vsChatMine, false, "", "op1", false, false},
        {"a chat of mine named for another", vsChatMine, true, "op2", "op1", false, false},
        {"a chat before the sign-in", vsChatMine, true, "", "", false, false},
        {"another's chat", vsChatOther, true, "op2", "op1", false, false},
        {"an ended chat", vsChatEnded, true, "op1", "op1", false, false},
    };
    VisitorList list;
    int waiting = 0;
    for (const auto& row : table) {
        auto v = std::make_unique<Visitor>();
        v->vid = row.name;
        v->state = row.state;
        if (row.withChat) {
            v->chats.push_back(std::make_unique<ChatSession>());
            v->chat = v->chats.back().get();
            v->chat->opId = row.chatOp;
        }
        EXPECT_EQ(WaitsForOperator(*v, row.ownOp), row.waits) << row.name;
        EXPECT_EQ(IsMyOpenChat(*v, row.ownOp), row.mine) << row.name;
        // The other rows are dropped at the end of the iteration. For op1, waiting ends at two:
        // the request with its chat record and the transfer to op1.
        if (std::string_view(row.ownOp) == "op1") {
            waiting += row.waits ? 1 : 0;
            list.push_back(std::move(v));
        }
    }
    EXPECT_EQ(WaitingCount(list, "op1"), waiting);
    const std::vector<Visitor*> open = MyOpenChats(list, "op1");
    // Among the op1 rows, only "my chat" has vsChatMine, a chat record and op1 as its chat's
    // operator.
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->vid, "my chat");
    EXPECT_EQ(FindMyOpenChat(list, "my chat", "op1"), open[0]);
    // A lookup by vid still applies the open-chat rule: vsChatMine with a chat naming op2 is not
    // found, and neither is an empty vid.
    EXPECT_EQ(FindMyOpenChat(list, "a chat of mine named for another", "op1"), nullptr);
    EXPECT_EQ(FindMyOpenChat(list, "", "op1"), nullptr);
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
