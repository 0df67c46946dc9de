// The service's web pages that the workbench opens in its web views (statistics, administration,
// embed code, chat history, left messages, a guest's old chats, transfer, password recovery). Plain
// GBK HTML; pages of a sign-in check its PHPSESSID. Whatever a visitor supplied is escaped (chat
// lines reduced to a few formatting tags), and what changes something (a transfer, the settings, a
// left message marked read, a guest blocked) needs the sign-in's form token and a request from the service's own pages.

#include <cstdlib>
#include <ctime>
#include <map>

#include "core/file_link.h"
#include "core/text_utils.h"
#include "service/csrf.h"
#include "service/html_allow.h"
#include "service/http_handler.h"
#include "service/service.h"
#include "service/visitor_tokens.h"
#include "service/wire.h"

namespace morvale::service {
namespace {

// Wraps a body in the shared GBK page shell. The title is escaped in both the title tag and the
// heading, but the body goes in as given, so each caller must escape anything a visitor or
// operator supplied before passing it here.
std::string Page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"GBK\"><title>" + XmlEscapeAttr(title) +
           "</title><style>body{font:13px sans-serif;margin:12px}table{border-collapse:collapse}"
           "td,th{border:1px solid #ccc;padding:3px 8px}th{background:#eef}.off{color:#999}"
           ".outMsg .nameTag{color:#2b6cb0}.inMsg .nameTag{color:#2f855a}</style></head><body><h3>" +
           XmlEscapeAttr(title) + "</h3>" + body + "</body></html>";
}

// A zero time means there is no time to show, so it renders as "-" rather than a date.
std::string TimeText(std::time_t t) { return t ? ChinaTimeText(t) : std::string("-"); }

// Appended to links and form actions so that each follow-up request names this sign-in in its
// query string, which the page routes read before they fall back to the cookie.
std::string SessionQuery(const SessionView& s) { return "PHPSESSID=" + s.id; }

void Html(Call& call, const std::string& title, const std::string& body, int status = 200) {
    call.Send(status, Page(title, body), kGbkHtml);
}

// Whether a request that changes something may: it bears the sign-in's form token and, as far as the
// browser tells, comes from the service's own pages.
bool MayChange(const Call& call) {
    // Both checks must pass. The posted csrf value is compared in constant time against the token
    // that the page route derived for this session. The origin check covers only what the
    // browser's headers tell.
    return FromOwnOrigin(call.http, call.hostBase) && ConstantTimeEquals(call.P("csrf"), call.formToken);
}

// The token is the one the page route set from the session id before calling the handler, so each
// form built here posts it back for MayChange.
std::string TokenField(const Call& call) {
    return "<input type=\"hidden\" name=\"csrf\" value=\"" + call.formToken + "\">";
}

// Needs no sign-in. The confirmation text, with the email escaped, appears only when both site and
// email are non-empty, and the user field plays no part in that choice. Otherwise the blank form
// is shown, and it submits by GET to the same address.
void PasswordRecovery(Call& call) {
    if (!call.P("site").empty() && !call.P("email").empty())
        return Html(call, "找回密码",
                    "<p>密码重置邮件已发送到 " + XmlEscapeAttr(call.P("email")) + "，请查收。</p>");
    return Html(call, "找回密码",
                "<form method=\"get\"><p>网站ID：<input name=\"site\"></p><p>工号：<input name=\"user\"></p>"
                "<p>保密邮箱：<input name=\"email\"></p><p><input type=\"submit\" "
                "value=\"发送重置邮件\"></p></form>");
}

void Navigate(Service&, Call& call, const SessionView& s) {
    const std::string sq = SessionQuery(s);
    // Each path ends in "?" or "&" so the session query can be appended directly. For example,
    // go=msg with session abc redirects to prefix + "/setting/chat_msglist.php?PHPSESSID=abc".
    static const std::map<std::string, std::string> kTargets = {
        {"tongji", "/setting/stats.php?"},
        {"kf", "/setting/operators.php?"},
        {"style", "/setting/style_code.php?action=generate&deptid=0&"},
        {"msg", "/setting/chat_msglist.php?"},
        {"msgoff", "/setting/leavemsg.php?"},
    };
    auto it = kTargets.find(call.P("go"));
    // An unknown go value is echoed back escaped with a 404.
    if (it == kTargets.end())
        return Html(call, "页面不存在", "<p>未知的页面：" + XmlEscapeAttr(call.P("go")) + "</p>", 404);
    call.Redirect(call.prefix + it->second + sq);
}

void Statistics(Service& service, Call& call, const SessionView& s) {
    Json state = service.Snapshot();
    // Counts only the session's own site in the whole service snapshot. For example, three
    // visitors of the site, one flagged left, gives total 3 and live 2.
    int total = 0, live = 0;
    for (const auto& v : state.at("visitors")) {
        if (TextOf(v, "site") != s.site) continue;
        ++total;
        if (!FlagOf(v, "left")) ++live;
    }
    int chats = 0;
    for (const auto& c : state.at("chats"))
        if (TextOf(c, "site") == s.site && TextOf(c, "state") != "calling") ++chats;
    return Html(call, "访问统计",
                "<table><tr><th>项目</th><th>数量</th></tr><tr><td>今日访客</td><td>" +
                    std::to_string(total) + "</td></tr><tr><td>当前在线访客</td><td>" + std::to_string(live) +
                    "</td></tr><tr><td>今日对话</td><td>" + std::to_string(chats) + "</td></tr></table>");
}

void OperatorTable(Service& service, Call& call, const SessionView& s) {
    std::string rows;
    // Offline operators show 离线 instead of their status and get the "off" class that greys them.
    for (const auto& o : service.Operators(s.site))
        rows += "<tr class=\"" + std::string(o.online ? "on" : "off") + "\"><td>" + XmlEscapeAttr(o.login) +
                "</td><td>" + XmlEscapeAttr(o.name) + "</td><td>" +
                (o.online ? XmlEscapeAttr(o.status) : std::string("离线")) + "</td></tr>";
    return Html(call, "客服管理",
                "<table><tr><th>工号</th><th>姓名</th><th>状态</th></tr>" + rows + "</table>");
}

void EmbedCode(Service& service, Call& call, const SessionView& s) {
    // Site and host come from the sign-in and the request. The snippet is escaped only as it goes
    // into the textarea.
    const std::string code = "<script async src=\"" + call.hostBase + "/w/" + s.site + ".js\"></script>";
    std::string origins;
    for (const auto& o : service.Origins(s.site)) origins += "<li>" + XmlEscapeAttr(o) + "</li>";
    // With no allowed origins, a greyed note takes the place of the list.
    if (origins.empty()) origins = "<li class=\"off\">未设置：其他网站的页面不能显示对话窗口</li>";
    return Html(call, "获取代码",
                "<p>把下面的代码放到网页的 &lt;/body&gt; 之前：</p><textarea rows=\"4\" cols=\"80\" readonly>" +
                    XmlEscapeAttr(code) + "</textarea><p>允许嵌入对话窗口的网站：</p><ul>" + origins + "</ul>");
}

void CompanySettings(Service&, Call& call, const SessionView& s) {
    // Non-admins get a 403 before any saving is considered.
    if (!s.admin) return Html(call, "没有权限", "<p>只有管理员可以修改公司设置。</p>", 403);
    std::string saved;
    // Only a POST with action=save produces a notice. MayChange picks whether it is the saved text
    // or the expired-page text.
    if (call.http.method == "POST" && call.P("action") == "save")
        saved = MayChange(call) ? "<p>设置已保存。</p>" : "<p class=\"off\">页面已过期，请重新打开后再保存。</p>";
    return Html(call, "公司设置",
                saved + "<form method=\"post\" action=\"style_company.php?" + SessionQuery(s) + "\">" +
                    TokenField(call) + "<input type=\"hidden\" name=\"action\" value=\"save\"><p>网站ID：" +
                    XmlEscapeAttr(s.site) +
                    "</p><p>公司名称：<input name=\"company\" value=\"示例商城\"></p>"
                    "<p><input type=\"submit\" value=\"保存\"></p></form>");
}

// Above a returning guest's old chats: the operator may block the guest (by guest id, which the widget
// keeps per browser; an address may be shared by a whole office). A blocked guest's widget is refused.
std::string GuestBlockForm(Service& service, Call& call, const SessionView& s) {
    const std::string gid = call.P("gid");
    // Without a guest id there is nothing to block, so the guest page shows no form.
    if (gid.empty()) return {};
    std::string notice;
    if (call.http.method == "POST" && call.P("action") == "block") {
        if (!MayChange(call)) {
            notice = "<p class=\"off\">页面已过期，请重新打开后再屏蔽。</p>";
        } else {
            // Blocks by guest id only, with the address left empty and the blocking operator's
            // login recorded.
            service.Block(s.site, VisitorBlock{{}, gid, s.login, 0});
        }
    }
    // Checked after a possible block, so the same request that blocks the guest already shows the
    // blocked notice instead of the form.
    if (service.IsBlocked(s.site, {}, gid)) return notice + "<p><b>该访客已被屏蔽。</b></p>";
    return notice + "<form method=\"post\" action=\"aguestoldchats.php?" + SessionQuery(s) + "&gid=" +
           UrlEncode(gid) + "\">" + TokenField(call) +
           "<input type=\"hidden\" name=\"action\" value=\"block\"><input type=\"submit\" "
           "value=\"屏蔽此访客\"></form>";
}

void ChatHistory(Service& service, Call& call, const SessionView& s) {
    const std::string sq = SessionQuery(s);
    // One handler serves two routes, and the endpoint decides between a single guest's chats and
    // the whole site's chats.
    const bool guest = call.endpoint == "/c/aguestoldchats.php";
    auto chats = guest ? service.GuestChats(s.site, call.P("gid")) : service.SiteChats(s.site);
    std::string rid = call.P("rid");
    // The page's links to kept files go to whatever opens them (the workbench's browser, which holds
    // no sign-in) with a link made with this sign-in.
    const std::int64_t expires = static_cast<std::int64_t>(std::time(nullptr)) + kFileLinkSeconds;
    // Passed to AllowedHtml so that kept-file URLs inside transcripts get a query tied to this
    // operator and session.
    const auto files = [&](std::string_view url) { return WithFileLinkQuery(url, s.opid, s.id, expires); };
    std::string body;
    for (const auto& c : chats) {
        // With rid set, only the matching chat is shown.
        if (!rid.empty() && c.rid != rid) continue;
        body += "<div class=\"chat\"><p><b>" + TimeText(c.start) + " 至 " + TimeText(c.end) + "</b> 客服：" +
                XmlEscapeAttr(c.opname) + "</p>";
        // Full transcripts appear on the guest page or for a single chat. The site list shows only
        // a link with the fragment count, to keep the page short.
        if (guest || !rid.empty()) {
            for (const auto& fragment : c.transcript) body += AllowedHtml(fragment, files);
        } else {
            body += "<p><a href=\"chat_msglist.php?" + sq + "&rid=" + c.rid + "\">查看对话（" +
                    std::to_string(c.transcript.size()) + "条）</a></p>";
        }
        body += "</div>";
    }
    // Checked before the block form is prepended, so a guest with no chats still gets both the
    // form and the empty notice.
    if (body.empty()) body = "<p>没有对话记录。</p>";
    if (guest) body = GuestBlockForm(service, call, s) + body;
    return Html(call, guest ? "历史对话" : "对话记录", body);
}

std::string LeftMessageRow(const Call& call, const SessionView& s, const LeftMessage& m) {
    // Read messages show plain text. Unread ones get a form that posts read=id together with the
    // form token.
    const std::string action =
        m.read ? std::string("已读")
               : "<form method=\"post\" action=\"leavemsg.php?" + SessionQuery(s) + "\">" + TokenField(call) +
                     "<input type=\"hidden\" name=\"read\" value=\"" + std::to_string(m.id) +
                     "\"><input type=\"submit\" value=\"标为已读\"></form>";
    return "<tr" + std::string(m.read ? " class=\"off\"" : "") + "><td>" + std::to_string(m.id) + "</td><td>" +
           TimeText(m.time) + "</td><td>" + XmlEscapeAttr(m.name) + "</td><td>" + XmlEscapeAttr(m.contact) +
           "</td><td>" + ReplaceAll(XmlEscapeAttr(m.text), "\n", "<br>") + "</td><td>" + XmlEscapeAttr(m.ip) +
           "</td><td>" + action + "</td></tr>";
}

void LeftMessages(Service& service, Call& call, const SessionView& s) {
    std::string note;
    if (call.http.method == "POST" && !call.P("read").empty()) {
        if (!MayChange(call))
            note = "<p class=\"off\">页面已过期，请重新打开后再操作。</p>";
        else if (!service.MarkLeftMessageRead(s.site, std::atoll(call.P("read").c_str())))
            note = "<p class=\"off\">该留言已处理。</p>";
    }
    std::string rows;
    const auto messages = service.LeftMessages(s.site);
    // Rows are listed in the reverse of the order LeftMessages returns.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) rows += LeftMessageRow(call, s, *it);
    return Html(call, "访客留言",
                note + (rows.empty() ? std::string("<p>没有留言。</p>")
                                     : "<table><tr><th>#</th><th>时间</th><th>称呼</th><th>联系方式</th><th>留言</th>"
                                       "<th>IP</th><th></th></tr>" +
                                           rows + "</table>"));
}

void TransferPage(Service& service, Call& call, const SessionView& s) {
    const std::string sq = SessionQuery(s);
    const std::string vid = call.P("vid"), rid = call.P("rid"), to = call.P("to");
    const std::string close = "<p><a id=\"close\" href=\"me:://close\">关闭</a></p>";
    // A non-empty "to" means this request is the transfer itself. Without it, the page shows the
    // list to choose from.
    if (!to.empty()) {
        std::string error = MayChange(call) ? std::string() : std::string("页面已过期，请重新打开转接窗口");
        // A failed MayChange fills error and short-circuits, so Transfer is never called.
        // Otherwise Transfer writes its own reason into error when it fails.
        if (!error.empty() || !service.Transfer(s.id, vid, rid, to, &error))
            return Html(call, "转接对话", "<p>转接失败：" + XmlEscapeAttr(error) + "</p>" + close);
        // The dialog closes itself on this address.
        call.Send(
            200,
            "<!DOCTYPE html><html><head><meta charset=\"GBK\"><meta http-equiv=\"refresh\" "
            "content=\"0;url=me:://close\"><title>转接对话</title></head><body><p>已发出转接请求。</p>" +
                close + "<script>location.href='me:://close';</script></body></html>",
            kGbkHtml);
        // The reply is already sent, so nothing more is written.
        return;
    }
    std::string list;
    for (const auto& o : service.Operators(s.site)) {
        // The operator cannot transfer to themselves.
        if (o.opid == s.opid) continue;
        // Only online operators get a link, which carries the form token in the query because a
        // plain link cannot post a hidden field.
        if (o.online)
            list += "<li><a href=\"atransfer.php?" + sq + "&vid=" + UrlEncode(vid) +
                    "&rid=" + UrlEncode(rid) + "&to=" + o.opid + "&csrf=" + call.formToken + "\">" +
                    XmlEscapeAttr(o.name) + "（" +
                    XmlEscapeAttr(o.login) + "）</a></li>";
        else
            list += "<li class=\"off\">" + XmlEscapeAttr(o.name) + "（" + XmlEscapeAttr(o.login) +
                    "，离线）</li>";
    }
    // Lists with no other operators, online or not, show a single greyed line.
    if (list.empty()) list = "<li class=\"off\">没有其他客服</li>";
    return Html(call, "转接对话", "<p>请选择要转接的客服：</p><ul>" + list + "</ul>" + close);
}

}  // namespace

std::vector<Route> ServiceHandler::PageRoutes() {
    // The page routes of a sign-in: the handler gets the sign-in that the PHPSESSID names.
    const auto page = [this](const char* endpoint, void (*handler)(Service&, Call&, const SessionView&)) {
        // Each sign-in route checks the session before its handler runs, so handlers always
        // receive a live SessionView.
        return Route{endpoint, [this, handler](Call& call) {
                         std::string sid = call.P("PHPSESSID");
                         // The query parameter wins over the cookie when both are present.
                         if (sid.empty()) sid = CookieValue(call.http.Header("Cookie"), "PHPSESSID");
                         auto session = service_.Session(sid);
                         // A missing or unknown session gets a 403 page, and the handler is not
                         // called.
                         if (!session)
                             return Html(call, "登录已失效", "<p>登录已失效，请重新登录客服端。</p>", 403);
                         // The form token is derived from the session id, so pages and forms of
                         // the same sign-in agree on it.
                         call.formToken = csrf_.For(session->id);
                         // The pages of a sign-in are framed by nobody.
                         call.reply.headers.emplace_back("X-Frame-Options", "DENY");
                         // Both headers are set, covering browsers that honour either one, so no
                         // other page can frame these pages.
                         call.reply.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
                         handler(service_, call, *session);
                     }};
    };
    // Password recovery and renewal need no sign-in. Every page() route requires one, including
    // the "/setting/" route, which only answers 404.
    return {
        {"/reg/getpassword.php", PasswordRecovery},
        {"/reg/renew.php",
         [](Call& call) {
             // The expired-service notice echoes the escaped site and needs no session.
             Html(call, "续费服务",
                  "<p>网站 " + XmlEscapeAttr(call.P("site")) + " 的服务已到期。续费后即可继续使用。</p>");
         }},
        page("/setting/nav.php", Navigate),
        page("/setting/stats.php", Statistics),
        page("/setting/operators.php", OperatorTable),
        page("/setting/style_code.php", EmbedCode),
        page("/setting/style_company.php", CompanySettings),
        page("/setting/chat_msglist.php", ChatHistory),
        page("/c/aguestoldchats.php", ChatHistory),
        page("/setting/leavemsg.php", LeftMessages),
        page("/c/atransfer.php", TransferPage),
        page("/setting/", [](Service&, Call& call,
                             const SessionView&) { Html(call, "页面不存在", "<p>页面不存在。</p>", 404); }),
    };
}

}  // namespace morvale::service
