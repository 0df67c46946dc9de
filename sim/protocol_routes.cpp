// The protocol endpoints the workbench calls, each a route of the service: the sign-in, the commands
// of a signed-in operator, the push subscription, uploads and the reply library.

#include <httplib.h>

#include "core/text_utils.h"
#include "sim_server.h"
#include "service/wire.h"

namespace morvale::sim {
namespace {

// Content type of every text body these routes write, the service's frames and the plain error
// texts alike.
constexpr const char* kGbkHtml = "text/html; charset=GBK";

// Looks through each Cookie header in turn and returns the first non-empty PHPSESSID value; with
// none it returns an empty string, and commands given that get the relogin frame.
std::string SessionCookie(const httplib::Request& req) {
    for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        std::string v = CookieValue(req.get_header_value("Cookie", i), "PHPSESSID");
        if (!v.empty()) return v;
    }
    return {};
}

// Status and headers are copied for every reply; a 304 (a push hold that ended without news) gets
// no body or content type, since that status carries none.
void SendReply(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (r.status == 304) return;
    res.set_content(r.body, kGbkHtml);
}

// A route whose handler answers with the service's reply to the operator's session.
Route Command(std::string pattern, std::function<Reply(SimRequest&, const std::string& sid)> command) {
    // The command is moved into the handler, and each request reads the session cookie afresh, so
    // the id also reaches commands that ignore it.
    return {RouteKind::Service, std::move(pattern), [command = std::move(command)](SimRequest& call) {
                SendReply(call.res, command(call, SessionCookie(call.http)));
            }};
}

}  // namespace

// Carries both upload endpoints. The multipart boundary comes from the X-Sim-Content-Type header
// rather than Content-Type, and a body that fails to parse counts as having no parts. When a field
// name repeats, the last part wins.
void SimServer::UploadedFile(SimRequest& call) {
    auto parts = ParseMultipart(call.http.get_header_value("X-Sim-Content-Type"), call.http.body);
    std::string vid, rid, fileName, bytes;
    bool gotFile = false;
    for (const auto& part : parts ? *parts : std::vector<MultipartPart>{}) {
        // Plain parts carry their values percent-encoded, as the request parameters are.
        auto decoded = UrlDecode(part.data);
        if (part.name == "vid") {
            vid = decoded ? *decoded : part.data;
        } else if (part.name == "rid") {
            rid = decoded ? *decoded : part.data;
        } else if (part.hasFileName && (part.name == "file" || part.name == "faqfile")) {
            fileName = part.fileName;
            bytes = part.data;
            gotFile = true;
        }
    }
    // Without a file part neither service call runs, so the session is not looked up and its queue
    // is not drained.
    if (!gotFile) {
        call.res.status = 400;
        call.res.set_content("no file part", kGbkHtml);
        return;
    }
    const std::string sid = SessionCookie(call.http);
    // asendfile hands the visitor, chat and file name to SendFile; every other path of this route
    // (acannedxml) sends only the bytes to FaqUpload.
    SendReply(call.res, call.endpoint == "/c/asendfile.php"
                            ? service_->SendFile(sid, vid, rid, fileName, bytes)
                            : service_->FaqUpload(sid, bytes));
}

void SimServer::ServeFaqDocument(SimRequest& call) {
    const std::string& path = call.endpoint;
    // Strips the five-byte /faq/ prefix and the four-byte .xml suffix that the route pattern
    // guarantees: /faq/demo.xml, 13 bytes, gives substr(5, 4) = demo.
    auto doc = service_->FaqDocument(path.substr(5, path.size() - 9));
    if (!doc) {
        call.res.status = 404;
        call.res.set_content("not found", kGbkHtml);
        return;
    }
    // The flag is copied under mu_ so the lock is not held while compressing.
    bool gzip;
    {
        std::lock_guard lock(mu_);
        gzip = faqGzip_;
    }
    // Compression needs both the flag and gzip somewhere in Accept-Encoding; otherwise the stored
    // document goes out as it is.
    if (gzip && call.http.get_header_value("Accept-Encoding").find("gzip") != std::string::npos) {
        call.res.set_content(GzipCompress(*doc), "application/octet-stream");
        call.res.set_header("Content-Encoding", "gzip");
    } else {
        call.res.set_content(*doc, "application/octet-stream");
    }
}

// Every handler holds a reference to the service, which therefore has to outlive the returned
// routes.
std::vector<Route> SimServer::ProtocolRoutes() {
    Service& s = *service_;
    return {
        Command(R"(/c/aregister\.php)",
                [&s](SimRequest& c, const std::string&) {
                    // Only action=check is a query; any other action, a missing one included,
                    // registers.
                    return c.P("action") == "check"
                               ? s.CheckSite(c.P("site"))
                               : s.RegSite(c.P("site"), c.P("user"), c.P("pass"), c.P("email"));
                }),
        Command(R"(/c/alogin\.php)",
                [this, &s](SimRequest& c, const std::string& sid) {
                    // Both branches get hostBase; the full sign-in also gets the cookie's session
                    // id, so the same browser signing in again can keep it.
                    return c.P("action") == "loginserver"
                               ? s.LoginServer(c.P("site"), c.hostBase)
                               : s.Login(c.P("site"), c.P("user"), c.P("pass"), sid, c.hostBase);
                }),
        Command(R"(/c/a\.php)", [&s](SimRequest&, const std::string& sid) { return s.KeepAlive(sid); }),
        Command(R"(/sub\.php)",
                [&s](SimRequest& c, const std::string&) {
                    // The push channel is named by the id parameter, not by the cookie; the two
                    // conditional headers carry the client's cursor back.
                    return s.Subscribe(c.P("id"), c.http.get_header_value("If-Modified-Since"),
                                       c.http.get_header_value("If-None-Match"));
                }),
        Command(R"(/c/asetstatus\.php)",
                [&s](SimRequest& c, const std::string& sid) { return s.SetStatus(sid, c.P("action")); }),
        Command(R"(/c/avisitorlist\.php)",
                [&s](SimRequest&, const std::string& sid) { return s.VisitorList(sid); }),
        Command(R"(/c/aaccept\.php)",
                [&s](SimRequest& c, const std::string& sid) { return s.Accept(sid, c.P("rid")); }),
        Command(R"(/c/ainvite\.php)",
                [&s](SimRequest& c, const std::string& sid) { return s.Invite(sid, c.P("vid")); }),
        Command(R"(/c/ainitialchat\.php)",
                [&s](SimRequest& c, const std::string& sid) { return s.InitialChat(sid, c.P("vid")); }),
        Command(R"(/c/asendmsg\.php)",
                [&s](SimRequest& c, const std::string& sid) {
                    return s.SendMsg(sid, c.P("vid"), c.P("rid"), c.P("msg"));
                }),
        Command(R"(/cadmin/istyping\.php)",
                [&s](SimRequest& c, const std::string& sid) {
                    // Here the sid parameter names the chat's visitor and sessionid its call id,
                    // both separate from the cookie's session; istyping counts as on only when it
                    // is exactly 1.
                    return s.Typing(sid, c.P("sid"), c.P("sessionid"), c.P("istyping") == "1");
                }),
        Command(
            R"(/c/aclose\.php)",
            [&s](SimRequest& c, const std::string& sid) { return s.CloseChat(sid, c.P("vid"), c.P("rid")); }),
        Command(R"(/c/asetguest\.php)",
                [&s](SimRequest& c, const std::string& sid) {
                    return s.SetGuest(sid, c.P("guestid"), c.P("name"));
                }),
        {RouteKind::Service, R"(/c/(asendfile|acannedxml)\.php)", [this](SimRequest& c) { UploadedFile(c); }},
        Command(R"(/c/afaqrefresh\.php)",
                [&s](SimRequest&, const std::string& sid) { return s.FaqRefresh(sid); }),
        Command(R"(/c/clean\.php)", [&s](SimRequest&, const std::string& sid) { return s.Clean(sid); }),
        {RouteKind::Service, R"(/faq/.+\.xml)", [this](SimRequest& c) { ServeFaqDocument(c); }},
    };
}

}  // namespace morvale::sim
