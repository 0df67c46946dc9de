// A visitor whose pages went silent in a conversation, and a visitor waiting for an operator, through
// the widget's routes and the operator's protocol: the away visitor comes back to the same chat (or,
// its operator gone, to a new request carrying the earlier lines) within the away time and has left
// after it; the waiting visitor's inbox tells its place in the queue and when to offer a message.
// The page's silence is a second here: the tests wait for the operators to see the visitor leave, and
// the visitor's own polls (heartbeats) keep it there while a test looks at its return.

#include <gtest/gtest.h>

#include <optional>

#include "service/http_handler.h"
#include "service/service.h"
#include "service/widget_routes.h"
#include "service/wire.h"
#include "service_fixture.h"
#include "sim/frame_reader.h"
#include "support/until.h"

namespace morvale::service {
namespace {

using morvale::test::Until;

constexpr const char* kOwn = "http://chat.test:8848";

std::vector<Account> Accounts() {
    return {{"demo", "admin", "123456", "Admin", true, false, ""},
            {"demo", "op01", "123456", "Op", false, false, ""}};
}

ServiceOptions Quick(int awayS, int offerS = 120, int silenceS = 1) {
    ServiceOptions o;
    o.visitorSilenceS = silenceS;
    o.visitorAwayS = awayS;
    o.offerMessageAfterS = offerS;
    return o;
}

class VisitorReturnTest : public ::testing::Test {
  protected:
    explicit VisitorReturnTest(ServiceOptions options = Quick(3600))
        : service_(Accounts(), options,
                   ServiceSeams{nullptr, std::make_shared<test::TestSignIn>(), nullptr}) {}

    HttpReply Ask(const std::string& method, const std::string& target, Headers headers,
                  std::string body = {}) {
        HttpRequest request;
        request.method = method;
        request.target = target;
        const size_t q = target.find('?');
        request.path = target.substr(0, q);
        if (q != std::string::npos) request.query = target.substr(q + 1);
        headers.emplace_back("Host", "chat.test:8848");
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.peer = "10.0.0.7";
        std::optional<HttpReply> got;
        handler_.Handle(std::move(request), [&](HttpReply reply) { got = std::move(reply); });
        EXPECT_TRUE(got.has_value()) << target;
        return got ? *got : HttpReply{};
    }
    std::pair<int, Json> Api(const std::string& name, const Json& body, const std::string& token) {
        Headers h{{"Origin", kOwn}, {"Content-Type", "application/json"}};
        if (!token.empty()) h.emplace_back("X-Visitor-Token", token);
        HttpReply r = Ask("POST", "/w/api/" + name, h, DumpJson(body));
        return {r.status, ParseJson(r.body).value_or(Json())};
    }
    std::string Arrive() {
        auto [status, j] = Api("arrive", Json{{"site", "demo"}, {"url", "https://shop.test/"}}, "");
        EXPECT_EQ(status, 200);
        return TextOf(j, "token");
    }
    Json Inbox(const std::string& token) {
        return Api("inbox", Json{{"since", 0}, {"wait_ms", 0}}, token).second;
    }
    std::string RidOf(const std::string& token) {
        std::string rid;
        const Json state = service_.Snapshot();
        for (const auto& c : state.at("chats"))
            if (TextOf(c, "vid") == VidOf(token)) rid = TextOf(c, "rid");
        return rid;
    }
    static std::string VidOf(const std::string& token) { return token.substr(0, token.find('.')); }

    std::string SignIn(const std::string& user) {
        HttpReply r = Ask("GET", "/live/c/alogin.php?site=demo&user=" + user + "&pass=123456", {});
        std::string cookie;
        for (const auto& [k, v] : r.headers)
            if (k == "Set-Cookie" && cookie.empty()) cookie = v;
        return cookie.substr(10, cookie.find(';') - 10);
    }
    std::string Operator(const std::string& sid, const std::string& target) {
        return Ask("GET", target, {{"Cookie", "PHPSESSID=" + sid}}).body;
    }
    // The keep-alive: the events it hands out (it also finds silent pages).
    std::vector<sim::test::TestFrame> Events(const std::string& sid) {
        return sim::test::ReadFrames(Operator(sid, "/live/c/a.php")).frames;
    }
    static bool Has(const std::vector<sim::test::TestFrame>& frames, int type, const std::string& vid) {
        for (const auto& f : frames)
            if (f.type == type && !f.fields.empty() && f.fields[0] == vid) return true;
        return false;
    }
    // Until the operators of sid have seen the visitor's page go silent (and what else came).
    std::vector<sim::test::TestFrame> UntilLeft(const std::string& sid, const std::string& vid) {
        std::vector<sim::test::TestFrame> seen;
        EXPECT_TRUE(Until([&] {
            for (auto& f : Events(sid)) seen.push_back(std::move(f));
            return Has(seen, kVisitorLeft, vid);
        }));
        return seen;
    }
    // A visitor who asked, accepted by `sid`, and one line each way; the visitor's token.
    std::string Chatting(const std::string& sid) {
        const std::string token = Arrive();
        EXPECT_EQ(Api("call", Json{{"question", "hi"}}, token).first, 200);
        rid_ = RidOf(token);
        Operator(sid, "/live/c/aaccept.php?action=accept&rid=" + rid_);
        EXPECT_EQ(Api("send", Json{{"text", "size 42?"}}, token).first, 200);
        Operator(sid, "/live/c/asendmsg.php?vid=" + VidOf(token) + "&rid=" + rid_ + "&msg=yes");
        return token;
    }
    static std::string Log(const Json& inbox) {
        std::string out;
        for (const auto& e : inbox.at("events")) out += TextOf(e, "type") + ":" + TextOf(e, "html") + ";";
        return out;
    }

    Service service_;
    ServiceHandler handler_{service_, HandlerOptions{"http://default:9", {}}};
    std::string rid_;
};

TEST_F(VisitorReturnTest, AwayAndBackKeepsTheChatWithTheSameOperator) {
    const std::string sid = SignIn("admin");
    const std::string token = Chatting(sid);
    const std::string vid = VidOf(token);

    // The page went silent: the operators see the visitor leave, not the chat end.
    const auto gone = UntilLeft(sid, vid);
    EXPECT_TRUE(Has(gone, kVisitorLeft, vid));
    EXPECT_FALSE(Has(gone, kVisitorEndChat, vid));
    // The operator may still answer; the visitor finds it on return.
    Operator(sid, "/live/c/asendmsg.php?vid=" + vid + "&rid=" + rid_ + "&msg=still+here");

    // Back on another page with the stored token: the same visitor, the whole conversation, the same chat.
    EXPECT_EQ(Api("page", Json{{"url", "https://shop.test/b"}, {"title", "B"}}, token).first, 200);
    const auto back = Events(sid);
    EXPECT_TRUE(Has(back, kVisitorChangePage, vid));
    EXPECT_FALSE(Has(back, kVisitorAdd, vid));
    const Json inbox = Inbox(token);
    EXPECT_EQ(TextOf(inbox, "chat"), "active");
    EXPECT_EQ(TextOf(inbox, "rid"), rid_);
    EXPECT_FALSE(FlagOf(inbox, "gone"));
    const std::string log = Log(inbox);
    EXPECT_NE(log.find("mine:size 42?"), std::string::npos) << log;
    EXPECT_NE(log.find("msg:yes"), std::string::npos) << log;
    EXPECT_NE(log.find("msg:still here"), std::string::npos) << log;
    EXPECT_EQ(log.find("closed"), std::string::npos) << log;

    // The next line reaches the same operator.
    EXPECT_EQ(Api("send", Json{{"text", "thanks"}}, token).first, 200);
    const auto next = Events(sid);
    EXPECT_TRUE(Has(next, kVisitorMsg, vid));

    // A chat the operator ends while the visitor is away again ends at once.
    UntilLeft(sid, vid);
    Operator(sid, "/live/c/aclose.php?vid=" + vid + "&rid=" + rid_);
    const Json state = service_.Snapshot();
    EXPECT_EQ(TextOf(state.at("chats").back(), "state"), "ended");
}

// The workbench restarted (a sign-in of its own) while the visitor was away: its list has the visitor
// with the conversation, seen leaving, so that the return and the next line reach it.
TEST_F(VisitorReturnTest, ASignInWhileTheVisitorIsAwayKnowsItWhenItComesBack) {
    const std::string first = SignIn("admin");
    const std::string token = Chatting(first);
    const std::string vid = VidOf(token);
    UntilLeft(first, vid);

    const std::string sid = SignIn("admin");
    const std::string list = Operator(sid, "/live/c/avisitorlist.php");
    EXPECT_NE(list.find("vid=\"" + vid + "\""), std::string::npos) << list;
    EXPECT_NE(list.find("rid=\"" + rid_ + "\""), std::string::npos) << list;
    EXPECT_TRUE(Has(sim::test::ReadFrames(list).frames, kVisitorLeft, vid)) << list;

    EXPECT_EQ(Api("page", Json{{"url", "https://shop.test/b"}, {"title", "B"}}, token).first, 200);
    EXPECT_EQ(Api("send", Json{{"text", "back again"}}, token).first, 200);
    const auto back = Events(sid);
    EXPECT_TRUE(Has(back, kVisitorChangePage, vid));
    EXPECT_TRUE(Has(back, kVisitorMsg, vid));
}

TEST_F(VisitorReturnTest, OperatorSignedOutMeanwhileMakesANewRequestCarryingTheEarlierLines) {
    const std::string admin = SignIn("admin");
    const std::string op = SignIn("op01");
    const std::string token = Chatting(admin);
    const std::string vid = VidOf(token);
    UntilLeft(op, vid);
    Operator(admin, "/live/c/asetstatus.php?action=offline");

    // The arrival route with the old token (the widget's fallback) brings the same visitor back.
    auto [status, arrived] = Api("arrive", Json{{"site", "demo"}, {"url", "https://shop.test/c"}}, token);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(TextOf(arrived, "token"), token);
    const auto back = Events(op);
    EXPECT_TRUE(Has(back, kVisitorEndChat, vid));
    std::string newRid;
    for (const auto& f : back)
        if (f.type == kVisitorCall && f.fields.size() > 8 && f.fields[2] == vid) {
            newRid = f.fields[5];
            EXPECT_EQ(f.fields[8], "hi");  // the question it first asked
        }
    ASSERT_FALSE(newRid.empty());
    EXPECT_NE(newRid, rid_);
    const Json inbox = Inbox(token);
    EXPECT_EQ(TextOf(inbox, "chat"), "calling");
    EXPECT_NE(Log(inbox).find("msg:yes"), std::string::npos);

    // Accepted by the other operator, who gets the earlier lines with it.
    Inbox(token);
    // (the command's reply carries the events queued by then)
    const auto accepted =
        sim::test::ReadFrames(Operator(op, "/live/c/aaccept.php?action=accept&rid=" + newRid)).frames;
    std::string transcript;
    for (const auto& f : accepted)
        if (f.type == kVisitorTransfer && f.fields.size() > 6 && f.fields[1] == newRid)
            transcript = f.fields[6];
    EXPECT_NE(transcript.find("size 42?"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("yes"), std::string::npos) << transcript;
    Inbox(token);
    EXPECT_EQ(Api("send", Json{{"text", "again"}}, token).first, 200);
    EXPECT_TRUE(Has(Events(op), kVisitorMsg, vid));
}

class ShortAway : public VisitorReturnTest {
  protected:
    ShortAway() : VisitorReturnTest(Quick(1)) {}
};

TEST_F(ShortAway, PastTheAwayTimeTheChatEndsAndTheVisitorHasLeft) {
    const std::string sid = SignIn("admin");
    const std::string token = Chatting(sid);
    const std::string vid = VidOf(token);
    UntilLeft(sid, vid);
    bool ended = false, leftAgain = false;
    EXPECT_TRUE(Until([&] {
        const auto frames = Events(sid);
        ended = ended || Has(frames, kVisitorEndChat, vid);
        leftAgain = leftAgain || Has(frames, kVisitorLeft, vid);
        return ended;
    }));
    EXPECT_FALSE(leftAgain);  // the operators were told once
    // The token's visit is over: the page says so, and the widget arrives anew.
    EXPECT_EQ(Api("page", Json{{"url", "https://shop.test/b"}}, token).first, 410);
    auto [status, arrived] = Api("arrive", Json{{"site", "demo"}}, token);
    EXPECT_EQ(status, 200);
    EXPECT_NE(VidOf(TextOf(arrived, "token")), vid);
}

class NoAway : public VisitorReturnTest {
  protected:
    NoAway() : VisitorReturnTest(Quick(0)) {}
};

TEST_F(NoAway, WithoutAnAwayTimeTheChatEndsWhenThePageGoesSilent) {
    const std::string sid = SignIn("admin");
    const std::string vid = VidOf(Chatting(sid));
    EXPECT_TRUE(Has(UntilLeft(sid, vid), kVisitorEndChat, vid));
}

class NoWait : public VisitorReturnTest {
  protected:
    NoWait() : VisitorReturnTest(Quick(3600, 0, 3600)) {}
};

TEST_F(NoWait, WaitingVisitorsAreToldTheirPlaceAndOfferedAMessage) {
    const std::string sid = SignIn("admin");
    std::vector<std::string> tokens;
    for (int i = 0; i < 3; ++i) {
        tokens.push_back(Arrive());
        ASSERT_EQ(Api("call", Json{{"question", "q" + std::to_string(i)}}, tokens.back()).first, 200);
    }
    // Oldest first; the wait to offer a message is none here.
    for (int i = 0; i < 3; ++i) {
        const Json inbox = Inbox(tokens[i]);
        EXPECT_EQ(NumberOf(inbox, "queue"), i + 1) << i;
        EXPECT_TRUE(FlagOf(inbox, "offer_message")) << i;
    }
    // The first is accepted: the others move up, and the chatting one is in no queue.
    Operator(sid, "/live/c/aaccept.php?action=accept&rid=" + RidOf(tokens[0]));
    const Json accepted = Inbox(tokens[0]);
    EXPECT_EQ(NumberOf(accepted, "queue"), 0);
    EXPECT_FALSE(FlagOf(accepted, "offer_message"));
    EXPECT_EQ(NumberOf(Inbox(tokens[1]), "queue"), 1);
    EXPECT_EQ(NumberOf(Inbox(tokens[2]), "queue"), 2);
    // One who gives up leaves the queue too.
    EXPECT_EQ(Api("cancel", Json::object(), tokens[1]).first, 200);
    EXPECT_EQ(NumberOf(Inbox(tokens[2]), "queue"), 1);
    EXPECT_EQ(NumberOf(Inbox(Arrive()), "queue"), 0);
}

TEST_F(VisitorReturnTest, AFreshRequestIsNotOfferedAMessageBeforeTheWait) {
    const std::string token = Arrive();
    SignIn("admin");
    ASSERT_EQ(Api("call", Json{{"question", "q"}}, token).first, 200);
    const Json inbox = Inbox(token);
    EXPECT_EQ(NumberOf(inbox, "queue"), 1);
    EXPECT_FALSE(FlagOf(inbox, "offer_message"));
}

}  // namespace
}  // namespace morvale::service
