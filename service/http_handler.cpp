/*
 * Routes each HTTP request. Widget paths go straight to WidgetRoutes. Every other request becomes
 * a Call holding the decoded path, the query and form parameters, the prefix before the endpoint
 * and the base URL for links. Protocol routes, then page routes, then the sent-file route are
 * tried in order, the first match writes the reply, and Handle then passes the reply to
 * call.respond if it is still set. Sent files go only to a signed-in operator of the file's site
 * or to a browser holding a signed, unexpired link.
 */
#include "service/http_handler.h"

#include <charconv>
#include <ctime>

#include "core/file_link.h"
#include "core/gbk.h"
#include "core/text_utils.h"
#include "service/http_util.h"
#include "service/kept_file_reply.h"
#include "service/service.h"
#include "service/widget_routes.h"

namespace morvale::service {
namespace {

// The folders (and the push endpoint) that start a path without an edition or real-server prefix.
constexpr const char* kTops[] = {"/c/",       "/cadmin/", "/sub.php", "/faq/",
                                 "/setting/", "/reg/",    "/dl/",     "/files/"};

// The path below the edition or real-server prefix: "/live/c/a.php" and "/c/a.php" both give "/c/a.php".
std::string EndpointPath(const std::string& path) {
    // A path under one of the top folders has no prefix and is kept whole.
    for (const char* top : kTops)
        if (path.rfind(top, 0) == 0) return path;
    // Otherwise the first segment is the prefix: for "/live/c/a.php" the second "/" is at 5,
    // giving "/c/a.php". A one-segment path such as "/x" is returned whole.
    size_t second = path.find('/', 1);
    if (second == std::string::npos) return path;
    return path.substr(second);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX escapes of a path decoded ("+" stays); a malformed escape is kept as it is.
std::string DecodePath(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // Two characters must follow the "%", so a trailing "%4" or a "%zz" is copied as text.
        // Because decoding happens before EndpointPath, an encoded "%2F" counts as a separator.
        if (raw[i] == '%' && i + 2 < raw.size()) {
            const int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For example, "%41" gives hi 4 and lo 1, so 65, which is "A".
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += raw[i];
    }
    return out;
}

}  // namespace

void Call::Send(int status, std::string body, const char* contentType) {
    reply.status = status;
    // Headers the handler added earlier are kept; the content type is appended to them.
    reply.headers.emplace_back("Content-Type", contentType);
    reply.body = std::move(body);
}

void Call::Redirect(const std::string& location) {
    // Only the status and Location are set; the body is left as it was.
    reply.status = 302;
    reply.headers.emplace_back("Location", location);
}

void NotFound(Call& call) { call.Send(404, "<html><body>404 Not Found</body></html>", kGbkHtml); }

ServiceHandler::ServiceHandler(Service& service, HandlerOptions options)
    : service_(service), options_(std::move(options)) {
    // Protocol routes come before page routes, and Find returns the first match, so an endpoint in
    // both tables goes to the protocol handler.
    for (std::vector<Route> table : {ProtocolRoutes(), PageRoutes()})
        for (Route& route : table) routes_.push_back(std::move(route));
    // Added last, so an earlier folder route covering "/files/" would take precedence.
    routes_.push_back({"/files/", [this](Call& call) { ServeSentFile(call); }});
    widget_ = std::make_unique<WidgetRoutes>(service_);
}

ServiceHandler::~ServiceHandler() = default;

std::string ServiceHandler::HostBase(const HttpRequest& request) const {
    const std::string host = request.Header("Host");
    // A configured public URL wins over the Host header. With no Host the default base is used;
    // otherwise the scheme follows whether the connection was secure.
    return !options_.publicUrl.empty() ? options_.publicUrl
           : host.empty()              ? options_.defaultBase
                                       : (request.secure ? "https://" : "http://") + host;
}

const Route* ServiceHandler::Find(const Call& call) const {
    for (const Route& route : routes_) {
        // An endpoint ending in "/" matches any path under it; any other endpoint must match
        // exactly.
        const bool folder = route.endpoint.back() == '/';
        if (folder ? call.endpoint.rfind(route.endpoint, 0) == 0 : call.endpoint == route.endpoint)
            return &route;
    }
    return nullptr;
}

void ServiceHandler::Handle(HttpRequest request, Respond respond) {
    if (WidgetRoutes::Handles(request.path)) return widget_->Handle(request, HostBase(request), respond);
    Call call{request, DecodePath(request.path), ParseForm(request.query), {}, {}, {}, {}, {}, std::move(respond)};
    // Other methods get 405 with an Allow header and never reach a route.
    if (request.method != "GET" && request.method != "POST" && request.method != "HEAD") {
        call.Send(405, "<html><body>405 Method Not Allowed</body></html>", kGbkHtml);
        call.reply.headers.emplace_back("Allow", "GET, HEAD, POST");
        return call.respond(std::move(call.reply));
    }
    if (request.method == "POST" &&
        request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        for (auto& kv : ParseForm(Trim(request.body))) call.params.insert(kv);
    call.endpoint = EndpointPath(call.path);
    // The prefix is what EndpointPath cut off: "/live" for "/live/c/a.php", empty for "/c/a.php".
    call.prefix = call.path.substr(0, call.path.size() - call.endpoint.size());
    call.hostBase = HostBase(request);
    if (const Route* route = Find(call))
        route->handler(call);
    else
        NotFound(call);
    if (call.respond) call.respond(std::move(call.reply));
}

void ServiceHandler::ServeSentFile(Call& call) {
    // /files/<id>/<name>, without a prefix
    if (!call.prefix.empty()) return NotFound(call);
    const std::optional<std::string> id = KeptFileId(call.endpoint);
    // An id that KeptFileId cannot read and an unknown file both end in 404.
    std::optional<StoredFile> file = id ? service_.File(*id) : std::nullopt;
    if (!file) return call.Send(404, "not found", "text/plain");
    if (!MayFetchFile(call, *id, file->site)) {
        call.Send(403,
                  "<html><body><p>此文件只对本网站已登录的客服开放。链接已过期时，请在客服端中重新打开。</p>"
                  "</body></html>",
                  kGbkHtml);
        // Marked no-store, so the refusal is not cached and a fetch after signing in is tried
        // anew.
        call.reply.headers.emplace_back("Cache-Control", "no-store");
        return;
    }
    call.reply = KeptFileReply(GbkToUtf8(file->name), std::move(file->bytes));
}

bool ServiceHandler::MayFetchFile(const Call& call, const std::string& id, const std::string& site) {
    // A signed-in operator of the site (the operator pages' web views name their sign-in)...
    std::string sid = call.P("PHPSESSID");
    // A PHPSESSID parameter is used first; the cookie is consulted only when the parameter is
    // absent.
    if (sid.empty()) sid = CookieValue(call.http.Header("Cookie"), "PHPSESSID");
    if (!sid.empty()) {
        const std::optional<SessionView> session = service_.Session(sid);
        // The session must belong to the file's own site.
        if (session && session->site == site) return true;
    }
    // ... or a browser the workbench handed a link it made with its sign-in (core/file_link.h).
    const std::string opid = call.P("op"), sig = call.P("sig"), end = call.P("exp");
    std::int64_t expires = 0;
    const auto [rest, error] = std::from_chars(end.data(), end.data() + end.size(), expires);
    // exp must parse whole as an integer: "123x" leaves rest short of the end, and an out-of-range
    // value sets error, so both are refused.
    if (opid.empty() || sig.empty() || end.empty() || error != std::errc() || rest != end.data() + end.size())
        return false;
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // An expiry in the past, or further ahead than kFileLinkLongestSeconds, is refused.
    if (expires < now || expires > now + kFileLinkLongestSeconds) return false;
    // The service checks the signature against site, operator, file id and expiry together.
    return service_.FileLinkSigned(site, opid, id, expires, sig);
}

}  // namespace morvale::service
