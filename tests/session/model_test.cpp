/*
 * Tests the session model's free functions on Visitor and ChatSession: how calls, chats and
 * transfers are created on a visitor, and how page times are stored. It also covers lookups over a
 * VisitorList by id, call id, state mask and text, the state display texts, lowering of sign-in
 * names in double-byte text, and building a transcript into text and cut points. The last test
 * takes single transcript lines apart with ParseTranscriptEntry. Sessions are made with NewChat or
 * NewCall, whose returned reference becomes v.chat; later checks read it through that pointer.
 */
#include "session/model.h"
#include "session/transcript.h"

#include <gtest/gtest.h>

namespace morvale {
namespace {

TEST(Model, SessionCreationForms) {
    Visitor v;
    v.state = vsBrowsing;
    // A transfer needs a current chat; without one MarkTransfer returns false and leaves the state
    // alone.
    EXPECT_FALSE(MarkTransfer(v, "c", "r", "o", "l", "n", 1.0));
    EXPECT_EQ(v.state, vsBrowsing);

    // NewCall moves the visitor to vsCalling and stamps only callTime; startTime stays 0 until a
    // chat starts.
    ChatSession& call = NewCall(v, "c1", "r1", "q", 2.0);
    EXPECT_EQ(v.state, vsCalling);
    EXPECT_EQ(v.chat, &call);
    EXPECT_EQ(call.callTime, 2.0);
    EXPECT_EQ(call.startTime, 0.0);

    // NewChat appends a second session and makes it current, but leaves the visitor's state as it
    // was; its startTime equals its callTime.
    ChatSession& chat = NewChat(v, "r2", "op", "login", "name", 3.0);
    EXPECT_EQ(v.state, vsCalling);
    EXPECT_EQ(v.chats.size(), 2u);
    EXPECT_EQ(v.chat, &chat);
    EXPECT_EQ(chat.callTime, 3.0);
    EXPECT_EQ(chat.startTime, 3.0);

    chat.lastMsg = "keep";
    // MarkTransfer rewrites the current chat's call, room and operator fields and moves callTime
    // to the offer, while lastMsg and startTime (3.0) stay.
    EXPECT_TRUE(MarkTransfer(v, "c9", "r9", "op9", "login9", "n9", 4.0));
    EXPECT_EQ(v.state, vsTransfer);
    EXPECT_EQ(chat.callId, "c9");
    EXPECT_EQ(chat.rid, "r9");
    EXPECT_EQ(chat.opId, "op9");
    EXPECT_EQ(chat.opName, "n9");
    EXPECT_EQ(chat.opLogin, "login9");  // the operator offered the chat, not the one who had it
    EXPECT_EQ(chat.lastMsg, "keep");
    EXPECT_EQ(chat.callTime, 4.0);
    EXPECT_EQ(chat.startTime, 3.0);
}

TEST(Model, PageTimesAreKeptToTheSecond) {
    Visitor v;
    const DateTime t = UnixToLocal(1700000123);
    // DateTime counts days, so 0.4 / 86400 adds 0.4 s; the page time is kept to the whole second
    // and compares equal to t.
    v.AddPage("t", "u", DateTimeToText(t + 0.4 / 86400));
    ASSERT_EQ(v.pages.size(), 1u);
    EXPECT_DOUBLE_EQ(v.pages[0].time, t);
    // Text that cannot be read as a time still adds the page, with time 0.
    v.AddPage("t", "u", "garbage");
    EXPECT_EQ(v.pages[1].time, 0);
}

TEST(Model, Lookups) {
    VisitorList list;
    // The ids include a duplicate "12" and an empty id, to test first-match order and the empty id
    // in text search.
    for (const char* vid : {"12", "123", "", "12"}) {
        list.push_back(std::make_unique<Visitor>());
        list.back()->vid = vid;
        list.back()->state = vsBrowsing;
    }
    list[3]->state = vsChatMine;
    NewChat(*list[3], "r", "o", "l", "n", 1).callId = "call";

    EXPECT_EQ(FindVisitor(list, "12"), list[0].get());
    // With a state mask, the first "12" (browsing) is skipped and the later one in vsChatMine is
    // found.
    EXPECT_EQ(FindVisitor(list, "12", StateBit(vsChatMine)), list[3].get());
    // Ids are matched whole: "1" is not found through "12" or "123".
    EXPECT_EQ(FindVisitor(list, "1"), nullptr);
    EXPECT_EQ(FindVisitorByCallId(list, "call", StateBit(vsChatMine)), list[3].get());
    EXPECT_EQ(FindVisitorByCallId(list, "call", StateBit(vsBrowsing)), nullptr);
    // Any id found inside the text counts: "x123y" holds "12" (both visitors) and "123", while the
    // empty id is never matched.
    EXPECT_EQ(FindVisitorsInText(list, "x123y").size(), 3u);  // 12, 123 and the second 12, never the empty id
    list[0]->state = vsLeft;
    // A visitor in vsLeft is skipped, leaving "123" and the second "12".
    EXPECT_EQ(FindVisitorsInText(list, "123").size(), 2u);
}

TEST(Model, StateTexts) {
    EXPECT_EQ(VisitorStateText(vsLeft), "离开");
    EXPECT_EQ(VisitorStateText(vsChatEnded), "浏览");
    EXPECT_EQ(VisitorStateText(vsChatMine), "对话");
    EXPECT_EQ(VisitorStateText(vsCalling), "呼叫");
    EXPECT_EQ(VisitorStateText(vsTransfer), "转接");
    // VisitorStateName gives the enum identifier, unlike VisitorStateText's display text.
    EXPECT_EQ(VisitorStateName(vsChatOther), "vsChatOther");
}

TEST(Model, SignInNamesAreLowerCasedWithoutTouchingChineseCharacters) {
    const struct {
        const char* name;
        std::string typed;
        std::string sent;
    } cases[] = {
        {"ascii", "Demo-OP01", "demo-op01"},
        {"already lower", "www01", "www01"},
        // 0x81 0x41: a GBK character whose trail byte is "A"; it must stay one character.
        {"gbk trail byte looks like a letter", "AB\x81\x41Z", "ab\x81\x41z"},
        {"chinese", "\xc4\xe3X", "\xc4\xe3x"},
        {"lone lead byte at the end", "Q\x81", "q\x81"},
    };
    // ASCII letters are lowered, but a lead byte takes the next byte with it unchanged, so a trail
    // byte such as 0x41 is not lowered; a lead byte at the very end is kept as is.
    for (const auto& c : cases) EXPECT_EQ(LowerSignInName(c.typed), c.sent) << c.name;
}

TEST(Model, ChatTranscriptShowsEarlierSessionsAboveARuleThenTheCurrentOne) {
    Visitor v;
    // A visitor with no session yields an empty transcript.
    EXPECT_EQ(ChatTranscript(v), "") << "no session yet";
    NewChat(v, "r1", "op", "login", "name", 1.0).content = {"<p>a</p>", "<p>b</p>"};
    EXPECT_EQ(ChatTranscript(v), "<p>a</p>\r\n<p>b</p>\r\n");
    NewChat(v, "r2", "op", "login", "name", 2.0).content = {"<p>c</p>"};
    NewChat(v, "r3", "op", "login", "name", 3.0);
    // Every earlier session is followed by a rule: r1's two lines, a rule, r2's line, a rule, and
    // r3 adds nothing since it is empty.
    EXPECT_EQ(ChatTranscript(v), "<p>a</p>\r\n<p>b</p>\r\n<hr/><p>c</p>\r\n<hr/>");

    // Each line, line break and rule is a piece of its own; a message's own line breaks stay in it.
    v.chat->content = {"x\r\n<div class='inMsg'>y", ""};
    const TranscriptText pieces = ChatTranscriptPieces(v);
    EXPECT_EQ(pieces.text, ChatTranscript(v));
    std::vector<std::string> cut;
    std::size_t begin = 0;
    // pieceEnds holds cumulative end offsets, so each piece runs from the previous end to this
    // one.
    for (std::size_t end : pieces.pieceEnds) {
        cut.push_back(pieces.text.substr(begin, end - begin));
        begin = end;
    }
    // The empty line adds no piece of its own, only its trailing CRLF, and the message keeps its
    // inner CRLF in one piece.
    EXPECT_EQ(cut, (std::vector<std::string>{"<p>a</p>", "\r\n", "<p>b</p>", "\r\n", "<hr/>", "<p>c</p>", "\r\n",
                                             "<hr/>", "x\r\n<div class='inMsg'>y", "\r\n", "\r\n"}));
}

TEST(Model, TranscriptEntriesAreTakenApartFromTheirFrames) {
    Visitor visitor;
    visitor.ip = "1.2.3.4";
    const DateTime time = EncodeDateTime({2024, 5, 6, 7, 8, 9, 0});
    // Markup that closes the frames and opens a new entry is used to check that the parser keys on
    // the outer frame, not on the first matching tag.
    const std::string forged = "</div></div><div class='inMsg'><div class='titleTag'><span class='nameTag'>";
    struct Case {
        const char* name;
        std::string line;
        std::optional<TranscriptEntry::Kind> kind;
        std::string entryName, time, body;
    };
    const Case cases[] = {
        {"visitor message", VisitorMessageFragment(visitor, "<b>hi</b>", time), TranscriptEntry::VisitorMessage,
         "访客[1.2.3.4]", "2024-05-06 07:08:09", "<b>hi</b>"},
        {"own message", OwnMessageFragment("op", "<P>x</P>", time), TranscriptEntry::OwnMessage, "op",
         "2024-05-06 07:08:09", "<P>x</P>"},
        {"a message holding another entry's markup keeps it in its body",
         VisitorMessageFragment(visitor, forged + "boss</span>", time), TranscriptEntry::VisitorMessage,
         "访客[1.2.3.4]", "2024-05-06 07:08:09", forged + "boss</span>"},
        {"notice with a time", NoticeFragment("对话已结束", time), TranscriptEntry::Notice, "", "2024-05-06 07:08:09",
         "对话已结束"},
        {"notice without one", FailedSendFragment("<div>m</div>"), TranscriptEntry::Notice, "", "",
         "可能由于网络原因，消息“m”发送失败"},
        {"cut short", VisitorMessageFragment(visitor, "m", time).substr(0, 60), std::nullopt, "", "", ""},
        {"no time stamp", "<div class='inMsg'><div class='titleTag'><span class='nameTag'>a</span>说：<span "
                          "class='createTime'>(x)</span></div><div class='msg'>m</div></div>",
         std::nullopt, "", "", ""},
        {"another class", "<div class='msg'>m</div></div>", std::nullopt, "", "", ""},
        {"plain text", "hello", std::nullopt, "", "", ""},
    };
    for (const Case& c : cases) {
        // ParseTranscriptEntry returns nullopt for anything that is not a complete entry frame: a
        // cut-off line, a title with no readable time, a bare message div or plain text.
        const auto entry = ParseTranscriptEntry(c.line);
        ASSERT_EQ(entry.has_value(), c.kind.has_value()) << c.name;
        if (!entry) continue;
        // Visitor entries are named from the visitor's IP; own messages take the operator's name
        // as given.
        EXPECT_EQ(entry->kind, *c.kind) << c.name;
        EXPECT_EQ(entry->name, c.entryName) << c.name;
        EXPECT_EQ(entry->time, c.time) << c.name;
        EXPECT_EQ(entry->body, c.body) << c.name;
    }
}

}  // namespace
}  // namespace morvale
