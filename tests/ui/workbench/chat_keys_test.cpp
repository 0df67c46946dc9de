/*
 * Tests the workbench's chat navigation pieces: a ChatStrip over an UnseenMessages store is synced
 * from the service's chat lists and asked for the next or previous chat, ResortHold decides when a
 * list may resort under the pointer, LongestWaitingRequest picks the request to accept, ChatKeys
 * reads key settings that KeyListRows lists, and ChatStripView draws a strip. The strip keeps no
 * counts of its own: the tests call Arrived or Viewing on the store and read the changed counts
 * through the strip. ResortHold is driven by an injected clock that the test moves by hand.
 */
#include "ui/workbench/chat_keys.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "core/file_config.h"
#include "ui/workbench/chat_strip.h"
#include "ui/workbench/chat_strip_view.h"
#include "ui/workbench/resort_hold.h"
#include "ui/workbench/visitor_fixture.h"

namespace morvale::ui {
namespace {

using test::MakeVisitor;
using test::SecondsAgo;

// Builds a service chat record whose title is "title " plus the vid, so views can be checked by
// vid alone.
ChatStrip::Chat Chat(const std::string& vid, double startedSecondsAgo) {
    return {vid, "title " + vid, SecondsAgo(startedSecondsAgo)};
}

// Renders the strip as one string, e.g. "a b*2 c " when chat b has two unseen messages, so order
// and counts are checked in one comparison.
std::string Order(const ChatStrip& strip) {
    std::string s;
    for (const auto& c : strip.Chats())
        s += c.vid + (strip.Unseen(c.vid) > 0 ? "*" + std::to_string(strip.Unseen(c.vid)) : "") + " ";
    return s;
}

TEST(ChatStripTest, ChatsInTheOrderTheyStartedWithTheirUnseenCounts) {
    UnseenMessages unseen;
    ChatStrip strip(unseen);
    // The service's list order is not the order the chats started in.
    EXPECT_TRUE(strip.Sync({Chat("b", 20), Chat("a", 30), Chat("c", 10)}));
    EXPECT_EQ(Order(strip), "a b c ");
    // The same three chats in another list order leave the strip as it is, so Sync reports no
    // change.
    EXPECT_FALSE(strip.Sync({Chat("c", 10), Chat("b", 20), Chat("a", 30)}));

    unseen.Arrived("b");
    unseen.Arrived("b");
    unseen.Arrived("gone");  // a chat not in the strip counts nowhere
    EXPECT_EQ(Order(strip), "a b*2 c ");
    // A full list brings new records of the same chats: the counts stay; an ended chat goes; a chat
    // started at the same time as another comes after it.
    EXPECT_TRUE(strip.Sync({Chat("c", 10), Chat("b", 20), Chat("d", 10)}));
    EXPECT_EQ(Order(strip), "b*2 c d ");
    // Viewing clears b's count and returns true only when there was a count to clear; the second
    // call finds none.
    EXPECT_TRUE(unseen.Viewing("b"));
    EXPECT_FALSE(unseen.Viewing("b"));
    EXPECT_EQ(Order(strip), "b c d ");
    // An empty list is a change too and empties the strip.
    EXPECT_TRUE(strip.Sync({}));
    EXPECT_TRUE(strip.Chats().empty());
}

TEST(ChatStripTest, NextAndPreviousGoToUnseenChatsFirstThenRound) {
    // Each case gives the chats with unseen messages, the chat on screen and the expected targets;
    // an empty current or one outside the strip moves from the ends, so Next gives the first chat
    // and Previous the last.
    struct Case {
        const char* name;
        std::vector<std::string> unread;
        std::string current;
        std::string next;
        std::string previous;
    } cases[] = {
        {"round from the middle", {}, "b", "c", "a"},
        {"round from the last", {}, "c", "a", "b"},
        {"round from the first", {}, "a", "b", "c"},
        {"no chat on screen", {}, "", "a", "c"},
        {"another visitor on screen", {}, "x", "a", "c"},
        {"unseen chat first", {"a"}, "b", "a", "a"},
        {"the earliest unseen forward, the latest backward", {"c", "a"}, "b", "a", "c"},
        {"the unseen chat on screen is no target", {"b"}, "b", "c", "a"},
    };
    for (const Case& c : cases) {
        UnseenMessages unseen;
        ChatStrip strip(unseen);
        strip.Sync({Chat("a", 30), Chat("b", 20), Chat("c", 10)});
        for (const auto& vid : c.unread) unseen.Arrived(vid);
        EXPECT_EQ(strip.Next(c.current), c.next) << c.name;
        EXPECT_EQ(strip.Previous(c.current), c.previous) << c.name;
    }
    // With a single chat, moving on from it gives "" as there is no other chat, while from no chat
    // it gives that chat; an empty strip answers "".
    const UnseenMessages none;
    ChatStrip one(none);
    one.Sync({Chat("a", 1)});
    EXPECT_EQ(one.Next("a"), "");
    EXPECT_EQ(one.Next(""), "a");
    EXPECT_EQ(ChatStrip(none).Next(""), "");
}

TEST(ResortHoldTest, WaitsWhileThePointerIsOverTheListAndASecondAfterAClick) {
    ResortHold::Clock::time_point now{};
    // ResortHold reads time only through this lambda, so advancing now steps its clock exactly.
    ResortHold hold([&] { return now; });
    using std::chrono::milliseconds;
    // With the pointer outside and no recent click, a request is granted at once.
    EXPECT_TRUE(hold.Request());
    EXPECT_EQ(hold.WakeIn(), std::nullopt);  // nothing waits: nothing to wake for

    // While the pointer is over the list, requests are held instead of granted, and repeated
    // requests collapse into one pending resort.
    hold.PointerEntered();
    EXPECT_FALSE(hold.Request());
    EXPECT_FALSE(hold.Request());  // kept once
    EXPECT_FALSE(hold.TakeDue());
    EXPECT_EQ(hold.WakeIn(), std::nullopt);  // the pointer's leaving is what ends it
    hold.PointerLeft();
    // The pointer leaving makes the pending resort due at once, so WakeIn is zero and TakeDue
    // hands it out exactly once.
    EXPECT_EQ(hold.WakeIn(), milliseconds(0));
    EXPECT_TRUE(hold.TakeDue());
    EXPECT_FALSE(hold.TakeDue());
    EXPECT_EQ(hold.WakeIn(), std::nullopt);

    hold.PointerEntered();
    // A click starts a one-second hold: leaving at 300 ms still waits, and WakeIn reports the
    // remaining 1000 - 300 = 700 ms.
    hold.Clicked();
    EXPECT_FALSE(hold.Request());
    now += milliseconds(300);
    hold.PointerLeft();
    EXPECT_FALSE(hold.TakeDue());
    EXPECT_EQ(hold.WakeIn(), milliseconds(700));
    now += milliseconds(700);
    EXPECT_TRUE(hold.TakeDue());
    EXPECT_TRUE(hold.Request());  // a second after the click the list sorts at once again
}

// Only op1's callers and transfers addressed to op1 count: the transfer to op2 is skipped though
// it has waited 500 s, so "early" at 90 s wins until the 200 s transfer to op1 arrives.
TEST(ChatKeysTest, LongestWaitingRequestIsTheEarliestCallOrTransferOfMine) {
    VisitorList visitors;
    visitors.push_back(MakeVisitor(vsChatMine, "m"));
    visitors.push_back(MakeVisitor(vsCalling, "late"));
    visitors.back()->chat->callTime = SecondsAgo(10);
    visitors.push_back(MakeVisitor(vsTransfer, "toOther", "op2"));
    visitors.back()->chat->callTime = SecondsAgo(500);
    visitors.push_back(MakeVisitor(vsCalling, "early"));
    visitors.back()->chat->callTime = SecondsAgo(90);
    EXPECT_EQ(LongestWaitingRequest(visitors, "op1")->vid, "early");
    visitors.push_back(MakeVisitor(vsTransfer, "toMe", "op1"));
    visitors.back()->chat->callTime = SecondsAgo(200);
    EXPECT_EQ(LongestWaitingRequest(visitors, "op1")->vid, "toMe");
    // Stamped in the same second: the newest visitor heads the list, so the last one came first.
    visitors.insert(visitors.begin(), MakeVisitor(vsCalling, "newer"));
    // "newer" gets the same callTime as "toMe" at the list's far end; the tie goes to the later
    // entry.
    visitors.front()->chat->callTime = visitors.back()->chat->callTime;
    EXPECT_EQ(LongestWaitingRequest(visitors, "op1")->vid, "toMe");
    VisitorList none;
    none.push_back(MakeVisitor(vsChatMine, "m"));
    // A list with no calling or transfer entry gives nullptr.
    EXPECT_EQ(LongestWaitingRequest(none, "op1"), nullptr);
}

TEST(ChatKeysTest, KeysFromTheSettingsAndTheirOverview) {
    TFileConfig config;
    // The test fixes the built-in codes as numbers and checks nextChat's code against Alt+Z
    // through SequenceOf.
    ChatKeys keys = ChatKeys::FromSettings(config);  // nothing stored: the defaults
    EXPECT_EQ(keys.nextChat, 32858);
    EXPECT_EQ(keys.acceptRequest, 32833);
    EXPECT_TRUE(keys.sendOnEnter);
    EXPECT_EQ(SequenceOf(keys.nextChat), QKeySequence(Qt::ALT | Qt::Key_Z));
    // Code 0 means no key, so SequenceOf gives an empty sequence.
    EXPECT_TRUE(SequenceOf(0).isEmpty());

    // Keys are read from their own sections, [hotkey] and [workbench]; a stored 0 turns a key off
    // instead of bringing back its default.
    config.Parse(
        "[hotkey]\nKeyNextChat=16474\nHotKeySendMsg=0\nHotKeyNewMsg=0\n[workbench]\nKeyAcceptRequest=0\n");
    keys = ChatKeys::FromSettings(config);
    EXPECT_EQ(keys.nextChat, 16474);
    EXPECT_EQ(keys.acceptRequest, 0);  // stored as off, stays off
    const auto rows = KeyListRows(keys);
    const auto key = [&](const char16_t* what) {
        for (const auto& [action, k] : rows)
            if (action == QString::fromUtf16(what)) return k;
        return QStringLiteral("<none>");
    };
    // With HotKeySendMsg=0 the send row reads Ctrl + Enter instead of Enter.
    EXPECT_EQ(key(u"发送消息"), QStringLiteral("Ctrl + Enter"));
    // The next-chat row joins the stored key's text and the fixed Ctrl + Tab with a full-width
    // comma.
    EXPECT_EQ(key(u"切换到下一个对话"), QStringLiteral(u"Ctrl + Z，Ctrl + Tab"));
    EXPECT_EQ(key(u"切换到上一个对话"), QStringLiteral("Ctrl + Shift + Tab"));
    EXPECT_EQ(key(u"接受等待最久的对话请求"), QStringLiteral(u"无"));
    EXPECT_EQ(key(u"接受访客列表中选中的请求"), QStringLiteral("Enter"));
    EXPECT_EQ(key(u"提取新消息（全局热键）"), QStringLiteral(u"无"));
    EXPECT_EQ(key(u"显示快捷回复（全局热键）"), QStringLiteral("F2"));
    EXPECT_EQ(key(u"显示本快捷键列表"), QStringLiteral("F1"));
}

// The strip shows the chats in order with their counts, marks the one on screen, hides itself
// without chats, and a click asks for the chat clicked.
TEST(ChatStripViewTest, ShowsTheStripAndAsksForTheChatClicked) {
    ChatStripView view;
    UnseenMessages unseen;
    ChatStrip strip(unseen);
    strip.Sync({Chat("a", 30), Chat("b", 20)});
    unseen.Arrived("b");
    unseen.Arrived("b");
    // The chat on screen becomes the current row; chats with unseen messages get the count in
    // brackets and a bold font.
    view.Show(strip, "a");
    EXPECT_FALSE(view.isHidden());
    ASSERT_EQ(view.count(), 2);
    EXPECT_EQ(view.item(0)->text(), QStringLiteral("title a"));
    EXPECT_EQ(view.item(1)->text(), QStringLiteral("title b (2)"));
    EXPECT_TRUE(view.item(1)->font().bold());
    EXPECT_EQ(view.currentRow(), 0);
    // SetKeyHint puts the key text into the items' tooltips.
    view.SetKeyHint(QStringLiteral("Alt + Z"));
    EXPECT_TRUE(view.item(1)->toolTip().contains(QStringLiteral("Alt + Z")));

    QSignalSpy chosen(&view, &ChatStripView::ChatChosen);
    // Emitting itemClicked by hand drives the same path a click takes; ChatChosen carries the
    // clicked item's vid, not its title.
    emit view.itemClicked(view.item(1));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<std::string>(), "b");

    unseen.Viewing("b");
    strip.Sync({Chat("b", 20)});
    view.Show(strip, "x");  // the chat on screen is none of mine
    ASSERT_EQ(view.count(), 1);
    EXPECT_EQ(view.item(0)->text(), QStringLiteral("title b"));
    // No row matches "x", so no row is current.
    EXPECT_EQ(view.currentRow(), -1);
    strip.Sync({});
    view.Show(strip, "");
    EXPECT_TRUE(view.isHidden());
}

}  // namespace
}  // namespace morvale::ui
