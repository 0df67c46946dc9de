/*
 * Drives ServiceHandler with hand-built HttpRequest values and checks its replies: which paths
 * answer below an optional prefix, how the Host header shapes the addresses handed out, how a
 * sign-in cookie and form body reach the operator pages, and how held subscriptions and visitor
 * inbox polls finish later. The fixture owns one Service with two demo accounts and a handler over
 * it. Ask expects the reply callback to run once before Handle returns, while Start returns a
 * future for replies that arrive later from another thread. SignIn must come before anything that
 * needs a session, and push_hold_ms is set through Configure before each test relies on a hold
 * length.
 */
#include "service/http_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "service/service.h"
#include "service/wire.h"
#include "service_fixture.h"
#include "sim/frame_reader.h"

namespace morvale::service {
namespace {

// Both accounts are on the demo site with the password the sign-in requests send; the tests sign
// in only as admin, so op01 stays signed out.
std::vector<Account> Accounts() {
    return {{"demo", "admin", "123456", "Admin", true, false, ""},
            {"demo", "op01", "123456", "Op", false, false, ""}};
}

// Returns the value of the first header whose name matches exactly, case included, or an empty
// string when none does, so a missing header and an empty one look the same.
std::string HeaderOf(const HttpReply& reply, std::string_view name) {
    for (const auto& [k, v] : reply.headers)
        if (k == name) return v;
    return {};
}

int ThreadCount() {
    int n = 0;
    // Each entry under /proc/self/task is one thread of this process on Linux, so a held request
    // that started its own thread would raise the count.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

class HandlerTest : public ::testing::Test {
  protected:
    // One exchange whose reply may come later, from another thread.
    std::future<HttpReply> Start(std::string target, Headers headers = {}) {
        HttpRequest request;
        request.method = "GET";
        // Splits at the first '?': "/sub.php?id=op_x" gives path "/sub.php" and query "id=op_x";
        // with no '?' find gives npos and substr keeps the whole target as the path. The split has
        // to happen before target is moved into the request.
        const size_t q = target.find('?');
        request.path = target.substr(0, q);
        if (q != std::string::npos) request.query = target.substr(q + 1);
        request.target = std::move(target);
        request.headers = std::move(headers);
        // The promise lives in a shared_ptr copied into the callback, so it outlives this call
        // when the handler answers later from another thread; taking the future after Handle is
        // fine even if the value is already set.
        auto replied = std::make_shared<std::promise<HttpReply>>();
        handler_.Handle(std::move(request),
                        [replied](HttpReply reply) { replied->set_value(std::move(reply)); });
        return replied->get_future();
    }
    // One exchange; the routes these tests use answer before Handle returns.
    HttpReply Ask(std::string method, std::string target, Headers headers = {}, std::string body = {}) {
        HttpRequest request;
        request.method = std::move(method);
        request.target = target;
        const size_t q = target.find('?');
        request.path = target.substr(0, q);
        if (q != std::string::npos) request.query = target.substr(q + 1);
        request.headers = std::move(headers);
        request.body = std::move(body);
        std::optional<HttpReply> got;
        int calls = 0;
        // The callback captures locals by reference, so it must run before Ask returns; the check
        // on calls flags a route that answered later or more than once, and an unanswered request
        // yields a default HttpReply.
        handler_.Handle(std::move(request), [&](HttpReply reply) {
            ++calls;
            got = std::move(reply);
        });
        EXPECT_EQ(calls, 1) << target;
        return got ? *got : HttpReply{};
    }
    std::string SignIn(const std::string& prefix = "/live") {
        // The login reply must be exactly one frame whose first field is "1" for the sign-in to
        // count.
        HttpReply r =
            Ask("GET", prefix + "/c/alogin.php?site=demo&user=admin&pass=123456", {{"Host", "h:1"}});
        auto frames = sim::test::ReadFrames(r.body);
        EXPECT_TRUE(frames.error.empty() && frames.frames.size() == 1 &&
                    frames.frames[0].fields.at(0) == "1");
        const std::string cookie = HeaderOf(r, "Set-Cookie");
        // Cuts the session id out of Set-Cookie by skipping ten characters, the length of
        // "PHPSESSID=", and stopping at the first ';': "PHPSESSID=ab12; path=/" gives "ab12"; with
        // no ';' the rest of the value is kept.
        return cookie.substr(10, cookie.find(';') - 10);
    }

    // Members are built in declaration order, so signIn_ exists before service_ takes it as a
    // seam, and service_ exists before handler_ refers to it.
    std::shared_ptr<test::TestSignIn> signIn_ = std::make_shared<test::TestSignIn>();
    Service service_{Accounts(), ServiceOptions{}, ServiceSeams{nullptr, signIn_, nullptr}};
    // The first HandlerOptions value is the address used when a request carries no Host header, as
    // AddressesHandedOutNameTheHostAsked shows.
    ServiceHandler handler_{service_, HandlerOptions{"http://default:9", {}}};
};

TEST_F(HandlerTest, EndpointsAnswerBelowAnyPrefixAndNothingElse) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // At most one prefix segment may come before a route; the .xml route needs a non-empty, known
    // site name; stats.php refuses with 403 without a sign-in; and DELETE gets 405 even on an
    // unknown script.
    const Case cases[] = {
        {"GET", "/c/alogin.php?action=loginserver&site=demo", 200},
        {"GET", "/live/c/alogin.php?action=loginserver&site=demo", 200},
        {"POST", "/ed2/c/alogin.php?action=loginserver&site=demo", 200},
        {"GET", "/a/b/c/alogin.php?action=loginserver&site=demo", 404},  // one prefix segment at most
        {"GET", "/nothing.php", 404},
        {"GET", "/faq/demo.xml", 200},
        {"GET", "/live/faq/demo.xml", 200},
        {"GET", "/faq/.xml", 404},
        {"GET", "/faq/nosuchsite.xml", 404},
        {"GET", "/files/nosuchfile/x.txt", 404},
        {"GET", "/setting/stats.php", 403},  // no sign-in
        {"DELETE", "/c/a.php", 405},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(c.method, c.target).status, c.status) << c.method << ' ' << c.target;
}

TEST_F(HandlerTest, AddressesHandedOutNameTheHostAsked) {
    const std::string frame =
        Ask("GET", "/c/alogin.php?action=loginserver&site=demo", {{"host", "shop:81"}}).body;
    // The loginserver frame names the Host the request gave, in lower-case "host" here, followed
    // by the /live prefix.
    EXPECT_EQ(frame, Frame(kLoginServer, 0, "http://shop:81/live"));
    EXPECT_EQ(Ask("GET", "/c/alogin.php?action=loginserver&site=demo").body,
              Frame(kLoginServer, 0, "http://default:9/live"));
    // A handler given a second address uses it in place of the Host header, which here names an
    // internal address and port.
    ServiceHandler behindProxy{service_, HandlerOptions{"http://default:9", "https://chat.example"}};
    HttpRequest request;
    request.method = "GET";
    request.path = "/c/alogin.php";
    request.query = "action=loginserver&site=demo";
    request.headers = {{"Host", "10.0.0.5:8848"}};
    std::string body;
    // The request is passed as an lvalue; body is read right after Handle because this route
    // answers before Handle returns.
    behindProxy.Handle(request, [&](HttpReply reply) { body = reply.body; });
    EXPECT_EQ(body, Frame(kLoginServer, 0, "https://chat.example/live"));
}

TEST_F(HandlerTest, FormBodyCookieAndPagesOfASignIn) {
    const std::string sid = SignIn();
    ASSERT_FALSE(sid.empty());
    // The form body's parameters count like the query's; the session comes from the cookie.
    HttpReply status =
        Ask("POST", "/live/c/asetstatus.php",
            {{"Cookie", "x=1; PHPSESSID=" + sid}, {"Content-Type", "application/x-www-form-urlencoded"}},
            "action=busy");
    EXPECT_EQ(status.status, 200);
    // Here the session travels as a PHPSESSID query parameter instead of a cookie, and the
    // operators page shows the busy status set just above.
    HttpReply page = Ask("GET", "/live/setting/operators.php?PHPSESSID=" + sid);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("busy"), std::string::npos);
    EXPECT_EQ(HeaderOf(page, "Content-Type"), kGbkHtml);
    HttpReply nav = Ask("GET", "/live/setting/nav.php?go=tongji&PHPSESSID=" + sid);
    // nav.php answers go=tongji with a redirect to stats.php under the same prefix, carrying the
    // session in the query.
    EXPECT_EQ(nav.status, 302);
    EXPECT_EQ(HeaderOf(nav, "Location"), "/live/setting/stats.php?PHPSESSID=" + sid);
    EXPECT_EQ(Ask("GET", "/live/setting/nosuchpage.php?PHPSESSID=" + sid).status, 404);
}

TEST_F(HandlerTest, HeldSubscriptionsHoldNoThreadAndAnswerOnTheirEventOrAtShutdown) {
    // Three hundred open requests make a thread per held request stand out clearly in ThreadCount.
    constexpr int kHeld = 300;
    std::vector<std::string> sids;
    for (int i = 0; i < kHeld; ++i) sids.push_back(SignIn());
    // Drain the sign-in broadcasts: each subscription's cursor is past what is queued now.
    service_.Configure(Json{{"push_hold_ms", 10}});
    std::vector<std::string> cursors;
    for (const auto& sid : sids) {
        // With a 10 ms hold each first subscription comes back quickly; its Etag is the cursor
        // that the held requests send back as If-None-Match.
        HttpReply first = Start("/sub.php?id=op_" + sid).get();
        cursors.push_back(HeaderOf(first, "Etag"));
    }
    // A 60 s hold keeps the next requests open for the rest of the test unless an event or
    // Shutdown answers them.
    service_.Configure(Json{{"push_hold_ms", 60000}});
    const int threadsBefore = ThreadCount();
    std::vector<std::future<HttpReply>> held;
    for (int i = 0; i < kHeld; ++i)
        held.push_back(Start("/sub.php?id=op_" + sids[i], {{"If-None-Match", cursors[i]}}));
    // The count is taken after all sign-ins and first subscriptions and before the holds start, so
    // only the holds could change it.
    EXPECT_EQ(ThreadCount(), threadsBefore);
    for (auto& h : held) EXPECT_EQ(h.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // One operator's event answers that operator's subscriptions only.
    ASSERT_EQ(service_.InjectEvent("demo", "op01", 122, {"x"}), 0);  // op01 is not signed in
    // With an empty user name the event reaches every signed-in operator of the site, so the count
    // returned equals kHeld.
    ASSERT_EQ(service_.InjectEvent("demo", "", 122, {"faq"}), kHeld);
    for (auto& h : held) {
        ASSERT_EQ(h.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        HttpReply r = h.get();
        EXPECT_EQ(r.status, 200);
        auto frames = sim::test::ReadFrames(r.body);
        ASSERT_EQ(frames.frames.size(), 1u);
        EXPECT_EQ(frames.frames[0].type, 122);
    }

    // Waiting again, then the service shuts down: every one is answered at once, with no event.
    held.clear();
    for (int i = 0; i < kHeld; ++i)
        held.push_back(Start("/sub.php?id=op_" + sids[i], {{"If-None-Match", "999"}}));
    service_.Shutdown();
    for (auto& h : held) {
        ASSERT_EQ(h.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(h.get().status, 304);
    }
}

TEST_F(HandlerTest, HoldEndsWithoutAnEventAndANewerSubscriptionReplacesTheOlder) {
    // With a 100 ms hold and no event, the held request ends on its own with 304 and the same
    // Etag, so the cursor does not move.
    service_.Configure(Json{{"push_hold_ms", 100}});
    const std::string sid = SignIn();
    HttpReply first = Start("/sub.php?id=op_" + sid).get();
    const std::string cursor = HeaderOf(first, "Etag");
    HttpReply quiet = Start("/sub.php?id=op_" + sid, {{"If-None-Match", cursor}}).get();
    EXPECT_EQ(quiet.status, 304);
    EXPECT_EQ(HeaderOf(quiet, "Etag"), cursor);

    service_.Configure(Json{{"push_hold_ms", 60000}});
    // Two holds on the same subscription id: the older one is answered at once with 304, while the
    // newer stays open until Shutdown answers it.
    auto older = Start("/sub.php?id=op_" + sid, {{"If-None-Match", cursor}});
    auto newer = Start("/sub.php?id=op_" + sid, {{"If-None-Match", cursor}});
    ASSERT_EQ(older.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(older.get().status, 304);
    EXPECT_EQ(newer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    service_.Shutdown();
    EXPECT_EQ(newer.get().status, 304);
}

TEST_F(HandlerTest, VisitorInboxPollWaitsForItsNextEntry) {
    auto vid = service_.VisitorArrive(VisitorInfo{});
    ASSERT_TRUE(vid);
    std::promise<std::optional<Json>> polled;
    // The callback form waits for an entry after position 0; nothing arrives within 50 ms because
    // the visitor has no entry yet.
    service_.VisitorInbox(*vid, 0, 60000, true,
                          [&polled](std::optional<Json> inbox) { polled.set_value(std::move(inbox)); });
    auto got = polled.get_future();
    EXPECT_EQ(got.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    const std::string sid = SignIn();
    // An operator's invite for this visitor is the entry that ends the wait, so the inbox then
    // holds one event of type invite.
    Ask("GET", "/live/c/ainvite.php?vid=" + *vid, {{"Cookie", "PHPSESSID=" + sid}});
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto inbox = got.get();
    ASSERT_TRUE(inbox);
    ASSERT_EQ(inbox->at("events").size(), 1u);
    EXPECT_EQ(TextOf(inbox->at("events")[0], "type"), "invite");
    // Without a callback the call returns at once, and for an unknown visitor the result is empty.
    EXPECT_FALSE(service_.VisitorInbox("no-such-visitor", 0, 60000));  // answered at once
}

}  // namespace
}  // namespace morvale::service
