/*
 * Drives a Client in the SessionTest fixture by feeding it reply frames, then compares the visitor
 * model, the callbacks raised to registered windows and the requests handed to the fake network.
 * The frame helpers give each event its field layout with fixed times, so that cases differ only
 * in what they feed. Model condenses the visitor list into one line, which lets the table of event
 * sequences compare whole outcomes as text. Results from the hub are injected through
 * net->callback as a batch of parsed frames, progress packets or timeout packets. The sent
 * requests are taken from net->sent, and a request is disposed of once it leaves both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../core/temp_dir.h"
#include "core/app_config.h"
#include "session/client.h"
#include "session/own_message.h"
#include "session/transcript.h"
#include "session_fixture.h"

namespace morvale::test {
namespace {

// The guest id and name default to empty, which the guest-name and call cases build on. The page
// URL becomes the visitor's first entry in pages.
std::string Add(const std::string& vid, const std::string& guestId = "", const std::string& guestName = "") {
    return Frame(106, {vid, "1.2.3.4", "1700000000", guestId, guestName, "北京", "Title", "http://site/p1",
                       "http://ref/", "百度", "kw"});
}
// A page change for a visitor who has left brings that visitor back (ReturningVisitor,
// AVisitorAwayAtSignInComesBackToItsChat).
std::string Page(const std::string& vid) { return Frame(107, {vid, "1700000100", "http://site/p2", "T2"}); }
// All vids go in one field. LeftBySubstring shows that leaving "123" also marks "12", whose vid is
// contained in it.
std::string Left(const std::string& vids) { return Frame(110, {vids, "1700000200"}); }
// The first field picks the layout. Here the guest id and the room id follow the call id, and the
// question comes last.
std::string Call(const std::string& vid, const std::string& callId) {
    return Frame(108, {"1", "x", vid, callId, "g1", "r1", "1700000300", "", "question"});
}
// The offer layout ends with the operator id and name the chat is offered to, and it carries no
// question.
std::string Offer(const std::string& vid, const std::string& callId) {
    return Frame(108, {"2", "x", vid, callId, "r2", "1700000300", "op1", "Alice"});
}
// With an empty vid the call id alone finds the request. A call id that no request has, or an
// empty one, changes nothing (RequestEndedOtherCallIgnored).
std::string EndCall(const std::string& vid, const std::string& callId) {
    return Frame(131, {vid, callId, "1700000400"});
}
// The fixture's operator is op1, so op1 gives vsChatMine and any other id gives vsChatOther, whose
// messages and previews are ignored.
std::string Chat(const std::string& vid, const std::string& opid) {
    return Frame(109, {vid, "1700000500", "r1", opid, "login", "Name", "", "", ""});
}
// The third field "0" keeps the text as markup. PlainMessagesArriveEscapedAndPreviewIsCleared
// sends "1" and sees the text escaped.
std::string Msg(const std::string& vid, const std::string& text = "<b>hi</b>") {
    return Frame(112, {vid, "1700000600", "0", text});
}
std::string EndChat(const std::string& vid) { return Frame(115, {vid, "1700000700"}); }
// The last field is a transcript. Its CRLF-separated lines become the chat's content, and a
// transfer notice follows them.
std::string Handed(const std::string& vid, const std::string& opid) {
    return Frame(133, {vid, "r3", opid, "l", "n", "1700000800", "line1\r\nline2"});
}
// The text is percent-encoded: "a%3Cb%3E%0D%0Ac" decodes to "a<b>", CR LF, "c", which becomes the
// two lines "a<b>" and "c". The key is matched against a request's call id, so c1 applies and c9
// does not.
std::string Content(const std::string& key) {
    return Frame(130, {"t1", "t2", key, "a%3Cb%3E%0D%0Ac", "1700000900"});
}
// A typing preview. It is stored in preMsg only for the operator's own chat.
std::string PreMsg(const std::string& vid) { return Frame(126, {vid, "1700000000", "typing..."}); }
// The first field is matched against guest ids and, failing that, against vids
// (GuestNameByGuestIdOrVid).
std::string Guest(const std::string& id, const std::string& name) { return Frame(127, {id, name}); }
// The whole list goes out as one XML field; an empty field or text that is not XML changes nothing
// (FullListNotXml).
std::string All(const std::vector<std::vector<std::string>>& visitors) {
    return Frame(119, {VisitorListXml(visitors)});
}

// A list row with twelve positions, running from vid to guest name. FullListFillsEveryPosition
// shows that the third position is not read.
std::vector<std::string> Browsing(const std::string& vid) {
    return {vid, "1700000000", "", "5.6.7.8", "上海", "http://site/", "首页", "", "", "", "", ""};
}
// Positions 12 to 16 hold room id, operator id, login, name and start time. With op1 as the
// operator, the entry becomes this operator's open chat.
std::vector<std::string> Chatting(const std::string& vid, const std::string& opid,
                                  const std::string& rid = "r9") {
    auto attrs = Browsing(vid);
    attrs.insert(attrs.end(), {rid, opid, "l", "n", "1700000000"});
    return attrs;
}

// The operator looks at the chat and away again: what it held is seen.
void SeenOnce(Client& client, const std::string& vid) {
    // The count ends when a chat is viewed, so viewing it and then nothing leaves it at zero
    // without keeping it on view.
    client.unseen().Viewing(vid);
    client.unseen().Viewing("");
}

// "vid:state[:pN][:cN][:mN]" per visitor in list order, then the pending-call counter.
std::string Model(const Client& client) {
    // A visitor adds p, c and m parts only when they are nonzero, so an empty list reads just
    // "pending=N". Newly added visitors come first.
    std::string out;
    for (const auto& v : client.visitors()) {
        out += v->vid + ":" + std::string(VisitorStateName(v->state));
        if (!v->pages.empty()) out += ":p" + std::to_string(v->pages.size());
        if (!v->chats.empty()) out += ":c" + std::to_string(v->chats.size());
        if (const int unseen = client.unseen().Of(v->vid); unseen != 0) out += ":m" + std::to_string(unseen);
        out += " ";
    }
    return out + "pending=" + std::to_string(client.pendingCalls());
}

// Each entry of replies is fed as one call, and one entry may join several frames. callbacks is
// the recorder's joined log.
struct EventCase {
    const char* name;
    std::vector<std::string> replies;
    std::string callbacks;
    std::string model;
};
// Lets gtest print the case name for a failing parameter instead of dumping its bytes.
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class EventSequence : public SessionTest, public testing::WithParamInterface<EventCase> {};

TEST_P(EventSequence, ChangesModelAndRaisesCallbacks) {
    // Every case starts from a fresh fixture, so the model reflects only these replies.
    for (const std::string& reply : GetParam().replies) Feed(reply);
    EXPECT_EQ(recorder.Joined(), GetParam().callbacks);
    EXPECT_EQ(Model(*client), GetParam().model);
    // Events send nothing, but for the copies of own chats that the list after a sign-in asks for
    // (AfterASignInOwnChatsCatchUpWithTheServicesCopy).
    for (const auto& request : net->sent) EXPECT_EQ(request->path, "/c/aaccept.php?");
}

// Worked trace, RequestAccepted: the call makes pending 1, the chat brings it back to 0, and each
// of the two messages adds one unseen, giving m2. In FullListUnparsable the broken list raises
// nothing, and the earlier record stays with its page.
INSTANTIATE_TEST_SUITE_P(
    Handlers, EventSequence,
    testing::Values(
        EventCase{"FullList",
                  {All({Browsing("v1"), Chatting("v2", "op1"), Chatting("v3", "op2")})},
                  "CbcVisitorAll",
                  "v1:vsBrowsing v2:vsChatMine:c1 v3:vsChatOther:c1 pending=0"},
        EventCase{"FullListReplacesEarlierRecords",
                  {Add("v1"), All({Browsing("v2")})},
                  "CbcVisitorAdd:v1 CbcVisitorAll",
                  "v2:vsBrowsing pending=0"},
        EventCase{"FullListShortElementsReadAsEmpty",
                  {All({{"v1"}, {}})},
                  "CbcVisitorAll",
                  "v1:vsBrowsing :vsBrowsing pending=0"},
        EventCase{"FullListUnparsable",
                  {Add("v1"), Frame(119, {"<vs><v a0='x'></vs>"})},
                  "CbcVisitorAdd:v1",
                  "v1:vsBrowsing:p1 pending=0"},
        EventCase{"FullListNotXml", {Frame(119, {"nonsense"}), Frame(119, {})}, "", "pending=0"},
        EventCase{"AddedNewestFirst",
                  {Add("v1") + Add("v2")},
                  "CbcVisitorAdd:v1 CbcVisitorAdd:v2",
                  "v2:vsBrowsing:p1 v1:vsBrowsing:p1 pending=0"},
        EventCase{"ReturningVisitor",
                  {Add("v1"), Left("v1"), Page("v1")},
                  "CbcVisitorAdd:v1 CbcVisitorLeft[v1] CbcVisitorChangePage:v1",
                  "v1:vsBrowsing:p2 pending=0"},
        EventCase{"LeftBySubstring",
                  {Add("12"), Add("123"), Left("123")},
                  "CbcVisitorAdd:12 CbcVisitorAdd:123 CbcVisitorLeft[123,12]",
                  "123:vsLeft:p1 12:vsLeft:p1 pending=0"},
        EventCase{"LeftUnknownStillRaised", {Left("zz")}, "CbcVisitorLeft[]", "pending=0"},
        EventCase{"LeftOnlyOnce",
                  {Add("v1"), Left("v1"), Left("v1")},
                  "CbcVisitorAdd:v1 CbcVisitorLeft[v1] CbcVisitorLeft[]",
                  "v1:vsLeft:p1 pending=0"},
        EventCase{"CallThenRequestEnded",
                  {Add("v1"), Call("v1", "c1"), EndCall("v1", "c1")},
                  "CbcVisitorAdd:v1 CbcVisitorCall:v1 CbcVisitorEndCall:v1",
                  "v1:vsChatEnded:p1:c1 pending=0"},
        EventCase{"RequestEndedByCallIdAlone",
                  {Add("v1"), Call("v1", "c1"), EndCall("", "c1")},
                  "CbcVisitorAdd:v1 CbcVisitorCall:v1 CbcVisitorEndCall:v1",
                  "v1:vsChatEnded:p1:c1 pending=0"},
        EventCase{"RequestEndedOtherCallIgnored",
                  {Add("v1"), Call("v1", "c1"), EndCall("", "c2"), EndCall("", "")},
                  "CbcVisitorAdd:v1 CbcVisitorCall:v1",
                  "v1:vsCalling:p1:c1 pending=1"},
        EventCase{"ChatWithoutRequest",
                  {Add("v1"), Chat("v1", "op1")},
                  "CbcVisitorAdd:v1 CbcVisitorChat:v1",
                  "v1:vsChatMine:p1:c1 pending=0"},
        EventCase{"RequestAccepted",
                  {Add("v1"), Call("v1", "c1"), Chat("v1", "op1"), Msg("v1"), Msg("v1")},
                  "CbcVisitorAdd:v1 CbcVisitorCall:v1 CbcVisitorChat:v1 CbcVisitorMsg:v1 CbcVisitorMsg:v1",
                  "v1:vsChatMine:p1:c1:m2 pending=0"},
        EventCase{"ChatAfterEndedChatGetsNewSession",
                  {Add("v1"), Chat("v1", "op1"), EndChat("v1"), Chat("v1", "op1")},
                  "CbcVisitorAdd:v1 CbcVisitorChat:v1 CbcVisitorEndChat:v1 CbcVisitorChat:v1",
                  "v1:vsChatMine:p1:c2 pending=0"},
        EventCase{"OtherOperatorsChatIgnoresMessages",
                  {Add("v1"), Chat("v1", "op2"), Msg("v1"), PreMsg("v1")},
                  "CbcVisitorAdd:v1 CbcVisitorChat:v1",
                  "v1:vsChatOther:p1:c1 pending=0"},
        EventCase{"TypingPreview",
                  {Add("v1"), Chat("v1", "op1"), PreMsg("v1")},
                  "CbcVisitorAdd:v1 CbcVisitorChat:v1 CbcVisitorPreMsg:v1",
                  "v1:vsChatMine:p1:c1 pending=0"},
        EventCase{"ChatEnded",
                  {Add("v1"), Chat("v1", "op1"), Msg("v1"), EndChat("v1")},
                  "CbcVisitorAdd:v1 CbcVisitorChat:v1 CbcVisitorMsg:v1 CbcVisitorEndChat:v1",
                  "v1:vsChatEnded:p1:c1 pending=0"},
        EventCase{"EndChatWhileBrowsingIgnored",
                  {Add("v1"), EndChat("v1")},
                  "CbcVisitorAdd:v1",
                  "v1:vsBrowsing:p1 pending=0"},
        EventCase{"TransferOffered",
                  {Add("v1"), Chat("v1", "op2"), Offer("v1", "c5")},
                  "CbcVisitorAdd:v1 CbcVisitorChat:v1 CbcVisitorCall:v1",
                  "v1:vsTransfer:p1:c1 pending=1"},
        EventCase{"TransferOfferedWithoutSession",
                  {Add("v1"), Offer("v1", "c5")},
                  "CbcVisitorAdd:v1 CbcVisitorCall:v1",
                  "v1:vsTransfer:p1:c1 pending=1"},
        EventCase{"TransferredToMe",
                  {Add("v1"), Offer("v1", "c5"), Handed("v1", "op1")},
                  "CbcVisitorAdd:v1 CbcVisitorCall:v1 CbcVisitorChat:v1",
                  "v1:vsChatMine:p1:c1 pending=0"},
        EventCase{"ContentOfOthersChat",
                  {Add("v1"), Call("v1", "c1"), Chat("v1", "op2"), Content("c1"), Content("c9")},
                  "CbcVisitorAdd:v1 CbcVisitorCall:v1 CbcVisitorChat:v1 CbcVisitorChatContent:v1",
                  "v1:vsChatOther:p1:c1 pending=0"},
        EventCase{"GuestNameByGuestIdOrVid",
                  {Add("v1", "g1"), Add("v2"), Add("v3", "g1"), Guest("g1", "张三"), Guest("v2", "李四")},
                  "CbcVisitorAdd:v1 CbcVisitorAdd:v2 CbcVisitorAdd:v3 CbcVisitorGuest:v3 CbcVisitorGuest:v1 "
                  "CbcVisitorGuest:v2",
                  "v3:vsBrowsing:p1 v2:vsBrowsing:p1 v1:vsBrowsing:p1 pending=0"},
        EventCase{"GuestWithEmptyIdIgnored",
                  {Add("v1"), Guest("", "x")},
                  "CbcVisitorAdd:v1",
                  "v1:vsBrowsing:p1 pending=0"},
        EventCase{"UnknownVisitorChangesNothing",
                  {Page("vX"), Call("vX", "c"), Chat("vX", "op1"), Msg("vX"), EndChat("vX"), PreMsg("vX"),
                   Handed("vX", "op1"), Offer("vX", "c")},
                  "",
                  "pending=0"},
        EventCase{"MustReLogin", {Frame(6, {})}, "CbcOpMustReLogin", "pending=0"},
        EventCase{"LeftMessageCount", {Frame(132, {"7"})}, "CbcLeaveMsgCount", "pending=0"},
        EventCase{"UploadConfirmed", {Frame(123, {})}, "CbcFAQUpOK", "pending=0"},
        EventCase{"UnknownKindOnlyLogged", {Frame(999, {"x"}) + Frame(124, {"1"})}, "", "pending=0"},
        EventCase{"SignedInElsewhere",
                  {Frame(125, {"op1", "sess2", "4000000000"})},
                  "CbcOtherMeLogin",
                  "pending=0"},
        EventCase{"OwnSignInOrOthersOrOlderIgnored",
                  {Frame(125, {"op1", "sess1", "4000000000"}), Frame(125, {"op2", "sess2", "4000000000"}),
                   Frame(125, {"op1", "sess2", "1000"})},
                  "",
                  "pending=0"}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// Signing in takes two steps. The server-address reply switches the network's base URL and sends
// the login with the password percent-encoded. The login reply then fills the user record and sets
// the push channel and interval. serverUrl changes while baseUrl keeps the fixture's value.
TEST_F(SessionTest, SignInStoresTheReplyAndSwitchesServer) {
    auto fresh = std::make_unique<User>("demo", "op01", "p w");
    client->SetUser(std::move(fresh));
    client->LoginServer();
    EXPECT_EQ(net->TakeUrls(), std::vector<std::string>{"/c/alogin.php?action=loginserver&site=demo"});

    Feed(Frame(103, {"http://real/seg"}));
    EXPECT_EQ(client->serverUrl(), "http://real/seg");
    EXPECT_EQ(client->baseUrl(), "http://base/seg");
    EXPECT_EQ(net->calls, std::vector<std::string>{"SetBaseUrl http://real/seg"});
    EXPECT_EQ(net->TakeUrls(),
              std::vector<std::string>{"/c/alogin.php?action=login&site=demo&user=op01&pass=p%20w&app=" +
                                       AppName() + "&ver=" + VersionText() + "&hide=0"});

    net->calls.clear();
    // The fields in order: success flag, session id, asp id, site, operator id, login name,
    // operator name, admin flag, library URL, left-message count and push interval.
    Feed(Frame(104, {"1", "sess9", "asp9", "Demo", "op7", "op01x", "Bob", "0", "/faq/f.xml", "4", "1500"}));
    const User& u = *client->user();
    EXPECT_EQ(u.sessionId, "sess9");
    EXPECT_EQ(u.aspId, "asp9");
    EXPECT_EQ(u.site, "Demo");
    EXPECT_EQ(u.opId, "op7");
    EXPECT_EQ(u.loginName, "op01x");
    EXPECT_EQ(u.opName, "Bob");
    EXPECT_FALSE(u.isAdmin);
    EXPECT_EQ(u.faqUrl, "/faq/f.xml");
    EXPECT_GT(u.loginTime, 0);
    EXPECT_EQ(client->leaveMsgCount(), 4);
    EXPECT_EQ(net->calls, (std::vector<std::string>{"SetPushChannel sess9", "SetPushInterval 1500"}));
    EXPECT_EQ(recorder.Joined(), "CbcLoginServer CbcLogin");
}

// The trace parameter is added after hide=0 only once SetTraceOp has been called. The 15 last
// characters of the second URL are exactly "&hide=0&trace=1".
TEST_F(SessionTest, TraceParameterOnlyWhenTracing) {
    client->Login();
    client->SetTraceOp();
    client->Login();
    const auto urls = net->TakeUrls();
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0].find("trace"), std::string::npos);
    EXPECT_EQ(urls[1].substr(urls[1].size() - 15), "&hide=0&trace=1");
}

// A reply whose field is not a usable address ends the sign-in: nothing is sent and serverUrl is
// unchanged, but CbcLoginServer is still raised.
TEST_F(SessionTest, LoginServerWithoutAddressStopsTheSequence) {
    Feed(Frame(103, {"short"}));
    EXPECT_TRUE(net->sent.empty());
    EXPECT_EQ(client->serverUrl(), "http://base/seg");
    EXPECT_EQ(recorder.Joined(), "CbcLoginServer");
}

// A leading "0" is a refusal. The user record keeps the fixture's session id, and only CbcLogin
// reports the refusal.
TEST_F(SessionTest, RefusedLoginKeepsTheRecord) {
    Feed(Frame(104, {"0", "密码错误", "http://help/"}));
    EXPECT_EQ(client->user()->sessionId, "sess1");
    EXPECT_EQ(recorder.Joined(), "CbcLogin");
}

// request is a factory because each parameterised run needs a unique_ptr of its own to move into
// the timeout packet.
struct TimeoutCase {
    const char* name;
    std::function<std::unique_ptr<OutPacket>()> request;
    std::string callbacks;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class Timeout : public SessionTest, public testing::WithParamInterface<TimeoutCase> {};

// v1's chat exists first, so the message timeout has a visitor to report against. The recorder is
// cleared so that only the timeout's callbacks are compared.
TEST_P(Timeout, IsReportedByRequestKind) {
    Feed(Add("v1") + Chat("v1", "op1"));
    recorder.events.clear();
    InPacketList batch;
    batch.push_back(std::make_unique<InTimeoutPacket>(GetParam().request()));
    net->callback(std::move(batch));
    EXPECT_EQ(recorder.Joined(), GetParam().callbacks);
}

// The library upload is the one kind here without a link-state callback. A message for an unknown
// visitor reports only the link state, and a keep-alive timeout also asks for a new sign-in.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Timeout,
    testing::Values(
        TimeoutCase{"NoRequest", [] { return nullptr; }, "CbcLinkState/1"},
        TimeoutCase{"LoginServer", [] { return std::make_unique<OutLoginServerPacket>("demo"); },
                    "CbcLinkState/1 CbcLoginServer/1"},
        TimeoutCase{"Login",
                    [] { return std::make_unique<OutLoginPacket>("d", "u", "p", "a", "v", false, false); },
                    "CbcLinkState/1 CbcLogin/1"},
        TimeoutCase{"LibraryUpload", [] { return std::make_unique<OutFAQUpPacket>("/tmp/x.xml"); },
                    "CbcFAQUpFailed/1"},
        TimeoutCase{"Message",
                    [] { return std::make_unique<OutSendMsgPacket>("v1", "r1", "<div>hello</div>"); },
                    "CbcLinkState/1 CbcMsgSendFailed:v1"},
        TimeoutCase{"MessageUnknownVisitor",
                    [] { return std::make_unique<OutSendMsgPacket>("v9", "r1", "x"); }, "CbcLinkState/1"},
        TimeoutCase{"GuestName", [] { return std::make_unique<OutSetGuestPacket>("g", "n"); },
                    "CbcLinkState/1 CbcShowMessage 修改备注姓名失败"},
        TimeoutCase{"Keepalive", [] { return std::make_unique<OutKeepalivePacket>(); },
                    "CbcLinkState/1 CbcOpMustReLogin"},
        TimeoutCase{"Other", [] { return std::make_unique<OutVisitorListPacket>(); }, "CbcLinkState/1"},
        TimeoutCase{"Accept",
                    [] { return std::make_unique<OutRequestPacket>("accept", "a", "r", "u", "o", "s"); },
                    "CbcLinkState/1"}),
    [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// None of these messages went through SendMsg. Each timeout appends one notice that quotes the
// text without its tags, in any case: "<DIV>中文</DIV>" is quoted as "中文". Each notice also counts
// as unseen.
TEST_F(SessionTest, FailedSendAppendsANoticeQuotingTheMessage) {
    Feed(Add("v1") + Chat("v1", "op1"));
    for (const char* msg : {"<div>hello</div>", "<DIV>中文</DIV>", "plain text!", "short"}) {
        InPacketList batch;
        batch.push_back(
            std::make_unique<InTimeoutPacket>(std::make_unique<OutSendMsgPacket>("v1", "r1", msg)));
        net->callback(std::move(batch));
    }
    const Visitor& v = *client->visitors()[0];
    ASSERT_EQ(v.chat->content.size(), 5u);  // after the notice that the chat was accepted
    // Index 0 is the acceptance notice, so the four notices are at indexes 1 to 4 in timeout
    // order.
    EXPECT_EQ(v.chat->content[1],
              "<div class='evtMsg'><br/>【通知】可能由于网络原因，消息“hello”发送失败<br/></div>");
    EXPECT_NE(v.chat->content[2].find("消息“中文”发送"), std::string::npos);
    EXPECT_NE(v.chat->content[3].find("消息“plain text!”发送"), std::string::npos);
    EXPECT_NE(v.chat->content[4].find("消息“short”发送"), std::string::npos);
    EXPECT_EQ(client->unseen().Of(v.vid), 4);
}

// A command's failed attempt says at once that the service does not answer, and the messages out and
// not yet answered are marked as waiting; an answer to any command says it answers again.
TEST_F(SessionTest, TheServicesAnsweringFollowsEachRequestsFate) {
    Feed(Add("v1") + Chat("v1", "op1") + Add("v2") + Chat("v2", "op1"));
    Visitor& v1 = *FindVisitor(client->visitors(), "v1");
    Visitor& v2 = *FindVisitor(client->visitors(), "v2");
    // kind tells whether the hub is retrying the request or got an answer. The reason is what
    // stallReason reports.
    const auto report = [&](PacketKind kind, const OutPacket& request) {
        InPacketList batch;
        batch.push_back(std::make_unique<InRequestProgressPacket>(kind, request, "read time-out"));
        net->callback(std::move(batch));
    };
    ASSERT_TRUE(client->SendMsg(v1, "one", "line-one"));
    ASSERT_TRUE(client->SendMsg(v2, "two", "line-two"));
    ASSERT_EQ(net->sent.size(), 2u);
    const OutPacket& one = *net->sent[0];
    const OutPacket& two = *net->sent[1];
    recorder.events.clear();
    EXPECT_TRUE(client->serviceAnswering());
    EXPECT_TRUE(client->UnconfirmedLines(v1).empty()) << "marked while the service answers";

    // The same request retried twice raises the link state once. While stalled, both visitors'
    // lines out are unconfirmed, not only the line of the request that stalled.
    report(DOWN_REQUEST_RETRY, one);
    report(DOWN_REQUEST_RETRY, one);
    EXPECT_EQ(recorder.Joined(), "CbcLinkState/1");
    EXPECT_FALSE(client->serviceAnswering());
    EXPECT_EQ(client->stallReason(), "read time-out");
    EXPECT_EQ(client->UnconfirmedLines(v1), std::vector<std::string>{"line-one"});
    EXPECT_EQ(client->UnconfirmedLines(v2), std::vector<std::string>{"line-two"});

    recorder.events.clear();
    // An answer to any request ends the stall, and the unconfirmed lists empty for every visitor
    // at once.
    report(DOWN_REQUEST_ANSWERED, one);
    EXPECT_EQ(recorder.Joined(), "CbcLinkState");
    EXPECT_TRUE(client->serviceAnswering());
    EXPECT_TRUE(client->UnconfirmedLines(v1).empty());
    EXPECT_TRUE(client->UnconfirmedLines(v2).empty()) << "out, and the service answers";

    // The next stall: a message given up waits in the outbox instead of failing.
    recorder.events.clear();
    // A second stall, and then the hub gives up the message request. The line waits (CbcMsgQueued)
    // instead of failing: it stays unconfirmed and no notice is added.
    report(DOWN_REQUEST_RETRY, two);
    EXPECT_EQ(client->UnconfirmedLines(v2), std::vector<std::string>{"line-two"});
    InPacketList batch;
    batch.push_back(std::make_unique<InTimeoutPacket>(std::move(net->sent[1]), "read time-out"));
    net->callback(std::move(batch));
    EXPECT_EQ(recorder.Joined(), "CbcLinkState/1 CbcMsgQueued:v2");
    EXPECT_EQ(client->UnconfirmedLines(v2), std::vector<std::string>{"line-two"});
    EXPECT_EQ(v2.chat->content.size(), 1u) << "no failure notice for a line that waits";
    EXPECT_FALSE(client->serviceAnswering());
}

// The operator's lines go through the outbox: one request per visitor at a time, each with a key of
// its own that a retry keeps, so the service keeps each line once and in the order typed.
class OutboxSession : public SessionTest {
  protected:
    // Two visitors in chats of op1, so that lines of different visitors can go out side by side.
    // The setup's callbacks are cleared.
    void SetUp() override {
        SessionTest::SetUp();
        Feed(Add("v1") + Chat("v1", "op1") + Add("v2") + Chat("v2", "op1"));
        v1 = FindVisitor(client->visitors(), "v1");
        v2 = FindVisitor(client->visitors(), "v2");
        recorder.events.clear();
    }
    // Matches a parameter by its "name=" prefix and returns an empty string when none is there.
    static std::string Param(const OutPacket& p, const std::string& name) {
        for (const std::string& line : p.GetParams())
            if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
        return {};
    }
    // The messages and keys of the requests sent so far, and forgets them.
    std::vector<std::pair<std::string, std::string>> Sent() {
        // Moving the requests into requests keeps each one's index for the whole test: index 0 is
        // the first request ever sent, whatever Sent calls come between.
        std::vector<std::pair<std::string, std::string>> out;
        for (auto& p : net->sent) {
            out.emplace_back(Param(*p, "msg"), Param(*p, "key"));
            requests.push_back(std::move(p));
        }
        net->sent.clear();
        return out;
    }
    // The reply to request `index` of `requests`: answered, then `frames`.
    void Answer(std::size_t index, const std::string& frames) {
        // The progress packet comes before the parsed frames in the batch.
        InPacketList batch;
        batch.push_back(std::make_unique<InRequestProgressPacket>(DOWN_REQUEST_ANSWERED, *requests[index]));
        for (auto& p : Parse(frames)) batch.push_back(std::move(p));
        net->callback(std::move(batch));
    }
    void GiveUp(std::size_t index) {
        InPacketList batch;
        // After this, requests[index] is null, so each index can be given up only once.
        batch.push_back(std::make_unique<InTimeoutPacket>(std::move(requests[index]), "Connection refused"));
        net->callback(std::move(batch));
    }
    static std::string Receipt(const std::string& key, bool kept, const std::string& why = "") {
        // The kept flag is "1" or "0". why is the reason shown for a line that was refused.
        return Frame(134, {key, kept ? "1" : "0", why});
    }
    Visitor* v1 = nullptr;
    Visitor* v2 = nullptr;
    std::vector<std::unique_ptr<OutPacket>> requests;
};

// v1's second line waits for the first to be settled, while v2's line goes out beside it. A key is
// 32 characters, and different lines get different keys.
TEST_F(OutboxSession, LinesOfAVisitorGoOneAtATimeInTheOrderTyped) {
    client->SendMsg(*v1, "one", "l1");
    client->SendMsg(*v1, "two", "l2");
    client->SendMsg(*v2, "other", "l3");
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "one");
    EXPECT_EQ(sent[1].first, "other");
    EXPECT_EQ(sent[0].second.size(), 32u) << "each line carries its key";
    EXPECT_NE(sent[0].second, sent[1].second);

    // The receipt for request 0 releases "two" as request 2; request 1 is v2's line.
    Answer(0, Receipt(sent[0].second, true));
    auto next = Sent();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].first, "two");
    EXPECT_TRUE(recorder.Joined().empty()) << recorder.Joined();
    // A service that gives no verdict kept the line: it is not sent again.
    Answer(2, "");
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(client->outbox().Unsent("v1").empty());
}

TEST_F(OutboxSession, AnOutageKeepsTheLinesAndSendsThemAgainOnceWithTheSameKeys) {
    // After the give-up, a line typed during the outage joins the unconfirmed list behind the
    // first, in the order typed.
    client->SendMsg(*v1, "one", "l1");
    auto first = Sent();
    GiveUp(0);
    client->SendMsg(*v1, "two", "l2");  // typed during the outage
    EXPECT_EQ(recorder.Joined(), "CbcLinkState/1 CbcMsgQueued:v1");
    EXPECT_TRUE(Sent().empty()) << "nothing goes out while the service does not answer";
    EXPECT_EQ(client->UnconfirmedLines(*v1), (std::vector<std::string>{"l1", "l2"}));
    EXPECT_EQ(v1->chat->content.size(), 1u) << "no failure notice";

    // The service answers a keep-alive again: the first line goes out with its own key.
    client->SendKeepalive();
    Sent();
    recorder.events.clear();
    Answer(1, "");
    auto again = Sent();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], first[0]);
    EXPECT_EQ(client->UnconfirmedLines(*v1), (std::vector<std::string>{"l1", "l2"}));
    // The receipt raises CbcMsgSent and releases "two" as request 3. Its receipt then empties both
    // the unconfirmed list and the outbox.
    Answer(2, Receipt(first[0].second, true));
    EXPECT_EQ(recorder.Joined(), "CbcLinkState CbcMsgSent:v1");
    auto last = Sent();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].first, "two");
    Answer(3, Receipt(last[0].second, true));
    EXPECT_TRUE(client->UnconfirmedLines(*v1).empty());
    EXPECT_TRUE(client->outbox().lines().empty());
}

TEST_F(OutboxSession, ASignInTheServiceForgotKeepsTheLineForTheNextSignIn) {
    client->SendMsg(*v1, "one", "l1");
    auto first = Sent();
    // A must-sign-in-again frame in the answer means the line was not kept. Nothing is retried
    // until a login reply comes, and then the same message and key are the last request sent.
    Answer(0, Frame(6, {}));  // must sign in again: nothing was kept
    EXPECT_EQ(recorder.Joined(), "CbcOpMustReLogin");
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(client->UnconfirmedLines(*v1), std::vector<std::string>{"l1"});
    Feed(Frame(104,
               {"1", "sess2", "asp1", "demo", "op1", "op01", "Alice", "1", "/faq/op01.xml", "3", "2000"}));
    auto again = Sent();
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again.back(), first[0]);
}

TEST_F(OutboxSession, ALineRefusedForGoodSaysWhyAndCanBeSentAgainIntoTheNextChat) {
    client->SendMsg(*v1, "<div>bye</div>", "l1");
    auto sent = Sent();
    // A receipt with kept "0" raises CbcMsgSendFailed. The notice quotes the text without tags
    // along with the reason. The line leaves the unconfirmed list and is marked refused for v1
    // only.
    Answer(0, Receipt(sent[0].second, false, "对话已结束"));
    EXPECT_EQ(recorder.Joined(), "CbcMsgSendFailed:v1");
    const std::string& notice = v1->chat->content.back();
    EXPECT_NE(notice.find("消息“bye”未能发送：对话已结束。可点“重发”再次发送"), std::string::npos) << notice;
    EXPECT_TRUE(client->UnconfirmedLines(*v1).empty()) << "refused lines are not waiting";
    EXPECT_TRUE(client->HasRefused(*v1));
    EXPECT_FALSE(client->HasRefused(*v2));

    Feed(EndChat("v1"));
    // After the chat ends there is nowhere to send the line: ResendRefused returns 0, and the line
    // stays refused until the next chat.
    EXPECT_EQ(client->ResendRefused(*v1), 0) << "no chat to send it into";
    Feed(Frame(109, {"v1", "1700000900", "r7", "op1", "login", "Name", "", "", ""}));
    const std::size_t lines = v1->chat->content.size();
    // The line is shown again in the new chat and keeps its key, but it goes out with the new
    // chat's rid r7. ResendMsg with that key then returns false, because the line is no longer
    // refused.
    ASSERT_EQ(client->ResendRefused(*v1), 1);
    EXPECT_FALSE(client->HasRefused(*v1));
    EXPECT_EQ(v1->chat->content.size(), lines + 1) << "shown again in the chat it now goes into";
    auto resent = Sent();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].second, sent[0].second);
    EXPECT_EQ(Param(*requests[1], "rid"), "r7");
    EXPECT_FALSE(client->ResendMsg(sent[0].second)) << "only a refused line";
}

// The sign-in reply names the service's limit on a file: checked before anything is sent, named in
// the refusal; an upload the service refuses all the same gets a notice with the reason.
TEST_F(SessionTest, TheServicesFileLimitIsCheckedBeforeSendingAndARefusedUploadSaysWhy) {
    // The twelfth field is the upload limit in bytes. 2097152 bytes is 2 MB, so a file of 2097153
    // bytes is refused with no request sent, and the message names the limit in MB.
    Feed(Frame(104, {"1", "sess1", "asp1", "demo", "op1", "op01", "Alice", "1", "/faq/op01.xml", "3", "2000",
                     "2097152"}));
    EXPECT_EQ(client->maxUploadBytes(), 2097152u);
    Feed(Add("v1") + Chat("v1", "op1"));
    Visitor& v = *FindVisitor(client->visitors(), "v1");
    TempDir dir;
    WriteFile(dir / "big.zip", std::string(2097153, 'x'));
    WriteFile(dir / "small.zip", "x");
    net->sent.clear();
    const OwnSend big = SendOwnFile(*client, v, dir / "big.zip");
    EXPECT_EQ(big.result, OwnSendResult::Refused);
    EXPECT_EQ(big.error, "文件“big.zip”太大，未发送：可发送的文件最大为 2 MB");
    EXPECT_TRUE(net->sent.empty());

    ASSERT_EQ(SendOwnFile(*client, v, dir / "small.zip").result, OwnSendResult::Sent);
    ASSERT_EQ(net->sent.size(), 1u);
    recorder.events.clear();
    InPacketList batch;
    // The hub gives up the small upload with a 413 status. CbcFileSendFailed is raised, and the
    // notice names the file and the same limit.
    batch.push_back(
        std::make_unique<InTimeoutPacket>(std::move(net->sent[0]), "HTTP/1.1 413 Payload Too Large"));
    net->callback(std::move(batch));
    EXPECT_EQ(recorder.Joined(), "CbcFileSendFailed:v1");
    EXPECT_NE(v.chat->content.back().find("文件“small.zip”未能发送：文件超过服务允许的大小（2 MB）"),
              std::string::npos)
        << v.chat->content.back();
}

TEST_F(SessionTest, VisitorMessageMarkupAndDisplayName) {
    // The visitor's message follows the acceptance notice, under the guest name with the area in
    // brackets.
    Feed(Add("v1", "g1", "张三") + Chat("v1", "op1") + Msg("v1", "<b>hi</b>"));
    const Visitor& v = *client->visitors()[0];
    ASSERT_EQ(v.chat->content.size(), 2u);  // the notice that the chat was accepted, the message
    const std::string& f = v.chat->content[1];
    const std::string head =
        "<div class='outMsg'><div class='titleTag'><span class='nameTag'>张三[北京]</span>说：<span "
        "class='createTime'>(";
    // head ends where the message time begins. The 19 characters after it are compared separately,
    // against the same conversion of the message's service time.
    ASSERT_EQ(f.substr(0, head.size()), head);
    EXPECT_EQ(f.substr(head.size() + 19), ")</span></div><div class='msg'><b>hi</b></div></div>");
    EXPECT_EQ(v.chat->lastMsg, "<b>hi</b>");
    // Stamped with the service's time of the message, as the visitor's side shows it.
    EXPECT_EQ(f.substr(head.size(), 19), DateTimeToText(UnixToLocal(1700000600)).substr(0, 19));

    // Without a guest name the label is a fixed word with the IP in brackets. Guest name and area
    // are HTML-escaped because they land inside markup.
    Visitor anon;
    anon.ip = "1.2.3.4";
    EXPECT_EQ(DisplayName(anon), "访客[1.2.3.4]");
    Visitor hostile;
    hostile.guestName = "<script>x</script>";
    hostile.area = "a&b";
    EXPECT_EQ(DisplayName(hostile), "&lt;script&gt;x&lt;/script&gt;[a&amp;b]");
}

TEST_F(SessionTest, PlainMessagesArriveEscapedAndPreviewIsCleared) {
    Feed(Add("v1") + Chat("v1", "op1") + PreMsg("v1"));
    EXPECT_EQ(client->visitors()[0]->preMsg, "typing...");
    // Flag "1" makes "<i>" arrive as text, escaped to "&lt;i&gt;". Any message from the visitor
    // clears the typing preview.
    Feed(Frame(112, {"v1", "1700000600", "1", "<i>"}));
    const Visitor& v = *client->visitors()[0];
    EXPECT_TRUE(v.preMsg.empty());
    EXPECT_NE(v.chat->content.back().find("<div class='msg'>&lt;i&gt;</div>"), std::string::npos);
}

// Notices the workbench wrote itself are "<div class='evtMsg'>..."; the rest of each line is compared.
std::vector<std::string> Shown(const std::vector<std::string>& content) {
    // A notice ends in a time span, so it is cut at " <span" to compare only its text. Other lines
    // are compared whole.
    std::vector<std::string> out;
    for (const std::string& line : content)
        out.push_back(IsNoticeLine(line) ? line.substr(0, line.find(" <span")) : line);
    return out;
}

TEST_F(SessionTest, TranscriptsFromTheServerKeepWhatWasShownAndAddTheRest) {
    // Handed for a visitor with no chat gives the transcript's two lines followed by a transfer
    // notice naming the operator.
    Feed(Add("v1") + Handed("v1", "op1"));
    EXPECT_EQ(
        Shown(client->visitors()[0]->chat->content),
        (std::vector<std::string>{"line1", "line2", "<div class='evtMsg'><br/>【通知】对话已转接给 n"}));
    // A colleague's chat: the service's copy does not begin with the question shown, so it replaces it.
    Feed(Add("v2") + Call("v2", "c1") + Chat("v2", "op2"));
    // The newly added v2 now comes first in the list. Its content opens with the question of call
    // c1.
    EXPECT_NE(client->visitors()[0]->chat->content.front().find("question"), std::string::npos);
    Feed(Content("c1"));
    // The service's copy, decoded, becomes v2's whole content.
    EXPECT_EQ(client->visitors()[0]->chat->content, (std::vector<std::string>{"a<b>", "c"}));

    // mine and theirs differ only by one second in their stamp, and the merge treats them as the
    // same line.
    const std::string mine = OwnMessageFragment("Alice", "hi", UnixToLocal(1700000000));
    const std::string theirs = OwnMessageFragment("Alice", "hi", UnixToLocal(1700000001));
    const std::string notice = NoticeFragment("对话已转接给 Bob", UnixToLocal(1700000002));
    // A file as this side notes it, as an earlier version noted it (the full local path), and as the
    // service writes it (a link); and another file.
    const std::string sent = OwnMessageFragment("Alice", "发送文件 “报价单.pdf”", UnixToLocal(1700000003));
    const std::string sentPath =
        OwnMessageFragment("Alice", "发送文件 “/tmp/q/报价单.pdf”", UnixToLocal(1700000003));
    const std::string linked = OwnMessageFragment(
        "Alice", "发送文件：<a href='/files/1/x' target='_blank'>报价单.pdf</a>", UnixToLocal(1700000004));
    const std::string other = OwnMessageFragment(
        "Alice", "发送文件：<a href='/files/2/y' target='_blank'>合同.pdf</a>", UnixToLocal(1700000004));
    // added lists the indexes, in the merged content, of the lines that were not held before.
    const struct {
        const char* name;
        std::vector<std::string> shown, service, after;
        std::vector<std::size_t> added;  // where the lines not held before are
    } merges[] = {
        // The service stamps a second later: what was shown stays, with its notice, and the new
        // line follows.
        {"Extended", {mine, notice}, {theirs, "new"}, {mine, notice, "new"}, {2}},
        {"Unchanged", {mine, notice}, {theirs}, {mine, notice}, {}},
        // A copy that does not begin with the lines shown is the service's word; new in it are the
        // lines that were not shown.
        {"Different", {mine, notice}, {"other", "new"}, {"other", "new"}, {0, 1}},
        {"DifferentOrder", {"x", mine}, {theirs, "y"}, {theirs, "y"}, {1}},
        {"Shorter", {mine, "b"}, {theirs}, {theirs}, {}},
        {"Empty", {}, {"a"}, {"a"}, {0}},
        // A sent file is one line whichever side wrote it: the one shown stays in its place.
        {"SentFile", {mine, sent, notice}, {theirs, linked, "new"}, {mine, sent, notice, "new"}, {3}},
        {"SentFileByPath", {sentPath}, {linked}, {sentPath}, {}},
        {"OtherFile", {sent}, {other}, {other}, {0}},
    };
    for (const auto& m : merges) {
        std::vector<std::string> content = m.shown;
        // MergeServiceTranscript changes content in place and returns the indexes of the lines it
        // added.
        EXPECT_EQ(MergeServiceTranscript(content, m.service), m.added) << m.name;
        EXPECT_EQ(content, m.after) << m.name;
    }
}

// After a sign-in the visitor list brings back the chats of this operator; what their visitors wrote
// while no sign-in of this operator was live comes only with the service's copy, asked for once per
// sign-in and merged: the new visitor lines are unread, the chat stays as it was.
TEST_F(SessionTest, AfterASignInOwnChatsCatchUpWithTheServicesCopy) {
    const std::string own = "/c/aaccept.php?action=accept&aspid=asp1&rid=r1&user=op01&opid=op1&site=demo";
    // Only v1 is asked for. v2 belongs to op2 and v3 has no chat.
    Feed(All({Chatting("v1", "op1", "r1"), Chatting("v2", "op2", "r2"), Browsing("v3")}));
    EXPECT_EQ(net->TakeUrls(), std::vector<std::string>{own});
    // A second list with no login reply before it sends nothing.
    Feed(All({Chatting("v1", "op1", "r1")}));
    EXPECT_TRUE(net->sent.empty()) << "a list without a sign-in before it asked again";

    Visitor& v = *client->visitors()[0];
    ASSERT_EQ(v.vid, "v1");
    Feed(Msg("v1", "before"));
    SeenOnce(*client, "v1");
    // The "before" message was seen first, so held is the content before the catch-up and nothing
    // is unseen.
    const std::vector<std::string> held = v.chat->content;
    recorder.events.clear();
    // Joins fragments with CRLF into a transcript frame for v1 in room r1 by op1, as the service
    // sends its copy.
    const auto copy = [&](std::initializer_list<std::string> lines) {
        std::string text;
        for (const auto& line : lines) text += (text.empty() ? "" : "\r\n") + line;
        return Frame(133, {"v1", "r1", "op1", "op01", "Alice", "1700000000", text});
    };
    // The fragment is stamped one second after the message fed above, and the merge still takes it
    // as the line already shown.
    const std::string before = VisitorMessageFragment(v, "before", UnixToLocal(1700000601));
    const std::string whileAway = VisitorMessageFragment(v, "while-away", UnixToLocal(1700000700));
    const std::string answer = OwnMessageFragment("Alice", "answer", UnixToLocal(1700000710));
    const std::string again = VisitorMessageFragment(v, "again", UnixToLocal(1700000720));
    Feed(copy({before, whileAway, answer, again}));
    // The answer to the catch-up request raises CbcVisitorMsg, not a transfer. State, room and
    // chat count stay as they were.
    EXPECT_EQ(recorder.Joined(), "CbcVisitorMsg:v1");
    EXPECT_EQ(v.state, vsChatMine);
    EXPECT_EQ(v.chat->rid, "r1");
    EXPECT_EQ(v.chats.size(), 1u);
    // Two visitor lines are new; the operator's own answer does not count as unseen. lastMsg is
    // the newest visitor line.
    EXPECT_EQ(client->unseen().Of(v.vid), 2);
    EXPECT_EQ(v.chat->lastMsg, "again");
    std::vector<std::string> expected = held;
    expected.insert(expected.end(), {whileAway, answer, again});
    EXPECT_EQ(v.chat->content, expected);

    // Only the answer to the question asked is a catch-up: the same event afterwards is a transfer.
    recorder.events.clear();
    // With its request already answered, the same frame counts as a transfer and appends a
    // transfer notice.
    Feed(copy({before, whileAway, answer, again}));
    EXPECT_EQ(recorder.Joined(), "CbcVisitorChat:v1");
    EXPECT_NE(v.chat->content.back().find("对话已转接给"), std::string::npos);

    // Every sign-in asks again; a copy with nothing new raises nothing and leaves nothing unread.
    Feed(Frame(104, {"1", "sess2", "asp1", "demo", "op1", "op01", "Alice", "1", "", "3", "2000"}) +
         All({Chatting("v1", "op1", "r1")}));
    // A new login reply followed by a list asks for the copy again.
    EXPECT_EQ(net->TakeUrls(), std::vector<std::string>{own});
    // The list may have replaced the record, so the visitor is looked up again.
    Visitor& relisted = *client->visitors()[0];
    SeenOnce(*client, "v1");
    const std::vector<std::string> shown = relisted.chat->content;
    recorder.events.clear();
    // Every line of this copy is already held, so nothing is raised, nothing becomes unseen and
    // the content is unchanged.
    Feed(copy({before, whileAway, answer, again}));
    EXPECT_EQ(recorder.Joined(), "");
    EXPECT_EQ(client->unseen().Of(relisted.vid), 0);
    EXPECT_EQ(relisted.chat->content, shown);
}

// A sign-in while the visitor of an own chat is away: the list has it in the chat and then seen
// leaving; its return brings the chat back, and its next line is the chat's.
TEST_F(SessionTest, AVisitorAwayAtSignInComesBackToItsChat) {
    // The list brings v1 into its chat, and the leave frame then marks it vsLeft while keeping the
    // chat.
    Feed(All({Chatting("v1", "op1", "r1")}) + Left("v1"));
    net->TakeUrls();
    Visitor& v = *client->visitors()[0];
    EXPECT_EQ(v.state, vsLeft);
    ASSERT_NE(v.chat, nullptr);
    recorder.events.clear();
    // The page change brings v1 back into vsChatMine, and the message lands in the same chat.
    Feed(Page("v1") + Msg("v1", "back again"));
    EXPECT_EQ(v.state, vsChatMine);
    EXPECT_EQ(v.chat->lastMsg, "back again");
    EXPECT_NE(recorder.Joined().find("CbcVisitorMsg:v1"), std::string::npos) << recorder.Joined();
}

// An offer names the operator by id and name; the login shown with them is that operator's, never
// the one of the operator who had the chat.
TEST_F(SessionTest, ATransferOfferNamesTheLoginOfTheOperatorItIsOfferedTo) {
    const auto chat = [](const std::string& vid, const std::string& opid, const std::string& login) {
        // Each chat gets the room id "r-" plus the vid, and the operator name "n-" plus the login.
        return Frame(109, {vid, "1700000500", "r-" + vid, opid, login, "n-" + login, "", "", ""});
    };
    const auto offer = [](const std::string& vid, const std::string& opid, const std::string& name) {
        return Frame(108, {"2", "x", vid, "t-" + vid, "r-" + vid, "1700000300", opid, name});
    };
    Feed(Add("v1") + chat("v1", "op1", "op01") + Add("v2") + chat("v2", "op2", "op02") + Add("v3") +
         chat("v3", "op3", "op03"));
    // op2's login is known only from v2's chat and op1's only from v1's. No chat names op4, so
    // that login stays empty.
    Feed(offer("v1", "op2", "小李") + offer("v2", "op1", "Alice") + offer("v3", "op4", "小赵"));
    const auto offered = [&](const std::string& vid) -> const ChatSession& {
        return *FindVisitor(client->visitors(), vid)->chat;
    };
    EXPECT_EQ(offered("v1").opName + "[" + offered("v1").opLogin + "]", "小李[op02]");
    EXPECT_EQ(offered("v2").opName + "[" + offered("v2").opLogin + "]", "Alice[op01]");
    EXPECT_EQ(offered("v3").opName + "[" + offered("v3").opLogin + "]", "小赵[]");
}

TEST_F(SessionTest, CallRecordsQuestionAndGuest) {
    // A call replaces the guest id and name that the visitor was added with, and records question,
    // call id, room and time on the chat.
    Feed(Add("v1", "old", "Old") +
         Frame(108, {"1", "x", "v1", "c1", "g7", "r1", "1700000300", "王五", "多少钱"}));
    const Visitor& v = *client->visitors()[0];
    EXPECT_EQ(v.guestId, "g7");
    EXPECT_EQ(v.guestName, "王五");
    EXPECT_EQ(v.chat->question, "多少钱");
    EXPECT_EQ(v.chat->callId, "c1");
    EXPECT_EQ(v.chat->rid, "r1");
    EXPECT_DOUBLE_EQ(v.chat->callTime, UnixToLocal(1700000300));
    // A second call with an empty guest id clears the id but keeps the name.
    Feed(Frame(108, {"1", "x", "v1", "c2", "", "r2", "1700000300", "", "q"}));
    EXPECT_EQ(v.guestId, "");
    EXPECT_EQ(v.guestName, "王五");
    // The same visitor asking again is one request waiting, and its question opens the transcript.
    EXPECT_EQ(client->pendingCalls(), 1);
    EXPECT_NE(v.chat->content.front().find("<div class='msg'>q</div>"), std::string::npos);
}

TEST_F(SessionTest, AddedVisitorRecordsItsFirstPage) {
    // The add frame's fields land on the visitor, and its page is the first page-history entry
    // with the arrival time.
    Feed(Add("v1", "g", "n"));
    const Visitor& v = *client->visitors()[0];
    EXPECT_EQ(v.ip, "1.2.3.4");
    EXPECT_EQ(v.area, "北京");
    EXPECT_EQ(v.keyName, "百度");
    EXPECT_EQ(v.keyValue, "kw");
    EXPECT_EQ(v.referUrl, "http://ref/");
    EXPECT_DOUBLE_EQ(v.arriveTime, UnixToLocal(1700000000));
    ASSERT_EQ(v.pages.size(), 1u);
    EXPECT_EQ(v.pages[0].url, "http://site/p1");
    EXPECT_DOUBLE_EQ(v.pages[0].time, UnixToLocal(1700000000));
    // A page change updates the current URL and title.
    Feed(Page("v1"));
    EXPECT_EQ(v.pageUrl, "http://site/p2");
    EXPECT_EQ(v.pageTitle, "T2");
}

TEST_F(SessionTest, FullListFillsEveryPosition) {
    // Entities in the list are decoded: "&amp;" becomes "&" and "&lt;" becomes "<". Position 2
    // ("skip") is not read into any field.
    Feed(All({{"v1", "1700000000", "skip", "9.9.9.9", "广州", "http://s/a?x=1&amp;y=2", "标&lt;题",
               "http://r/", "谷歌", "词", "g1", "赵六", "r5", "op1", "alice", "Alice", "1700000050"}}));
    const Visitor& v = *client->visitors()[0];
    EXPECT_EQ(v.vid, "v1");
    EXPECT_DOUBLE_EQ(v.arriveTime, UnixToLocal(1700000000));
    EXPECT_EQ(v.ip, "9.9.9.9");
    EXPECT_EQ(v.area, "广州");
    EXPECT_EQ(v.pageUrl, "http://s/a?x=1&y=2");
    EXPECT_EQ(v.pageTitle, "标<题");
    EXPECT_EQ(v.referUrl, "http://r/");
    EXPECT_EQ(v.keyName, "谷歌");
    EXPECT_EQ(v.keyValue, "词");
    EXPECT_EQ(v.guestId, "g1");
    EXPECT_EQ(v.guestName, "赵六");
    // A list entry starts no page history. With op1 at position 13, the chat is vsChatMine.
    EXPECT_TRUE(v.pages.empty());
    ASSERT_NE(v.chat, nullptr);
    EXPECT_EQ(v.state, vsChatMine);
    EXPECT_EQ(v.chat->rid, "r5");
    EXPECT_EQ(v.chat->opLogin, "alice");
    EXPECT_EQ(v.chat->opName, "Alice");
    EXPECT_DOUBLE_EQ(v.chat->startTime, UnixToLocal(1700000050));
}

TEST_F(SessionTest, FullListKeepsTheConversationsOfKnownVisitors) {
    // Added newest first, so v1 is at index 1 here and index 0 after the list.
    Feed(Add("v1") + Chat("v1", "op1") + Msg("v1") + Add("v2") + Chat("v2", "op1") + Msg("v2"));
    const ChatSession* v1Chat = client->visitors()[1]->chat;
    ASSERT_EQ(client->visitors()[1]->vid, "v1");
    // v1 is still in the same room; v2's list entry names another room; v3 is new.
    Feed(All({Chatting("v1", "op1", "r1"), Chatting("v2", "op1", "r8"), Browsing("v3")}));
    const auto& vs = client->visitors();
    ASSERT_EQ(vs.size(), 3u);
    // The same room keeps the same chat object with its two lines. A different room for v2 adds a
    // second chat and keeps the old one.
    EXPECT_EQ(vs[0]->chats.size(), 1u);
    EXPECT_EQ(vs[0]->chat, v1Chat);
    EXPECT_EQ(vs[0]->chat->content.size(), 2u);  // the notice that the chat was accepted, the message
    ASSERT_EQ(vs[1]->chats.size(), 2u);
    EXPECT_EQ(vs[1]->chats[0]->content.size(), 2u);
    EXPECT_EQ(vs[1]->chat->rid, "r8");
    EXPECT_TRUE(vs[2]->chats.empty());
}

// After a sign-in the service follows the full list with the requests still waiting. The one already
// known stays one conversation with its question once and its time (the key it is stored under);
// a request of its own afterwards is a new conversation.
TEST_F(SessionTest, RequestsSentAgainAfterTheFullListStayTheSameConversation) {
    // v1 asks without a room id, and v2 gets a transfer offer; that gives two pending requests.
    Feed(Add("v1") + Frame(108, {"1", "x", "v1", "c1", "g1", "", "1700000300", "", "退货"}) + Add("v2") +
         Offer("v2", "t1"));
    const Visitor& v1 = *client->visitors()[1];
    const ChatSession* asked = v1.chat;
    ASSERT_EQ(v1.vid, "v1");
    // The list is followed by the same call for v1 and a new offer time for v2.
    Feed(All({Browsing("v1"), Browsing("v2")}) +
         Frame(108, {"1", "x", "v1", "c1", "g1", "", "1700000300", "", "退货"}) +
         Frame(108, {"2", "x", "v2", "t1", "r2", "1700009999", "op1", "Alice"}));
    const Visitor& again = *client->visitors()[0];
    ASSERT_EQ(again.vid, "v1");
    // v1's call matches its known request, so the same chat object is kept with its question once.
    EXPECT_EQ(again.state, vsCalling);
    ASSERT_EQ(again.chats.size(), 1u);
    EXPECT_EQ(again.chat, asked);
    EXPECT_EQ(again.chat->content.size(), 1u);
    EXPECT_DOUBLE_EQ(again.chat->callTime, UnixToLocal(1700000300));
    const Visitor& offered = *client->visitors()[1];
    EXPECT_EQ(offered.state, vsTransfer);
    ASSERT_EQ(offered.chats.size(), 1u);
    // The offer keeps its first call time instead of the resent one.
    EXPECT_DOUBLE_EQ(offered.chat->callTime, UnixToLocal(1700000300));
    EXPECT_EQ(client->pendingCalls(), 2);

    // Ended, then asking again: a conversation of its own, even under the same request id.
    Feed(EndCall("v1", "c1") + Frame(108, {"1", "x", "v1", "c1", "g1", "", "1700000900", "", "还在吗"}));
    // After EndCall the same call id opens a second chat, whose content starts with the new
    // question.
    EXPECT_EQ(again.chats.size(), 2u);
    EXPECT_NE(again.chat->content.front().find("还在吗"), std::string::npos);
}

TEST_F(SessionTest, DroppedRecordsOutliveEveryListenersHandling) {
    // held keeps raw pointers to the records the full list is about to replace.
    Feed(Add("v1") + Add("v2"));
    std::vector<Visitor*> held;
    for (const auto& v : client->visitors()) held.push_back(v.get());
    Recorder second;
    std::string seen;
    // The second listener reads the old records while CbcVisitorAll is being handled, as a view
    // rebuilding from its old rows would.
    second.onCallback = [&](const CallbackInfo& info) {
        if (info.code != CbcVisitorAll) return;
        for (Visitor* v : held) seen += v->vid + v->ip;  // a view rebuilding from its old rows
    };
    client->RegisterWindow(&second);
    Feed(All({Browsing("v3")}));
    // The old records are still intact at that point, read in their list order, v2 then v1.
    EXPECT_EQ(seen, "v21.2.3.4v11.2.3.4");
    EXPECT_EQ(second.Joined(), "CbcVisitorAll");
}

TEST_F(SessionTest, NotifyReachesListenersInOrderAndSurvivesRemovalDuringACallback) {
    std::string order;
    Recorder a, b, c;
    // a removes b during the first Notify, yet c is still reached. The second Notify reaches only
    // a and c.
    a.onCallback = [&](const CallbackInfo&) {
        order += "a";
        client->UnregisterWindow(&b);
    };
    b.onCallback = [&](const CallbackInfo&) { order += "b"; };
    c.onCallback = [&](const CallbackInfo&) { order += "c"; };
    client->UnregisterWindow(&recorder);
    client->RegisterWindow(&a);
    client->RegisterWindow(&b);
    client->RegisterWindow(&c);
    EXPECT_TRUE(client->Notify(CbcLeaveMsgCount, {}, 0));
    EXPECT_TRUE(client->Notify(CbcLeaveMsgCount, {}, 0));
    EXPECT_EQ(order, "acac");
    client->UnregisterWindow(&a);
    client->UnregisterWindow(&c);
    // With no listener registered, Notify returns false.
    EXPECT_FALSE(client->Notify(CbcLeaveMsgCount, {}, 0));
}

TEST_F(SessionTest, LibraryFetchChoosesTheLocalPathOnce) {
    // An empty library URL sends nothing and chooses no local path.
    client->FAQFromUrl("");
    EXPECT_TRUE(net->sent.empty());
    EXPECT_TRUE(client->user()->faqLocalPath.empty());

    Feed(Frame(122, {"/faq/one.xml"}));
    // The first library URL chooses the local path: TempPath() plus login, underscore and file
    // name. A later URL reuses that path, and an empty URL is ignored.
    const std::string path = client->user()->faqLocalPath;
    EXPECT_EQ(path, TempPath() + "op01_one.xml");
    Feed(Frame(122, {"/faq/two.xml"}));
    EXPECT_EQ(client->user()->faqUrl, "/faq/two.xml");
    ASSERT_EQ(net->sent.size(), 2u);
    for (const auto& p : net->sent) {
        EXPECT_EQ(p->requestKind, RequestKind{503});
        EXPECT_EQ(p->channel, CH_DOWNLOAD);
        EXPECT_EQ(p->localFile, path);
    }
    EXPECT_EQ(net->sent[1]->path, "/faq/two.xml");
    Feed(Frame(122, {""}));
    EXPECT_EQ(net->sent.size(), 2u);
    EXPECT_EQ(recorder.Joined(), "");

    auto download = [&](bool ok, std::unique_ptr<OutPacket> request) {
        InPacketList batch;
        batch.push_back(std::make_unique<InDownFilePacket>(ok, std::move(request)));
        net->callback(std::move(batch));
    };
    // A failed download and a download for another request kind raise nothing.
    download(false, std::make_unique<OutFAQFromUrlPacket>("/faq/two.xml", "/elsewhere"));
    download(true, std::make_unique<OutUrlPacket>("/other"));
    EXPECT_EQ(recorder.Joined(), "");
    // A successful library download raises CbcFileDownloaded and takes its local path from the
    // request, here "/elsewhere".
    download(true, std::make_unique<OutFAQFromUrlPacket>("/faq/two.xml", "/elsewhere"));
    EXPECT_EQ(recorder.Joined(), "CbcFileDownloaded");
    EXPECT_EQ(client->user()->faqLocalPath, "/elsewhere");
}

TEST_F(SessionTest, RequestsCarryTheVisitorsChat) {
    // The call gives v a chat with room r1 and call c1, which every chat request below carries.
    Feed(Add("v1") + Call("v1", "c1"));
    const Visitor& v = *client->visitors()[0];
    EXPECT_TRUE(client->Accept(v));
    client->Invite(v);
    client->InitialChat(v);
    EXPECT_TRUE(client->SendMsg(v, "<div>a b</div>"));
    EXPECT_TRUE(client->CloseChat(v));
    client->SendTyping("", "c1", true);
    client->SetGuest("g1", "张");
    client->StatusBusy();
    client->RequestVisitorList();
    client->FAQRefresh();
    // The fake hub's keep-alive tick asks the client for its request, which is the last URL.
    net->keepalive();  // the hub's keep-alive tick asks the client for its request
    std::vector<std::string> urls = net->TakeUrls();
    // The message's key is its own (random): checked for its shape, then left out.
    const std::size_t key = urls[3].find("&key=");
    ASSERT_NE(key, std::string::npos) << urls[3];
    EXPECT_EQ(urls[3].size() - key, 5u + 32u);
    urls[3].erase(key);
    // The name "张" is percent-encoded as two bytes, "%D5%C5", rather than as UTF-8.
    EXPECT_EQ(urls, (std::vector<std::string>{
                        "/c/aaccept.php?action=accept&aspid=asp1&rid=r1&user=op01&opid=op1&site=demo",
                        "/c/ainvite.php?vid=v1", "/c/ainitialchat.php?vid=v1",
                        "/c/asendmsg.php?vid=v1&rid=r1&msg=%3Cdiv%3Ea%20b%3C/div%3E",
                        "/c/aclose.php?vid=v1&rid=r1", "/cadmin/istyping.php?sid=&sessionid=c1&istyping=1",
                        "/c/asetguest.php?guestid=g1&name=%D5%C5", "/c/asetstatus.php?action=busy",
                        "/c/avisitorlist.php", "/c/afaqrefresh.php", "/c/a.php?"}));
    TempDir dir;
    WriteFile(dir / "f.txt", "file");
    WriteFile(dir / "lib.xml", "<faq/>");
    // Uploads send the file's path as a post field: "file" for a chat and "faqfile" for the
    // library.
    EXPECT_TRUE(client->SendFile(v, dir / "f.txt"));
    EXPECT_TRUE(client->FAQUp(dir / "lib.xml"));
    ASSERT_EQ(net->sent.size(), 2u);
    EXPECT_EQ(net->sent[0]->GetPostFields(), std::vector<std::string>{"file=" + dir / "f.txt"});
    EXPECT_EQ(net->sent[1]->GetPostFields(), std::vector<std::string>{"faqfile=" + dir / "lib.xml"});
    net->sent.clear();

    // A visitor with no chat: each chat request returns false or is refused, and nothing is sent.
    Visitor lone;
    lone.vid = "v9";
    EXPECT_FALSE(client->Accept(lone));
    EXPECT_FALSE(client->SendMsg(lone, "x"));
    EXPECT_FALSE(client->CloseChat(lone));
    EXPECT_EQ(client->SendFile(lone, dir / "f.txt").refusal, UploadRefusal::NoChat);
    EXPECT_TRUE(net->sent.empty());
}

// Only a readable regular file within the limit is queued; anything else is refused at once with
// its reason, so that nothing reads a device, blocks on a FIFO or grows without bound.
TEST_F(SessionTest, UploadsOfAnythingButAModestRegularFileAreRefusedAtOnce) {
    Feed(Add("v1") + Call("v1", "c1") + Chat("v1", "op1"));
    const Visitor& v = *client->visitors()[0];
    TempDir dir;
    const std::string fifo = dir / "pipe";
    // A FIFO, a directory and a device are refused as not regular, and a missing or empty path as
    // unreadable.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // truncate makes a sparse file of 50 MB plus one byte. The message rounds it up to 51 MB.
    const std::string huge = dir / "huge.bin";  // sparse: no disk space taken
    WriteFile(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), 50 * kBytesPerMB + 1), 0);
    const std::string limit = dir / "limit.bin";
    WriteFile(limit, "");
    ASSERT_EQ(truncate(limit.c_str(), 50 * kBytesPerMB), 0);
    net->sent.clear();

    const struct {
        std::string path;
        UploadRefusal refusal;
        const char* words;
    } cases[] = {
        {fifo, UploadRefusal::NotRegular, "not a regular file"},
        {dir.path(), UploadRefusal::NotRegular, "not a regular file"},
        {"/dev/zero", UploadRefusal::NotRegular, "not a regular file"},
        {dir / "missing.txt", UploadRefusal::Unreadable, "No such file or directory"},
        {"", UploadRefusal::Unreadable, "No file given"},
        {huge, UploadRefusal::TooLarge, "51 MB is more than the upload limit of 50 MB"},
    };
    for (const auto& c : cases) {
        // SendFile and FAQUp apply the same checks, and each reason quotes a non-empty path in
        // double quotes.
        for (const UploadCheck& check : {client->SendFile(v, c.path), client->FAQUp(c.path)}) {
            EXPECT_FALSE(check) << c.path;
            EXPECT_EQ(check.refusal, c.refusal) << c.path;
            EXPECT_NE(check.reason.find(c.words), std::string::npos) << check.reason;
            if (!c.path.empty()) {
                EXPECT_NE(check.reason.find("\"" + c.path + "\""), std::string::npos) << check.reason;
            }
        }
    }
    EXPECT_TRUE(net->sent.empty());

    // A file of exactly 50 MB passes. After SetMaxUploadBytes lowers the limit to 1 MB, the same
    // file is refused, so only one request is sent.
    EXPECT_TRUE(client->SendFile(v, limit));  // the limit itself is allowed
    client->SetMaxUploadBytes(kBytesPerMB);
    EXPECT_EQ(client->SendFile(v, limit).refusal, UploadRefusal::TooLarge);
    EXPECT_EQ(net->sent.size(), 1u);
}

// A file handed over for removal (a pasted picture's temporary copy) lives exactly as long as its
// request: deleted when the hub disposes of the request, or at once when nothing is sent.
TEST_F(SessionTest, AHandedOverFileGoesWithItsRequest) {
    Feed(Add("v1") + Call("v1", "c1") + Chat("v1", "op1"));
    const Visitor& v = *client->visitors()[0];
    TempDir dir;
    const std::string sent = dir / "sent.png", kept = dir / "kept.png", refused = dir / "refused.png";
    for (const auto& f : {sent, kept, refused}) WriteFile(f, "png");
    net->sent.clear();

    // true hands the file over for removal; kept stays the operator's file.
    ASSERT_TRUE(client->SendFile(v, sent, true));
    ASSERT_TRUE(client->SendFile(v, kept));
    ASSERT_EQ(net->sent.size(), 2u);
    EXPECT_EQ(access(sent.c_str(), F_OK), 0) << "still waiting for its upload";
    // Clearing net->sent disposes of the requests, and that deletes the handed-over file.
    net->sent.clear();  // the requests are done with
    EXPECT_NE(access(sent.c_str(), F_OK), 0);
    EXPECT_EQ(access(kept.c_str(), F_OK), 0) << "the operator's own file is never touched";

    Visitor lone;
    lone.vid = "v9";
    // A refusal sends nothing, so the handed-over file is deleted at once.
    EXPECT_EQ(client->SendFile(lone, refused, true).refusal, UploadRefusal::NoChat);
    EXPECT_NE(access(refused.c_str(), F_OK), 0);
}

TEST_F(SessionTest, RequestsCountUntilTheHubDisposesOfThem) {
    EXPECT_EQ(client->OutstandingRequests(), 0);
    client->RequestVisitorList();
    client->FAQRefresh();
    // The count follows the request objects, not the network calls.
    EXPECT_EQ(client->OutstandingRequests(), 2);
    InPacketList batch;
    // Moved into a timeout packet, the request still counts after net->sent is cleared. It stops
    // counting once the batch is handled.
    batch.push_back(std::make_unique<InTimeoutPacket>(std::move(net->sent[0])));
    net->sent.clear();
    EXPECT_EQ(client->OutstandingRequests(), 1);
    net->callback(std::move(batch));
    EXPECT_EQ(client->OutstandingRequests(), 0);
}

TEST_F(SessionTest, PlainRequestsAndDebugCookie) {
    // A URL without a scheme, or with a host and no path, sends nothing.
    client->RequestUrl("no scheme here");
    client->RequestUrl("http://host");
    EXPECT_TRUE(net->sent.empty());
    // The scheme, the host and the first path segment are dropped, and the rest is sent.
    client->RequestUrl("http://host/seg/a/b.php?x=1");
    EXPECT_EQ(net->TakeUrls(), std::vector<std::string>{"/a/b.php?x=1"});
    client->RequestRawUrl("/c/clean.php");
    EXPECT_EQ(net->TakeUrls(), std::vector<std::string>{"/c/clean.php"});
    client->SetDebugCookie();
    // SetDebugCookie first sets a long command read timeout and then a short one, before it adds
    // the cookie.
    EXPECT_EQ(net->calls,
              (std::vector<std::string>{"SetCommandReadTimeout 600000", "SetCommandReadTimeout 10000",
                                        "AddCookie ZendDebuggerCookie="}));
}

TEST_F(SessionTest, KeepaliveSwitchAndPlumbing) {
    client->StartNet();
    client->StartKeepalive();
    client->StopKeepalive();
    // An empty proxy setting clears the proxy, just as ClearProxy does.
    client->SetProxy({"proxy", 3128, "op", "secret"});
    client->ClearProxy();
    client->SetProxy({});
    EXPECT_EQ(net->calls, (std::vector<std::string>{"StartWorkers", "ResumePush", "StartKeepalive",
                                                    "SuspendPush", "StopKeeplive", "SetProxy proxy:3128 op",
                                                    "ClearProxy", "ClearProxy"}));
}

TEST(ClientEdition, TableAndOverrides) {
    EXPECT_EQ(Client::EditionBaseUrl("morvale"), "http://127.0.0.1:8848/morvale");
    EXPECT_EQ(Client::EditionBaseUrl("tarsip"), "http://cs.tarsip.example/kf");
    // An edition name not in the table gives an empty base URL.
    EXPECT_EQ(Client::EditionBaseUrl("nothing"), "");
    InlineExecutor executor;
    {
        Client fromTable(std::make_unique<FakeNet>(), executor, ClientOptions{"morvaleb", ""});
        // This is checked only when MORVALE_BASE_URL is unset, since a set variable may give
        // another base URL.
        if (std::getenv("MORVALE_BASE_URL") == nullptr) {
            EXPECT_EQ(fromTable.baseUrl(), "http://b.morvale.example/cs");
        }
    }
    // A given server URL is used as it stands, and updatePath is a fixed path.
    Client given(std::make_unique<FakeNet>(), executor, ClientOptions{"morvale", "http://x/y"});
    EXPECT_EQ(given.serverUrl(), "http://x/y");
    EXPECT_EQ(given.updatePath(), "/dl/update.php");
}

}  // namespace
}  // namespace morvale::test
