/*
 * Serves the widget's browser side under "/w/": the per-site loader script, the framed chat page
 * with its script and style, and a JSON API under "/w/api/" that the chat page calls. Handle sorts
 * a path into a static asset, a site's loader or chat page, or an API call. An API call passes
 * Admit, which checks origin, rate limits, body size, JSON form and the visitor token, before its
 * handler runs. Handlers clean and bound the visitor's UTF-8 text, turn it into GBK for the
 * service and answer with JSON.
 */
#include "service/widget_routes.h"

#include <algorithm>
#include <map>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "service/csrf.h"
#include "service/kept_file_reply.h"
#include "service/search_words.h"
#include "service/service.h"
#include "service/visitor_tokens.h"
#include "service/widget_assets.h"

namespace morvale::service {
namespace {

// Reinterprets a u8 literal's bytes as a std::string so that UTF-8 text can go into JSON and
// headers.
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

HttpReply Plain(int status, std::string body, const char* type) {
    HttpReply r;
    r.status = status;
    r.headers = {{"Content-Type", type}, {"X-Content-Type-Options", "nosniff"}};
    r.body = std::move(body);
    return r;
}

// Every JSON answer is marked no-store, because it reflects one visitor's live state.
HttpReply JsonReply(int status, const Json& body) {
    HttpReply r = Plain(status, DumpJson(body), "application/json; charset=utf-8");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

HttpReply Ok(Json body = Json::object()) {
    body["ok"] = true;
    return JsonReply(200, body);
}

// What the chat page shows is `message`; `error` is for programs.
HttpReply Error(int status, const char* error, const char8_t* message) {
    Json j = Json::object();
    j["error"] = error;
    j["message"] = Utf8(message);
    HttpReply r = JsonReply(status, j);
    // Each rate refusal asks the page to wait one second before it retries.
    if (status == 429) r.headers.emplace_back("Retry-After", "1");
    return r;
}

HttpReply TooLong() { return Error(400, "too_long", u8"内容太长，请删减后再发送。"); }
HttpReply NoChat() { return Error(409, "no_chat", u8"没有进行中的对话。"); }

// Site IDs are lower-case letters, digits, "-" and "_" (registration lower-cases them).
bool ValidSite(std::string_view site) {
    // An example: "shop-1_a" passes, while "Shop", "a.b" and the empty string fail. Because of the
    // limit of 32 bytes, a longer ID is refused before any lookup.
    return !site.empty() && site.size() <= 32 && std::all_of(site.begin(), site.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// Counts UTF-8 characters by counting every byte that is not a continuation byte (10xxxxxx). For
// example, "hé" is 3 bytes but 2 characters.
std::size_t Chars(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first n characters.
std::string CutChars(std::string_view utf8, std::size_t n) {
    std::size_t seen = 0;
    // Stops at the lead byte of character n+1 and cuts before it. Traced for "héllo" with n=2:
    // lead bytes sit at offsets 0, 1 and 3, and at offset 3 seen is 2, so the result is "hé". With
    // n=0, the cut comes at offset 0 and gives "". Text of n characters or fewer is returned
    // whole.
    for (std::size_t i = 0; i < utf8.size(); ++i)
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && seen++ == n)
            return std::string(utf8.substr(0, i));
    return std::string(utf8);
}

// Control characters dropped (line breaks kept where text may have lines; a tab becomes a blank).
std::string CleanText(std::string_view utf8, bool multiline) {
    std::string out;
    out.reserve(utf8.size());
    // Bytes of 0x80 and above are kept, so multi-byte UTF-8 stays whole. Bytes below 0x20 and 0x7F
    // are dropped, including "\r", and "\n" outside multiline text.
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\t') {
            out += ' ';
        } else if (c == '\n' && multiline) {
            out += c;
        } else if (u >= 0x20 && u != 0x7F) {
            out += c;
        }
    }
    return Trim(out);
}

// What the visitor typed into body[key], cleaned; none when longer than max characters.
std::optional<std::string> Typed(const Json& body, const char* key, std::size_t max, bool multiline = false) {
    // Length is judged after cleaning and trimming, so control characters and edge blanks don't
    // count against max.
    std::string text = CleanText(TextOf(body, key), multiline);
    if (Chars(text) > max) return std::nullopt;
    return text;
}

// The page's own id of a line it sends (so that a retried request is kept once): up to 64 printable
// ASCII characters; empty when the page gave none, none when it is no such id.
std::optional<std::string> LineKey(const Json& body) {
    std::string key = TextOf(body, "key");
    // Accepts only bytes 0x21 to 0x7E, so a key with blanks or non-ASCII is refused. The empty
    // string passes, meaning no key.
    if (key.size() > 64 || !std::all_of(key.begin(), key.end(), [](char c) { return c > 0x20 && c < 0x7F; }))
        return std::nullopt;
    return key;
}

HttpReply BadKey() { return Error(400, "bad_key", u8"请求格式不正确。"); }

// A character that GBK cannot hold becomes "?"; this fits plain fields such as names, titles and
// URLs.
std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8, GbkFallback::Question); }

// A visitor's message as the HTML the operator is shown: its text escaped, its lines kept.
std::string MessageHtml(std::string_view utf8) {
    // Escapes first, then turns each line break into "<br>". A character that GBK cannot hold
    // becomes a character reference, so the operator still sees it.
    return Utf8ToGbk(ReplaceAll(XmlEscapeAttr(utf8), "\n", "<br>"), GbkFallback::CharRef);
}

bool ValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Takes a sequence's length from its lead byte: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3
        // and 11110xxx 4. Any other lead byte, a sequence cut short by the end, or a following
        // byte that isn't 10xxxxxx, makes the text invalid.
        const std::size_t n = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 0;
        if (n == 0 || i + n > bytes.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The frame-ancestors sources: the page itself and each well-formed origin of the site's list.
std::string FrameAncestors(const std::vector<std::string>& origins) {
    std::string out = "'self'";
    for (const auto& o : origins)
        if (!o.empty() && OriginOf(o) == o) out += " " + o;
    return out;
}

}  // namespace

// Each of the four limiters is built from a burst size and a per-second rate. perSite_ is shared
// by arrivals and by every API call of a known visitor.
WidgetRoutes::WidgetRoutes(Service& service, WidgetLimits limits)
    : service_(service),
      limits_(limits),
      perVisitor_(limits.visitorBurst, limits.visitorPerSecond),
      perAddress_(limits.addressBurst, limits.addressPerSecond),
      perSite_(limits.siteBurst, limits.sitePerSecond),
      arrivals_(limits.arrivalBurst, limits.arrivalsPerSecond) {}

bool WidgetRoutes::Handles(std::string_view path) { return path.rfind("/w/", 0) == 0; }

void WidgetRoutes::Handle(const HttpRequest& request, const std::string& base, const Respond& respond) {
    // Assumes Handles accepted the path; it strips the 3 bytes of "/w/", so "/w/shop/chat" becomes
    // "shop/chat".
    const std::string rest = request.path.substr(3);
    if (rest.rfind("api/", 0) == 0) return Api(request, base, rest.substr(4), respond);
    if (request.method != "GET" && request.method != "HEAD") {
        HttpReply r = Plain(405, "", "text/plain");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return respond(std::move(r));
    }
    // The fixed assets are tested before the ".js" suffix rule. Otherwise "chat.js" would be taken
    // for the loader of a site named "chat".
    if (rest == "chat.js")
        return respond(Plain(200, WidgetChatJs(), "application/javascript; charset=utf-8"));
    if (rest == "chat.css") return respond(Plain(200, WidgetChatCss(), "text/css; charset=utf-8"));
    // For example, "shop.js" serves the loader of "shop", and "shop/chat" the chat page of "shop".
    // Any other path gets 404.
    if (rest.size() > 3 && rest.compare(rest.size() - 3, 3, ".js") == 0)
        return respond(Loader(rest.substr(0, rest.size() - 3), base));
    if (rest.size() > 5 && rest.compare(rest.size() - 5, 5, "/chat") == 0)
        return respond(ChatPage(rest.substr(0, rest.size() - 5)));
    respond(Plain(404, "not found", "text/plain; charset=utf-8"));
}

HttpReply WidgetRoutes::Loader(const std::string& site, const std::string& base) {
    if (!ValidSite(site) || !service_.SiteExists(site))
        return Plain(404, "/* no such site */", "application/javascript; charset=utf-8");
    HttpReply r = Plain(200, WidgetLoaderJs(base, site), "application/javascript; charset=utf-8");
    // The loader may be cached for five minutes, because it depends only on base and site.
    r.headers.emplace_back("Cache-Control", "public, max-age=300");
    return r;
}

HttpReply WidgetRoutes::ChatPage(const std::string& site) {
    if (!ValidSite(site) || !service_.SiteExists(site))
        return Plain(404, "no such site", "text/plain; charset=utf-8");
    HttpReply r =
        Plain(200, WidgetChatHtml(site, limits_.maxUpload, limits_.maxMessage, limits_.maxLeftMessage),
              "text/html; charset=utf-8");
    // The page may load script, style and connections only from this origin. Only the page itself
    // and the site's listed origins may frame it, so other sites cannot embed the chat.
    r.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' https: http: "
        "data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors " +
            FrameAncestors(service_.Origins(site)));
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

void WidgetRoutes::Api(const HttpRequest& request, const std::string& base, const std::string& name,
                       const Respond& respond) {
    // "inbox" is left out of this table because it answers later through respond rather than by
    // returning a reply.
    static const std::map<std::string, ApiHandler> kHandlers = {
        {"arrive", &WidgetRoutes::Arrive},
        {"page", &WidgetRoutes::PageView},
        {"call", &WidgetRoutes::CallOperator},
        {"send", &WidgetRoutes::Send},
        {"type", &WidgetRoutes::Type},
        {"cancel", &WidgetRoutes::Cancel},
        {"invite", &WidgetRoutes::AnswerInvite},
        {"leave", &WidgetRoutes::Leave},
        {"message", &WidgetRoutes::LeaveMessage},
        {"upload", &WidgetRoutes::Upload},
        {"file", &WidgetRoutes::FileDownload},
    };
    if (request.method != "POST") {
        HttpReply r = Error(405, "method", u8"请求方式不正确。");
        r.headers.emplace_back("Allow", "POST");
        return respond(std::move(r));
    }
    const auto handler = kHandlers.find(name);
    // Method, then name, then Admit: an unknown name is refused before any rate is taken or any
    // body is parsed.
    if (handler == kHandlers.end() && name != "inbox")
        return respond(Error(404, "not_found", u8"没有这个接口。"));
    ApiCall call{request, base, Json::object(), {}};
    if (auto refused = Admit(call, name)) return respond(std::move(*refused));
    if (name == "inbox") return Inbox(call, respond);
    // Calls the table's member function on this object with the call that Admit filled in.
    respond((this->*handler->second)(call));
}

std::optional<HttpReply> WidgetRoutes::Admit(ApiCall& call, const std::string& name) {
    const HttpRequest& http = call.http;
    // The chat page is served from this origin: a request from anywhere else is no visitor's.
    const std::string origin = http.Header("Origin");
    // The Origin header must match the origin of the base this request came in on. The trimmed
    // header must also be exactly as long as its origin, so nothing around the origin is accepted.
    if (origin.empty() || OriginOf(origin) != OriginOf(call.base) ||
        Trim(origin).size() != OriginOf(origin).size())
        return Error(403, "origin", u8"请求来源不正确。");
    // The per-address limit is taken before the body is looked at, so even refused or malformed
    // requests use it up.
    if (!perAddress_.Take(http.peer)) return Error(429, "rate", u8"操作太频繁，请稍后再试。");
    const bool upload = name == "upload";
    // An upload's body is the raw file and is bounded by maxUpload. Every other body is JSON
    // bounded by maxJsonBody, and an empty body counts as "{}".
    if (http.body.size() > (upload ? limits_.maxUpload : limits_.maxJsonBody))
        return Error(413, "too_large", upload ? u8"文件太大。" : u8"内容太长，请删减后再发送。");
    if (!upload) {
        auto body = ParseJson(http.body.empty() ? std::string_view("{}") : std::string_view(http.body));
        if (!body || !body->is_object()) return Error(400, "bad_request", u8"请求格式不正确。");
        call.body = std::move(*body);
    }
    // Arrive is the only call without a token: it is checked by site, by the site's rate and by a
    // block on the connecting address.
    if (name == "arrive") {
        const std::string site = TextOf(call.body, "site");
        if (!ValidSite(site) || !service_.SiteExists(site)) return Error(404, "site", u8"没有这个网站。");
        if (!perSite_.Take(site)) return Error(429, "rate", u8"操作太频繁，请稍后再试。");
        if (service_.IsBlocked(site, http.peer, "")) return Error(403, "blocked", u8"您已无法使用在线客服。");
        return std::nullopt;
    }
    const auto token = SplitVisitorToken(http.Header("X-Visitor-Token"));
    auto visitor = token ? service_.VisitorByToken(token->vid, token->secret) : std::nullopt;
    if (!visitor) return Error(403, "token", u8"会话已失效，请刷新页面。");
    call.visitor = *visitor;
    // Because || stops at the first refusal, a visitor over its own limit takes nothing from the
    // site's limit.
    if (!perVisitor_.Take(visitor->vid) || !perSite_.Take(visitor->site))
        return Error(429, "rate", u8"操作太频繁，请稍后再试。");
    // A visitor is refused when it is blocked under the address and guest it arrived with, or
    // under the address it connects from now.
    if (service_.IsBlocked(visitor->site, visitor->ip, visitor->guestId) ||
        service_.IsBlocked(visitor->site, http.peer, ""))
        return Error(403, "blocked", u8"您已无法使用在线客服。");
    return std::nullopt;
}

void WidgetRoutes::Inbox(ApiCall& call, const Respond& respond) {
    // A negative or missing "since" becomes 0. "wait_ms" is clamped into [0, inboxWaitMs]; for
    // example, 90000 with a limit of 30000 waits 30000.
    const long since = static_cast<long>(std::max(0.0, NumberOf(call.body, "since")));
    const int waitMs = static_cast<int>(
        std::clamp(NumberOf(call.body, "wait_ms"), 0.0, static_cast<double>(limits_.inboxWaitMs)));
    // Held without a thread until something reaches the visitor or the wait ends.
    service_.VisitorInbox(call.visitor.vid, since, waitMs, /*heartbeat=*/true,
                          [this, site = call.visitor.site, respond](std::optional<Json> inbox) {
                              if (!inbox) return respond(Error(403, "token", u8"会话已失效，请刷新页面。"));
                              Json out = std::move(*inbox);
                              // "gone" copies the inbox's "left" flag for the page. "online" is
                              // computed at the moment of the answer.
                              out["gone"] = FlagOf(out, "left");
                              out["online"] = service_.OperatorAvailable(site);
                              respond(JsonReply(200, out));
                          });
}

HttpReply WidgetRoutes::Arrive(ApiCall& call) {
    const std::string site = TextOf(call.body, "site");
    const std::string url = CutChars(CleanText(TextOf(call.body, "url"), false), limits_.maxUrl);
    const std::string title = CutChars(CleanText(TextOf(call.body, "title"), false), limits_.maxTitle);
    const std::string referrer = CutChars(CleanText(TextOf(call.body, "referrer"), false), limits_.maxUrl);
    // A visitor that comes back with its old token stays the same returning guest.
    const auto old = SplitVisitorToken(call.http.Header("X-Visitor-Token"));
    const auto known = old ? service_.VisitorByToken(old->vid, old->secret) : std::nullopt;
    // A block on the returning visitor's address or guest holds even when the visitor arrives at
    // another site.
    if (known && service_.IsBlocked(site, known->ip, known->guestId))
        return Error(403, "blocked", u8"您已无法使用在线客服。");
    // When the same site and a live visit take the new page, the old token is answered again and
    // no arrival rate is used.
    if (known && known->site == site && !known->left &&
        service_.VisitorPage(known->vid, Gbk(url), Gbk(title))) {
        Json j = Json::object();
        j["token"] = call.http.Header("X-Visitor-Token");
        j["online"] = service_.OperatorAvailable(site);
        return Ok(j);
    }
    // Only a new visit uses the per-address arrival limit.
    if (!arrivals_.Take(call.http.peer)) return Error(429, "rate", u8"操作太频繁，请稍后再试。");
    const SearchWords search = SearchWordsOf(referrer);
    VisitorInfo info;
    info.site = site;
    info.ip = call.http.peer;
    info.area = "未知";
    info.url = url.empty() ? "-" : Gbk(url);
    info.title = title.empty() ? "无标题" : Gbk(title);
    info.refer = Gbk(referrer);
    info.keyname = search.engine;
    // Search words that are valid UTF-8 are cut to 100 characters and turned into GBK. Otherwise
    // at most 200 raw bytes are kept as they came.
    info.keyvalue = ValidUtf8(search.words) ? Gbk(CutChars(search.words, 100)) : search.words.substr(0, 200);
    // The guest ID is carried over only within the same site, so the new visit counts as the same
    // returning guest there.
    if (known && known->site == site) info.guestId = known->guestId;
    // Only the secret's hash is stored with the visit. The secret itself goes back to the page
    // inside the token and isn't kept here.
    const VisitorSecret secret = NewVisitorSecret();
    info.tokenHash = secret.secretHash;
    const auto vid = service_.VisitorArrive(std::move(info));
    if (!vid) return Error(404, "site", u8"没有这个网站。");
    // Counts as the visit's first sign of life: a page that never asks again has gone after the
    // service's usual silence, instead of staying in the visitor list.
    service_.VisitorInbox(*vid, 0, 0, /*heartbeat=*/true);
    Json j = Json::object();
    j["token"] = VisitorToken(*vid, secret.secret);
    j["online"] = service_.OperatorAvailable(site);
    return Ok(j);
}

HttpReply WidgetRoutes::PageView(ApiCall& call) {
    if (call.visitor.left) return Error(410, "gone", u8"访问已结束。");
    const std::string url = CutChars(CleanText(TextOf(call.body, "url"), false), limits_.maxUrl);
    const std::string title = CutChars(CleanText(TextOf(call.body, "title"), false), limits_.maxTitle);
    if (!service_.VisitorPage(call.visitor.vid, url.empty() ? "-" : Gbk(url),
                              title.empty() ? "无标题" : Gbk(title)))
        return Error(410, "gone", u8"访问已结束。");
    return Ok();
}

HttpReply WidgetRoutes::CallOperator(ApiCall& call) {
    const auto question = Typed(call.body, "question", limits_.maxMessage, true);
    const auto name = Typed(call.body, "name", limits_.maxName);
    // A bad key is reported ahead of over-long text, and both are checked before the service is
    // asked anything.
    const auto key = LineKey(call.body);
    if (!key) return BadKey();
    if (!question || !name) return TooLong();
    // A request that came through before (its answer lost on the way) stays answered as it was.
    if (service_.VisitorKeyUsed(call.visitor.vid, *key)) return Ok();
    if (!service_.OperatorAvailable(call.visitor.site))
        return Error(409, "offline", u8"客服现在不在线，请留言。");
    const auto rid = service_.VisitorCall(call.visitor.vid, Gbk(*question), Gbk(*name), *key);
    if (!rid) return Error(410, "gone", u8"访问已结束。");
    return Ok();
}

HttpReply WidgetRoutes::Send(ApiCall& call) {
    const auto text = Typed(call.body, "text", limits_.maxMessage, true);
    const auto key = LineKey(call.body);
    if (!key) return BadKey();
    if (!text) return TooLong();
    if (text->empty()) return Error(400, "empty", u8"请输入内容。");
    // The text goes out as escaped HTML (plain=false). A false answer from the service is reported
    // as no ongoing chat.
    return service_.VisitorSend(call.visitor.vid, MessageHtml(*text), /*plain=*/false, *key) ? Ok()
                                                                                             : NoChat();
}

HttpReply WidgetRoutes::Type(ApiCall& call) {
    // Typing previews are cut to maxMessage characters rather than refused, so this call answers
    // OK every time.
    const std::string text = CutChars(CleanText(TextOf(call.body, "text"), true), limits_.maxMessage);
    service_.VisitorType(call.visitor.vid, Gbk(text));
    return Ok();
}

HttpReply WidgetRoutes::Cancel(ApiCall& call) {
    return service_.VisitorCancel(call.visitor.vid) ? Ok() : NoChat();
}

HttpReply WidgetRoutes::AnswerInvite(ApiCall& call) {
    return service_.VisitorAnswerInvite(call.visitor.vid, FlagOf(call.body, "accept"))
               ? Ok()
               : Error(409, "no_invite", u8"邀请已失效。");
}

HttpReply WidgetRoutes::Leave(ApiCall& call) {
    service_.VisitorLeave(call.visitor.vid);
    return Ok();
}

HttpReply WidgetRoutes::LeaveMessage(ApiCall& call) {
    const auto name = Typed(call.body, "name", limits_.maxName);
    const auto contact = Typed(call.body, "contact", limits_.maxContact);
    const auto text = Typed(call.body, "text", limits_.maxLeftMessage, true);
    const auto key = LineKey(call.body);
    if (!key) return BadKey();
    // Name and contact may be empty; only the message text must have something in it.
    if (!name || !contact || !text) return TooLong();
    if (text->empty()) return Error(400, "empty", u8"请填写留言内容。");
    LeftMessage m;
    m.name = Gbk(*name);
    m.contact = Gbk(*contact);
    m.text = Gbk(*text);
    m.ip = call.http.peer;
    if (!service_.LeaveMessage(call.visitor.site, std::move(m), call.visitor.vid, *key))
        return Error(404, "site", u8"没有这个网站。");
    return Ok();
}

HttpReply WidgetRoutes::Upload(ApiCall& call) {
    if (call.http.body.empty()) return Error(400, "empty", u8"文件是空的。");
    // A name that doesn't decode becomes empty and so ends up as "file".
    const auto decoded = UrlDecode(call.http.Header("X-File-Name"));
    std::string name = CleanText(decoded ? *decoded : std::string(), false);
    // Only the last part of a path, and never one that climbs.
    name = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    // For example, "a/b\\c.txt" keeps "c.txt", and both "" and ".." become "file".
    name = CutChars(name, 100);
    if (name.empty() || name == "." || name == "..") name = "file";
    // base is passed on with the upload, and maxFilesPerVisitor bounds how many files one visitor
    // may send.
    switch (service_.VisitorUpload(call.visitor.vid, Gbk(name), call.http.body, call.base,
                                   limits_.maxFilesPerVisitor)) {
        case VisitorWidget::UploadResult::Sent:
            return Ok();
        case VisitorWidget::UploadResult::TooMany:
            return Error(429, "too_many_files", u8"发送的文件太多。");
        case VisitorWidget::UploadResult::Refused:
            return Error(413, "file_refused", u8"文件太大，或本网站保存的文件已满。");
        case VisitorWidget::UploadResult::NoChat:
            break;
    }
    return NoChat();
}

HttpReply WidgetRoutes::FileDownload(ApiCall& call) {
    // Only a file of this visitor's own chats, and only through the visitor's token.
    auto file = service_.VisitorFile(call.visitor.vid, TextOf(call.body, "id"));
    if (!file) return Error(404, "not_found", u8"文件不存在。");
    // File names are stored in GBK and are turned back into UTF-8 for the download reply.
    return KeptFileReply(GbkToUtf8(file->name), std::move(file->bytes));
}

}  // namespace morvale::service
