// Drives a real morvale-sim on a loopback port with a plain HTTP client and checks its replies with the
// independent frame reader.

#include "sim_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <regex>
#include <thread>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "frame_reader.h"
#include "service/json.h"
#include "support/child_process.h"
#include "service/wire.h"

namespace morvale::sim {
namespace {

using test::ReadFrames;
using test::TestFrame;

// Turns a u8 literal into a std::string so it can be compared with JSON text. Only the pointer
// type changes; the UTF-8 bytes are kept as they are.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// One signed-in operator as Login returns it. sid is login reply field 1, which is also the
// PHPSESSID cookie value; opid is field 4; login is the name that was asked for. All three are
// empty when the reply was not a single 12-field frame.
struct Op {
    std::string sid, opid, login;
};

// Each test gets its own simulator on a port the system picks, with short push timings so that
// held subscriptions end quickly. The helpers below talk to it only over plain HTTP and the
// control API under /_sim/.
class SimServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, so tests never collide; the real port is read
        // back through port(). pushHoldMs bounds how long an idle subscription is held.
        // LoginReplyFields expects the same 250 as pushIntervalMs in login field 10.
        SimOptions o;
        o.port = 0;
        o.service.pushHoldMs = 300;
        o.service.pushIntervalMs = 250;
        server_ = std::make_unique<SimServer>(o);
        // A fatal failure here skips the test body; gtest still calls TearDown afterwards.
        ASSERT_TRUE(server_->Start());
    }
    // Tests that put a second instance in server_ stop the first one themselves, so this stops
    // whichever instance is current.
    void TearDown() override { server_->Stop(); }

    // A new client per call, so no connection carries over between requests. Decompression is off
    // so gzip replies can be compared byte for byte with GzipCompress. The 10 s read timeout
    // covers held subscriptions.
    std::unique_ptr<httplib::Client> Client() {
        auto c = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        c->set_decompress(false);
        c->set_read_timeout(10, 0);
        return c;
    }
    // The cookie is added only when a sid is given; an empty sid gives a request with no session,
    // which the refusal checks rely on. The headers are taken by value so the cookie can join the
    // caller's set.
    httplib::Result Get(const std::string& path, const std::string& sid = "", httplib::Headers h = {}) {
        if (!sid.empty()) h.emplace("Cookie", "PHPSESSID=" + sid);
        return Client()->Get(path, h);
    }
    // Parses a body with the independent frame reader. A reader error is recorded as a non-fatal
    // failure, and the frames read so far are still returned.
    std::vector<TestFrame> Frames(const std::string& body) {
        auto r = ReadFrames(body);
        EXPECT_TRUE(r.error.empty()) << r.error;
        return r.frames;
    }
    // Expects a 200 with a non-empty body. On a transport failure it returns an empty list, so the
    // callers' size checks fail cleanly instead of indexing into nothing.
    std::vector<TestFrame> GetFrames(const std::string& path, const std::string& sid = "") {
        auto res = Get(path, sid);
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_FALSE(res->body.empty()) << path;
        return Frames(res->body);
    }
    // Posts a JSON body to /_sim/name and checks the status against expect: 200 unless a test
    // wants a refusal such as 400, 404 or 409. A reply that is not JSON is recorded as a failure
    // and yields a null Json.
    Json Control(const std::string& name, const Json& body = Json::object(), int expect = 200) {
        auto res = Client()->Post("/_sim/" + name, DumpJson(body), "application/json");
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, expect) << name << ": " << res->body;
        auto j = ParseJson(res->body);
        EXPECT_TRUE(j) << res->body;
        return j ? *j : Json();
    }
    // Signs in with the fixed password and returns the session and operator ids from the 12-field
    // reply. Passing an earlier sid as cookie is how the tests sign in again from the same cookie
    // jar. Set-Cookie must name that same session with path /.
    Op Login(const std::string& login, const std::string& cookie = "") {
        auto res = Get("/live/c/alogin.php?action=login&site=demo&user=" + login +
                           "&pass=123456&app=morvale&ver=1.0.0.1&hide=0",
                       cookie);
        EXPECT_TRUE(res);
        if (!res) return {};
        auto frames = Frames(res->body);
        EXPECT_EQ(frames.size(), 1u);
        if (frames.size() != 1 || frames[0].fields.size() != 12) return {};
        EXPECT_EQ(res->get_header_value("Set-Cookie"), "PHPSESSID=" + frames[0].fields[1] + "; path=/");
        return {frames[0].fields[1], frames[0].fields[4], login};
    }
    // Events queued for an operator so far, through the keep-alive.
    std::vector<TestFrame> Drain(const Op& op) {
        // The keep-alive reply carries the operator's queued events and takes them off the queue.
        // With nothing queued the body is the bare ok that other checks compare against.
        auto frames = GetFrames("/live/c/a.php?", op.sid);
        return frames;
    }
    // Creates a visitor through the control API. Extra members such as ip, area, title or guest_id
    // pass straight through, and the new visitor id is read from the vid member of the reply.
    std::string Arrive(Json extra = Json::object()) {
        Json j = Control("visitor/arrive", extra);
        return TextOf(j, "vid");
    }
    // Returns pointers into frames, so the vector passed in must outlive the result. That is why
    // callers first keep drained frames in a named variable and only then filter them.
    static std::vector<const TestFrame*> OfType(const std::vector<TestFrame>& frames, int type) {
        std::vector<const TestFrame*> out;
        for (const auto& f : frames)
            if (f.type == type) out.push_back(&f);
        return out;
    }
    // Builds a JSON object from the pairs in order; a repeated key keeps its last value.
    static Json Obj(std::initializer_list<std::pair<const char*, Json>> members) {
        Json j = Json::object();
        for (const auto& [k, v] : members) j[k] = v;
        return j;
    }

    // Held by pointer so that a test can stop it and put a new instance with other options in its
    // place.
    std::unique_ptr<SimServer> server_;
};

TEST_F(SimServerTest, LoginServerNamesTheRealServer) {
    // The login-server query names where the service lives: this same server under the /live
    // prefix, with the port it was actually given, so the client's next request comes back here.
    auto frames = GetFrames("/morvale/c/alogin.php?action=loginserver&site=demo");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kLoginServer);
    EXPECT_EQ(frames[0].payload, "http://127.0.0.1:" + std::to_string(server_->port()) + "/live");
    // An unknown site still gets a 200 with one frame; the payload 0 takes the place of an
    // address.
    frames = GetFrames("/morvale/c/alogin.php?action=loginserver&site=nosuch");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, "0");
}

TEST_F(SimServerTest, LoginReplyFields) {
    auto res =
        Get("/live/c/alogin.php?action=login&site=demo&user=admin&pass=123456&app=morvale&ver=1&hide=0");
    ASSERT_TRUE(res);
    auto frames = Frames(res->body);
    ASSERT_EQ(frames.size(), 1u);
    const auto& f = frames[0].fields;
    ASSERT_EQ(f.size(), 12u);
    EXPECT_EQ(frames[0].type, kLogin);
    // Field 0 is the success flag. The refusals in LoginRefusals carry 0 here and have only three
    // fields.
    EXPECT_EQ(f[0], "1");
    // Field 1 is the session id, 26 characters long. Login reuses it as the cookie value and
    // checks it against Set-Cookie.
    EXPECT_EQ(f[1].size(), 26u);
    // 1001 is the same number the accept requests below pass as aspid.
    EXPECT_EQ(f[2], "1001");
    EXPECT_EQ(f[3], "demo");
    EXPECT_FALSE(f[4].empty());
    EXPECT_EQ(f[5], "admin");
    EXPECT_EQ(f[6], "管理员");
    EXPECT_EQ(f[7], "1");
    // The reply-library path. ReplyLibraryUploadAndDownload expects it in the change notice and
    // serves the library under it.
    EXPECT_EQ(f[8], "/faq/demo.xml");
    EXPECT_EQ(f[9], "2");
    // Matches the pushIntervalMs of 250 set in SetUp.
    EXPECT_EQ(f[10], "250");
    EXPECT_EQ(f[11], "10485760");  // the largest file an operator may send
    // Ordinary operators sign in the same way; Login itself checks the frame count and the cookie.
    EXPECT_EQ(Login("op01").login, "op01");
}

TEST_F(SimServerTest, LoginRefusals) {
    struct Case {
        const char* name;
        std::string query;
        std::string text;
        bool link;
    } cases[] = {
        {"wrong password", "site=demo&user=op01&pass=654321", "工号或密码错误，请重新输入", false},
        {"unknown operator", "site=demo&user=op99&pass=123456", "工号或密码错误，请重新输入", false},
        {"unknown site", "site=nosuch&user=op01&pass=123456", "网站ID不存在，请检查后重新输入", false},
        {"service ended", "site=expired&user=admin&pass=123456", "该网站的服务已到期，请续费后再登录", true},
    };
    // Each refusal is one three-field frame with flag 0 and its message in field 1, and no session
    // cookie is set. Only the ended-service case fills field 2, with this server's renewal page
    // for that site.
    for (const auto& c : cases) {
        auto res = Get("/live/c/alogin.php?action=login&" + c.query + "&app=morvale&ver=1&hide=0");
        ASSERT_TRUE(res) << c.name;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << c.name;
        auto frames = Frames(res->body);
        ASSERT_EQ(frames.size(), 1u) << c.name;
        ASSERT_EQ(frames[0].fields.size(), 3u) << c.name;
        EXPECT_EQ(frames[0].fields[0], "0") << c.name;
        EXPECT_EQ(frames[0].fields[1], c.text) << c.name;
        if (c.link)
            EXPECT_EQ(frames[0].fields[2], "http://127.0.0.1:" + std::to_string(server_->port()) +
                                               "/live/reg/renew.php?site=expired")
                << c.name;
        else
            EXPECT_EQ(frames[0].fields[2], "") << c.name;
    }
}

TEST_F(SimServerTest, UnknownSessionsMustSignInAgain) {
    // The exact reply that sends the client back to sign-in, compared byte for byte, so any change
    // in its framing breaks every check here.
    const std::string mustRelogin = std::string(
        "\x02"
        "6\x05"
        "0\x05"
        "0\x05\x03");
    // A missing cookie and an unknown one are treated alike on the keep-alive, list, send, status
    // and typing endpoints.
    for (const char* path :
         {"/live/c/a.php?", "/live/c/avisitorlist.php", "/live/c/asendmsg.php?vid=V1&rid=R1&msg=x",
          "/live/c/asetstatus.php?action=busy", "/live/cadmin/istyping.php?sid=&sessionid=&istyping=1"}) {
        for (const char* sid : {"", "nosuchsession"}) {
            auto res = Get(path, sid);
            ASSERT_TRUE(res) << path;
            EXPECT_EQ(res->body, mustRelogin) << path << " sid=" << sid;
        }
    }
    // The subscription names its session in the id query parameter after op_, not by cookie, so an
    // unknown id gets the same reply.
    auto res = Get("/live/sub.php?id=op_nosuch", "", {{"If-Modified-Since", "0"}, {"If-None-Match", "0"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, mustRelogin);

    Op op = Login("op01");
    // The control API can force an operator to sign in again; its old session then gets the
    // relogin reply until Login is repeated.
    Control("operator/relogin", Obj({{"login", "op01"}}));
    EXPECT_EQ(Get("/live/c/a.php?", op.sid)->body, mustRelogin);
    // Signing in again from the same cookie jar keeps the session id, so a running subscription goes on.
    Op again = Login("op01", op.sid);
    EXPECT_EQ(again.sid, op.sid);
    // ok instead of the relogin reply shows that the reused session is live again.
    EXPECT_EQ(Get("/live/c/a.php?", op.sid)->body, "ok");
}

TEST_F(SimServerTest, EndpointsAnswerBelowAnyOnePrefixOnly) {
    const std::string mustRelogin = std::string(
        "\x02"
        "6\x05"
        "0\x05"
        "0\x05\x03");
    const std::string notFound = "<html><body>404 Not Found</body></html>";
    // The prefix before /c/ may be empty, any one folder, or an empty folder as in //c/a.php; each
    // resolves to the keep-alive and, having no cookie, gets the relogin reply.
    const struct {
        const char* path;
        int status;
        std::string body;
    } cases[] = {
        {"/c/a.php", 200, mustRelogin},
        {"/live/c/a.php", 200, mustRelogin},
        {"/other-edition/c/a.php", 200, mustRelogin},
        {"//c/a.php", 200, mustRelogin},
        {"/c/c/a.php", 404, notFound},        // a path that starts with a folder of its own has no prefix
        {"/a/b/c/a.php", 404, notFound},      // one prefix at most
        {"/live/site/demo/", 404, notFound},  // the visitor's site has none
        {"/site/c/a.php", 404, "<html><body>no such site</body></html>"},  // nor is it one
        {"/files/c/a.php", 404, "not found"},
        {"/live/nothing.php", 404, notFound},
        {"/", 200, ""},
    };
    for (const auto& c : cases) {
        auto res = Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        // An empty expected body means the body is not checked, as for the root page.
        if (!c.body.empty()) {
            EXPECT_EQ(res->body, c.body) << c.path;
        }
    }
    // Every one of them is in the log; the control API's own requests are not.
    const Json log = Control("log");
    // One log entry per case, in case order, so the last one is the root request.
    ASSERT_EQ(log.size(), std::size(cases));
    EXPECT_EQ(TextOf(log.back(), "path"), "/");
    // An unknown control name is a 404 and, like every control request, does not appear in the
    // log.
    Control("nosuch", Json::object(), 404);
    // A GET below /_sim/ is taken as a control request even when the rest looks like an endpoint,
    // and the reply names the part it did not know.
    EXPECT_NE(Get("/_sim/c/a.php")->body.find("unknown control endpoint c/a.php"), std::string::npos);
    // A JSON body that is an array rather than an object is refused with 400.
    auto bad = Client()->Post("/_sim/state", "[1]", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    // Still one entry per case: none of the control calls above were logged.
    EXPECT_EQ(Control("log").size(), std::size(cases));
}

TEST_F(SimServerTest, IdleSessionsExpireOnClean) {
    Op a = Login("op01"), b = Login("op02");
    const std::string mustRelogin = std::string(
        "\x02"
        "6\x05"
        "0\x05"
        "0\x05\x03");
    // While the timeout is unchanged, clean leaves the calling session alone.
    EXPECT_EQ(Get("/live/c/clean.php", b.sid)->body.find(mustRelogin), std::string::npos);
    // With a zero timeout every session is idle at once, so clean ends the caller's session and
    // the other operator's too, as the keep-alive after it shows.
    Control("config", Obj({{"session_timeout_s", 0}}));
    EXPECT_EQ(Get("/live/c/clean.php", b.sid)->body, mustRelogin);
    EXPECT_EQ(Get("/live/c/a.php?", a.sid)->body, mustRelogin);
    // With the timeout restored, signing in with the old cookie brings back the same session id.
    Control("config", Obj({{"session_timeout_s", 300}}));
    EXPECT_EQ(Login("op01", a.sid).sid, a.sid);
}

TEST_F(SimServerTest, VisitorListAttributesInPositionOrder) {
    Op op = Login("op01");
    // The first visitor has every arrival attribute set, with characters in the title that must be
    // escaped; the second is called and accepted so that its chat attributes are filled.
    std::string v1 = Arrive(Obj({{"ip", "1.2.3.4"},
                                 {"area", U8(u8"北京市")},
                                 {"title", "T&\"<"},
                                 {"url", "/p1"},
                                 {"refer", "http://www.baidu.com/s?wd=x"},
                                 {"keyname", U8(u8"百度")},
                                 {"keyvalue", U8(u8"客服")}}));
    std::string v2 = Arrive();
    std::string rid = TextOf(Control("visitor/call", Obj({{"vid", v2}, {"question", "hi"}})), "rid");
    Get("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid + "&user=op01&opid=" + op.opid +
            "&site=demo",
        op.sid);
    // Empties the queue so that the list reply holds the list first.
    Drain(op);

    auto frames = GetFrames("/live/c/avisitorlist.php", op.sid);
    ASSERT_GE(frames.size(), 1u);
    ASSERT_EQ(frames[0].type, kVisitorAll);
    ASSERT_EQ(frames[0].fields.size(), 1u);
    const std::string& xml = frames[0].fields[0];
    // The regexes read attribute values in the order they appear, so the indexes below are
    // positions in the row, not attribute names.
    std::regex element("<v( [a-z]+=\"[^\"]*\")*/>");
    std::regex attr(" [a-z]+=\"([^\"]*)\"");
    std::vector<std::vector<std::string>> rows;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element); it != std::sregex_iterator();
         ++it) {
        std::string el = it->str();
        std::vector<std::string> values;
        for (auto a = std::sregex_iterator(el.begin(), el.end(), attr); a != std::sregex_iterator(); ++a)
            values.push_back((*a)[1]);
        rows.push_back(values);
    }
    ASSERT_EQ(rows.size(), 2u);
    // Every row has 17 values: index 0 is the visitor id, 3 to 9 the arrival data, 12 to 16 the
    // request and the serving operator.
    ASSERT_EQ(rows[0].size(), 17u);
    EXPECT_EQ(rows[0][0], v1);
    EXPECT_EQ(rows[0][3], "1.2.3.4");
    EXPECT_EQ(rows[0][4], "北京市");
    EXPECT_EQ(rows[0][5], "/p1");
    // The title comes back XML-escaped: & as &amp;, the double quote as &quot; and < as &lt;.
    EXPECT_EQ(rows[0][6], "T&amp;&quot;&lt;");
    EXPECT_EQ(rows[0][7], "http://www.baidu.com/s?wd=x");
    EXPECT_EQ(rows[0][8], "百度");
    EXPECT_EQ(rows[0][9], "客服");
    // The first visitor has made no request, so its request id is empty.
    EXPECT_EQ(rows[0][12], "");
    EXPECT_EQ(rows[1][0], v2);
    EXPECT_EQ(rows[1][12], rid);
    EXPECT_EQ(rows[1][13], op.opid);
    EXPECT_EQ(rows[1][14], "op01");
    EXPECT_EQ(rows[1][15], "小王");
    EXPECT_FALSE(rows[1][16].empty());
}

TEST_F(SimServerTest, PendingRequestsFollowTheVisitorList) {
    Op op = Login("op02");
    std::string vid = Arrive();
    std::string rid = TextOf(Control("visitor/call", Obj({{"vid", vid}, {"question", "q"}})), "rid");
    // The add and call events are still queued: the list replaces them, the request follows it.
    auto frames = GetFrames("/live/c/avisitorlist.php", op.sid);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, kVisitorAll);
    EXPECT_EQ(frames[1].type, kVisitorCall);
    // Field 0 is 1 for a visitor's own request; the transfer offers in TransferBetweenOperators
    // carry something else here.
    EXPECT_EQ(frames[1].fields[0], "1");
    EXPECT_EQ(frames[1].fields[5], rid);
    // The list call took the queued events, so the keep-alive has nothing left.
    EXPECT_EQ(Get("/live/c/a.php?", op.sid)->body, "ok");
}

TEST_F(SimServerTest, SubscriptionHoldsUntilAnEventAndDeliversOnce) {
    Op op = Login("op01");
    // If-Modified-Since and If-None-Match together are the subscription's cursor: 0 and 0 mean
    // from the start, and each reply's Last-Modified and Etag give the next one.
    auto push = [&](const std::string& ims, const std::string& inm) {
        return Get("/live/sub.php?id=op_" + op.sid, "", {{"If-Modified-Since", ims}, {"If-None-Match", inm}});
    };
    // Long enough that the 200 ms wait below surely finds the request still held.
    Control("config", Obj({{"push_hold_ms", 5000}}));
    auto pending = std::async(std::launch::async, [&] { return push("0", "0"); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // The arrival wakes the held request, which returns with just that event.
    std::string vid = Arrive();
    auto first = pending.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    auto frames = Frames(first->body);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kVisitorAdd);
    EXPECT_EQ(frames[0].fields[0], vid);
    std::string lm = first->get_header_value("Last-Modified"), etag = first->get_header_value("Etag");
    // Etag counts the events handed out on this session so far: 1 after the arrival.
    EXPECT_EQ(etag, "1");
    EXPECT_NE(lm.find("GMT"), std::string::npos);

    // Three more events come out together, once; the next request with the new cursor waits.
    Control("visitor/page", Obj({{"vid", vid}, {"url", "/p2"}, {"title", "P2"}}));
    Control("visitor/page", Obj({{"vid", vid}, {"url", "/p3"}, {"title", "P3"}}));
    Control("visitor/leave", Obj({{"vid", vid}}));
    auto second = push(lm, etag);
    ASSERT_TRUE(second);
    frames = Frames(second->body);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].type, kVisitorChangePage);
    EXPECT_EQ(frames[2].type, kVisitorLeft);
    // 1, plus two page changes and the leave, gives 4.
    EXPECT_EQ(second->get_header_value("Etag"), "4");

    // A reply that got lost: the old cursor is sent again and gets the same events again.
    auto retry = push(lm, etag);
    EXPECT_EQ(Frames(retry->body).size(), 3u);

    // Confirmed events go nowhere else: not in the keep-alive, not in the next subscription.
    EXPECT_EQ(Get("/live/c/a.php?", op.sid)->body, "ok");
    // A short hold so that the idle request below ends quickly.
    Control("config", Obj({{"push_hold_ms", 200}}));
    auto idle = push(second->get_header_value("Last-Modified"), "4");
    ASSERT_TRUE(idle);
    // Nothing follows cursor 4, so the reply is a 304 with an empty body, and the cursor headers
    // repeat what was sent.
    EXPECT_EQ(idle->status, 304);
    EXPECT_EQ(idle->body, "");
    EXPECT_EQ(idle->get_header_value("Etag"), "4");
    EXPECT_EQ(idle->get_header_value("Last-Modified"), second->get_header_value("Last-Modified"));
}

TEST_F(SimServerTest, EventsTakenByACommandAreNotPushedAgain) {
    Op op = Login("op01");
    Arrive();
    Arrive();
    auto frames = Drain(op);
    ASSERT_EQ(frames.size(), 2u);
    // seq numbers an operator's events from 1, in the order they were queued.
    EXPECT_EQ(frames[0].seq, 1);
    EXPECT_EQ(frames[1].seq, 2);
    // A subscription from cursor 0 still finds nothing: the keep-alive already took both events,
    // so 304.
    auto res = Get("/live/sub.php?id=op_" + op.sid, "", {{"If-Modified-Since", "0"}, {"If-None-Match", "0"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 304);
    Arrive();
    res = Get("/live/sub.php?id=op_" + op.sid, "", {{"If-Modified-Since", "0"}, {"If-None-Match", "0"}});
    frames = Frames(res->body);
    ASSERT_EQ(frames.size(), 1u);
    // The numbering goes on at 3 rather than starting again from 1.
    EXPECT_EQ(frames[0].seq, 3);
}

TEST_F(SimServerTest, ANewSubscriptionAnswersTheOldOne) {
    Op op = Login("op01");
    // A hold long enough that only the second subscription can end the first.
    Control("config", Obj({{"push_hold_ms", 10000}}));
    auto old = std::async(std::launch::async, [&] {
        return Get("/live/sub.php?id=op_" + op.sid, "", {{"If-Modified-Since", "0"}, {"If-None-Match", "0"}});
    });
    EXPECT_EQ(old.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    auto fresh = std::async(std::launch::async, [&] {
        return Get("/live/sub.php?id=op_" + op.sid, "", {{"If-Modified-Since", "0"}, {"If-None-Match", "0"}});
    });
    // The older request is answered with 304 once a newer one for the same session arrives; the
    // next event then goes to the newer one alone.
    auto answered = old.get();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 304);
    Arrive();
    auto got = fresh.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(Frames(got->body).size(), 1u);
}

TEST_F(SimServerTest, ChatFromRequestToClose) {
    Op a = Login("op01"), b = Login("op02");
    std::string vid = Arrive(Obj({{"ip", "1.2.3.4"}}));
    // Clears the arrival events so that the next drains hold the call alone.
    Drain(a);
    Drain(b);
    std::string rid =
        TextOf(Control("visitor/call", Obj({{"vid", vid}, {"question", U8(u8"多少钱？")}})), "rid");

    std::string callId;
    // Both operators see the call. Field 3 is the call's own id, kept for the transcript and
    // typing checks below.
    for (const Op* op : {&a, &b}) {
        auto frames = Drain(*op);
        ASSERT_EQ(frames.size(), 1u);
        const auto& f = frames[0].fields;
        ASSERT_EQ(f.size(), 9u);
        EXPECT_EQ(f[0], "1");
        EXPECT_EQ(f[2], vid);
        EXPECT_EQ(f[5], rid);
        EXPECT_EQ(f[8], "多少钱？");
        callId = f[3];
    }
    // A command's reply carries the events queued for its operator, here the chat it started.
    auto accepted = GetFrames("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid +
                                  "&user=op01&opid=" + a.opid + "&site=demo",
                              a.sid);
    // The accepting operator gets the chat frame in its command reply and the other through its
    // queue. Both frames name the accepting operator's id and login.
    for (const auto& frames : {accepted, Drain(b)}) {
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, kVisitorChat);
        ASSERT_EQ(frames[0].fields.size(), 9u);
        EXPECT_EQ(frames[0].fields[2], rid);
        EXPECT_EQ(frames[0].fields[3], a.opid);
        EXPECT_EQ(frames[0].fields[4], "op01");
    }
    // A second accept of the same chat changes nothing.
    Get("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid + "&user=op02&opid=" + b.opid +
            "&site=demo",
        b.sid);
    // Had the second accept done anything, op02 would have an event queued instead of the bare ok.
    EXPECT_EQ(Get("/live/c/a.php?", b.sid)->body, "ok");

    // Visitor typing and message reach the serving operator; the other gets the transcript.
    Control("visitor/type", Obj({{"vid", vid}, {"text", "hel"}}));
    Control("visitor/send", Obj({{"vid", vid}, {"msg", "a<b"}}));
    // The serving operator gets the typing preview and then the message, its text unescaped as the
    // visitor sent it.
    auto frames = Drain(a);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, kVisitorPreMsg);
    EXPECT_EQ(frames[0].fields[2], "hel");
    EXPECT_EQ(frames[1].type, kVisitorMsg);
    EXPECT_EQ(frames[1].fields[2], "1");
    EXPECT_EQ(frames[1].fields[3], "a<b");
    // The other operator gets no message frame, only the transcript keyed by the call id:
    // URL-encoded HTML in which the visitor's text is escaped.
    frames = Drain(b);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kVisitorChatContent);
    EXPECT_EQ(frames[0].fields[2], callId);
    auto transcript = UrlDecode(frames[0].fields[3]);
    ASSERT_TRUE(transcript);
    EXPECT_NE(transcript->find("<div class='outMsg'>"), std::string::npos);
    EXPECT_NE(transcript->find("访客[1.2.3.4]"), std::string::npos);
    EXPECT_NE(transcript->find("a&lt;b"), std::string::npos);

    // The operator holding the chat asks for it again (after a sign-in): its sign-in alone gets the
    // chat with its transcript, in the form a transfer brings it, and the chat stays as it was.
    auto again = GetFrames("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid +
                               "&user=op01&opid=" + a.opid + "&site=demo",
                           a.sid);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].type, kVisitorTransfer);
    ASSERT_EQ(again[0].fields.size(), 7u);
    EXPECT_EQ(again[0].fields[0], vid);
    EXPECT_EQ(again[0].fields[1], rid);
    EXPECT_EQ(again[0].fields[2], a.opid);
    EXPECT_EQ(again[0].fields[3], "op01");
    EXPECT_NE(again[0].fields[6].find("a&lt;b"), std::string::npos);
    // The repeated accept queues nothing for the other operator.
    EXPECT_TRUE(Drain(b).empty());

    // Operator message by GET and, when long, by POST; both reach the visitor side.
    EXPECT_EQ(Get("/live/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=%C4%FA%BA%C3", a.sid)->body,
              "ok");
    // 2500 characters go by POST in a form body, percent-encoded like a query; the markup must
    // reach the visitor unescaped, as inbox event 4 shows.
    std::string longMsg(2500, 'x');
    auto post = Client()->Post("/live/c/asendmsg.php?", {{"Cookie", "PHPSESSID=" + a.sid}},
                               "vid=" + vid + "&rid=" + rid + "&msg=%3Cb%3E" + longMsg + "%3C%2Fb%3E",
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    // Typing named by the call id in sessionid reaches this chat's visitor as the last inbox
    // event.
    Get("/live/cadmin/istyping.php?sid=&sessionid=" + callId + "&istyping=1", a.sid);
    // The visitor's inbox keeps every event in order: the call, the chat opening, its own line,
    // both operator messages and the typing notice.
    Json inbox = Control("visitor/inbox", Obj({{"vid", vid}}));
    std::vector<std::string> types;
    for (const auto& e : inbox.at("events")) types.push_back(TextOf(e, "type"));
    EXPECT_EQ(types, (std::vector<std::string>{"calling", "chat", "mine", "msg", "msg", "typing"}));
    EXPECT_EQ(TextOf(inbox.at("events")[0], "question"), U8(u8"多少钱？"));
    EXPECT_EQ(TextOf(inbox.at("events")[2], "html"), "a&lt;b");  // the visitor's own line
    // The percent-encoded GET message arrives converted to this UTF-8 text.
    EXPECT_EQ(TextOf(inbox.at("events")[3], "html"), U8(u8"您好"));
    EXPECT_EQ(TextOf(inbox.at("events")[4], "html"), "<b>" + longMsg + "</b>");
    EXPECT_EQ(TextOf(inbox, "chat"), "active");
    // Empties op02's queue so that the close check below sees only the end-of-chat frame.
    Drain(b);

    // Both operators hear of the close; afterwards the visitor has no chat.
    auto closed = GetFrames("/live/c/aclose.php?vid=" + vid + "&rid=" + rid, a.sid);
    for (const auto& got : {closed, Drain(b)}) {
        frames = got;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, kVisitorEndChat);
        EXPECT_EQ(frames[0].fields[0], vid);
    }
    EXPECT_EQ(TextOf(Control("visitor/inbox", Obj({{"vid", vid}})), "chat"), "none");
}

TEST_F(SimServerTest, RequestEndedByTheVisitorAndLeaving) {
    Op op = Login("op01");
    std::string vid = Arrive();
    std::string rid = TextOf(Control("visitor/call", Obj({{"vid", vid}})), "rid");
    Control("visitor/leave", Obj({{"vid", vid}}));
    auto frames = Drain(op);
    // Arrival, call, end of call, leave: four events in that order.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].type, kVisitorCall);
    EXPECT_EQ(frames[2].type, kVisitorEndCall);
    EXPECT_EQ(frames[2].fields[0], vid);
    // The end-of-call frame names the call by the id in field 3 of the call frame.
    EXPECT_EQ(frames[2].fields[1], frames[1].fields[3]);
    EXPECT_EQ(frames[3].type, kVisitorLeft);
    // A visitor that has left can no longer send; the control API answers 409.
    Control("visitor/send", Obj({{"vid", vid}, {"msg", "x"}}), 409);
}

TEST_F(SimServerTest, InviteAndForcedChat) {
    Op op = Login("op01");
    std::string v1 = Arrive(), v2 = Arrive();
    Drain(op);
    Get("/live/c/ainvite.php?vid=" + v1, op.sid);
    EXPECT_EQ(Get("/live/c/a.php?", op.sid)->body, "ok");  // nothing happens until the visitor answers
    // The invite shows up only on the visitor's side, as its sole event.
    Json inbox = Control("visitor/inbox", Obj({{"vid", v1}}));
    ASSERT_EQ(inbox.at("events").size(), 1u);
    EXPECT_EQ(TextOf(inbox.at("events")[0], "type"), "invite");
    Control("visitor/invite_answer", Obj({{"vid", v1}, {"accept", true}}));
    auto frames = Drain(op);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kVisitorChat);
    EXPECT_EQ(frames[0].fields[0], v1);
    EXPECT_EQ(frames[0].fields[3], op.opid);

    // ainitialchat opens a chat with the visitor at once, without a request or an answer, and the
    // chat comes back in the command reply.
    frames = GetFrames("/live/c/ainitialchat.php?vid=" + v2, op.sid);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kVisitorChat);
    EXPECT_EQ(frames[0].fields[0], v2);
    // Typing without a request id goes to the operator's latest chat.
    Get("/live/cadmin/istyping.php?sid=&sessionid=&istyping=1", op.sid);
    inbox = Control("visitor/inbox", Obj({{"vid", v2}}));
    EXPECT_EQ(TextOf(inbox.at("events").back(), "type"), "typing");
    // A visitor already chatting cannot be invited.
    Get("/live/c/ainvite.php?vid=" + v2, op.sid);
    // The last inbox event is still the typing notice, so the invite never reached the visitor.
    EXPECT_EQ(TextOf(Control("visitor/inbox", Obj({{"vid", v2}})).at("events").back(), "type"), "typing");
}

TEST_F(SimServerTest, GuestNameReachesEveryOperator) {
    Op a = Login("op01"), b = Login("op02");
    std::string vid = Arrive(Obj({{"guest_id", "G1"}}));
    Drain(a);
    Drain(b);
    // The name is sent as GBK percent bytes and comes back as UTF-8, both in the sender's reply
    // and in every other operator's queue.
    auto set = GetFrames("/live/c/asetguest.php?guestid=G1&name=%D5%C5%C8%FD", a.sid);
    for (const auto& frames : {set, Drain(b)}) {
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, kVisitorGuest);
        EXPECT_EQ(frames[0].fields, (std::vector<std::string>{"G1", "张三"}));
    }
    // The name stays with the guest: a later visit arrives with it.
    Control("visitor/leave", Obj({{"vid", vid}}));
    Arrive(Obj({{"guest_id", "G1"}}));
    auto drained = Drain(a);
    auto frames = OfType(drained, kVisitorAdd);
    ASSERT_EQ(frames.size(), 1u);
    // Field 4 of the new arrival carries the name stored for G1.
    EXPECT_EQ(frames[0]->fields[4], "张三");
}

TEST_F(SimServerTest, FileSentToTheVisitor) {
    Op op = Login("op01");
    std::string vid = Arrive();
    Get("/live/c/ainitialchat.php?vid=" + vid, op.sid);
    // The request id of the chat just opened is read from the visitor's inbox.
    std::string rid = TextOf(Control("visitor/inbox", Obj({{"vid", vid}})), "rid");
    const std::string b = "---------------------------121126134507123";
    // The bytes include a zero, 0xFF and a CRLF, so the upload has to be read by length, not as
    // text or lines.
    std::string bytes = std::string("\x00\x01\xFF", 3) + "data\r\n";
    // The filename carries a Windows path; only its last part, price.txt, is kept as the name the
    // visitor sees.
    std::string body =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\n" + vid + "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\n" + rid + "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\docs\\price.txt\"\r\n"
        "Content-Type: \r\n\r\n" +
        bytes + "\r\n--" + b + "--\r\n";
    auto res = Client()->Post("/live/c/asendfile.php?", {{"Cookie", "PHPSESSID=" + op.sid}}, body,
                              "multipart/form-data; boundary=" + b);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    Json inbox = Control("visitor/inbox", Obj({{"vid", vid}}));
    const Json& e = inbox.at("events").back();
    EXPECT_EQ(TextOf(e, "type"), "file");
    EXPECT_EQ(TextOf(e, "name"), "price.txt");
    // The operator's sign-in opens it; nobody's does not.
    auto file = Get(TextOf(e, "url"), op.sid);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    EXPECT_EQ(file->body, bytes);
    // The same URL without a session cookie is refused with 403.
    auto anyone = Get(TextOf(e, "url"));
    ASSERT_TRUE(anyone);
    EXPECT_EQ(anyone->status, 403);
}

TEST_F(SimServerTest, ReplyLibraryUploadAndDownload) {
    Op admin = Login("admin"), other = Login("op02");
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"gb2312\"?><root><c n=\"新\"><i n=\"t\">a&amp;b</i></c></root>";
    const std::string b = "---------------------------121126134507999";
    // The body begins with a CRLF before the first boundary, and the upload must still succeed.
    std::string body = "\r\n--" + b +
                       "\r\nContent-Disposition: form-data; name=\"faqfile\"; filename=\"/tmp/ife1.xml\"\r\n"
                       "Content-Type: \r\n\r\n" +
                       doc + "\r\n--" + b + "--\r\n";
    auto up = [&](const Op& op) {
        return Client()->Post("/live/c/acannedxml.php?action=save_canned&",
                              {{"Cookie", "PHPSESSID=" + op.sid}}, body,
                              "multipart/form-data; boundary=" + b);
    };
    auto res = up(admin);
    ASSERT_TRUE(res);
    auto frames = Frames(res->body);
    // The uploader's reply starts with the upload confirmation and also carries the change notice
    // for the uploader.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, kFaqUpOk);
    EXPECT_EQ(frames[0].payload, "");
    EXPECT_EQ(OfType(frames, kFaqChanged).size(), 1u);
    // Other operators learn of the change through their queue, with the same library path that
    // login field 8 gives.
    frames = Drain(other);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kFaqChanged);
    EXPECT_EQ(frames[0].fields[0], "/faq/demo.xml");
    // The stored library is served back byte for byte.
    EXPECT_EQ(Get("/live/faq/demo.xml")->body, doc);

    // Only an administrator may replace the library.
    EXPECT_EQ(up(other)->body, "ok");

    // With faq_gzip on, the library is gzipped only for requests that accept gzip; the plain GET
    // below gets no Content-Encoding.
    Control("config", Obj({{"faq_gzip", true}}));
    auto gz = Get("/live/faq/demo.xml", "", {{"Accept-Encoding", "gzip,deflate"}});
    ASSERT_TRUE(gz);
    EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(gz->body, GzipCompress(doc));
    EXPECT_EQ(Get("/live/faq/demo.xml")->get_header_value("Content-Encoding"), "");

    // A refresh request returns the change notice on demand.
    frames = GetFrames("/live/c/afaqrefresh.php", other.sid);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, kFaqChanged);
}

TEST_F(SimServerTest, SignInElsewhereIsAnnounced) {
    Op first = Login("op01");
    Op second = Login("op01");  // another machine: no cookie
    EXPECT_NE(first.sid, second.sid);
    auto drained = Drain(first);
    auto frames = OfType(drained, kOpLogin);
    // The first session hears of the second sign-in: the operator id, the new session id and a
    // time in seconds at most five seconds before now.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->fields[0], first.opid);
    EXPECT_EQ(frames[0]->fields[1], second.sid);
    EXPECT_GE(std::stoll(frames[0]->fields[2]), std::time(nullptr) - 5);

    // The control API can fake a sign-in elsewhere and returns the session id it announces, which
    // the second session then receives.
    std::string sid = TextOf(Control("operator/elsewhere", Obj({{"login", "op01"}})), "session");
    drained = Drain(second);
    frames = OfType(drained, kOpLogin);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->fields[1], sid);
}

TEST_F(SimServerTest, StatusLeaveCountAndInjectedEvents) {
    Op op = Login("op01");
    EXPECT_EQ(Get("/live/c/asetstatus.php?action=busy", op.sid)->body, "ok");
    bool busy = false;
    Json state = Control("state");
    // The status set through asetstatus shows in the control API's state for that session.
    for (const auto& s : state.at("sessions"))
        if (TextOf(s, "id") == op.sid) busy = TextOf(s, "status") == "busy";
    EXPECT_TRUE(busy);
    // A leave-message count and an event of arbitrary type are queued in that order; type 999
    // passes through unchanged, with no fields.
    Control("leavemsg", Obj({{"count", 7}}));
    Control("event", Obj({{"login", "op01"}, {"type", 999}, {"fields", Json::array()}}));
    auto frames = Drain(op);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, kLeaveMsgCount);
    EXPECT_EQ(frames[0].payload, "7");
    EXPECT_EQ(frames[1].type, 999);
}

TEST_F(SimServerTest, WidgetOriginsAndBlocksThroughTheControlApi) {
    // The allowed embedding origins follow 'self' in the chat page's frame-ancestors policy.
    Control("site/origins", Obj({{"origins", Json::array({"http://127.0.0.2:8080"})}}));
    auto page = Get("/w/demo/chat");
    ASSERT_TRUE(page);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("frame-ancestors 'self' http://127.0.0.2:8080"),
              std::string::npos);
    // An unknown site is a 404.
    Control("site/origins", Obj({{"site", "nosuch"}, {"origins", Json::array()}}), 404);
    // Blocking the loopback address refuses this test's own widget arrival with 403 and a body
    // naming the block.
    Control("visitor/block", Obj({{"ip", "127.0.0.1"}}));
    httplib::Client http("127.0.0.1", server_->port());
    auto arrive = http.Post("/w/api/arrive", {{"Origin", "http://127.0.0.1:" + std::to_string(server_->port())}},
                            R"({"site":"demo"})", "application/json");
    ASSERT_TRUE(arrive);
    EXPECT_EQ(arrive->status, 403);
    EXPECT_NE(arrive->body.find("blocked"), std::string::npos);
}

TEST_F(SimServerTest, FaultsPerEndpoint) {
    Op op = Login("op01");
    const std::string ka = "/live/c/a.php?";
    struct Case {
        const char* name;
        Json fault;
        std::function<void(const httplib::Result&)> check;
    };
    // Each case sets one fault on the keep-alive, checks the faulty reply, then checks that the
    // next request is normal. close, silence and truncate leave the client with no result at all.
    std::vector<Case> cases = {
        {"status", Obj({{"kind", "status"}, {"status", 503}, {"body", "busy"}}),
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 503);
             EXPECT_EQ(r->body, "busy");
         }},
        {"empty", Obj({{"kind", "empty"}}),
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, 200);
             EXPECT_EQ(r->body, "");
         }},
        {"close", Obj({{"kind", "close"}}), [](const httplib::Result& r) { EXPECT_FALSE(r); }},
        {"silence", Obj({{"kind", "silence"}, {"delay_ms", 100}}),
         [](const httplib::Result& r) { EXPECT_FALSE(r); }},
        {"truncate", Obj({{"kind", "truncate"}}), [](const httplib::Result& r) { EXPECT_FALSE(r); }},
        {"garbage", Obj({{"kind", "garbage"}, {"size", 64}}),
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // garbage answers with exactly size bytes.
             EXPECT_EQ(r->body.size(), 64u);
         }},
        {"malformed", Obj({{"kind", "malformed"}}),
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // malformed must not read as frames.
             EXPECT_FALSE(ReadFrames(r->body).error.empty());
         }},
        {"gzip", Obj({{"kind", "gzip"}}),
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->get_header_value("Content-Encoding"), "gzip");
             // gzip compresses the normal ok reply.
             EXPECT_EQ(r->body, GzipCompress("ok"));
         }},
        {"raw", Obj({{"kind", "raw"}, {"body_hex", "0231303405"}}),
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             // The body is the bytes the hex string spells, sent as they are.
             EXPECT_EQ(r->body,
                       "\x02"
                       "104\x05");
         }},
        {"delay", Obj({{"kind", "delay"}, {"delay_ms", 50}}),
         [](const httplib::Result& r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->body, "ok");
         }},
    };
    for (auto& c : cases) {
        // The fault path has no /live prefix yet still matches the request below, which has one.
        c.fault["path"] = "/c/a.php";
        Control("fault", c.fault);
        SCOPED_TRACE(c.name);
        c.check(Get(ka, op.sid));
        // A fault is used up by one request; the next is answered normally.
        EXPECT_EQ(Get(ka, op.sid)->body, "ok");
    }
    // Faults match their endpoint only; a query part narrows the match.
    Control("fault", Obj({{"path", "/c/alogin.php?action=login"}, {"kind", "status"}, {"count", -1}}));
    // count -1 keeps the fault for any number of requests, and a status fault with no status gives
    // 500. The loginserver query does not match action=login, so it is unaffected.
    EXPECT_EQ(Get("/morvale/c/alogin.php?action=loginserver&site=demo")->status, 200);
    EXPECT_EQ(Get("/live/c/alogin.php?action=login&site=demo&user=op01&pass=123456")->status, 500);
    EXPECT_EQ(Get("/live/c/alogin.php?action=login&site=demo&user=op01&pass=123456")->status, 500);
    Control("faults/clear");
    // faults/clear removes even an unlimited fault.
    EXPECT_EQ(Get("/live/c/alogin.php?action=login&site=demo&user=op01&pass=123456")->status, 200);
    // A path without a leading slash and an unknown kind are both refused with 400.
    Control("fault", Obj({{"path", "c/a.php"}}), 400);
    Control("fault", Obj({{"path", "/c/a.php"}, {"kind", "explode"}}), 400);
}

TEST_F(SimServerTest, FaultThatReplacesTheReplyKeepsQueuedEventsAndDoesNotHold) {
    Op op = Login("op01");
    Drain(op);
    // One event is queued before the faults.
    Control("event", Obj({{"login", "op01"}, {"type", 999}, {"fields", Json::array()}}));
    // Each of these kinds writes its own reply instead of the real one, and none takes the queued
    // event.
    for (const char* kind : {"status", "empty", "garbage", "malformed", "raw"}) {
        SCOPED_TRACE(kind);
        Control("fault", Obj({{"path", "/c/a.php"}, {"kind", kind}}));
        Get("/live/c/a.php?", op.sid);
    }
    // The failed replies took nothing: the event is still there for the next request.
    auto frames = Drain(op);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 999);

    // A failing subscription answers at once, not after holding the request.
    server_->Stop();
    // A fresh server with a one-minute hold: a held subscription would outlast the 5 s read
    // timeout below, so the 500 shows the fault answered at once.
    SimOptions o;
    o.port = 0;
    o.service.pushHoldMs = 60000;
    server_ = std::make_unique<SimServer>(o);
    ASSERT_TRUE(server_->Start());
    // The new server knows no earlier session, so the operator signs in again.
    op = Login("op01");
    Control("fault", Obj({{"path", "/sub.php"}, {"kind", "status"}}));
    auto c = Client();
    c->set_read_timeout(5, 0);
    auto res = c->Get("/live/sub.php?id=op_" + op.sid, {{"If-Modified-Since", "0"}, {"If-None-Match", "0"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
}

TEST_F(SimServerTest, StopAndResumeAnswering) {
    Op op = Login("op01");
    // In the default stop mode requests are held unanswered until resume, then answered as usual.
    Control("stop");
    auto held = std::async(std::launch::async, [&] { return Get("/live/c/a.php?", op.sid); });
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    Control("resume");
    auto res = held.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "ok");
    // In drop mode requests fail at once with no reply; resume brings normal answers back.
    Control("stop", Obj({{"mode", "drop"}}));
    EXPECT_FALSE(Get("/live/c/a.php?", op.sid));
    Control("resume");
    EXPECT_TRUE(Get("/live/c/a.php?", op.sid));
}

// An outage longer than the client's patience: it gives up on requests the service holds. When the
// service answers again, those requests take nothing queued with them, and signing in again with
// the same session keeps the queue.
TEST_F(SimServerTest, RequestsGivenUpInAnOutageTakeNothingQueued) {
    Op op = Login("op01");
    Drain(op);
    Control("stop");
    Control("event", Obj({{"login", "op01"}, {"type", 999}, {"fields", Json::array()}}));
    for (const std::string path :
         {"/live/c/a.php?",
          "/live/c/alogin.php?action=login&site=demo&user=op01&pass=123456&app=morvale&ver=1.0.0.1&hide=0"}) {
        auto impatient = Client();
        // A 200 ms read timeout makes the client give up on both the keep-alive and the sign-in
        // while the server holds them.
        impatient->set_read_timeout(0, 200000);
        EXPECT_FALSE(impatient->Get(path, {{"Cookie", "PHPSESSID=" + op.sid}})) << path;
    }
    Control("resume");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits up to 10 s until the server has finished the requests it held, so the checks below do
    // not race them.
    while (server_->RequestsInHand() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server_->RequestsInHand(), 0);
    // Same session after the sign-in, and the event queued during the outage is still there, once.
    EXPECT_EQ(Login("op01", op.sid).sid, op.sid);
    auto frames = Drain(op);
    EXPECT_EQ(OfType(frames, 999).size(), 1u);
}

TEST_F(SimServerTest, RequestLog) {
    Op op = Login("op01");
    Get("/live/c/asendmsg.php?vid=V1&rid=R1&msg=%C4%E3", op.sid);
    Json log = Control("log", Obj({{"since", 0}}));
    // since 0 returns every entry: the login and the send.
    ASSERT_EQ(log.size(), 2u);
    const Json& e = log[1];
    EXPECT_EQ(TextOf(e, "method"), "GET");
    EXPECT_EQ(TextOf(e, "path"), "/live/c/asendmsg.php");
    // Query parameters are logged decoded; the GBK percent bytes appear as UTF-8.
    EXPECT_EQ(TextOf(e.at("params"), "msg"), U8(u8"你"));
    // Headers are logged as text in Name: value form.
    EXPECT_NE(TextOf(e, "headers").find("Cookie: PHPSESSID=" + op.sid), std::string::npos);
    // since takes the n of the last entry seen and returns only later ones, here none.
    EXPECT_EQ(Control("log", Obj({{"since", NumberOf(e, "n")}})).size(), 0u);
}

TEST_F(SimServerTest, TransferBetweenOperators) {
    Op a = Login("op01"), b = Login("op02");
    std::string vid = Arrive(Obj({{"ip", "5.6.7.8"}}));
    std::string rid = TextOf(Control("visitor/call", Obj({{"vid", vid}, {"question", "q1"}})), "rid");
    Get("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid + "&user=op01&opid=" + a.opid +
            "&site=demo",
        a.sid);
    // A message before the transfer, so that it turns up in the transcript later.
    Control("visitor/send", Obj({{"vid", vid}, {"msg", "before transfer"}}));
    Drain(a);
    Drain(b);

    // The page lists the other operators; only those signed in can be chosen.
    std::string page = "/live/c/atransfer.php?PHPSESSID=" + a.sid + "&vid=" + vid + "&rid=" + rid;
    // The transfer page takes its session from the query, not from a cookie.
    auto list = Get(page);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    // The colleague's link carries the page's form token: without it no transfer is made.
    std::smatch link;
    // Captures the to and csrf part of the link next to op02's display name, reused below.
    ASSERT_TRUE(std::regex_search(list->body, link,
                                  std::regex("href=\"atransfer\\.php\\?[^\"]*(&to=" + b.opid + "&csrf=[0-9a-f]+)\">小李")))
        << list->body;
    // The administrator, who is not signed in, is listed in a different form; op01's own name does
    // not appear at all.
    EXPECT_NE(list->body.find("管理员（admin，离线）"), std::string::npos);
    EXPECT_EQ(list->body.find("小王"), std::string::npos);
    // Without the csrf token the page reports failure.
    EXPECT_NE(Get(page + "&to=" + b.opid)->body.find("转接失败"), std::string::npos);
    auto done = Get(page + link[1].str());
    ASSERT_TRUE(done);
    // On success the page closes itself through me:://close, both in a refresh and in script.
    EXPECT_NE(done->body.find("url=me:://close"), std::string::npos);
    EXPECT_NE(done->body.find("location.href='me:://close'"), std::string::npos);

    std::string transferCall;
    // Both operators get the offer as a call frame: field 0 is not 1, field 4 is the chat's
    // request id, 6 and 7 are the offered operator, and field 3 is a new call id kept for later.
    for (const Op* op : {&a, &b}) {
        auto frames = Drain(*op);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, kVisitorCall);
        const auto& f = frames[0].fields;
        ASSERT_EQ(f.size(), 8u);
        EXPECT_NE(f[0], "1");
        EXPECT_EQ(f[2], vid);
        EXPECT_EQ(f[4], rid);
        EXPECT_EQ(f[6], b.opid);
        EXPECT_EQ(f[7], "小李");
        transferCall = f[3];
    }
    // Until the offered operator accepts, the chat stays with the first.
    Control("visitor/send", Obj({{"vid", vid}, {"msg", "still here"}}));
    // The visitor's message still reaches op01 alone.
    EXPECT_EQ(OfType(Drain(a), kVisitorMsg).size(), 1u);
    Drain(b);

    auto accepted = GetFrames("/live/c/aaccept.php?action=accept&aspid=1001&rid=" + rid +
                                  "&user=op02&opid=" + b.opid + "&site=demo",
                              b.sid);
    // Accepting moves the chat: both sides get the transfer frame with the whole transcript, lines
    // separated by CRLF.
    for (const auto& frames : {accepted, Drain(a)}) {
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, kVisitorTransfer);
        const auto& f = frames[0].fields;
        ASSERT_EQ(f.size(), 7u);
        EXPECT_EQ(f[0], vid);
        EXPECT_EQ(f[1], rid);
        EXPECT_EQ(f[2], b.opid);
        EXPECT_EQ(f[3], "op02");
        EXPECT_NE(f[6].find("before transfer"), std::string::npos);
        EXPECT_NE(f[6].find("still here"), std::string::npos);
        EXPECT_NE(f[6].find("\r\n<div class='outMsg'>"), std::string::npos);
    }
    Control("visitor/send", Obj({{"vid", vid}, {"msg", "after"}}));
    auto toB = Drain(b);
    ASSERT_EQ(OfType(toB, kVisitorMsg).size(), 1u);
    auto toA = Drain(a);
    auto content = OfType(toA, kVisitorChatContent);
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0]->fields[2], transferCall);  // the key the first operator's session now carries
    // The first operator can no longer write into the chat.
    Get("/live/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=x", a.sid);
    Json inbox = Control("visitor/inbox", Obj({{"vid", vid}}));
    std::vector<std::string> sinceTransfer;  // the visitor's own "after", and nothing from the first
    // Clearing on each transfer event leaves only what followed the last one.
    for (const auto& e : inbox.at("events")) {
        sinceTransfer.push_back(TextOf(e, "type"));
        if (TextOf(e, "type") == "transfer") sinceTransfer.clear();
    }
    EXPECT_EQ(sinceTransfer, std::vector<std::string>{"mine"});

    // Transfers of a chat that is not the operator's own are refused on the page.
    auto refused =
        Get("/live/c/atransfer.php?PHPSESSID=" + a.sid + "&vid=" + vid + "&rid=" + rid + "&to=" + b.opid);
    EXPECT_NE(refused->body.find("转接失败"), std::string::npos);
}

TEST_F(SimServerTest, WebPagesCheckTheSession) {
    Op admin = Login("admin"), op = Login("op01");
    struct Nav {
        const char* go;
        const char* target;
    } navs[] = {{"tongji", "/live/setting/stats.php?"},
                {"kf", "/live/setting/operators.php?"},
                {"style", "/live/setting/style_code.php?action=generate&deptid=0&"},
                {"msg", "/live/setting/chat_msglist.php?"},
                {"msgoff", "/live/setting/leavemsg.php?"}};
    // nav.php redirects to each settings page with the session in the query; that page must open
    // with the session and declare GBK in its Content-Type.
    for (const auto& n : navs) {
        auto res = Get(std::string("/live/setting/nav.php?go=") + n.go + "&PHPSESSID=" + op.sid);
        ASSERT_TRUE(res) << n.go;
        EXPECT_EQ(res->status, 302) << n.go;
        std::string location = res->get_header_value("Location");
        EXPECT_EQ(location, std::string(n.target) + "PHPSESSID=" + op.sid) << n.go;
        auto page = Get(location);
        ASSERT_TRUE(page) << n.go;
        EXPECT_EQ(page->status, 200) << n.go;
        EXPECT_NE(page->get_header_value("Content-Type").find("GBK"), std::string::npos);
    }
    // A missing or unknown session is 403, an unknown go target a 404 naming it, the company page
    // wants an administrator, and the password pages need no session.
    struct Case {
        std::string path;
        int status;
        const char* contains;
    } cases[] = {
        {"/live/setting/stats.php?PHPSESSID=nosuch", 403, "登录已失效"},
        {"/live/setting/nav.php?go=tongji&", 403, "登录已失效"},
        {"/live/setting/nav.php?go=bogus&PHPSESSID=" + op.sid, 404, "bogus"},
        {"/live/setting/style_company.php?PHPSESSID=" + op.sid + "&action=clientread", 403, "管理员"},
        {"/live/setting/style_company.php?PHPSESSID=" + admin.sid +
             "&action=clientread&aspID=1001&url=options.php",
         200, "公司设置"},
        {"/live/setting/leavemsg.php?PHPSESSID=" + op.sid, 200, "访客留言 2"},
        {"/live/setting/operators.php?PHPSESSID=" + op.sid, 200, "小李"},
        {"/live/reg/getpassword.php", 200, "找回密码"},
        {"/live/reg/getpassword.php?site=demo&user=op01&email=a%40b.cn", 200, "a@b.cn"},
    };
    for (const auto& c : cases) {
        auto res = Get(c.path);
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.path << "\n" << res->body;
    }
}

TEST_F(SimServerTest, GuestOldChats) {
    Op op = Login("op01");
    std::string vid = Arrive(Obj({{"guest_id", "G9"}}));
    Get("/live/c/ainitialchat.php?vid=" + vid, op.sid);
    std::string rid = TextOf(Control("visitor/inbox", Obj({{"vid", vid}})), "rid");
    Get("/live/c/asendmsg.php?vid=" + vid + "&rid=" + rid + "&msg=%3Cb%3Eold%3C%2Fb%3E", op.sid);
    // Closing files the chat under guest G9; the old-chats page shows the message HTML as it was
    // sent.
    Get("/live/c/aclose.php?vid=" + vid + "&rid=" + rid, op.sid);
    auto res = Get("/live/c/aguestoldchats.php?PHPSESSID=" + op.sid + "&gid=G9");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("<div class='msg'><b>old</b></div>"), std::string::npos);
    // A guest with no history gets the no-records text.
    EXPECT_NE(Get("/live/c/aguestoldchats.php?PHPSESSID=" + op.sid + "&gid=G0")->body.find("没有对话记录"),
              std::string::npos);
}

TEST_F(SimServerTest, UpdateDescriptionAndInstaller) {
    Control("update", Obj({{"version", "1.2.0.0"},
                           {"noticetype", 2},
                           {"description", U8(u8"修复问题||提速")},
                           {"installer", "12345"}}));
    auto res = Get("/live/dl/update.php?app=morvale&ver=1.0.0.1&l=demo");
    ASSERT_TRUE(res);
    const std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
    const std::string offer =
        "[morvale]\r\nversion=1.2.0.0\r\nmajor_version=1\r\nminor_version=2\r\nrelease_version=0\r\n"
        "build_version=0\r\nurl_download=" +
        base +
        "/live/dl/morvale-setup.exe\r\n"
        "filename=morvale-setup.exe\r\nfilesize=5\r\nnoticetype=2\r\ndescription=修复问题||提速\r\n";
    // The offer is key=value text with CRLF lines in a fixed order; the download URL points at
    // this server.
    ASSERT_EQ(res->body.substr(0, offer.size()), offer);
    // Then the installer's signature by the test key.
    EXPECT_TRUE(std::regex_match(res->body.substr(offer.size()), std::regex("signature=[0-9a-f]{128}\r\n")))
        << res->body;
    EXPECT_EQ(Get("/live/dl/morvale-setup.exe")->body, "12345");
    // A signature to announce instead, and an installer changed after signing.
    Control("update", Obj({{"signature", "00"}, {"tamper", true}}));
    EXPECT_NE(Get("/live/dl/update.php?app=morvale")->body.find("\r\nsignature=00\r\n"), std::string::npos);
    // tamper changes the served installer after signing: 12345 comes back as 12344.
    EXPECT_EQ(Get("/live/dl/morvale-setup.exe")->body, "12344");
    Control("update", Obj({{"filesize", 6}}));
    // filesize can be announced apart from the real size.
    EXPECT_NE(Get("/live/dl/update.php?app=morvale")->body.find("filesize=6\r\n"), std::string::npos);
    // Only the installer's own name is served below /dl/.
    EXPECT_EQ(Get("/live/dl/other.exe")->status, 404);
}

TEST_F(SimServerTest, VisitorSitePages) {
    auto res = Get("/site/demo/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The site page carries its site id and points its script at the control API's visitor
    // endpoints.
    EXPECT_NE(res->body.find("data-site=\"demo\""), std::string::npos);
    EXPECT_NE(res->body.find("/_sim/visitor/"), std::string::npos);
    EXPECT_EQ(Get("/site/demo/price.html")->status, 200);
    // An unknown site and an unknown page are both 404.
    EXPECT_EQ(Get("/site/nosuch/")->status, 404);
    EXPECT_EQ(Get("/site/demo/nosuch.html")->status, 404);
}

// A port that another service listens on is no place for a second one: it is refused at start
// rather than shared (which would split the workbench's requests between two services).
TEST_F(SimServerTest, APortInUseIsRefusedAtStart) {
    SimOptions o;
    o.port = server_->port();
    // No scripted visitors, so the second instance only tries to bind.
    o.scriptedVisitors = 0;
    SimServer second(o);
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.StartError(), "address in use");

    // The program run on the busy port exits with status 2 and names the address on standard
    // error.
    morvale::test::ChildProcess process(MORVALE_SIM,
                                        {"--listen", "127.0.0.1:" + std::to_string(server_->port())});
    EXPECT_EQ(process.Wait(), 2);
    // Its standard error is read by a thread of its own, which may come after the exit status.
    EXPECT_NE(process.WaitForErr({"morvale-sim: cannot listen on 127.0.0.1:" +
                                  std::to_string(server_->port()) + ": address in use"}),
              "")
        << process.ErrText();
    // The first service still answers every request.
    EXPECT_EQ(Get("/")->status, 200);
}

TEST(SimProgram, OptionsHelpVersionAndMistakes) {
    // Status 0 for help and version, 2 for any argument mistake. 65536 is one past the largest
    // port, so it fails the HOST:PORT form just as a bare port does.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;  // a line of standard output or error holding this
    } cases[] = {
        {{"--help"}, 0, "usage: morvale-sim [--listen HOST:PORT]", ""},
        {{"-h"}, 0, "--push-hold MS", ""},
        {{"--version"}, 0, std::string("morvale-sim ") + MORVALE_VERSION_TEXT, ""},
        {{"--bogus"}, 2, "", "morvale-sim: unknown argument --bogus"},
        {{"--visitors", "1", "extra"}, 2, "", "morvale-sim: unknown argument extra"},
        {{"--listen"}, 2, "", "morvale-sim: --listen needs a value"},
        {{"--listen", "8848"}, 2, "", "morvale-sim: --listen wants HOST:PORT"},
        {{"--listen", "127.0.0.1:65536"}, 2, "", "morvale-sim: --listen wants HOST:PORT"},
        {{"--visitors", "1001"}, 2, "", "morvale-sim: bad value 1001"},
        {{"--accounts", "/nonexistent/accounts.txt"}, 2, "", "morvale-sim: accounts:"},
    };
    // Each case runs the real program; a non-empty out or err must show up on some line of that
    // stream, found by waiting for it.
    for (const auto& c : cases) {
        const std::string name = c.args.front();
        morvale::test::ChildProcess process(MORVALE_SIM, c.args);
        EXPECT_EQ(process.Wait(), c.status) << name;
        if (!c.out.empty()) {
            EXPECT_NE(process.WaitFor({c.out}), "") << name;
        }
        if (!c.err.empty()) {
            EXPECT_NE(process.WaitForErr({c.err}), "") << name << ": " << process.ErrText();
        }
    }
}

}  // namespace
}  // namespace morvale::sim
