// The /_sim/ control API that tests and demos drive the service with: visitors and their actions,
// operators signed out or in from elsewhere, raw events, faults, stopping and resuming, settings and
// the updater's offer. JSON in (a body object, query parameters filling in), JSON out.

#include <httplib.h>

#include <algorithm>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "sim_server.h"
#include "visitor_script.h"

namespace morvale::sim {
namespace {

// Every control reply goes out as JSON through here, errors included.
void SendJson(httplib::Response& res, const Json& j, int status = 200) {
    res.status = status;
    res.set_content(DumpJson(j), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& text) {
    Json j = Json::object();
    j["error"] = text;
    SendJson(res, j, status);
}

void SendOk(httplib::Response& res, Json extra = Json::object()) {
    // "ok" is set last, so it overrides any "ok" in extra, e.g. {"vid":"v1"} is sent as
    // {"vid":"v1","ok":true}.
    extra["ok"] = true;
    SendJson(res, extra);
}

// The two differ only in the fallback passed for characters outside GBK; GbkHtml is used where the
// text goes out as HTML (visitor/send with plain false).
std::string Gbk(const std::string& utf8) { return Utf8ToGbk(utf8, GbkFallback::Question); }
std::string GbkHtml(const std::string& utf8) { return Utf8ToGbk(utf8, GbkFallback::CharRef); }

// A request naming no site, in the body or the query, acts on "demo".
std::string SiteOf(const SimRequest& c) { return TextOf(c.body, "site", "demo"); }

// A control route; with a key, a request without that member is refused before the handler runs.
SimRoute Control(const std::string& name, const char* required, std::function<void(SimRequest&)> handler) {
    return {RouteKind::Control, "/_sim/" + name, [required, handler = std::move(handler)](SimRequest& c) {
                // An empty member counts as missing, e.g. visitor/send with {"vid":""} gets 400
                // "missing vid"; required is kept as a pointer, and every caller passes a string
                // literal or null.
                if (required && TextOf(c.body, required).empty())
                    return SendError(c.res, 400, std::string("missing ") + required);
                handler(c);
            }};
}

// A control route that answers ok, or the error with its status when the service refuses.
SimRoute Check(const std::string& name, const char* required, int status, const char* error,
               std::function<bool(SimRequest&)> action) {
    return Control(name, required, [=](SimRequest& c) {
        // For service calls that only report success: false becomes the route's fixed status and
        // error text.
        if (!action(c)) return SendError(c.res, status, error);
        SendOk(c.res);
    });
}

std::vector<std::string> EventFields(const Json& body) {
    std::vector<std::string> fields;
    // A missing or non-array "fields" gives no fields; non-string items are sent as their JSON
    // text, e.g. 5 becomes "5", and every field is converted to GBK.
    if (const Json* f = MemberOf(body, "fields"); f && f->is_array())
        for (const auto& item : *f)
            fields.push_back(Gbk(item.is_string() ? item.get<std::string>() : DumpJson(item)));
    return fields;
}

}  // namespace

// The page texts, guest id and guest name are converted to GBK while ip and site are passed as
// given; a refusal comes back as 404 with the service's own error text.
void SimServer::ControlVisitorArrive(SimRequest& c, const Json& body) {
    VisitorInfo info;
    info.site = SiteOf(c);
    info.ip = TextOf(body, "ip");
    info.area = Gbk(TextOf(body, "area"));
    info.title = Gbk(TextOf(body, "title"));
    info.url = Gbk(TextOf(body, "url"));
    info.refer = Gbk(TextOf(body, "refer"));
    info.keyname = Gbk(TextOf(body, "keyname"));
    info.keyvalue = Gbk(TextOf(body, "keyvalue"));
    info.guestId = Gbk(TextOf(body, "guest_id"));
    info.guestName = Gbk(TextOf(body, "guest_name"));
    std::string error;
    auto vid = service_->VisitorArrive(info, &error);
    if (!vid) return SendError(c.res, 404, error);
    Json j = Json::object();
    j["vid"] = *vid;
    SendOk(c.res, j);
}

void SimServer::ControlConfigure(const Json& body) {
    service_->Configure(body);
    {
        std::lock_guard lock(mu_);
        // FlagOf falls back to the current value, so a config call without faq_gzip keeps it; the
        // handler, when there is one, gets the value under the same lock.
        faqGzip_ = FlagOf(body, "faq_gzip", faqGzip_);
        if (handler_) handler_->SetFaqGzip(faqGzip_);
    }
    // The rate changes only when script_rate is present, so other config calls leave the script's
    // rate alone.
    if (script_ && body.contains("script_rate")) script_->SetRate(NumberOf(body, "script_rate", 1));
}

void SimServer::ControlUpdate(const Json& body) {
    std::lock_guard lock(mu_);
    update_.version = TextOf(body, "version", update_.version);
    update_.noticeType = static_cast<int>(NumberOf(body, "noticetype", update_.noticeType));
    // The stored description is GBK, so it is turned back to UTF-8 to serve as the default and
    // converted again, leaving it unchanged when omitted.
    update_.description = Gbk(TextOf(body, "description", GbkToUtf8(update_.description)));
    update_.fileName = TextOf(body, "filename", update_.fileName);
    if (body.contains("installer")) update_.installer = TextOf(body, "installer");
    // Unlike the members above, sizeOverride, signature and tamper are reset on every call (-1,
    // "", false) unless given.
    update_.sizeOverride = static_cast<long>(NumberOf(body, "filesize", -1));
    update_.signature = TextOf(body, "signature", "");
    update_.tamper = FlagOf(body, "tamper", false);
}

std::vector<SimRoute> SimServer::ControlRoutes() {
    Service& s = *service_;
    const auto vid = [](const SimRequest& c) { return TextOf(c.body, "vid"); };
    return {
        Control("state", nullptr, [&s](SimRequest& c) { SendJson(c.res, s.Snapshot()); }),
        Control("log", nullptr,
                [this](SimRequest& c) {
                    SendJson(c.res, LogJson(static_cast<long>(NumberOf(c.body, "since", 0))));
                }),
        Control("log/clear", nullptr,
                [this](SimRequest& c) {
                    {
                        std::lock_guard lock(mu_);
                        log_.clear();
                    }
                    SendOk(c.res);
                }),
        Control("visitor/arrive", nullptr, [this](SimRequest& c) { ControlVisitorArrive(c, c.body); }),
        Check("visitor/page", "vid", 404, "unknown visitor",
              [&s, vid](SimRequest& c) {
                  return s.VisitorPage(vid(c), Gbk(TextOf(c.body, "url")), Gbk(TextOf(c.body, "title")));
              }),
        Control("visitor/call", "vid",
                [&s, vid](SimRequest& c) {
                    auto rid = s.VisitorCall(vid(c), Gbk(TextOf(c.body, "question")),
                                             Gbk(TextOf(c.body, "guest_name")));
                    if (!rid) return SendError(c.res, 409, "visitor unknown or gone");
                    Json j = Json::object();
                    j["rid"] = *rid;
                    SendOk(c.res, j);
                }),
        Check("visitor/send", "vid", 409, "no running chat",
              [&s, vid](SimRequest& c) {
                  const bool plain = FlagOf(c.body, "plain", true);
                  const std::string msg = TextOf(c.body, "msg");
                  return s.VisitorSend(vid(c), plain ? Gbk(msg) : GbkHtml(msg), plain);
              }),
        Check("visitor/type", "vid", 409, "no running chat",
              [&s, vid](SimRequest& c) { return s.VisitorType(vid(c), Gbk(TextOf(c.body, "text"))); }),
        Check("visitor/end", "vid", 409, "no request or chat",
              [&s, vid](SimRequest& c) { return s.VisitorCancel(vid(c)); }),
        Check("visitor/invite_answer", "vid", 409, "no pending invitation",
              [&s, vid](SimRequest& c) {
                  return s.VisitorAnswerInvite(vid(c), FlagOf(c.body, "accept", true));
              }),
        Check("visitor/leave", "vid", 409, "visitor unknown or gone",
              [&s, vid](SimRequest& c) { return s.VisitorLeave(vid(c)); }),
        Control("visitor/inbox", "vid",
                [&s, vid](SimRequest& c) {
                    // The wait defaults to 0 and is capped at 60000 ms, e.g. wait_ms 90000 waits
                    // at most 60000.
                    const int wait = std::min(static_cast<int>(NumberOf(c.body, "wait_ms", 0)), 60000);
                    auto inbox = s.VisitorInbox(vid(c), static_cast<long>(NumberOf(c.body, "since", 0)), wait,
                                                FlagOf(c.body, "heartbeat"));
                    if (!inbox) return SendError(c.res, 404, "unknown visitor");
                    SendJson(c.res, *inbox);
                }),
        Check("operator/relogin", "login", 404, "operator not signed in",
              [&s](SimRequest& c) { return s.ForceRelogin(SiteOf(c), TextOf(c.body, "login")); }),
        Control("operator/elsewhere", "login",
                [&s](SimRequest& c) {
                    auto sid = s.SignInElsewhere(SiteOf(c), TextOf(c.body, "login"));
                    if (!sid) return SendError(c.res, 404, "unknown operator");
                    Json j = Json::object();
                    j["session"] = *sid;
                    SendOk(c.res, j);
                }),
        Check("leavemsg", nullptr, 404, "unknown site",
              [&s](SimRequest& c) {
                  return s.SetLeaveMsgCount(SiteOf(c), static_cast<int>(NumberOf(c.body, "count", 0)));
              }),
        Check("site/origins", nullptr, 404, "unknown site",
              [&s](SimRequest& c) {
                  std::vector<std::string> origins;
                  if (const Json* list = MemberOf(c.body, "origins"); list && list->is_array())
                      for (const auto& o : *list)
                          if (o.is_string()) origins.push_back(o.get<std::string>());
                  return s.SetOrigins(SiteOf(c), std::move(origins));
              }),
        Check("visitor/block", nullptr, 404, "unknown site",
              [&s](SimRequest& c) {
                  // Block reports nothing and ignores unknown sites, so the site is checked first
                  // to give the 404; time 0 lets Block stamp the current time.
                  if (!s.SiteExists(SiteOf(c))) return false;
                  s.Block(SiteOf(c), {TextOf(c.body, "ip"), TextOf(c.body, "guest_id"), "sim", 0});
                  return true;
              }),
        Control("event", nullptr,
                [&s](SimRequest& c) {
                    std::vector<std::string> fields = EventFields(c.body);
                    const int type = static_cast<int>(NumberOf(c.body, "type", 0));
                    // Fields are read first, but a missing or non-positive type is refused before
                    // anything is injected.
                    if (type <= 0) return SendError(c.res, 400, "missing type");
                    Json j = Json::object();
                    j["queued"] = s.InjectEvent(SiteOf(c), TextOf(c.body, "login"), type, fields);
                    SendOk(c.res, j);
                }),
        Control("fault", nullptr,
                [this](SimRequest& c) {
                    std::string error;
                    auto f = FaultTable::FromJson(c.body, &error);
                    if (!f) return SendError(c.res, 400, error);
                    faults_.Add(*f);
                    SendOk(c.res);
                }),
        Control("faults", nullptr, [this](SimRequest& c) { SendJson(c.res, faults_.List()); }),
        Control("faults/clear", nullptr,
                [this](SimRequest& c) {
                    faults_.Clear();
                    SendOk(c.res);
                }),
        Control("stop", nullptr,
                [this](SimRequest& c) {
                    {
                        std::lock_guard lock(mu_);
                        stopped_ = true;
                        // Only mode "drop" drops; any other value, or none, holds.
                        dropWhileStopped_ = TextOf(c.body, "mode", "hold") == "drop";
                    }
                    SendOk(c.res);
                }),
        Control("resume", nullptr,
                [this](SimRequest& c) {
                    {
                        std::lock_guard lock(mu_);
                        stopped_ = false;
                    }
                    // Waiters on cv_ are woken after the lock is released, so a woken thread can
                    // take mu_ at once and see stopped_ false.
                    cv_.notify_all();
                    SendOk(c.res);
                }),
        Control("config", nullptr,
                [this](SimRequest& c) {
                    ControlConfigure(c.body);
                    SendOk(c.res);
                }),
        Control("update", nullptr,
                [this](SimRequest& c) {
                    ControlUpdate(c.body);
                    SendOk(c.res);
                }),
        {RouteKind::Control, "/_sim/.*",
         [](SimRequest& c) { SendError(c.res, 404, "unknown control endpoint " + c.http.path.substr(6)); }},
    };
}

// The body of a control request: a JSON object, the query's parameters filling in for missing members
// so that simple calls work from a browser or curl. None (and the error sent) for any other body.
bool ReadControlBody(SimRequest& c) {
    // Reset each time so nothing from an earlier request can leak into this one.
    c.body = Json::object();
    // Only a POST with a non-blank body is parsed; a GET or an empty POST is built from the query
    // alone.
    if (c.http.method == "POST" && !Trim(c.http.body).empty()) {
        auto parsed = ParseJson(c.http.body);
        if (!parsed || !parsed->is_object()) {
            SendError(c.res, 400, "body must be a JSON object");
            return false;
        }
        c.body = *parsed;
    }
    for (const auto& [k, v] : c.params)
        if (!c.body.contains(k)) c.body[k] = v;
    return true;
}

}  // namespace morvale::sim
