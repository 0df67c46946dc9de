#include "ui/workbench/operator_attention.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "session/chat_on_screen.h"
#include "session/session_fixture.h"

namespace morvale::ui {
namespace {

using morvale::test::Frame;
using morvale::test::VisitorListXml;

std::string Add(const std::string& vid) {
    return Frame(106, {vid, "1.2.3.4", "1700000000", "", "", "x", "T", "http://site/p1", "", "", ""});
}
std::string Call(const std::string& vid, const std::string& callId) {
    return Frame(108, {"1", "x", vid, callId, "g1", "r1", "1700000300", "", "question"});
}
std::string Offer(const std::string& vid, const std::string& toOpId) {
    return Frame(108, {"2", "x", vid, "c9", "r2", "1700000300", toOpId, "Alice"});
}
std::string EndCall(const std::string& vid, const std::string& callId) {
    return Frame(131, {vid, callId, "1700000400"});
}
std::string Chat(const std::string& vid) { return Frame(109, {vid, "1700000500", "r1", "op1", "l", "N", "", "", ""}); }
std::string Msg(const std::string& vid) { return Frame(112, {vid, "1700000600", "0", "hi"}); }
std::string All(const std::vector<std::string>& vids) {
    std::vector<std::vector<std::string>> rows;
    // Each still in its chat with this operator, which the full list carries on.
    for (const std::string& vid : vids)
        rows.push_back({vid, "1700000000", "", "5.6.7.8", "x", "http://s/", "T", "", "", "", "", "", "r1",
                        "op1", "l", "N", "1700000500"});
    return Frame(119, {VisitorListXml(rows)});
}

const char* KindName(Notifier::Kind kind) {
    switch (kind) {
        case Notifier::kReset: return "reset";
        case Notifier::kNewVisitor: return "visitor";
        case Notifier::kChat: return "chat";
        case Notifier::kMessage: return "message";
        case Notifier::kReLogin: return "relogin";
    }
    return "?";
}

// The attention state behind a signed-in client (operator op1), listening to it, with the
// notifications it asks for recorded as "kind:vid".
class OperatorAttentionTest : public morvale::test::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        screen = std::make_unique<ChatOnScreen>(*client);
        attention = std::make_unique<OperatorAttention>(*client, *screen);
        QObject::connect(attention.get(), &OperatorAttention::Notify,
                         [this](Notifier::Kind kind, const Visitor* v, const Visitor*) {
                             notified.push_back(std::string(KindName(kind)) + (v ? ":" + v->vid : ""));
                         });
        QObject::connect(attention.get(), &OperatorAttention::CountersChanged, [this] { ++counterUpdates; });
    }
    Visitor* Find(const std::string& vid) const { return FindVisitor(client->visitors(), vid); }
    // The operator puts the chat on screen, as the window does with the one a counter or the tray
    // opens, and looks away again.
    void Look(const std::string& vid) {
        screen->Show(Find(vid));
        screen->Show(nullptr);
    }
    Visitor* Opened(Visitor* v) {
        if (v) Look(v->vid);
        return v;
    }
    std::string NextUnread() {
        const Visitor* v = Opened(attention->NextUnread());
        return v ? v->vid : "";
    }

    std::unique_ptr<ChatOnScreen> screen;
    std::unique_ptr<OperatorAttention> attention;  // made once the client is
    std::vector<std::string> notified;
    int counterUpdates = 0;
};

TEST_F(OperatorAttentionTest, EachCallbackCallsForItsNotification) {
    Feed(Add("v1") + Add("v2") + Add("v3"));
    Feed(Call("v1", "c1"));
    Feed(Offer("v2", "op1"));  // offered to this operator
    Feed(Offer("v3", "op7"));  // to a colleague: not this operator's business
    Feed(EndCall("v1", "c1"));
    const std::vector<std::string> expected{"visitor:v1", "visitor:v2", "visitor:v3", "chat:v1", "chat:v2", "reset"};
    EXPECT_EQ(notified, expected);
    EXPECT_GE(counterUpdates, 7);  // after every callback

    // Only a visitor's own request is the one the tray opens; an offer is just announced.
    notified.clear();
    Feed(Call("v1", "c2"));
    EXPECT_EQ(attention->pendingCalls(), client->pendingCalls());
    EXPECT_EQ(Opened(attention->TakeNotified()), Find("v1"));
    EXPECT_FALSE(attention->hasNotified());
    EXPECT_EQ(attention->TakeNotified(), nullptr);

    attention->ReloginStarted();
    attention->ReloginEnded();
    EXPECT_EQ(notified, (std::vector<std::string>{"chat:v1", "relogin", "reset"}));
}

TEST_F(OperatorAttentionTest, UnseenChatsQueueOldestFirstExceptTheOneOnScreen) {
    Feed(Add("v1") + Add("v2") + Add("v3") + Chat("v1") + Chat("v2") + Chat("v3"));
    screen->Show(Find("v3"));
    Feed(Msg("v2") + Msg("v1") + Msg("v2") + Msg("v3"));
    EXPECT_EQ(attention->unreadCount(), 2);
    EXPECT_EQ(notified.back(), "message:v3");
    screen->Show(nullptr);

    // The last message's visitor is the one the tray opens, and opening it is seeing it.
    EXPECT_EQ(Opened(attention->TakeNotified()), Find("v3"));
    Feed(Msg("v1"));
    EXPECT_EQ(Opened(attention->TakeNotified()), Find("v1"));
    EXPECT_EQ(attention->unreadCount(), 1);

    Feed(Msg("v1"));
    Look("v2");
    Look("v2");  // seen twice changes nothing
    EXPECT_EQ(NextUnread(), "v1");
    EXPECT_EQ(NextUnread(), "");
    EXPECT_EQ(attention->unreadCount(), 0);
}

// The message a notification is about is already counted when the notification goes out, so the
// tray's hint can name it.
TEST_F(OperatorAttentionTest, AMessageIsCountedBeforeItIsNotified) {
    Feed(Add("v1") + Chat("v1"));
    int countedAtNotify = -1;
    QObject::connect(attention.get(), &OperatorAttention::Notify,
                     [&](Notifier::Kind kind, const Visitor*, const Visitor*) {
                         if (kind == Notifier::kMessage) countedAtNotify = attention->unreadCount();
                     });
    Feed(Msg("v1"));
    EXPECT_EQ(countedAtNotify, 1);
}

// A full list replaces every record: what waits is kept by visitor id, and a visitor no longer listed
// waits no longer.
TEST_F(OperatorAttentionTest, AFullListKeepsTheVisitorsStillListed) {
    Feed(Add("v1") + Add("v2") + Chat("v1") + Chat("v2"));
    Feed(Msg("v1") + Msg("v2"));
    Feed(All({"v2", "v4"}));
    EXPECT_EQ(attention->unreadCount(), 1);
    EXPECT_EQ(Opened(attention->TakeNotified()), Find("v2"));  // the new record
    EXPECT_EQ(attention->unreadCount(), 0);

    Feed(Add("v5") + Chat("v5") + Msg("v5"));
    Feed(All({"v4"}));
    EXPECT_FALSE(attention->hasNotified());
    EXPECT_EQ(NextUnread(), "");
}

}  // namespace
}  // namespace morvale::ui
