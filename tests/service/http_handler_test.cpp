#include "service/http_handler.h"

#include <gtest/gtest.h>

#include <optional>

#include "service/service.h"
#include "service/wire.h"
#include "sim/frame_reader.h"

namespace morvale::service {
namespace {

std::vector<Account> Accounts() {
    return {{"demo", "admin", "123456", "Admin", true, false, ""},
            {"demo", "op01", "123456", "Op", false, false, ""}};
}

std::string HeaderOf(const HttpReply& reply, std::string_view name) {
    for (const auto& [k, v] : reply.headers)
        if (k == name) return v;
    return {};
}

class HandlerTest : public ::testing::Test {
  protected:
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
        handler_.Handle(std::move(request), [&](HttpReply reply) {
            ++calls;
            got = std::move(reply);
        });
        EXPECT_EQ(calls, 1) << target;
        return got ? *got : HttpReply{};
    }
    std::string SignIn(const std::string& prefix = "/live") {
        HttpReply r =
            Ask("GET", prefix + "/c/alogin.php?site=demo&user=admin&pass=123456", {{"Host", "h:1"}});
        auto frames = sim::test::ReadFrames(r.body);
        EXPECT_TRUE(frames.error.empty() && frames.frames.size() == 1 &&
                    frames.frames[0].fields.at(0) == "1");
        const std::string cookie = HeaderOf(r, "Set-Cookie");
        return cookie.substr(10, cookie.find(';') - 10);
    }

    Service service_{Accounts(), ServiceOptions{}};
    ServiceHandler handler_{service_, HandlerOptions{"http://default:9", {}}};
};

TEST_F(HandlerTest, EndpointsAnswerBelowAnyPrefixAndNothingElse) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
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
    EXPECT_EQ(frame, Frame(kLoginServer, 0, "http://shop:81/live"));
    EXPECT_EQ(Ask("GET", "/c/alogin.php?action=loginserver&site=demo").body,
              Frame(kLoginServer, 0, "http://default:9/live"));
    ServiceHandler behindProxy{service_, HandlerOptions{"http://default:9", "https://chat.example"}};
    HttpRequest request;
    request.method = "GET";
    request.path = "/c/alogin.php";
    request.query = "action=loginserver&site=demo";
    request.headers = {{"Host", "10.0.0.5:8848"}};
    std::string body;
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
    HttpReply page = Ask("GET", "/live/setting/operators.php?PHPSESSID=" + sid);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("busy"), std::string::npos);
    EXPECT_EQ(HeaderOf(page, "Content-Type"), kGbkHtml);
    HttpReply nav = Ask("GET", "/live/setting/nav.php?go=tongji&PHPSESSID=" + sid);
    EXPECT_EQ(nav.status, 302);
    EXPECT_EQ(HeaderOf(nav, "Location"), "/live/setting/stats.php?PHPSESSID=" + sid);
    EXPECT_EQ(Ask("GET", "/live/setting/nosuchpage.php?PHPSESSID=" + sid).status, 404);
}

}  // namespace
}  // namespace morvale::service
