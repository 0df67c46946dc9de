// The chat widget's routes through the service's handler: the visitor's token, what the operator
// gets of what visitors send, files both ways, left messages, the frame policy, and a table of bad
// requests.

#include "service/widget_routes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <future>
#include <optional>
#include <regex>

#include "core/file_link.h"
#include "service/http_handler.h"
#include "service/service.h"
#include "service/wire.h"
#include "service_fixture.h"
#include "sim/frame_reader.h"

namespace morvale::service {
namespace {

constexpr const char* kOwn = "http://chat.test:8848";

// Turns a u8 literal into bytes a std::string can hold. In C++20 such literals are char8_t, and
// Json and the routes take char, so the UTF-8 bytes are reinterpreted, not converted.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

// Every account here has the password TestSignIn accepts, and exactly these three logins are known
// to it. The "shop" account gives the tests an operator of another site, which must be refused the
// demo site's files.
std::vector<Account> Accounts() {
    return {{"demo", "admin", "123456", "Admin", true, false, ""},
            {"demo", "op01", "123456", "Op", false, false, ""},
            {"shop", "boss", "123456", "Boss", true, false, ""}};
}

// Matches the name exactly, case included, and returns the first such header. A missing header and
// an empty one both give "", so a test that expects a value also proves the header was sent.
std::string HeaderOf(const HttpReply& reply, std::string_view name) {
    for (const auto& [k, v] : reply.headers)
        if (k == name) return v;
    return {};
}

// One visitor API answer: the status, the body parsed as JSON (a null Json when it is not JSON),
// and the whole reply for its headers and raw bytes.
struct Exchange {
    int status = 0;
    Json json;
    HttpReply reply;
};

// Each test gets a fresh Service and handler, so rate buckets, queues and left-message counts
// start anew. Only the sign-in seam is filled, with TestSignIn.
class WidgetTest : public ::testing::Test {
  protected:
    // Builds the request as the server would hand it over and expects the reply before Handle
    // returns. The held-inbox test, whose answer comes later, builds its own request with a
    // promise instead.
    HttpReply Ask(HttpHandler& handler, const std::string& method, const std::string& target, Headers headers,
                  std::string body = {}, std::string peer = "10.0.0.7") {
        HttpRequest request;
        request.method = method;
        request.target = target;
        // With no '?', find gives npos, so path is the whole target and query stays empty.
        const size_t q = target.find('?');
        request.path = target.substr(0, q);
        if (q != std::string::npos) request.query = target.substr(q + 1);
        // Host is added after the caller's headers. The service's own origin follows from it,
        // which is why Origin must be kOwn.
        headers.emplace_back("Host", "chat.test:8848");
        request.headers = std::move(headers);
        request.body = std::move(body);
        request.peer = std::move(peer);
        std::optional<HttpReply> got;
        handler.Handle(std::move(request), [&](HttpReply reply) { got = std::move(reply); });
        // A route that answers later fails here, and the test goes on with an empty reply of
        // status 0.
        EXPECT_TRUE(got.has_value()) << target;
        return got ? *got : HttpReply{};
    }
    // A visitor API request as the chat page sends it.
    Exchange Api(const std::string& name, const Json& body, const std::string& token = {},
                 Headers extra = {{"Origin", kOwn}}) {
        // Content-Type is always JSON. The token header is sent only when one is given, so an
        // empty token is the "no token" case.
        extra.emplace_back("Content-Type", "application/json");
        if (!token.empty()) extra.emplace_back("X-Visitor-Token", token);
        HttpReply r = Ask(handler_, "POST", "/w/api/" + name, extra, DumpJson(body));
        Exchange e{r.status, ParseJson(r.body).value_or(Json()), r};
        return e;
    }
    // The site is always set to "demo", whatever the body says, so a caller passes only the page's
    // other fields.
    std::string Arrive(Json body = Json::object()) {
        body["site"] = "demo";
        Exchange e = Api("arrive", body);
        EXPECT_EQ(e.status, 200) << e.reply.body;
        return TextOf(e.json, "token");
    }
    // The vid is everything before the first '.', e.g. "V12.ab…" gives "V12". A token without a
    // dot is returned whole.
    std::string VidOf(const std::string& token) { return token.substr(0, token.find('.')); }
    // The last chat of the visitor in the snapshot wins, and an unknown visitor gives "". A
    // visitor that has not called yet therefore has no rid.
    std::string RidOf(const std::string& token) {
        const Json state = service_.Snapshot();
        std::string rid;
        for (const auto& c : state.at("chats"))
            if (TextOf(c, "vid") == VidOf(token)) rid = TextOf(c, "rid");
        return rid;
    }
    // How many lines the chat's transcript holds.
    long LinesOf(const std::string& rid) {
        const Json state = service_.Snapshot();
        for (const auto& chat : state.at("chats"))
            if (TextOf(chat, "rid") == rid) return static_cast<long>(NumberOf(chat, "messages"));
        return 0;
    }

    // An operator signed in through the protocol, as the workbench does.
    std::string SignIn(const std::string& user = "admin") {
        HttpReply r = Ask(handler_, "GET", "/live/c/alogin.php?site=demo&user=" + user + "&pass=123456", {});
        const std::string cookie = HeaderOf(r, "Set-Cookie");
        return cookie.substr(10, cookie.find(';') - 10);
    }
    // One keep-alive poll, parsed into frames. Tests call it once before a step so that the next
    // call shows only what that step caused.
    std::vector<sim::test::TestFrame> Events(const std::string& sid) {
        return sim::test::ReadFrames(
                   Ask(handler_, "GET", "/live/c/a.php", {{"Cookie", "PHPSESSID=" + sid}}).body)
            .frames;
    }
    std::string Operator(const std::string& sid, const std::string& target) {
        return Ask(handler_, "GET", target, {{"Cookie", "PHPSESSID=" + sid}}).body;
    }
    // A running chat between the signed-in admin and a new visitor; the visitor's token.
    std::string Chatting(const std::string& sid) {
        const std::string token = Arrive();
        EXPECT_EQ(Api("call", Json{{"question", "hi"}}, token).status, 200);
        const std::string rid = RidOf(token);
        Operator(sid, "/live/c/aaccept.php?action=accept&rid=" + rid);
        rid_ = rid;
        return token;
    }

    // Default options, so the limits these tests meet (1000 characters of text, the upload cap,
    // the arrival limit) are the shipped ones.
    Service service_{Accounts(), ServiceOptions{},
                     ServiceSeams{nullptr, std::make_shared<test::TestSignIn>(), nullptr}};
    // The handler's fallback origin; PagesCarryTheirPolicies expects the loader to name the
    // Host-derived origin instead.
    ServiceHandler handler_{service_, HandlerOptions{"http://default:9", {}}};
    std::string rid_;
};

TEST_F(WidgetTest, TheTokenNamesTheVisitorAndOnlyItsOwnSecretPasses) {
    const std::string token = Arrive(Json{{"url", "https://shop.test/a"}, {"title", "A"}});
    // "<vid>.<64 hex digits>": 256 random bits.
    ASSERT_TRUE(std::regex_match(token, std::regex("V[0-9]+\\.[0-9a-f]{64}"))) << token;
    EXPECT_EQ(Api("page", Json{{"url", "https://shop.test/b"}}, token).status, 200);
    // Another arrival gets another secret; nothing of the token is in the service's state.
    const std::string other = Arrive();
    // Compares only the part from the dot on, so two visitors differ in their secrets, not just in
    // their vids.
    EXPECT_NE(token.substr(token.find('.')), other.substr(other.find('.')));
    // The secret must appear nowhere in the dumped state; only the vid may.
    EXPECT_EQ(DumpJson(service_.Snapshot()).find(token.substr(token.find('.') + 1)), std::string::npos);
    // The old token of a visitor coming back keeps the visit (and its conversation).
    const std::string again = Arrive();
    EXPECT_NE(again, token);
    // Arriving with an old token gives back that same token, not a new visit.
    EXPECT_EQ(TextOf(Api("arrive", Json{{"site", "demo"}}, token).json, "token"), token);
}

TEST_F(WidgetTest, BadRequestsAreRefusedWithAClearAnswer) {
    const std::string token = Arrive();
    std::string forged = token;
    // Flips the last hex digit between '0' and '1'. The token keeps its shape and vid, so only the
    // secret check can refuse it.
    forged.back() = forged.back() == '0' ? '1' : '0';
    // A real vid with another visitor's real secret. This proves the secret is checked against its
    // own visitor.
    const std::string foreign = VidOf(Arrive()) + token.substr(token.find('.'));
    struct Case {
        const char* name;
        std::string api;
        std::string body;
        std::string token;
        Headers headers;
        int status;
        const char* error;
    };
    const Headers own = {{"Origin", kOwn}, {"Content-Type", "application/json"}};
    // Each is one past its limit: 33 for a name, 1001 for text. The page advertises 1000 as the
    // text limit.
    const std::string longName(33, 'n'), longText(1001, 'x');
    const Case cases[] = {
        {"forged secret", "send", R"({"text":"x"})", forged, own, 403, "token"},
        {"secret of another visitor", "send", R"({"text":"x"})", foreign, own, 403, "token"},
        {"no token", "inbox", "{}", "", own, 403, "token"},
        {"malformed token", "inbox", "{}", "V1.zz", own, 403, "token"},
        {"wrong origin", "send", R"({"text":"x"})", token, {{"Origin", "http://evil.test"}}, 403, "origin"},
        {"origin with a path",
         "send",
         R"({"text":"x"})",
         token,
         {{"Origin", std::string(kOwn) + "/x"}},
         403,
         "origin"},
        {"no origin", "send", R"({"text":"x"})", token, {}, 403, "origin"},
        {"oversized body", "send", "{\"text\":\"" + std::string(17 * 1024, 'x') + "\"}", token, own, 413,
         "too_large"},
        {"no JSON", "send", "text=x", token, own, 400, "bad_request"},
        {"JSON but no object", "send", "[1]", token, own, 400, "bad_request"},
        {"name too long", "call", "{\"name\":\"" + longName + "\"}", token, own, 400, "too_long"},
        {"message too long", "send", "{\"text\":\"" + longText + "\"}", token, own, 400, "too_long"},
        {"empty message", "send", R"({"text":" \n "})", token, own, 400, "empty"},
        {"unknown site", "arrive", R"({"site":"nosuch"})", "", own, 404, "site"},
        {"site that is no site id", "arrive", R"({"site":"../demo"})", "", own, 404, "site"},
        {"unknown call", "nosuch", "{}", token, own, 404, "not_found"},
        {"someone else's file", "file", R"({"id":"1"})", token, own, 404, "not_found"},
        {"key too long", "send", "{\"text\":\"x\",\"key\":\"" + std::string(65, 'k') + "\"}", token, own, 400,
         "bad_key"},
        {"key with a blank", "call", R"({"question":"x","key":"a b"})", token, own, 400, "bad_key"},
    };
    // Each refusal must carry its status, a machine code in "error" and a non-empty human
    // "message".
    for (const auto& c : cases) {
        Headers headers = c.headers;
        if (!c.token.empty()) headers.emplace_back("X-Visitor-Token", c.token);
        HttpReply r = Ask(handler_, "POST", "/w/api/" + c.api, headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_EQ(TextOf(ParseJson(r.body).value_or(Json()), "error"), c.error) << c.name;
        EXPECT_FALSE(TextOf(ParseJson(r.body).value_or(Json()), "message").empty()) << c.name;
    }
    // The API takes only POST, so a GET to it gets 405.
    EXPECT_EQ(Ask(handler_, "GET", "/w/api/inbox", {{"Origin", kOwn}}).status, 405);
}

TEST_F(WidgetTest, WhatVisitorsTypeReachesTheOperatorEscaped) {
    const std::string sid = SignIn();
    const std::string script = "<script>alert(1)</script>";
    const std::string token =
        Arrive(Json{{"url", "https://shop.test/?q=" + script},
                    {"title", script},
                    {"referrer", "https://www.baidu.com/s?wd=%E5%9C%A8%E7%BA%BF%E5%AE%A2%E6%9C%8D"}});
    // Takes away the arrival's events, so the next poll holds only what the call and send cause.
    Events(sid);
    Exchange called = Api("call", Json{{"question", "q"}, {"name", "<b>x</b>"}}, token);
    ASSERT_EQ(called.status, 200) << called.reply.body << " sid=" << sid;
    const std::string rid = RidOf(token);
    Operator(sid, "/live/c/aaccept.php?action=accept&rid=" + rid);
    // The newline must arrive as <br> and the markup as entities. The CJK text and emoji must pass
    // unchanged.
    ASSERT_EQ(Api("send", Json{{"text", script + "\n" + U8(u8"第二行😀")}}, token).status, 200);
    std::string msg;
    for (const auto& f : Events(sid))
        if (f.type == kVisitorMsg) msg = f.fields.at(3);
    EXPECT_EQ(msg, "&lt;script&gt;alert(1)&lt;/script&gt;<br>第二行😀");
    // The visitor list shows the search that brought the visitor (GBK like the wire).
    const std::string list = Operator(sid, "/live/c/avisitorlist.php");
    EXPECT_NE(list.find("keyname=\"百度\""), std::string::npos) << list;
    EXPECT_NE(list.find("keyvalue=\"在线客服\""), std::string::npos) << list;
}

TEST_F(WidgetTest, FilesGoBothWaysAndOnlyToTheirVisitor) {
    const std::string sid = SignIn();
    const std::string token = Chatting(sid);
    const std::string vid = VidOf(token);
    // The operator's file, as the workbench uploads it.
    const std::string multipart = "--XB\r\nContent-Disposition: form-data; name=\"vid\"\r\n\r\n" + vid +
                                  "\r\n--XB\r\nContent-Disposition: form-data; name=\"rid\"\r\n\r\n" + rid_ +
                                  "\r\n--XB\r\nContent-Disposition: form-data; name=\"file\"; "
                                  "filename=\"C:\\a\\price.txt\"\r\n\r\n980\r\n--XB--\r\n";
    Ask(handler_, "POST", "/live/c/asendfile.php",
        {{"Cookie", "PHPSESSID=" + sid}, {"Content-Type", "multipart/form-data; boundary=XB"}}, multipart);
    const Json inbox = Api("inbox", Json{{"since", 0}}, token).json;
    std::string url;
    for (const auto& e : inbox.at("events"))
        if (TextOf(e, "type") == "file") url = TextOf(e, "url");
    // The inbox URL is a path "/files/<id>/<name>". "/files/" is 7 characters, so the id runs from
    // index 7 to the next '/'.
    const std::string id = url.substr(7, url.find('/', 7) - 7);
    // 32 hex digits, not a counter, so no visitor can guess another's file by stepping ids.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << url;  // no id one could count to
    Exchange got = Api("file", Json{{"id", id}}, token);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.reply.body, "980");
    EXPECT_EQ(HeaderOf(got.reply, "Content-Disposition"),
              "attachment; filename=\"price.txt\"; filename*=UTF-8''price.txt");
    // A file belongs to its chat's visitor, so a fresh visitor's token gets 404, not 403.
    EXPECT_EQ(Api("file", Json{{"id", id}}, Arrive()).status, 404);  // another visitor's token

    // The visitor's file: the operator gets a line with its link, and the link gives the bytes.
    Events(sid);
    HttpReply up =
        Ask(handler_, "POST", "/w/api/upload",
            {{"Origin", kOwn}, {"X-Visitor-Token", token}, {"X-File-Name", "..%2F%3Cx%3E.png"}}, "PNG");
    ASSERT_EQ(up.status, 200) << up.body;
    std::string line;
    for (const auto& f : Events(sid))
        if (f.type == kVisitorMsg) line = f.fields.at(3);
    std::smatch link;
    ASSERT_TRUE(
        std::regex_search(line, link, std::regex("href='http://chat.test:8848(/files/[0-9a-f]{32}/[^']+)'")))
        << line;
    EXPECT_NE(line.find("&lt;x&gt;.png"), std::string::npos) << line;
    // The link in the operator's line serves the bytes to a signed-in operator, and to no one
    // without a sign-in.
    EXPECT_EQ(Ask(handler_, "GET", link[1].str(), {{"Cookie", "PHPSESSID=" + sid}}).body, "PNG");
    EXPECT_EQ(Ask(handler_, "GET", link[1].str(), {}).status, 403);  // nobody's sign-in
    // A body one byte past 10 MiB is refused with 413.
    EXPECT_EQ(Ask(handler_, "POST", "/w/api/upload", {{"Origin", kOwn}, {"X-Visitor-Token", token}},
                  std::string(10 * 1024 * 1024 + 1, 'x'))
                  .status,
              413);
}

// A file a visitor sent, as each route answers for it: its real name (UTF-8 and an ASCII stand-in), the
// type its bytes show (never the name's), in place for pictures and PDFs, saved otherwise, always fenced
// off from the service's origin; to the chat's visitor through the token, to the site's operators
// through their sign-in or a link one of them made, and to nobody else.
TEST_F(WidgetTest, KeptFilesGoOutUnderTheirNameAndTypeFencedAndOnlyToTheirOwn) {
    const std::string sid = SignIn();
    const std::string token = Chatting(sid);
    Events(sid);
    // The length is given because the bytes hold NULs; built from the pointer alone, the string
    // would stop at the first one.
    const std::string pngBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    struct Case {
        const char* name;
        std::string fileName;  // UTF-8, as the visitor's browser names it
        std::string bytes;
        std::string type, disposition;
    };
    const Case cases[] = {
        {"a jpeg with a Chinese name", U8(u8"脚型照片.jpg"), "\xFF\xD8\xFF\xE0 JFIF", "image/jpeg",
         "inline; filename=\"file.jpg\"; filename*=UTF-8''%E8%84%9A%E5%9E%8B%E7%85%A7%E7%89%87.jpg"},
        {"a png", "shoe.png", pngBytes, "image/png",
         "inline; filename=\"shoe.png\"; filename*=UTF-8''shoe.png"},
        {"a gif", "a.gif", "GIF89a....", "image/gif", "inline; filename=\"a.gif\"; filename*=UTF-8''a.gif"},
        {"a webp", "b.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp",
         "inline; filename=\"b.webp\"; filename*=UTF-8''b.webp"},
        {"a pdf", U8(u8"订单 2.pdf"), "%PDF-1.7\n", "application/pdf",
         "inline; filename=\"_2.pdf\"; filename*=UTF-8''%E8%AE%A2%E5%8D%95%202.pdf"},
        {"a page posing as a picture", "shoe.jpg", "<html><script>alert(1)</script>",
         "application/octet-stream", "attachment; filename=\"shoe.jpg\"; filename*=UTF-8''shoe.jpg"},
        {"a picture named as text", "notes.txt", pngBytes, "image/png",
         "inline; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {"quotes and markup in the name", "x'\"<y>.png", pngBytes, "image/png",
         "inline; filename=\"x'_<y>.png\"; filename*=UTF-8''x%27%22%3Cy%3E.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string escapedName;
        // Every byte is percent-encoded, ASCII too, e.g. "a.gif" becomes "%61%2E%67%69%66". Names
        // of any script therefore travel in the header as plain ASCII. hex[4] holds "%XX" and its
        // terminator.
        for (const char ch : c.fileName) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
            escapedName += hex;
        }
        const HttpReply up =
            Ask(handler_, "POST", "/w/api/upload",
                {{"Origin", kOwn}, {"X-Visitor-Token", token}, {"X-File-Name", escapedName}}, c.bytes);
        ASSERT_EQ(up.status, 200) << up.body;
        std::string line;
        for (const auto& f : Events(sid))
            if (f.type == kVisitorMsg) line = f.fields.at(3);
        // The operator's line: the name safe in the attribute (no quote, no markup) and in the text.
        std::smatch link;
        // Group 1 is the path, group 2 the id and group 3 the link text. The path may hold no
        // quote or angle bracket, so it cannot break out of the href attribute.
        ASSERT_TRUE(std::regex_search(line, link,
                                      std::regex("<a href='http://chat.test:8848(/files/([0-9a-f]{32})/"
                                                 "[^'\"<>]+)' target='_blank'>([^<]*)</a>")))
            << line;
        EXPECT_EQ(link[3].str().find_first_of("'\"<>"), std::string::npos) << line;
        const std::string path = link[1], id = link[2];

        // The same file served three ways: the visitor's token through the file API, an operator's
        // cookie, and the sign-in passed in the query. All must send identical bytes and headers.
        std::vector<HttpReply> served = {Api("file", Json{{"id", id}}, token).reply,
                                         Ask(handler_, "GET", path, {{"Cookie", "PHPSESSID=" + sid}}),
                                         Ask(handler_, "GET", path + "?PHPSESSID=" + sid, {})};
        for (const HttpReply& r : served) {
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, c.bytes);
            EXPECT_EQ(HeaderOf(r, "Content-Type"), c.type);
            EXPECT_EQ(HeaderOf(r, "Content-Disposition"), c.disposition);
            // Content-Type comes from the bytes, not the name. nosniff keeps the browser from
            // guessing another type.
            EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff");
            // A PDF goes without the sandbox, which keeps Chromium's viewer from showing it.
            EXPECT_EQ(HeaderOf(r, "Content-Security-Policy").starts_with("sandbox; default-src 'none'"),
                      c.type != "application/pdf")
                << HeaderOf(r, "Content-Security-Policy");
        }
    }
}

TEST_F(WidgetTest, AKeptFileIsRefusedWithoutTheRightSignInTokenOrLink) {
    const std::string sid = SignIn();
    const std::string token = Chatting(sid);
    Events(sid);
    ASSERT_EQ(Ask(handler_, "POST", "/w/api/upload",
                  {{"Origin", kOwn}, {"X-Visitor-Token", token}, {"X-File-Name", "a.pdf"}}, "%PDF-1.4")
                  .status,
              200);
    std::string line;
    for (const auto& f : Events(sid))
        if (f.type == kVisitorMsg) line = f.fields.at(3);
    std::smatch link;
    ASSERT_TRUE(std::regex_search(line, link, std::regex("(/files/([0-9a-f]{32})/a.pdf)"))) << line;
    const std::string path = link[1], id = link[2];
    // The opid of admin's sign-in. A made link names it and is keyed with that sign-in, which is
    // why ForceRelogin below kills it.
    const std::string opid = service_.Session(sid)->opid;
    // Seconds since the epoch; link expiries are built from it, e.g. now + 600 is ten minutes
    // ahead.
    const std::int64_t now = std::time(nullptr);
    const std::string other = SignIn("op01");  // another operator of the site: its sign-in serves too
    // A sign-in on the "shop" site. It is real but belongs to another site, so it must be refused.
    const std::string elsewhere = [&] {
        HttpReply r = Ask(handler_, "GET", "/live/c/alogin.php?site=shop&user=boss&pass=123456", {});
        const std::string cookie = HeaderOf(r, "Set-Cookie");
        return cookie.substr(10, cookie.find(';') - 10);
    }();
    ASSERT_FALSE(elsewhere.empty());

    struct Case {
        const char* name;
        std::string query;
        Headers headers;
        int status;
    };
    const Case cases[] = {
        {"the site's operator", "", {{"Cookie", "PHPSESSID=" + other}}, 200},
        {"a link the operator made", "?" + FileLinkQuery(id, opid, sid, now + 600), {}, 200},
        {"no sign-in, no link", "", {}, 403},
        {"an operator of another site", "", {{"Cookie", "PHPSESSID=" + elsewhere}}, 403},
        {"a made-up sign-in", "?PHPSESSID=0123456789abcdef", {}, 403},
        {"an expired link", "?" + FileLinkQuery(id, opid, sid, now - 1), {}, 403},
        {"a link for ever", "?" + FileLinkQuery(id, opid, sid, now + 10 * 24 * 3600), {}, 403},
        {"a link of another file",
         "?" + FileLinkQuery("0123456789abcdef0123456789abcdef", opid, sid, now + 600),
         {},
         403},
        {"a link named for another operator",
         "?" + FileLinkQuery(id, service_.Session(other)->opid, sid, now + 600),
         {},
         403},
        {"a link keyed with a made-up sign-in", "?" + FileLinkQuery(id, opid, "guess", now + 600), {}, 403},
    };
    for (const Case& c : cases) {
        const HttpReply r = Ask(handler_, "GET", path + c.query, c.headers);
        EXPECT_EQ(r.status, c.status) << c.name;
        // A refusal must not leak the file: its body may not contain the PDF's opening bytes.
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("%PDF"), std::string::npos) << c.name;
        }
    }
    // The visitor's own token and no other visitor's.
    EXPECT_EQ(Api("file", Json{{"id", id}}, token).status, 200);
    // Another visitor's token gets 404 here, as on the operator's file earlier.
    EXPECT_EQ(Api("file", Json{{"id", id}}, Arrive()).status, 404);
    // A link dies with the sign-in that made it.
    const std::string made = path + "?" + FileLinkQuery(id, opid, sid, now + 600);
    // Ends admin's sign-in. The link made with sid stops working even though its time has not run
    // out.
    ASSERT_TRUE(service_.ForceRelogin("demo", "admin"));
    EXPECT_EQ(Ask(handler_, "GET", made, {}).status, 403);
}

TEST_F(WidgetTest, WithNobodyOnlineTheVisitorLeavesAMessageTheOperatorsAreToldOf) {
    const std::string token = Arrive();
    // With no operator signed in, the inbox says offline and a call is refused with "offline".
    Exchange inbox = Api("inbox", Json::object(), token);
    EXPECT_FALSE(FlagOf(inbox.json, "online"));
    EXPECT_EQ(Api("call", Json{{"question", "x"}}, token).json.value("error", ""), "offline");
    // Counted before, because the count is the site's running total, not this visitor's.
    const int before = service_.LeaveMsgCount("demo");
    const std::string sid = SignIn();
    Operator(sid, "/live/c/asetstatus.php?action=hide");  // a hidden operator is nobody to the visitor
    EXPECT_FALSE(FlagOf(Api("inbox", Json::object(), token).json, "online"));
    Events(sid);
    ASSERT_EQ(Api("message", Json{{"name", U8(u8"王")}, {"contact", "138"}, {"text", U8(u8"请回电")}}, token)
                  .status,
              200);
    EXPECT_EQ(service_.LeaveMsgCount("demo"), before + 1);
    bool told = false;
    // The operators are sent the new total, not an increment; the test looks for before + 1 in
    // field 0.
    for (const auto& f : Events(sid))
        told |= f.type == kLeaveMsgCount && f.fields.at(0) == std::to_string(before + 1);
    EXPECT_TRUE(told);
    const auto messages = service_.LeftMessages("demo");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "请回电");
    EXPECT_EQ(messages.back().ip, "10.0.0.7");
}

// A visitor's long poll is held without the request's thread: Handle returns at once, and the
// answer comes when the operator writes.
TEST_F(WidgetTest, AHeldInboxHoldsNoThreadAndAnswersWhenTheOperatorWrites) {
    const std::string sid = SignIn();
    const std::string token = Chatting(sid);
    long last = 0;
    const Exchange seen = Api("inbox", Json{{"since", 0}}, token);
    // The highest event number seen. Polling since it makes the inbox have nothing new, so it must
    // hold.
    for (const auto& e : seen.json.at("events")) last = std::max(last, static_cast<long>(NumberOf(e, "n")));
    HttpRequest request;
    request.method = "POST";
    request.target = request.path = "/w/api/inbox";
    request.headers = {{"Host", "chat.test:8848"},
                       {"Origin", kOwn},
                       {"Content-Type", "application/json"},
                       {"X-Visitor-Token", token}};
    // wait_ms 20000 asks the service to hold the poll up to 20 s. The reply is then expected well
    // within the 5 s below.
    request.body = DumpJson(Json{{"since", last}, {"wait_ms", 20000}});
    request.peer = "10.0.0.7";
    std::promise<HttpReply> replied;
    handler_.Handle(std::move(request), [&](HttpReply r) { replied.set_value(std::move(r)); });
    auto reply = replied.get_future();
    // Handle has returned and nothing was answered yet. If a reply came anyway, its body is
    // printed to show why.
    ASSERT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << reply.get().body;
    // Writing straight through the service, not a route, so the only path to the held poll is the
    // wake it triggers.
    service_.SendMsg(sid, VidOf(token), rid_, "on its way");
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(reply.get().body.find("on its way"), std::string::npos);
}

// A request retried with its key (the answer lost on a slow or broken network) is kept once: the
// operator, the store's transcript, the visitor's own log and the left messages each have it once.
TEST_F(WidgetTest, ALineSentAgainUnderItsKeyIsKeptOnce) {
    const std::string sid = SignIn();
    struct Case {
        const char* api;
        Json body;
    };
    const Case cases[] = {
        {"call", Json{{"question", U8(u8"鞋码偏大吗")}, {"key", "k-call-1"}}},
        {"send", Json{{"text", U8(u8"补充：我体重80公斤")}, {"key", "k-send-1"}}},
        {"message", Json{{"text", U8(u8"请回电")}, {"contact", "138"}, {"key", "k-message-1"}}},
    };
    for (const auto& c : cases) {
        // A line ("send") needs a running chat. A call and a left message need only an arrival.
        const std::string token = std::string(c.api) == "send" ? Chatting(sid) : Arrive();
        Events(sid);
        // Before a call the visitor has no chat, so RidOf gives "" and LinesOf 0.
        const long linesBefore = LinesOf(RidOf(token));
        const std::size_t leftBefore = service_.LeftMessages("demo").size();
        for (int attempt = 0; attempt < 3; ++attempt)
            EXPECT_EQ(Api(c.api, c.body, token).status, 200) << c.api << " attempt " << attempt;
        const std::string inbox = DumpJson(Api("inbox", Json{{"since", 0}}, token).json);
        std::size_t echoes = 0;
        // Counts the keys echoed in the visitor's log. After three tries with one key there must
        // be exactly one "\"key\":\"k-".
        for (std::size_t at = 0; (at = inbox.find("\"key\":\"k-", at)) != std::string::npos; ++at) ++echoes;
        EXPECT_EQ(echoes, 1u) << c.api << ": " << inbox;
        int told = 0;
        for (const auto& f : Events(sid))
            told += f.type == kVisitorCall || f.type == kVisitorMsg || f.type == kLeaveMsgCount;
        EXPECT_EQ(told, 1) << c.api;
        if (std::string(c.api) == "message") {
            EXPECT_EQ(service_.LeftMessages("demo").size(), leftBefore + 1);
        } else {
            EXPECT_EQ(LinesOf(RidOf(token)), linesBefore + 1) << c.api;
        }
        // Another key is another line.
        Json other = c.body;
        // A new key is a new line: the status must be 200, not a replay of the first answer.
        other["key"] = std::string("k-other-") + c.api;
        EXPECT_EQ(Api(c.api, other, token).status, 200) << c.api;
    }
}

// Lines written while the request waits belong to it: the visitor's log shows them at once, the
// operator who accepts gets them after the question, in order, as the chat's first lines, and the
// store's transcript has them. Asking again while waiting (a page that had not heard yet) is a line too.
TEST_F(WidgetTest, LinesWrittenWhileWaitingReachTheOperatorWhoAccepts) {
    const std::string sid = SignIn();
    const std::string token = Arrive();
    ASSERT_EQ(Api("call", Json{{"question", U8(u8"在吗")}, {"key", "q"}}, token).status, 200);
    const std::string rid = RidOf(token);
    ASSERT_EQ(Api("send", Json{{"text", U8(u8"补充：我体重80公斤")}, {"key", "a"}}, token).status, 200);
    ASSERT_EQ(Api("call", Json{{"question", U8(u8"穿多大码？")}, {"key", "b"}}, token).status, 200);
    EXPECT_EQ(RidOf(token), rid);  // still the one request
    const std::string inbox = DumpJson(Api("inbox", Json{{"since", 0}}, token).json);
    EXPECT_NE(inbox.find(U8(u8"补充：我体重80公斤")), std::string::npos) << inbox;
    EXPECT_NE(inbox.find(U8(u8"穿多大码？")), std::string::npos) << inbox;
    Events(sid);
    // The accepting request's reply carries the events queued meanwhile, as the keep-alive would.
    auto accepted =
        sim::test::ReadFrames(Operator(sid, "/live/c/aaccept.php?action=accept&rid=" + rid)).frames;
    for (auto& f : Events(sid)) accepted.push_back(std::move(f));
    std::vector<std::string> got;
    for (const auto& f : accepted) {
        if (f.type == kVisitorChat) got.push_back("chat");
        if (f.type == kVisitorMsg) got.push_back(f.fields.at(3));
    }
    // The chat opens first, then the two lines in the order written. The question itself is not
    // sent as a line frame.
    EXPECT_EQ(got, (std::vector<std::string>{"chat", "补充：我体重80公斤", "穿多大码？"}));
    // Three: the question and the two lines written while waiting.
    EXPECT_EQ(LinesOf(rid), 3);
    // Once running, a line goes straight to the operator.
    ASSERT_EQ(Api("send", Json{{"text", "ok"}, {"key", "c"}}, token).status, 200);
    bool straight = false;
    for (const auto& f : Events(sid)) straight |= f.type == kVisitorMsg && f.fields.at(3) == "ok";
    EXPECT_TRUE(straight);
    // Without a request or a chat a line has nowhere to go.
    const std::string other = Arrive();
    // A fresh visitor with neither a request nor a chat gets "no_chat".
    EXPECT_EQ(Api("send", Json{{"text", "x"}}, other).json.value("error", ""), "no_chat");
}

TEST_F(WidgetTest, BlockedVisitorsStayBlocked) {
    const std::string token = Arrive();
    const Json state = service_.Snapshot();
    // Blocks by the guest id of the visitor just arrived, the last in the snapshot. The address
    // field is left empty, so only the guest is blocked.
    service_.Block("demo", {"", TextOf(state.at("visitors").back(), "guest_id"), "admin", 0});
    EXPECT_EQ(Api("inbox", Json::object(), token).json.value("error", ""), "blocked");
    // Coming back with the token is coming back as the same guest: still blocked.
    EXPECT_EQ(Api("arrive", Json{{"site", "demo"}}, token).json.value("error", ""), "blocked");
    service_.Block("demo", {"10.0.0.7", "", "admin", 0});
    EXPECT_EQ(Api("arrive", Json{{"site", "demo"}}).json.value("error", ""), "blocked");
}

TEST_F(WidgetTest, RateLimitsPerVisitorAndAddress) {
    WidgetLimits limits;
    limits.visitorBurst = 3;
    // Refilling at 0.001 per second, one unit takes 1000 s, so nothing refills while the test runs
    // and the bursts are all there is.
    limits.visitorPerSecond = 0.001;
    limits.addressBurst = 6;
    limits.addressPerSecond = 0.001;
    WidgetRoutes routes(service_, limits);
    // Calls the routes directly with kOwn as their own origin. This bypasses ServiceHandler, whose
    // routes use the default limits.
    struct Adapter : HttpHandler {
        WidgetRoutes& r;
        explicit Adapter(WidgetRoutes& routes) : r(routes) {}
        void Handle(HttpRequest request, Respond respond) override { r.Handle(request, kOwn, respond); }
    } adapter(routes);
    const Headers own = {{"Origin", kOwn}, {"Content-Type", "application/json"}};
    const std::string token = TextOf(
        ParseJson(Ask(adapter, "POST", "/w/api/arrive", own, R"({"site":"demo"})").body).value(), "token");
    Headers withToken = own;
    withToken.emplace_back("X-Visitor-Token", token);
    std::vector<int> statuses;
    // The visitor's burst of 3 lets three "type" requests through; the fourth gets 429.
    for (int i = 0; i < 4; ++i)
        statuses.push_back(Ask(adapter, "POST", "/w/api/type", withToken, "{}").status);
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 429}));
    // The address's bucket (6) is empty after one more arrival; another address is not.
    EXPECT_EQ(Ask(adapter, "POST", "/w/api/arrive", own, R"({"site":"demo"})").status, 200);
    EXPECT_EQ(Ask(adapter, "POST", "/w/api/arrive", own, R"({"site":"demo"})").status, 429);
    EXPECT_EQ(Ask(adapter, "POST", "/w/api/arrive", own, R"({"site":"demo"})", "10.0.0.8").status, 200);
    // New visits from one address are limited on their own: the default allows 10 at once.
    WidgetRoutes defaults(service_);
    Adapter plain(defaults);
    int arrived = 0;
    // Twelve arrivals from a fresh address, with the default limits: ten pass.
    for (int i = 0; i < 12; ++i)
        arrived += Ask(plain, "POST", "/w/api/arrive", own, R"({"site":"demo"})", "10.0.0.9").status == 200;
    EXPECT_EQ(arrived, 10);
}

TEST_F(WidgetTest, PagesCarryTheirPolicies) {
    HttpReply loader = Ask(handler_, "GET", "/w/demo.js", {});
    EXPECT_EQ(loader.status, 200);
    EXPECT_NE(loader.body.find("\"http://chat.test:8848\""), std::string::npos);
    EXPECT_EQ(HeaderOf(loader, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(Ask(handler_, "GET", "/w/nosuch.js", {}).status, 404);
    EXPECT_EQ(Ask(handler_, "GET", "/w/nosuch/chat", {}).status, 404);
    struct Case {
        std::vector<std::string> origins;
        std::string ancestors;
    } cases[] = {
        {{}, "frame-ancestors 'self'"},
        {{"https://shop.test", "http://127.0.0.2:81"},
         "frame-ancestors 'self' https://shop.test http://127.0.0.2:81"},
        // Anything that is not exactly an origin stays out of the header.
        {{"https://a.test/path", "https://b.test; script-src *", "*"}, "frame-ancestors 'self'"},
    };
    for (const auto& c : cases) {
        // SetOrigins accepts the bad entries too. They are dropped only when the header is built,
        // as the third case expects.
        ASSERT_TRUE(service_.SetOrigins("demo", c.origins));
        HttpReply page = Ask(handler_, "GET", "/w/demo/chat", {});
        const std::string csp = HeaderOf(page, "Content-Security-Policy");
        EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << csp;
        // Compared from "frame-ancestors" to the end, so it must be the header's last directive.
        EXPECT_EQ(csp.substr(csp.find("frame-ancestors")), c.ancestors);
        EXPECT_EQ(HeaderOf(page, "X-Content-Type-Options"), "nosniff");
    }
    // The page knows the service's limits, to say so before sending instead of cutting.
    const std::string page = Ask(handler_, "GET", "/w/demo/chat", {}).body;
    EXPECT_NE(page.find("data-max-text=\"1000\""), std::string::npos) << page;
    EXPECT_NE(page.find("data-max-left=\"1000\""), std::string::npos) << page;
    // The limit is given as data attributes for the page's own warning. There is no maxlength,
    // which would cut text silently.
    EXPECT_EQ(page.find("maxlength=\"1000\""), std::string::npos) << page;
}

}  // namespace
}  // namespace morvale::service
