// The chat on screen: one owner that its followers hear from, in order, only when it changes, kept
// by visitor id across full lists; putting a chat on screen ends its unseen messages.

#include "session/chat_on_screen.h"

#include <gtest/gtest.h>

#include "session/client.h"
#include "session_fixture.h"

namespace morvale::test {
namespace {

std::string Add(const std::string& vid) {
    return Frame(106, {vid, "1.2.3.4", "1700000000", "", "", "x", "T", "http://site/p1", "", "", ""});
}
std::string Chat(const std::string& vid) {
    return Frame(109, {vid, "1700000500", "r1", "op1", "login", "Name", "", "", ""});
}
std::string Msg(const std::string& vid) { return Frame(112, {vid, "1700000600", "0", "hi"}); }
std::string All(const std::vector<std::string>& chatting) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& vid : chatting)
        rows.push_back({vid, "1700000000", "", "5.6.7.8", "x", "http://s/", "T", "", "", "", "", "", "r1",
                        "op1", "l", "N", "1700000500"});
    return Frame(119, {VisitorListXml(rows)});
}

class ChatOnScreenTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        screen = std::make_unique<ChatOnScreen>(*client);
        for (const char* name : {"pane", "list"})
            screen->Follow([this, name](Visitor* v) { told.push_back(std::string(name) + ":" + (v ? v->vid : "-")); });
    }
    Visitor* Find(const std::string& vid) const { return FindVisitor(client->visitors(), vid); }

    std::unique_ptr<ChatOnScreen> screen;
    std::vector<std::string> told;
};

TEST_F(ChatOnScreenTest, FollowersHearEachChangeInOrderAndOnlyChanges) {
    Feed(Add("v1") + Add("v2"));
    EXPECT_TRUE(screen->Show(Find("v1")));
    EXPECT_FALSE(screen->Show(Find("v1")));
    EXPECT_TRUE(screen->Show(Find("v2")));
    EXPECT_TRUE(screen->Show(nullptr));
    EXPECT_FALSE(screen->Show(nullptr));
    EXPECT_EQ(told, (std::vector<std::string>{"pane:v1", "list:v1", "pane:v2", "list:v2", "pane:-", "list:-"}));
    EXPECT_EQ(screen->visitor(), nullptr);
    EXPECT_FALSE(screen->Shows(nullptr));
}

// Records replaced by a full list: the same visitor's new record is on screen; a visitor no longer
// listed is not, and nothing points at a record that is gone.
TEST_F(ChatOnScreenTest, KeptByIdAcrossFullLists) {
    Feed(Add("v1") + Add("v2") + Chat("v1"));
    screen->Show(Find("v1"));
    const Visitor* old = screen->visitor();
    Feed(All({"v1", "v2"}));
    EXPECT_NE(screen->visitor(), nullptr);
    EXPECT_NE(screen->visitor(), old);
    EXPECT_TRUE(screen->Shows(Find("v1")));
    told.clear();
    screen->Retell();
    EXPECT_EQ(told, (std::vector<std::string>{"pane:v1", "list:v1"}));
    Feed(All({"v2"}));
    EXPECT_EQ(screen->visitor(), nullptr);
    EXPECT_EQ(screen->vid(), "v1");
}

// A follower that puts another chat on screen while the followers are told (the list focusing a
// row): every follower ends with the newest, none with the one before.
TEST_F(ChatOnScreenTest, AChangeWhileTellingReachesEveryFollowerLast) {
    Feed(Add("v1") + Add("v2"));
    bool redirected = false;
    screen->Follow([&](Visitor* v) {
        if (v && v->vid == "v1" && !redirected) {
            redirected = true;
            screen->Show(Find("v2"));
        }
    });
    screen->Show(Find("v1"));
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[told.size() - 2], "pane:v2");
    EXPECT_EQ(told.back(), "list:v2");
    EXPECT_TRUE(screen->Shows(Find("v2")));
}

TEST_F(ChatOnScreenTest, TheChatOnScreenHasNoUnseenMessages) {
    Feed(Add("v1") + Add("v2") + Chat("v1") + Chat("v2") + Msg("v1") + Msg("v2"));
    EXPECT_EQ(client->unseen().ChatCount(), 2);
    screen->Show(Find("v1"));
    EXPECT_EQ(client->unseen().Of("v1"), 0);
    Feed(Msg("v1"));
    EXPECT_EQ(client->unseen().Of("v1"), 0) << "counted while on screen";
    screen->Show(Find("v2"));
    Feed(Msg("v1"));
    EXPECT_EQ(client->unseen().Of("v1"), 1);
    EXPECT_EQ(client->unseen().ChatCount(), 1);
}

}  // namespace
}  // namespace morvale::test
