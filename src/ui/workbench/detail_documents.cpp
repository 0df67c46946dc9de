/*
 * Builds the HTML shown in the visitor detail panel, plus two URLs made from a visitor's fields.
 * Each document starts with the shared style head. Each section opens with an outer table (visible
 * or hidden), a heading row and a cell, then an inner data table, and kClose ends all of these at
 * once. Visitor text is XML-escaped and shortened either by bytes of the stored string or by
 * characters, with "&nbsp;" in place of empty cells.
 */
#include "ui/workbench/detail_documents.h"

#include <QString>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "session/model.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

// kOuter and kHidden differ only in display:none. kClose closes the inner table, the outer cell
// and row, and the outer table, in that order.
constexpr const char* kOuter =
    "<table class=aws_table bordercolor=#EAEAEA border=1 cellpadding=0 cellspacing=0 width=100%>";
constexpr const char* kHidden =
    "<table style='display:none' class=aws_table bordercolor=#EAEAEA border=1 cellpadding=0 cellspacing=0 "
    "width=100%>";
constexpr const char* kInner =
    "<table class=aws_data border=1 bordercolor=#EAEAEA cellpadding=0 cellspacing=0 width=100%>";
constexpr const char* kClose = "</table></td></tr></table>";
constexpr const char* kBlank = "&nbsp;";

// Browsing and ended chats both read as browsing; chats of any operator read as chat; an unknown
// state gives an empty cell.
const char* StateText(std::uint8_t state) {
    switch (state) {
        case vsBrowsing:
        case vsChatEnded:
            return "浏览";
        case vsCalling:
            return "呼叫";
        case vsChatOther:
        case vsChatMine:
            return "对话";
        case vsLeft:
            return "离开";
        default:
            return kBlank;
    }
}

// The value "0" counts as unset, like an empty string.
bool Unset(const std::string& value) { return value.empty() || value == "0"; }

// A value shown as cell text: blank when unset, cut to keep bytes and "..." when longer than limit.
std::string CellText(const std::string& value, size_t limit, size_t keep) {
    if (Unset(value)) return kBlank;
    // Length is counted in bytes of the stored string. For example, a 90-byte value with limit 80
    // and keep 80 becomes its first 80 bytes (by GbkPrefix) followed by "...".
    if (value.size() > limit) return XmlEscapeText(GbkPrefix(value, keep)) + "...";
    return XmlEscapeText(value);
}

// Unlike CellText, a value of "0" is shown as it is.
std::string OrBlank(const std::string& value) { return value.empty() ? kBlank : XmlEscapeText(value); }

// Cuts counted in characters: more than limit characters gives the first keep and "...".
std::string CharCut(const std::string& value, qsizetype limit, qsizetype keep) {
    if (value.empty()) return kBlank;
    const QString text = ToQ(value);
    // Length is counted in UTF-16 units of the converted text, not in bytes.
    if (text.size() <= limit) return XmlEscapeText(value);
    qsizetype n = std::min(keep, text.size());
    // If the cut would end right after a high surrogate, one unit is dropped so no surrogate pair
    // is split.
    if (n < text.size() && n > 0 && text.at(n - 1).isHighSurrogate()) --n;  // never half a character
    // When keep is at least the length, the whole text is kept and "..." is still added. For
    // example, a 35-unit URL with limit 30 and keep 40 comes out whole plus "...".
    if (n == text.size()) return XmlEscapeText(value) + "...";
    return XmlEscapeText(ToGbk(text.left(n))) + "...";
}

}  // namespace

// Built once on first call; every document starts with a copy of this head.
const std::string& DetailDocumentHead() {
    static const std::string head =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">"
        "<html><head><style type='text/css'>\r\n"
        "*{margin:0;padding:0;font-size:12px;}\r\n"
        "body{border:none;margin:1px;font-size:12px;background-color: #FFFFFF;}\r\n"
        "img{border:none;}\r\n"
        "a:link,a:visited{color:#194F95; text-decoration:none;}\r\n"
        "a:hover,a:active{color:#FF6600;}\r\n"
        ".aws_table th {background-color: #CCCCDD;text-align:left;padding: 3px 5px 1px;}\r\n"
        ".aws_table td {padding:5px;}\r\n"
        ".aws_data {padding-right: 10px;}\r\n"
        ".aws_data th{background-color:#F5F5F5;text-align:left;\tpadding: 3px 5px 1px;}\r\n"
        ".aws_data td{text-align:left;padding: 3px 5px 1px 5px;table-layout:fixed;word-break:break-all;"
        "word-wrap:break-word;}\r\n"
        "</style></head><body>";
    return head;
}

std::string InfoDocument(const Visitor& v) {
    const std::string ip = XmlEscapeText(v.ip);
    const std::string area = XmlEscapeText(v.area);
    // Without a chat record, the question and operator cells are blank.
    const bool hasChat = v.chat != nullptr;
    std::string d = DetailDocumentHead();
    d += kOuter;
    d += "<tr><th>- 客户信息</th></tr><tr><td>";
    d += kInner;
    d += "<tr><th nowrap=nowrap width=55>访客IP</th><td>" + ip + "</td></tr>";
    d += "<tr><th>地区</th><td>" + area + "</td></tr>";
    d += std::string("<tr><th>状态</th><td>") + StateText(v.state) + "</td></tr>";
    d += "<tr><th>来源</th><td>" + CellText(v.keyName, 80, 80) + "</td></tr>";
    d += "<tr><th>关键词</th><td>" + CellText(v.keyValue, 80, 80) + "</td></tr>";
    d += "<tr><th>来源网址</th><td><a target='_blank' href='" + XmlEscapeAttr(v.referUrl) + "'>" +
         CellText(v.referUrl, 80, 80) + "</a></td></tr>";
    // A guest name of "0" shows as blank, as for CellText.
    d += "<tr><th>姓名</th><td>" + (Unset(v.guestName) ? std::string(kBlank) : XmlEscapeText(v.guestName)) +
         "</td></tr>";
    d += "<tr><th>咨询问题</th><td>" + (hasChat ? OrBlank(v.chat->question) : kBlank) + "</td></tr>";
    d += "<tr><th>客服</th><td>" + (hasChat ? OrBlank(v.chat->opName) : kBlank) + "</td></tr>";
    // These two cells are always empty.
    d += "<tr><th>浏览页数</th><td>&nbsp;</td></tr>";
    d += "<tr><th>联系方式</th><td>&nbsp;</td></tr>";
    d += "<tr><th>页面标题</th><td>" + CellText(v.pageTitle, 80, 80) + "</td></tr>";
    // The shown URL is cut to 60 bytes past 80; the href always carries the full escaped URL.
    d += "<tr><th>页面URL</th><td><a target='_blank' href='" + XmlEscapeAttr(v.pageUrl) + "'>" +
         CellText(v.pageUrl, 80, 60) + "</a></td></tr>";
    d += kClose;
    d += "<br />";
    // The hidden second section repeats IP and area, each preceded by a space.
    d += kHidden;
    d += "<tr><th>- 分类2</th></tr><tr><td>";
    d += kInner;
    d += "<tr><th nowrap=nowrap width=55>访客IP</th><td>&nbsp;" + ip + "</td></tr>";
    d += "<tr><th>地区</th><td>&nbsp;" + area + "</td></tr>";
    d += kClose;
    d += "</body></html>";
    return d;
}

std::string PagesDocument(const Visitor& v) {
    std::string d = DetailDocumentHead();
    d += kOuter;
    d += "<tr><th>- 当前浏览页面</th></tr><tr><td>";
    d += kInner;
    d += "<tr><th nowrap=nowrap width=40>时间</th><th nowrap=nowrap width=50>页面</th>"
         "<th nowrap=nowrap width=30>标题</th></tr>";
    // Rows follow v.pages in reverse, so the last entry comes first.
    for (auto it = v.pages.rbegin(); it != v.pages.rend(); ++it) {
        d += "<tr><td><nobr>" + FormatDateTime("hh:nn", it->time) +
             "</nobr></td><td><a target='_blank' href='" + XmlEscapeAttr(it->url) + "'>" + CharCut(it->url, 30, 40) +
             "</a></td><td>" + CharCut(it->title, 40, 40) + "</td></tr>";
    }
    d += kClose;
    d += "<br />";
    d += kHidden;
    d += "<tr><th>- 以前浏览页面</th></tr><tr><td>";
    d += kInner;
    d += "<tr><th nowrap=nowrap width=30>次数</th><th>浏览页面</th></tr>";
    const std::string placeholder = "<tr><td>10</td><td>" + XmlEscapeText(v.pageUrl) + "</td></tr>";
    for (int i = 0; i < 4; ++i) d += placeholder;
    d += kClose;
    d += "</body></html>";
    return d;
}

std::string HistoryUrl(const std::string& serverUrl, const std::string& sessionId, const Visitor& v) {
    // Without a guest id there is no history page and an empty string is returned; the session id
    // and guest id are appended unescaped.
    if (v.guestId.empty()) return {};
    return serverUrl + "/c/aguestoldchats.php?PHPSESSID=" + sessionId + "&gid=" + v.guestId;
}

std::string CurrentPageUrl(const Visitor& v) {
    const std::string& url = v.pageUrl;
    const std::string_view view = url;
    if (!EqualsNoCase(view.substr(0, 7), "http://") && !EqualsNoCase(view.substr(0, 8), "https://")) return {};
    return url + (url.find('?') != std::string::npos ? "&kf=0" : "?kf=0");
}

}  // namespace morvale::ui
