// The service's web pages that the workbench opens in its web views (statistics, administration,
// embed code, chat history, left messages, a guest's old chats, transfer, password recovery) and the
// updater's description and installer. Plain GBK HTML; pages of a sign-in check its PHPSESSID.

#include <httplib.h>

#include <map>

#include "core/text_utils.h"
#include "service/service.h"
#include "sim_server.h"
#include "update_signing.h"
#include "service/wire.h"

namespace morvale::sim {
namespace {

constexpr const char* kGbkHtml = "text/html; charset=GBK";

// Wraps a body in the shared page frame. The title is escaped for both <title> and <h3>, but body
// goes in as given, so callers must escape any request text themselves.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"GBK\"><title>" + XmlEscapeAttr(title) +
           "</title><style>body{font:13px sans-serif;margin:12px}table{border-collapse:collapse}"
           "td,th{border:1px solid #ccc;padding:3px 8px}th{background:#eef}.off{color:#999}"
           ".outMsg .nameTag{color:#2b6cb0}.inMsg .nameTag{color:#2f855a}</style></head><body><h3>" +
           XmlEscapeAttr(title) + "</h3>" + body + "</body></html>";
}

// A zero time prints as "-".
std::string TimeText(std::time_t t) { return t ? ChinaTimeText(t) : std::string("-"); }

// Appended to links and redirects so the next page finds the same session without a cookie.
std::string SessionQuery(const SessionView& s) { return "PHPSESSID=" + s.id; }

void Html(httplib::Response& res, const std::string& title, const std::string& body, int status = 200) {
    res.status = status;
    res.set_content(Page(title, body), kGbkHtml);
}

// Used by ServeInstaller when the requested file name differs from the configured one.
void NotFound(SimRequest& call) {
    call.res.status = 404;
    call.res.set_content("<html><body>404 Not Found</body></html>", kGbkHtml);
}

// Nothing is sent here. With both site and email given, the page only shows a confirmation;
// otherwise it shows the form. The user field is never read.
void PasswordRecovery(SimRequest& call) {
    if (!call.P("site").empty() && !call.P("email").empty())
        return Html(call.res, "找回密码",
                    "<p>密码重置邮件已发送到 " + XmlEscapeAttr(call.P("email")) + "，请查收。</p>");
    return Html(call.res, "找回密码",
                "<form method=\"get\"><p>网站ID：<input name=\"site\"></p><p>工号：<input name=\"user\"></p>"
                "<p>保密邮箱：<input name=\"email\"></p><p><input type=\"submit\" "
                "value=\"发送重置邮件\"></p></form>");
}

void Navigate(Service&, SimRequest& call, const SessionView& s) {
    const std::string sq = SessionQuery(s);
    // Each target ends in '?' or '&' so the session query can be appended directly. For example,
    // "style" becomes "/setting/style_code.php?action=generate&deptid=0&PHPSESSID=" followed by
    // the id.
    static const std::map<std::string, std::string> kTargets = {
        {"tongji", "/setting/stats.php?"},
        {"kf", "/setting/operators.php?"},
        {"style", "/setting/style_code.php?action=generate&deptid=0&"},
        {"msg", "/setting/chat_msglist.php?"},
        {"msgoff", "/setting/leavemsg.php?"},
    };
    auto it = kTargets.find(call.P("go"));
    // A missing or unknown go value gets a 404 page instead of a redirect.
    if (it == kTargets.end())
        return Html(call.res, "页面不存在", "<p>未知的页面：" + XmlEscapeAttr(call.P("go")) + "</p>", 404);
    call.res.set_redirect(call.prefix + it->second + sq);
}

void Statistics(Service& service, SimRequest& call, const SessionView& s) {
    // Counts from one service snapshot, limited to the session's site. Every visitor counts toward
    // the total, those not flagged left count toward the live number, and chats in state "calling"
    // are excluded.
    Json state = service.Snapshot();
    int total = 0, live = 0;
    for (const auto& v : state.at("visitors")) {
        if (TextOf(v, "site") != s.site) continue;
        ++total;
        if (!FlagOf(v, "left")) ++live;
    }
    int chats = 0;
    for (const auto& c : state.at("chats"))
        if (TextOf(c, "site") == s.site && TextOf(c, "state") != "calling") ++chats;
    return Html(call.res, "访问统计",
                "<table><tr><th>项目</th><th>数量</th></tr><tr><td>今日访客</td><td>" +
                    std::to_string(total) + "</td></tr><tr><td>当前在线访客</td><td>" + std::to_string(live) +
                    "</td></tr><tr><td>今日对话</td><td>" + std::to_string(chats) + "</td></tr></table>");
}

void OperatorTable(Service& service, SimRequest& call, const SessionView& s) {
    std::string rows;
    // Offline operators get the off class and a fixed offline label in place of their status.
    for (const auto& o : service.Operators(s.site))
        rows += "<tr class=\"" + std::string(o.online ? "on" : "off") + "\"><td>" + XmlEscapeAttr(o.login) +
                "</td><td>" + XmlEscapeAttr(o.name) + "</td><td>" +
                (o.online ? XmlEscapeAttr(o.status) : std::string("离线")) + "</td></tr>";
    return Html(call.res, "客服管理",
                "<table><tr><th>工号</th><th>姓名</th><th>状态</th></tr>" + rows + "</table>");
}

void EmbedCode(Service&, SimRequest& call, const SessionView& s) {
    // The code is escaped once when put into the textarea, so the page shows it as text.
    std::string code =
        "<script type=\"text/javascript\" src=\"" + call.hostBase + "/site/" + s.site + "/\"></script>";
    return Html(call.res, "获取代码",
                "<p>把下面的代码放到网页的 &lt;/body&gt; 之前：</p><textarea rows=\"4\" cols=\"80\">" +
                    XmlEscapeAttr(code) + "</textarea><p>访客页面示例：<a href=\"" + call.hostBase +
                    "/site/" + XmlEscapeAttr(s.site) + "/\" target=\"_blank\">/site/" +
                    XmlEscapeAttr(s.site) + "/</a></p>");
}

void CompanySettings(Service&, SimRequest& call, const SessionView& s) {
    // Sessions without admin rights get a 403. Saving only adds a notice; nothing is stored, and
    // the form always shows the same company name.
    if (!s.admin) return Html(call.res, "没有权限", "<p>只有管理员可以修改公司设置。</p>", 403);
    std::string saved = call.P("action") == "save" ? "<p>设置已保存。</p>" : "";
    return Html(call.res, "公司设置",
                saved + "<form method=\"get\"><input type=\"hidden\" name=\"PHPSESSID\" value=\"" + s.id +
                    "\"><input type=\"hidden\" name=\"action\" value=\"save\"><p>网站ID：" +
                    XmlEscapeAttr(s.site) +
                    "</p><p>公司名称：<input name=\"company\" value=\"示例商城\"></p>"
                    "<p><input type=\"submit\" value=\"保存\"></p></form>");
}

void ChatHistory(Service& service, SimRequest& call, const SessionView& s) {
    const std::string sq = SessionQuery(s);
    // One handler serves two routes. The endpoint chooses between one guest's chats by gid and all
    // chats of the site.
    const bool guest = call.endpoint == "/c/aguestoldchats.php";
    auto chats = guest ? service.GuestChats(s.site, call.P("gid")) : service.SiteChats(s.site);
    std::string rid = call.P("rid");
    std::string body;
    for (const auto& c : chats) {
        // A non-empty rid keeps only the chat with that id.
        if (!rid.empty() && c.rid != rid) continue;
        body += "<div class=\"chat\"><p><b>" + TimeText(c.start) + " 至 " + TimeText(c.end) + "</b> 客服：" +
                XmlEscapeAttr(c.opname) + "</p>";
        // Transcripts are shown on the guest page or for a single rid. The site list instead links
        // each chat back to this page with its rid and shows how many fragments it has.
        if (guest || !rid.empty()) {
            for (const auto& fragment : c.transcript) body += fragment;
        } else {
            body += "<p><a href=\"chat_msglist.php?" + sq + "&rid=" + c.rid + "\">查看对话（" +
                    std::to_string(c.transcript.size()) + "条）</a></p>";
        }
        body += "</div>";
    }
    // Also covers a rid that matched no chat.
    if (body.empty()) body = "<p>没有对话记录。</p>";
    return Html(call.res, guest ? "历史对话" : "对话记录", body);
}

void LeftMessages(Service& service, SimRequest& call, const SessionView& s) {
    // Only the count comes from the service; the entries are made-up texts numbered 1 to n. i % 10
    // supplies the last digit, so entries 1 and 11 share it.
    int n = service.LeaveMsgCount(s.site);
    std::string rows;
    for (int i = 1; i <= n; ++i)
        rows += "<tr><td>" + std::to_string(i) + "</td><td>访客留言 " + std::to_string(i) +
                "：请尽快联系我，电话138000000" + std::to_string(i % 10) + "</td></tr>";
    return Html(
        call.res, "访客留言",
        n ? "<table><tr><th>#</th><th>留言</th></tr>" + rows + "</table>" : std::string("<p>没有留言。</p>"));
}

void TransferPage(Service& service, SimRequest& call, const SessionView& s) {
    const std::string sq = SessionQuery(s);
    const std::string vid = call.P("vid"), rid = call.P("rid"), to = call.P("to");
    const std::string close = "<p><a id=\"close\" href=\"me:://close\">关闭</a></p>";
    // With to set, the page carries out the transfer. Without it, the page lists candidates whose
    // links call this page again with to filled in.
    if (!to.empty()) {
        std::string error;
        if (!service.Transfer(s.id, vid, rid, to, &error))
            return Html(call.res, "转接对话", "<p>转接失败：" + XmlEscapeAttr(error) + "</p>" + close);
        // The dialog closes itself on this address.
        call.res.set_content(
            "<!DOCTYPE html><html><head><meta charset=\"GBK\"><meta http-equiv=\"refresh\" "
            "content=\"0;url=me:://close\"><title>转接对话</title></head><body><p>已发出转接请求。</p>" +
                close + "<script>location.href='me:://close';</script></body></html>",
            kGbkHtml);
        return;
    }
    std::string list;
    for (const auto& o : service.Operators(s.site)) {
        // The signed-in operator is left out, and offline operators are listed without a link.
        if (o.opid == s.opid) continue;
        if (o.online)
            list += "<li><a href=\"atransfer.php?" + sq + "&vid=" + UrlEncode(vid) +
                    "&rid=" + UrlEncode(rid) + "&to=" + o.opid + "\">" + XmlEscapeAttr(o.name) + "（" +
                    XmlEscapeAttr(o.login) + "）</a></li>";
        else
            list += "<li class=\"off\">" + XmlEscapeAttr(o.name) + "（" + XmlEscapeAttr(o.login) +
                    "，离线）</li>";
    }
    if (list.empty()) list = "<li class=\"off\">没有其他客服</li>";
    return Html(call.res, "转接对话", "<p>请选择要转接的客服：</p><ul>" + list + "</ul>" + close);
}

}  // namespace

void SimServer::ServeUpdateDescription(SimRequest& call) {
    // The lock covers every read of update_ below, including the signing.
    std::lock_guard lock(mu_);
    std::string app = call.P("app").empty() ? "morvale" : call.P("app");
    auto parts = Split(update_.version, ".");
    // Pads the version parts to four, so "2.1" gives major 2, minor 1, release 0 and build 0. Any
    // part beyond the fourth is dropped.
    parts.resize(4, "0");
    // A non-negative override is announced instead of the real installer size, so the announced
    // filesize can differ from the bytes served.
    long size =
        update_.sizeOverride >= 0 ? update_.sizeOverride : static_cast<long>(update_.installer.size());
    std::string ini = "[" + app + "]\r\nversion=" + update_.version + "\r\nmajor_version=" + parts[0] +
                      "\r\nminor_version=" + parts[1] + "\r\nrelease_version=" + parts[2] +
                      "\r\nbuild_version=" + parts[3] + "\r\nurl_download=" + call.hostBase + call.prefix +
                      "/dl/" + update_.fileName + "\r\nfilename=" + update_.fileName +
                      "\r\nfilesize=" + std::to_string(size) +
                      "\r\nnoticetype=" + std::to_string(update_.noticeType) +
                      "\r\ndescription=" + update_.description + "\r\nsignature=" +
                      (update_.signature.empty() ? SignInstaller(MORVALE_SIM_UPDATE_KEY, app, update_.version,
                                                                 update_.fileName, update_.installer)
                                                 : update_.signature) +
                      "\r\n";
    call.res.set_content(ini, "text/plain; charset=GBK");
}

void SimServer::ServeInstaller(SimRequest& call) {
    std::lock_guard lock(mu_);
    // The route pattern "/dl/.*" guarantees at least four characters, so substr(4) is the file
    // name after "/dl/".
    if (call.endpoint.substr(4) != update_.fileName) return NotFound(call);
    std::string served = update_.installer;
    // Tampering flips the lowest bit of the last byte, so the served file no longer matches the
    // signed one. An empty installer is served unchanged.
    if (update_.tamper && !served.empty()) served.back() = static_cast<char>(served.back() ^ 1);
    call.res.set_content(served, "application/octet-stream");
}

std::function<void(SimRequest&)> SimServer::SessionPage(
    std::function<void(Service&, SimRequest&, const SessionView&)> page) {
    return [this, page = std::move(page)](SimRequest& call) {
        // The PHPSESSID query parameter wins; the cookie is used only when the parameter is
        // absent.
        std::string sid = call.P("PHPSESSID");
        if (sid.empty()) sid = CookieValue(call.http.get_header_value("Cookie"), "PHPSESSID");
        auto session = service_->Session(sid);
        // An unknown session id gets a 403 page, and the wrapped page never runs.
        if (!session) return Html(call.res, "登录已失效", "<p>登录已失效，请重新登录客服端。</p>", 403);
        page(*service_, call, *session);
    };
}

std::vector<Route> SimServer::PageRoutes() {
    // Wraps a plain page function in SessionPage so each such route checks the session before the
    // page runs.
    const auto page = [this](const char* pattern,
                             void (*handler)(Service&, SimRequest&, const SessionView&)) {
        return Route{RouteKind::Service, pattern, SessionPage(handler)};
    };
    // "/dl/.*" also matches "/dl/update.php", and "/setting/.*" matches every settings page. Both
    // catch-alls are listed after the specific routes.
    return {
        {RouteKind::Service, R"(/reg/getpassword\.php)", PasswordRecovery},
        {RouteKind::Service, R"(/reg/renew\.php)",
         [](SimRequest& call) {
             Html(call.res, "续费服务",
                  "<p>网站 " + XmlEscapeAttr(call.P("site")) + " 的服务已到期。续费后即可继续使用。</p>");
         }},
        {RouteKind::Service, R"(/dl/update\.php)",
         [this](SimRequest& call) { ServeUpdateDescription(call); }},
        {RouteKind::Service, R"(/dl/.*)", [this](SimRequest& call) { ServeInstaller(call); }},
        page(R"(/setting/nav\.php)", Navigate),
        page(R"(/setting/stats\.php)", Statistics),
        page(R"(/setting/operators\.php)", OperatorTable),
        page(R"(/setting/style_code\.php)", EmbedCode),
        page(R"(/setting/style_company\.php)", CompanySettings),
        page(R"(/setting/chat_msglist\.php)", ChatHistory),
        page(R"(/c/aguestoldchats\.php)", ChatHistory),
        page(R"(/setting/leavemsg\.php)", LeftMessages),
        page(R"(/c/atransfer\.php)", TransferPage),
        page(R"(/setting/.*)",
             [](Service&, SimRequest& call, const SessionView&) {
                 // Any other settings path gets a 404, but only after the session check has
                 // passed.
                 Html(call.res, "页面不存在", "<p>页面不存在。</p>", 404);
             }),
    };
}

}  // namespace morvale::sim
