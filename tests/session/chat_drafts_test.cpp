#include "session/chat_drafts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session/model.h"

namespace morvale {
namespace {

// One input box shared by the chats, as the window drives it: every switch hands the box to the
// book and puts back what it answers.
struct Box {
    ChatDrafts drafts;
    std::string text;
    std::vector<std::pair<std::string, std::string>> stored;  // what `changed` reported, in order

    Box() {
        drafts.changed = [this](const std::string& key, const std::string& html) { stored.emplace_back(key, html); };
    }
    void Show(const std::string& vid, const std::string& key) {
        if (auto draft = drafts.Show(vid, key, text)) text = *draft;
    }
};

TEST(ChatDrafts, TextStaysWithTheChatItWasTypedFor) {
    Box box;
    box.Show("va", "ra");
    box.text = "order 4711";
    // A new request accepted, another chat through the keys or the strip: the box empties...
    box.Show("vb", "rb");
    EXPECT_EQ(box.text, "");
    box.text = "hello B";
    box.Show("vc", "rc");
    EXPECT_EQ(box.text, "");
    // ... and each chat gets its own text back.
    box.Show("va", "ra");
    EXPECT_EQ(box.text, "order 4711");
    box.Show("vb", "rb");
    EXPECT_EQ(box.text, "hello B");
    // Nothing on screen (the list rebuilt), then the same chat again: its text is back.
    box.Show("", "");
    EXPECT_EQ(box.text, "");
    box.Show("vb", "rb");
    EXPECT_EQ(box.text, "hello B");
}

TEST(ChatDrafts, SendingOrClearingDropsTheDraft) {
    Box box;
    box.Show("va", "ra");
    box.text = "typed";
    box.drafts.Typed(box.text);
    EXPECT_EQ(box.stored.back(), std::make_pair(std::string("ra"), std::string("typed")));
    box.text.clear();  // sent
    box.drafts.Typed(box.text);
    EXPECT_EQ(box.stored.back(), std::make_pair(std::string("ra"), std::string()));
    box.Show("vb", "rb");
    box.Show("va", "ra");
    EXPECT_EQ(box.text, "");
    // An unchanged draft is not reported again; an empty box without a draft reports nothing.
    const std::size_t reported = box.stored.size();
    box.drafts.Typed("");
    box.text = "again";
    box.drafts.Typed(box.text);
    box.drafts.Typed(box.text);
    EXPECT_EQ(box.stored.size(), reported + 1);
}

TEST(ChatDrafts, SameVisitorKeepsTheBoxWhenItsChatChangesKey) {
    Box box;
    box.Show("va", "visitor:va");  // browsing, no chat yet
    box.text = "welcome";
    box.Show("va", "ra");  // the invitation was accepted: the same visitor, now in a chat
    EXPECT_EQ(box.text, "welcome");
    EXPECT_EQ(box.drafts.Draft("visitor:va"), "");
    EXPECT_EQ(box.drafts.Draft("ra"), "welcome");
    box.Show("vb", "rb");
    EXPECT_EQ(box.text, "");
    box.Show("va", "ra");
    EXPECT_EQ(box.text, "welcome");
}

TEST(ChatDrafts, RestoredDraftsComeBackButNeverOverrideThisRuns) {
    Box box;
    box.drafts.Restore("ra", "from last run");
    box.drafts.Restore("rb", "stale");
    box.drafts.Restore("", "ignored");
    box.Show("vb", "rb");
    box.text = "newer";
    box.Show("va", "ra");
    EXPECT_EQ(box.text, "from last run");
    box.drafts.Restore("rb", "stale");
    EXPECT_EQ(box.drafts.Draft("rb"), "newer");
    EXPECT_EQ(box.drafts.Draft(""), "");
}

TEST(ChatDrafts, KeyOfAVisitor) {
    EXPECT_EQ(ChatDrafts::KeyOf(nullptr), "");
    Visitor v;
    v.vid = "v1";
    EXPECT_EQ(ChatDrafts::KeyOf(&v), "visitor:v1");
    NewChat(v, "r9", "op", "login", "name", 46000.5);
    EXPECT_EQ(ChatDrafts::KeyOf(&v), "r9");
    v.chat->rid.clear();
    EXPECT_EQ(ChatDrafts::KeyOf(&v), ChatKey(v, *v.chat));
    EXPECT_EQ(ChatKey(v, *v.chat).rfind("local:v1:", 0), 0u);
}

}  // namespace
}  // namespace morvale
