// The operator pages: what visitors supplied shows escaped on every page, chat lines keep only a few
// formatting tags, and what changes something needs the sign-in's form token from the service's own
// pages.

#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "service/html_allow.h"
#include "service/http_handler.h"
#include "service_fixture.h"
#include "service/service.h"
#include "sim/frame_reader.h"

namespace morvale::service {
namespace {

// The service's own origin; it matches the Host header Ask adds, so an Origin or Referer with this
// value counts as coming from the service's own pages.
constexpr const char* kOwn = "http://chat.test:8848";
// Three script forms in one value: a script element, an event-handler attribute and a javascript:
// link; the pages are searched for each in raw form.
const std::string kScript =
    "<script>alert(1)</script><img src=x onerror=alert(2)><a href='javascript:alert(3)'>j</a>";

std::vector<Account> Accounts() {
    return {{"demo", "admin", "123456", "Admin", true, false, ""},
            {"demo", "op01", "123456", "Op", false, false, ""}};
}

class PagesTest : public ::testing::Test {
  protected:
    // Every request gets Host chat.test:8848 appended after the caller's headers and a fixed peer
    // address; the reply is captured by reference, so only routes that answer before Handle
    // returns give a non-default reply.
    HttpReply Ask(const std::string& method, const std::string& target, Headers headers = {},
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
        request.peer = "10.0.0.9";
        std::optional<HttpReply> got;
        handler_.Handle(std::move(request), [&](HttpReply reply) { got = std::move(reply); });
        return got ? *got : HttpReply{};
    }
    std::string SignIn(const std::string& user) {
        const std::string cookie = [&] {
            for (const auto& [k, v] :
                 Ask("GET", "/live/c/alogin.php?site=demo&user=" + user + "&pass=123456").headers)
                if (k == "Set-Cookie") return v;
            return std::string();
        }();
        // Skips ten characters, the length of "PHPSESSID=", and stops at the first ';'; an empty
        // cookie gives an empty id.
        return cookie.substr(10, cookie.find(';') - 10);
    }
    // Posts JSON to a widget route under /w/api/ with the own Origin, adding X-Visitor-Token only
    // when one is given, and returns just the body.
    std::string Widget(const std::string& name, const Json& body, const std::string& token = {}) {
        Headers h = {{"Origin", kOwn}, {"Content-Type", "application/json"}};
        if (!token.empty()) h.emplace_back("X-Visitor-Token", token);
        return Ask("POST", "/w/api/" + name, h, DumpJson(body)).body;
    }
    // The form token a page of the sign-in carries.
    std::string FormToken(const std::string& sid) {
        std::smatch m;
        const std::string page = Ask("GET", "/live/setting/leavemsg.php?PHPSESSID=" + sid).body;
        // Takes the hex value of the first input named csrf on the left-messages page; an empty
        // string means the page had no such input.
        return std::regex_search(page, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")) ? m[1].str()
                                                                                             : "";
    }

    Service service_{Accounts(), ServiceOptions{}, ServiceSeams{nullptr, std::make_shared<test::TestSignIn>(), nullptr}};
    ServiceHandler handler_{service_, HandlerOptions{"http://default:9", {}}};
};

TEST_F(PagesTest, WhatVisitorsSuppliedShowsEscapedOnEveryPage) {
    const std::string sid = SignIn("admin");
    SignIn("op01");  // so that the transfer page lists a colleague
    // Script in every field a visitor fills: the page, its title, the referrer and its search words,
    // the name, the question, a message, a message sent as HTML, a left message.
    const std::string token = TextOf(
        ParseJson(Widget("arrive", Json{{"site", "demo"},
                                        {"url", "https://shop.test/" + kScript},
                                        {"title", kScript},
                                        {"referrer",
                                         "https://www.baidu.com/s?wd=%3Cscript%3Ealert(1)%3C%2Fscript%3E"}}))
            .value_or(Json()),
        "token");
    ASSERT_FALSE(token.empty());
    // The visitor id is the part of the token before the first '.'; with no '.' find gives npos
    // and the whole token is kept.
    const std::string vid = token.substr(0, token.find('.'));
    Widget("call", Json{{"question", kScript}, {"name", "<script>n</script>"}}, token);
    // The last entries of chats and visitors are the chat and guest that this visitor's arrive and
    // call just created.
    const Json state = service_.Snapshot();
    const std::string rid = TextOf(state.at("chats").back(), "rid"),
                      gid = TextOf(state.at("visitors").back(), "guest_id");
    // Admin accepts the chat so that the sends below and the history pages have it.
    Ask("GET", "/live/c/aaccept.php?rid=" + rid, {{"Cookie", "PHPSESSID=" + sid}});
    Widget("send", Json{{"text", kScript}}, token);
    service_.VisitorSend(vid, kScript, /*plain=*/false);
    // The operator message decodes to a bold tag followed by a script element; the bold part has
    // to stay and the script has to go.
    Ask("GET",
        "/live/c/asendmsg.php?vid=" + vid + "&rid=" + rid +
            "&msg=%3Cb%3Eok%3C%2Fb%3E%3Cscript%3Ealert(4)%3C%2Fscript%3E",
        {{"Cookie", "PHPSESSID=" + sid}});
    // The first 25 characters of kScript are exactly "<script>alert(1)</script>": 8 for the
    // opening tag, 8 for the call and 9 for the closing tag.
    Widget("message",
           Json{{"name", kScript.substr(0, 25)}, {"contact", "<script>c</script>"}, {"text", kScript}},
           token);

    const std::string q = "?PHPSESSID=" + sid;
    // Each page gets the session in the query; chat_msglist is asked once as a list and once for
    // this one chat.
    const std::string pages[] = {
        "/live/setting/stats.php" + q,
        "/live/setting/operators.php" + q,
        "/live/setting/style_code.php" + q,
        "/live/setting/style_company.php" + q,
        "/live/setting/chat_msglist.php" + q,
        "/live/setting/chat_msglist.php" + q + "&rid=" + rid,
        "/live/c/aguestoldchats.php" + q + "&gid=" + gid,
        "/live/setting/leavemsg.php" + q,
        "/live/c/atransfer.php" + q + "&vid=" + vid + "&rid=" + rid,
    };
    for (const auto& page : pages) {
        const HttpReply r = Ask("GET", page);
        EXPECT_EQ(r.status, 200) << page;
        // Raw markers of the three script forms; a javascript href in either quote style counts.
        for (const char* raw : {"<script", "<img src=x", "href='javascript", "href=\"javascript"})
            EXPECT_EQ(r.body.find(raw), std::string::npos) << page << " shows " << raw << ":\n" << r.body;
    }
    // Escaped, not dropped: the left message reads as typed; the operator's own formatting stays.
    EXPECT_NE(Ask("GET", "/live/setting/leavemsg.php" + q).body.find("&lt;script&gt;alert(1)&lt;/script&gt;"),
              std::string::npos);
    // The operator's <b> survives the allowed-tags filter while the script after it in the same
    // message does not.
    EXPECT_NE(Ask("GET", "/live/setting/chat_msglist.php" + q + "&rid=" + rid).body.find("<b>ok</b>"),
              std::string::npos);
}

// A chat's file on the history pages links to a link made with the viewing sign-in: the browser the
// workbench hands it to (no sign-in of its own) gets the file; the file's plain address gives nothing.
TEST_F(PagesTest, FilesOnTheHistoryPagesOpenWithoutTheSignInsId) {
    const std::string sid = SignIn("admin");
    const std::string token =
        TextOf(ParseJson(Widget("arrive", Json{{"site", "demo"}})).value_or(Json()), "token");
    Widget("call", Json{{"question", "photo"}}, token);
    const std::string rid = TextOf(service_.Snapshot().at("chats").back(), "rid");
    Ask("GET", "/live/c/aaccept.php?rid=" + rid, {{"Cookie", "PHPSESSID=" + sid}});
    // The upload carries raw bytes, the file name in X-File-Name and the visitor token; it has to
    // succeed before the history page can list a file.
    ASSERT_EQ(Ask("POST", "/w/api/upload",
                  {{"Origin", kOwn}, {"X-Visitor-Token", token}, {"X-File-Name", "a.gif"}}, "GIF89a-bytes")
                  .status,
              200);
    const std::string page =
        Ask("GET", "/live/setting/chat_msglist.php?PHPSESSID=" + sid + "&rid=" + rid).body;
    std::smatch link;
    // The link is absolute on the Host the page was asked with; group 1 is the file path, and
    // group 2 is its query of op, exp and a sig of 64 hex digits.
    ASSERT_TRUE(std::regex_search(
        page, link,
        std::regex("href='http://chat.test:8848(/files/[0-9a-f]+/a.gif)(\\?op=[0-9]+&exp=[0-9]+&"
                   "sig=[0-9a-f]{64})'")))
        << page;
    // Neither the path nor the query of the link may contain the session id.
    EXPECT_EQ(link[0].str().find(sid), std::string::npos) << "the sign-in's id is in the link: " << link[0];
    // Asked with no cookie or session, path plus query returns the stored bytes; the path alone is
    // refused with 403.
    const HttpReply file = Ask("GET", link[1].str() + link[2].str());
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, "GIF89a-bytes");
    EXPECT_EQ(Ask("GET", link[1].str()).status, 403);
}

TEST_F(PagesTest, ChangesNeedTheFormTokenAndTheServicesOwnPages) {
    const std::string sid = SignIn("admin"), other = SignIn("op01");
    // Leaves one message on the demo site so that there is something to mark read.
    Widget("message", Json{{"text", "call me"}},
           TextOf(ParseJson(Widget("arrive", Json{{"site", "demo"}})).value_or(Json()), "token"));
    const std::string token = FormToken(sid);
    // A form token is 64 hex characters, and the tokens of the two sign-ins differ.
    ASSERT_EQ(token.size(), 64u);
    EXPECT_NE(token, FormToken(other));  // bound to the sign-in
    const std::string leaveUrl = "/live/setting/leavemsg.php?PHPSESSID=" + sid;
    const Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // Each case adds its headers to the form content type and sends read=1 to the left-messages
    // page; marks says whether LeaveMsgCount should drop by one.
    struct Case {
        const char* name;
        std::string method, body;
        Headers headers;
        bool marks;
    } cases[] = {
        {"no token", "POST", "read=1", {{"Origin", kOwn}}, false},
        {"another sign-in's token", "POST", "read=1&csrf=" + FormToken(other), {{"Origin", kOwn}}, false},
        {"from another site", "POST", "read=1&csrf=" + token, {{"Origin", "http://evil.test"}}, false},
        {"referred by another site",
         "POST",
         "read=1&csrf=" + token,
         {{"Referer", "http://evil.test/chat.test:8848/"}},
         false},
        {"a cross-site fetch", "POST", "read=1&csrf=" + token, {{"Sec-Fetch-Site", "cross-site"}}, false},
        {"a GET", "GET", "", {{"Origin", kOwn}}, false},
        {"from the page itself", "POST", "read=1&csrf=" + token, {{"Origin", kOwn}}, true},
        {"already read",
         "POST",
         "read=1&csrf=" + token,
         {{"Referer", std::string(kOwn) + "/live/setting/leavemsg.php"}},
         false},
    };
    // The cases run in order and share the one message: "from the page itself" marks it, so the
    // last case, though well formed with a Referer on the service's page, finds nothing left to
    // mark.
    for (const auto& c : cases) {
        const int before = service_.LeaveMsgCount("demo");
        Headers headers = form;
        headers.insert(headers.end(), c.headers.begin(), c.headers.end());
        // A GET carries read and the token in the query, since it has no body; every other case
        // posts to the bare page URL.
        Ask(c.method, c.method == "GET" ? leaveUrl + "&read=1&csrf=" + token : leaveUrl, headers, c.body);
        EXPECT_EQ(service_.LeaveMsgCount("demo"), before - (c.marks ? 1 : 0)) << c.name;
    }

    // The transfer link carries the token; without it, or from elsewhere, nothing is offered.
    const std::string vid =
        TextOf(ParseJson(Widget("arrive", Json{{"site", "demo"}})).value_or(Json()), "token");
    // vid holds the whole visitor token; visitor is its id part before the '.'.
    const std::string visitor = vid.substr(0, vid.find('.'));
    Widget("call", Json{{"question", "q"}}, vid);
    const Json state = service_.Snapshot();
    const std::string rid = TextOf(state.at("chats").back(), "rid");
    Ask("GET", "/live/c/aaccept.php?rid=" + rid, {{"Cookie", "PHPSESSID=" + sid}});
    const std::string list =
        Ask("GET", "/live/c/atransfer.php?PHPSESSID=" + sid + "&vid=" + visitor + "&rid=" + rid).body;
    std::smatch link;
    // Takes the first atransfer.php link on the list page; its href is relative to /live/c/, hence
    // the prefix added below.
    ASSERT_TRUE(std::regex_search(list, link, std::regex("href=\"(atransfer\\.php\\?[^\"]*)\""))) << list;
    const std::string href = "/live/c/" + link[1].str();
    // bare is the same link with its csrf parameter removed.
    const std::string bare = std::regex_replace(href, std::regex("&csrf=[0-9a-f]+"), "");
    // Without the token, or with a foreign Origin, the reply carries the same marker text; only
    // the tokened link with a Referer on the service's own page gets the me:://close reply.
    EXPECT_NE(Ask("GET", bare).body.find("转接失败"), std::string::npos);
    EXPECT_NE(Ask("GET", href, {{"Origin", "http://evil.test"}}).body.find("转接失败"), std::string::npos);
    EXPECT_NE(
        Ask("GET", href, {{"Referer", std::string(kOwn) + "/live/c/atransfer.php"}}).body.find("me:://close"),
        std::string::npos);

    // Settings: saved only by a POST with the token from the page.
    const std::string settings = "/live/setting/style_company.php?PHPSESSID=" + sid;
    // A GET with action=save and a valid token in the query still does not save.
    EXPECT_EQ(Ask("GET", settings + "&action=save&csrf=" + token).body.find("设置已保存"), std::string::npos);
    Headers own = form;
    own.emplace_back("Origin", kOwn);
    // Only a POST with the token and the own Origin gets the saved text; the same POST with a
    // foreign Origin does not.
    EXPECT_NE(Ask("POST", settings, own, "action=save&company=x&csrf=" + token).body.find("设置已保存"),
              std::string::npos);
    Headers evil = form;
    evil.emplace_back("Origin", "http://evil.test");
    EXPECT_EQ(Ask("POST", settings, evil, "action=save&company=x&csrf=" + token).body.find("设置已保存"),
              std::string::npos);
}

// From the guest's old chats an operator blocks the guest: only with the page's token, and the guest's
// widget is refused from then on.
TEST_F(PagesTest, AnOperatorBlocksAGuestFromTheGuestsPage) {
    const std::string sid = SignIn("op01");
    const std::string token =
        TextOf(ParseJson(Widget("arrive", Json{{"site", "demo"}})).value_or(Json()), "token");
    const std::string gid = TextOf(service_.Snapshot().at("visitors").back(), "guest_id");
    ASSERT_FALSE(gid.empty());
    const std::string page = "/live/c/aguestoldchats.php?PHPSESSID=" + sid + "&gid=" + gid;
    std::smatch m;
    const std::string shown = Ask("GET", page).body;
    ASSERT_NE(shown.find("屏蔽此访客"), std::string::npos);
    ASSERT_TRUE(std::regex_search(shown, m, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\""))) << shown;
    const std::string csrf = m[1].str();

    // Both attempts, a POST with a foreign Origin and a GET with the token in the query, must
    // leave the guest unblocked and the widget still answering.
    Headers form = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", "http://evil.test"}};
    Ask("POST", page, form, "action=block&csrf=" + csrf);
    Ask("GET", page + "&action=block&csrf=" + csrf);
    EXPECT_FALSE(service_.IsBlocked("demo", "", gid)) << "blocked without the page's own form";
    EXPECT_EQ(Widget("call", Json{{"question", "still here"}}, token).find("blocked"), std::string::npos);

    // form.back() is the Origin header added last, so only the Origin changes to the service's
    // own.
    form.back().second = kOwn;
    EXPECT_NE(Ask("POST", page, form, "action=block&csrf=" + csrf).body.find("该访客已被屏蔽"),
              std::string::npos);
    EXPECT_TRUE(service_.IsBlocked("demo", "", gid));
    // Once blocked, the widget's send answer mentions blocked.
    EXPECT_NE(Widget("send", Json{{"text", "hello"}}, token).find("blocked"), std::string::npos);
}

TEST(AllowedHtml, KeepsFormattingDropsTheRest) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<div class='msg'><b>old</b></div>", "<div class='msg'><b>old</b></div>"},
        {"a<script>alert(1)</script>b", "ab"},
        {"a<SCRIPT src=x></SCRIPT>b<style>p{}</style>c", "abc"},
        {"<img src=x onerror=alert(1)>", "<img>"},
        {"<img src='https://a.test/i.png'>", "<img src='https://a.test/i.png'>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href='http://a.test/?q=1&amp;r=2'>x</a>",
         "<a href='http://a.test/?q=1&amp;r=2' target='_blank' rel='noopener noreferrer'>x</a>"},
        {"<a href='//evil.test'>x</a>", "<a>x</a>"},
        {"<font color=\"red\" onclick='x'>r</font>", "<font color='red'>r</font>"},
        {"<iframe src='http://a'></iframe><svg onload=x>", ""},
        {"1 < 2 > 0", "1 &lt; 2 &gt; 0"},
        {"<b title='<script>'>t</b>", "<b>'&gt;t</b>"},
        {"x<!-- <script> -->y", "xy"},
        {"<span class=\"a'b\">z</span>", "<span class='a&#39;b'>z</span>"},
        {"<script>never closed", ""},
    };
    // Allowed tags keep only some attributes, rewritten in single quotes; script, style, iframe
    // and svg vanish, and script and style take their content with them; a javascript: or // href
    // is dropped; links gain target and rel; stray angle brackets and quotes are escaped; an
    // unclosed script drops everything after it.
    for (const auto& c : cases) EXPECT_EQ(AllowedHtml(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morvale::service
