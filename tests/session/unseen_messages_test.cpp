// The unseen messages of each chat, owned by the session: counted before any listener hears of the
// message, never for the chat on screen, and cleared by one rule (looked at, or no longer the
// operator's own open chat), whatever event ends the chat.

#include "session/unseen_messages.h"

#include <gtest/gtest.h>

#include "session/client.h"
#include "session_fixture.h"

namespace morvale::test {
namespace {

std::string Add(const std::string& vid) {
    return Frame(106, {vid, "1.2.3.4", "1700000000", "", "", "x", "T", "http://site/p1", "", "", ""});
}
std::string Chat(const std::string& vid, const std::string& opid = "op1") {
    return Frame(109, {vid, "1700000500", "r1", opid, "login", "Name", "", "", ""});
}
std::string Msg(const std::string& vid) { return Frame(112, {vid, "1700000600", "0", "hi"}); }
std::string EndChat(const std::string& vid) { return Frame(115, {vid, "1700000700"}); }
std::string Left(const std::string& vids) { return Frame(110, {vids, "1700000200"}); }
std::string Handed(const std::string& vid, const std::string& opid) {
    return Frame(133, {vid, "r3", opid, "l", "n", "1700000800", "line1"});
}
std::string All(const std::vector<std::string>& chatting) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& vid : chatting)
        rows.push_back({vid, "1700000000", "", "5.6.7.8", "x", "http://s/", "T", "", "", "", "", "", "r1",
                        "op1", "l", "N", "1700000500"});
    return Frame(119, {VisitorListXml(rows)});
}

std::string Counts(const UnseenMessages& unseen) {
    std::string out;
    for (const auto& c : unseen.Chats()) out += c.vid + "=" + std::to_string(c.count) + " ";
    return out;
}

TEST_F(SessionTest, UnseenMessagesAreCountedBeforeAnyListenerIsTold) {
    Feed(Add("v1") + Chat("v1"));
    std::vector<int> seenByListener;
    recorder.onCallback = [&](const CallbackInfo& info) {
        if (info.code == CbcVisitorMsg) seenByListener.push_back(client->unseen().Of("v1"));
    };
    Feed(Msg("v1") + Msg("v1"));
    EXPECT_EQ(seenByListener, (std::vector<int>{1, 2}));
}

TEST_F(SessionTest, UnseenChatsOldestFirstAndNothingForTheChatOnScreen) {
    Feed(Add("v1") + Add("v2") + Add("v3") + Chat("v1") + Chat("v2") + Chat("v3"));
    UnseenMessages& unseen = client->unseen();
    unseen.Viewing("v3");
    Feed(Msg("v2") + Msg("v1") + Msg("v2") + Msg("v3"));
    EXPECT_EQ(Counts(unseen), "v2=2 v1=1 ");
    EXPECT_EQ(unseen.ChatCount(), 2);
    EXPECT_TRUE(unseen.Viewing("v2"));  // looking at it is seeing it
    EXPECT_FALSE(unseen.Viewing("v2"));
    EXPECT_EQ(Counts(unseen), "v1=1 ");
    // A full list that carries the chat on keeps its count; one that no longer does drops it.
    Feed(All({"v1"}));
    EXPECT_EQ(Counts(unseen), "v1=1 ");
    Feed(All({}));
    EXPECT_EQ(Counts(unseen), "");
}

// Whatever takes the chat from the operator takes its unseen messages along, before the listeners
// are told: the counters and the tray never count a chat that is gone.
TEST_F(SessionTest, AChatNoLongerMineTakesItsUnseenMessagesAlong) {
    struct Case {
        const char* name;
        std::string vid;
        std::string event;
        const char* callback;
    } const cases[] = {
        {"the chat ends", "v1", EndChat("v1"), "CbcVisitorEndChat"},
        {"the visitor leaves", "v2", Left("v2"), "CbcVisitorLeft"},
        {"the chat goes over to a colleague", "v3", Handed("v3", "op2"), "CbcVisitorChat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed(Add(c.vid) + Chat(c.vid) + Msg(c.vid));
        ASSERT_EQ(client->unseen().Of(c.vid), 1);
        int atCallback = -1;
        recorder.onCallback = [&](const CallbackInfo& info) {
            if (CallbackName(info.code) == c.callback) atCallback = client->unseen().ChatCount();
        };
        Feed(c.event);
        recorder.onCallback = nullptr;
        EXPECT_EQ(atCallback, 0);
        EXPECT_EQ(client->unseen().ChatCount(), 0);
    }
}

}  // namespace
}  // namespace morvale::test
