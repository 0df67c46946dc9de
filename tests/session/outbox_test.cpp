/*
 * Tests the Outbox queue of own messages, each kept under a key with visitor id, room id, message
 * text and transcript line. A line goes from Add to Due, is tied to a request id by MarkSending,
 * and ends through Kept, NotTaken (back to waiting), Answered plus SettleAnswered, or Refused
 * followed by Resend. The changed callback reports each line kept or gone, so a store can write it
 * out with Encode. Restore and Decode bring lines back after a restart.
 */
#include "session/outbox.h"

#include <gtest/gtest.h>

namespace morvale {
namespace {

// Dereferences Find's result, so every key passed in must still be held by the box.
std::vector<std::string> Msgs(const Outbox& box, const std::vector<std::string>& keys) {
    std::vector<std::string> out;
    for (const std::string& key : keys) out.push_back(box.Find(key)->msg);
    return out;
}

TEST(Outbox, EachVisitorsOldestWaitingLineIsDueWhileNoneOfItsLinesIsOut) {
    Outbox box;
    const std::string a1 = box.Add("a", "r1", "a1", "la1").key;
    const std::string b1 = box.Add("b", "r2", "b1", "lb1").key;
    box.Add("a", "r1", "a2", "la2");
    // Due gives each visitor's oldest waiting line, so a2 waits behind a1 and visitor b's line is
    // due alongside.
    EXPECT_EQ(Msgs(box, box.Due()), (std::vector<std::string>{"a1", "b1"}));
    box.MarkSending(a1, 11);
    box.MarkSending(b1, 12);
    // With a line out for both visitors, nothing is due until one is settled.
    EXPECT_TRUE(box.Due().empty());

    // a1 unanswered waits again ahead of a2; b1 kept leaves.
    ASSERT_NE(box.NotTaken(11), nullptr);
    EXPECT_EQ(box.NotTaken(99), nullptr);
    EXPECT_TRUE(box.Find(a1)->retried);
    // Kept removes the line, so a second call for the same key finds nothing.
    EXPECT_TRUE(box.Kept(b1).has_value());
    EXPECT_FALSE(box.Kept(b1).has_value());
    // a1 keeps its place ahead of a2 rather than going to the back.
    EXPECT_EQ(Msgs(box, box.Due()), std::vector<std::string>{"a1"});
}

TEST(Outbox, AnswersWithoutAVerdictAreKeptOrTakenBack) {
    struct Case {
        const char* name;
        bool retake;
        std::size_t left;
    };
    for (const Case& c : {Case{"no verdict: a service that gives none kept it", false, 0},
                          Case{"sign in again: the service kept nothing", true, 1}}) {
        Outbox box;
        const std::string key = box.Add("a", "r1", "m", "l").key;
        box.MarkSending(key, 5);
        // Answered records that request 5 got an answer with no verdict on the line.
        box.Answered(5);
        // SettleAnswered hands back each answered line once; the second call finds none.
        EXPECT_EQ(box.SettleAnswered(c.retake).size(), 1u) << c.name;
        // Without retake the line is dropped as kept; with retake it stays and is due again.
        EXPECT_EQ(box.lines().size(), c.left) << c.name;
        EXPECT_TRUE(box.SettleAnswered(c.retake).empty()) << c.name;
        if (c.retake) {
            EXPECT_EQ(box.Due(), std::vector<std::string>{key}) << c.name;
        }
    }
}

TEST(Outbox, ARefusedLineStaysOutOfTheWayUntilSentAgainBehindTheOthers) {
    Outbox box;
    std::vector<bool> kept;  // what a store keeping the lines hears
    // The callback gets each changed line with gone set when it leaves the store; kept records the
    // opposite.
    box.changed = [&](const OutboxLine&, bool gone) { kept.push_back(!gone); };
    const std::string first = box.Add("a", "r1", "first", "l1").key;
    box.MarkSending(first, 1);
    ASSERT_NE(box.Refused(first, "对话已结束"), nullptr);
    // Add reports the line kept; Refused reports it gone, so the store does not hold it for a
    // resend after a restart.
    EXPECT_EQ(kept, (std::vector<bool>{true, false})) << "a refused line is not sent again after a restart";
    EXPECT_EQ(box.Find(first)->reason, "对话已结束");
    const std::string second = box.Add("a", "r1", "second", "l2").key;
    // A refused line is not due and does not block the visitor's later lines.
    EXPECT_EQ(box.Due(), std::vector<std::string>{second}) << "a refused line blocks nothing";
    // Unsent lists the refused line for visitor a.
    EXPECT_EQ(box.Unsent("a").size(), 1u);
    EXPECT_FALSE(box.Resend(second, "r2")) << "only a refused line";
    // Resend takes a new room id and line, moves the line to the back, and reports it kept again.
    ASSERT_TRUE(box.Resend(first, "r2", "new line"));
    EXPECT_EQ(Msgs(box, box.Due()), std::vector<std::string>{"second"});
    EXPECT_EQ(box.lines().back().key, first);
    EXPECT_EQ(box.lines().back().rid, "r2");
    EXPECT_EQ(box.lines().back().line, "new line");
    EXPECT_TRUE(kept.back()) << "kept again once it is sent again";
}

TEST(Outbox, LinesKeptAcrossARestartComeBackInOrderWithTheirKeys) {
    Outbox before;
    std::vector<std::string> kept;
    before.changed = [&](const OutboxLine& line, bool gone) {
        if (!gone) kept.push_back(Outbox::Encode(line));
    };
    // The message holds colons and digits, which must survive the encoding.
    before.Add("v1", "r1", "第一句 a:b 5:x", "<div class='inMsg'>1</div>");
    // An explicit length of 10 keeps the NUL, 0x06 and CRLF bytes in the message.
    before.Add("v1", "r1", std::string("bytes\0\x06\r\n", 10), "l2");
    ASSERT_EQ(kept.size(), 2u);

    Outbox after;
    for (const std::string& text : kept) EXPECT_TRUE(after.Restore(text));
    // Restore refuses a key the box already holds.
    EXPECT_FALSE(after.Restore(kept[0])) << "a key already held";
    ASSERT_EQ(after.lines().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const OutboxLine& a = after.lines()[i];
        const OutboxLine& b = before.lines()[i];
        EXPECT_EQ(std::tie(a.key, a.vid, a.rid, a.msg, a.line), std::tie(b.key, b.vid, b.rid, b.msg, b.line));
        // Restored lines come back waiting and marked retried, whatever state they had when
        // encoded.
        EXPECT_EQ(a.state, OutboxLine::State::Waiting);
        EXPECT_TRUE(a.retried);
    }
    // After a restart the oldest line is due first, as before.
    EXPECT_EQ(after.Due(), std::vector<std::string>{before.lines()[0].key});

    // The bad texts: empty, header only, too few fields, a length past the end, trailing bytes, a
    // wrong header, and an empty first field.
    for (const char* bad :
         {"", "mv-outbox1\n", "mv-outbox1\n3:abc", "mv-outbox1\n99:a1:b1:c1:d1:e",
          "mv-outbox1\n1:a1:b1:c1:d1:ejunk", "other\n1:a1:b1:c1:d1:e", "mv-outbox1\n0:1:b1:c1:d1:e"})
        EXPECT_FALSE(Outbox::Decode(bad).has_value()) << bad;
}

}  // namespace
}  // namespace morvale
