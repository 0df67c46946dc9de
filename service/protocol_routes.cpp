// The protocol endpoints the workbench calls, each a route of the service: the sign-in, the commands
// of a signed-in operator, the push subscription, uploads and the reply library.

#include "core/text_utils.h"
#include "service/http_handler.h"
#include "service/service.h"
#include "service/wire.h"

namespace morvale::service {
namespace {

// Scans every Cookie header in order and returns the first non-empty PHPSESSID value, or an empty
// string when no header carries one.
std::string SessionCookie(const HttpRequest& req) {
    for (const auto& [name, value] : req.headers) {
        if (!EqualsNoCase(name, "Cookie")) continue;
        std::string v = CookieValue(value, "PHPSESSID");
        if (!v.empty()) return v;
    }
    return {};
}

// Copies the service's status and headers onto the HTTP reply. A 304 stops there, with neither
// body nor Content-Type, because a not-modified answer carries no content. Every other reply goes
// out as GBK HTML.
void PutReply(HttpReply& out, const Reply& r) {
    out.status = r.status;
    for (const auto& [k, v] : r.headers) out.headers.emplace_back(k, v);
    if (r.status == 304) return;
    out.headers.emplace_back("Content-Type", kGbkHtml);
    out.body = r.body;
}

void SendReply(Call& call, const Reply& r) { PutReply(call.reply, r); }

// The push subscription answers when its event comes or its hold ends, holding no thread meanwhile.
void Subscribe(Service& service, Call& call) {
    // TakeRespond leaves call.respond empty, so returning from this route sends nothing. The
    // service calls the lambda once the event comes or the hold ends, and only then is the reply
    // converted and sent.
    service.Subscribe(call.P("id"), call.http.Header("If-Modified-Since"), call.http.Header("If-None-Match"),
                      [respond = call.TakeRespond()](Reply r) {
                          HttpReply reply;
                          PutReply(reply, r);
                          respond(std::move(reply));
                      });
}

// A route whose handler answers with the service's reply to the operator's session.
Route Command(std::string endpoint, std::function<Reply(Call&, const std::string& sid)> command) {
    // Each request reads its session id from the PHPSESSID cookie, so every command route gets it
    // the same way. The command's Reply is sent as soon as the handler returns.
    return {std::move(endpoint), [command = std::move(command)](Call& call) {
                SendReply(call, command(call, SessionCookie(call.http)));
            }};
}

// The sign-in answers once its password is checked, which may happen on the checker's threads.
void SignIn(Service& service, Call& call) {
    // The loginserver action is answered at once, with no password involved. Only a real sign-in
    // takes the respond callback and waits for the checker.
    if (call.P("action") == "loginserver")
        return SendReply(call, service.LoginServer(call.P("site"), call.hostBase));
    service.Login(call.P("site"), call.P("user"), call.P("pass"), SessionCookie(call.http), call.hostBase,
                  call.http.peer, [respond = call.TakeRespond()](Reply r) {
                      HttpReply reply;
                      PutReply(reply, r);
                      respond(std::move(reply));
                  });
}

// A registration answers once the site is kept, which may happen on the registrar's thread.
void Register(Service& service, Call& call) {
    // A check of a site name is answered on this thread. Only an actual registration defers its
    // answer through the taken respond callback.
    if (call.P("action") == "check") return SendReply(call, service.CheckSite(call.P("site")));
    service.RegSite(call.P("site"), call.P("user"), call.P("pass"), call.P("email"), call.http.peer,
                    [respond = call.TakeRespond()](Reply r) {
                        HttpReply reply;
                        PutReply(reply, r);
                        respond(std::move(reply));
                    });
}

}  // namespace

// Reads vid and rid as plain fields and the file from a part named file or faqfile that has a file
// name. A body that fails to parse yields no parts, so it gets a 400. With several file parts the
// last one wins. asendfile passes vid, rid, name and bytes to SendFile; the other upload endpoint
// passes the bytes alone to FaqUpload.
void ServiceHandler::UploadedFile(Call& call) {
    auto parts = ParseMultipart(call.http.Header("Content-Type"), call.http.body);
    std::string vid, rid, fileName, bytes;
    bool gotFile = false;
    for (const auto& part : parts ? *parts : std::vector<MultipartPart>{}) {
        // Plain parts carry their values percent-encoded, as the request parameters are.
        auto decoded = UrlDecode(part.data);
        if (part.name == "vid") {
            // A value that fails to decode is kept as it came.
            vid = decoded ? *decoded : part.data;
        } else if (part.name == "rid") {
            rid = decoded ? *decoded : part.data;
        } else if (part.hasFileName && (part.name == "file" || part.name == "faqfile")) {
            fileName = part.fileName;
            bytes = part.data;
            gotFile = true;
        }
    }
    if (!gotFile) return call.Send(400, "no file part", kGbkHtml);
    const std::string sid = SessionCookie(call.http);
    SendReply(call, call.endpoint == "/c/asendfile.php" ? service_.SendFile(sid, vid, rid, fileName, bytes)
                                                        : service_.FaqUpload(sid, bytes));
}

void ServiceHandler::ServeFaqDocument(Call& call) {
    const std::string& path = call.endpoint;
    // The path must be "/faq/", then a non-empty name, then ".xml". "/faq/.xml" is 9 characters
    // and falls to NotFound. For "/faq/help.xml" (13 characters), substr(5, 4) asks the service
    // for "help".
    if (path.size() <= 9 || path.compare(path.size() - 4, 4, ".xml") != 0) return NotFound(call);
    auto doc = service_.FaqDocument(path.substr(5, path.size() - 9));
    if (!doc) return call.Send(404, "not found", kGbkHtml);
    // The document is compressed only when the handler enables it and the client's Accept-Encoding
    // mentions gzip. Content-Encoding is appended after Send has set the reply.
    if (faqGzip_ && call.http.Header("Accept-Encoding").find("gzip") != std::string::npos) {
        call.Send(200, GzipCompress(*doc), "application/octet-stream");
        call.reply.headers.emplace_back("Content-Encoding", "gzip");
    } else {
        call.Send(200, *doc, "application/octet-stream");
    }
}

// The handlers hold the service by reference and the handler through this, so the returned routes
// may be used only while this handler lives. Command routes get the operator's session from the
// cookie. Registration, sign-in, subscription, the uploads and the "/faq/" folder route handle the
// whole call themselves.
std::vector<Route> ServiceHandler::ProtocolRoutes() {
    Service& s = service_;
    return {
        {"/c/aregister.php", [&s](Call& c) { Register(s, c); }},
        {"/c/alogin.php", [&s](Call& c) { SignIn(s, c); }},
        Command("/c/a.php", [&s](Call&, const std::string& sid) { return s.KeepAlive(sid); }),
        {"/sub.php", [&s](Call& c) { Subscribe(s, c); }},
        Command("/c/asetstatus.php",
                [&s](Call& c, const std::string& sid) { return s.SetStatus(sid, c.P("action")); }),
        Command("/c/avisitorlist.php", [&s](Call&, const std::string& sid) { return s.VisitorList(sid); }),
        Command("/c/aaccept.php",
                [&s](Call& c, const std::string& sid) { return s.Accept(sid, c.P("rid")); }),
        Command("/c/ainvite.php",
                [&s](Call& c, const std::string& sid) { return s.Invite(sid, c.P("vid")); }),
        Command("/c/ainitialchat.php",
                [&s](Call& c, const std::string& sid) { return s.InitialChat(sid, c.P("vid")); }),
        Command("/c/asendmsg.php",
                [&s](Call& c, const std::string& sid) {
                    return s.SendMsg(sid, c.P("vid"), c.P("rid"), c.P("msg"), c.P("key"));
                }),
        Command("/cadmin/istyping.php",
                [&s](Call& c, const std::string& sid) {
                    // Here sid is a form parameter, separate from the cookie's session id that the
                    // command already received. istyping counts as true only when it is exactly
                    // "1".
                    return s.Typing(sid, c.P("sid"), c.P("sessionid"), c.P("istyping") == "1");
                }),
        Command("/c/aclose.php",
                [&s](Call& c, const std::string& sid) { return s.CloseChat(sid, c.P("vid"), c.P("rid")); }),
        Command(
            "/c/asetguest.php",
            [&s](Call& c, const std::string& sid) { return s.SetGuest(sid, c.P("guestid"), c.P("name")); }),
        {"/c/asendfile.php", [this](Call& c) { UploadedFile(c); }},
        {"/c/acannedxml.php", [this](Call& c) { UploadedFile(c); }},
        Command("/c/afaqrefresh.php", [&s](Call&, const std::string& sid) { return s.FaqRefresh(sid); }),
        Command("/c/clean.php", [&s](Call&, const std::string& sid) { return s.Clean(sid); }),
        {"/faq/", [this](Call& c) { ServeFaqDocument(c); }},
    };
}

}  // namespace morvale::service
