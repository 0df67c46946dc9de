/*
 * Checks the HTML documents behind the visitor detail tabs and the addresses of its web tabs.
 * Expected documents are rebuilt from the same fixed head, table openings and closings the code
 * writes, so each test compares whole texts: ExpectedInfo for the info tab and PagesDoc for the
 * visited pages, filled from the values MakeVisitor gives. Cuts are counted in bytes and stop
 * short of a split character, as GbkPrefix does in the last test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gbk.h"
#include "core/text_utils.h"
#include "ui/workbench/detail_documents.h"
#include "ui/workbench/visitor_fixture.h"

namespace morvale::ui {
namespace {

using test::MakeVisitor;

// The head with its style sheet, byte for byte including the \r\n line ends; any change to the
// emitted head must be made here too.
const std::string kHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"><html><head><style type='text/css'>\r\n"
    "*{margin:0;padding:0;font-size:12px;}\r\nbody{border:none;margin:1px;font-size:12px;background-color: "
    "#FFFFFF;}\r\nimg{border:none;}\r\na:link,a:visited{color:#194F95; text-decoration:none;}\r\n"
    "a:hover,a:active{color:#FF6600;}\r\n.aws_table th {background-color: #CCCCDD;text-align:left;padding: 3px "
    "5px 1px;}\r\n.aws_table td {padding:5px;}\r\n.aws_data {padding-right: 10px;}\r\n.aws_data "
    "th{background-color:#F5F5F5;text-align:left;\tpadding: 3px 5px 1px;}\r\n.aws_data td{text-align:left;padding: "
    "3px 5px 1px 5px;table-layout:fixed;word-break:break-all;word-wrap:break-word;}\r\n</style></head><body>";
const std::string kOuter =
    "<table class=aws_table bordercolor=#EAEAEA border=1 cellpadding=0 cellspacing=0 width=100%>";
// Opens the second section, which the documents carry but keep out of view with display:none.
const std::string kHidden =
    "<table style='display:none' class=aws_table bordercolor=#EAEAEA border=1 cellpadding=0 cellspacing=0 "
    "width=100%>";
const std::string kInner = "<table class=aws_data border=1 bordercolor=#EAEAEA cellpadding=0 cellspacing=0 width=100%>";
// Ends an inner data table, the cell that holds it and the outer table.
const std::string kClose = "</table></td></tr></table>";

// The cells of "信息" as they must appear in the document.
struct InfoCells {
    // Each field is the exact cell text, already escaped or blanked; link targets and link texts
    // are separate because a target is kept whole while its text may be cut.
    std::string ip, area, state, source, keyword, referHref, referText, name, question, op, title, pageHref, pageText;
};

// The visible section lists every field, with the visit-count and contact rows always blank; the
// hidden section repeats only the IP and area, each behind &nbsp;.
std::string ExpectedInfo(const InfoCells& c) {
    return kHead + kOuter + "<tr><th>- 客户信息</th></tr><tr><td>" + kInner +
           "<tr><th nowrap=nowrap width=55>访客IP</th><td>" + c.ip + "</td></tr><tr><th>地区</th><td>" + c.area +
           "</td></tr><tr><th>状态</th><td>" + c.state + "</td></tr><tr><th>来源</th><td>" + c.source +
           "</td></tr><tr><th>关键词</th><td>" + c.keyword +
           "</td></tr><tr><th>来源网址</th><td><a target='_blank' href='" + c.referHref + "'>" + c.referText +
           "</a></td></tr><tr><th>姓名</th><td>" + c.name + "</td></tr><tr><th>咨询问题</th><td>" + c.question +
           "</td></tr><tr><th>客服</th><td>" + c.op +
           "</td></tr><tr><th>浏览页数</th><td>&nbsp;</td></tr><tr><th>联系方式</th><td>&nbsp;</td></tr>"
           "<tr><th>页面标题</th><td>" +
           c.title + "</td></tr><tr><th>页面URL</th><td><a target='_blank' href='" + c.pageHref + "'>" + c.pageText +
           "</a></td></tr>" + kClose + "<br />" + kHidden + "<tr><th>- 分类2</th></tr><tr><td>" + kInner +
           "<tr><th nowrap=nowrap width=55>访客IP</th><td>&nbsp;" + c.ip + "</td></tr><tr><th>地区</th><td>&nbsp;" +
           c.area + "</td></tr>" + kClose + "</body></html>";
}

// The cell values MakeVisitor's fixture produces, with state, question and operator left to vary
// by case.
InfoCells FixtureCells(std::string state, std::string question, std::string op) {
    return {"10.0.0.9", "北京", std::move(state), "百度", "客服", "http://www.so.cn/s", "http://www.so.cn/s", "&nbsp;",
            std::move(question), std::move(op), "首页", "http://a.cn/p?u=http://b.cn", "http://a.cn/p?u=http://b.cn"};
}

TEST(DetailDocuments, InfoDocumentForEveryState) {
    struct Case {
        std::uint8_t state;
        InfoCells cells;
    };
    // Browsing and ended chats share one state label; only the calling visitor shows a question,
    // and the operator shows for chats and the transfer.
    const std::vector<Case> cases = {
        {vsBrowsing, FixtureCells("浏览", "&nbsp;", "&nbsp;")},
        {vsChatEnded, FixtureCells("浏览", "&nbsp;", "小李")},
        {vsCalling, FixtureCells("呼叫", "价格?", "&nbsp;")},
        {vsChatMine, FixtureCells("对话", "&nbsp;", "小李")},
        {vsChatOther, FixtureCells("对话", "&nbsp;", "小李")},
        {vsLeft, FixtureCells("离开", "&nbsp;", "&nbsp;")},
        // The list says "转接"; the panel leaves the state blank.
        {vsTransfer, FixtureCells("&nbsp;", "&nbsp;", "小王")},
    };
    for (const Case& c : cases) {
        const auto v = MakeVisitor(c.state);
        EXPECT_EQ(InfoDocument(*v), ExpectedInfo(c.cells)) << int(c.state);
    }
}

TEST(DetailDocuments, InfoCutsLongValuesAndBlanksUnsetOnes) {
    auto v = MakeVisitor(vsBrowsing);
    const std::string refer = "http://r.cn/" + std::string(88, 'r');  // 100 bytes
    const std::string page = "http://p.cn/" + std::string(88, 'p');
    v->referUrl = refer;
    v->pageUrl = page;
    // "0" and "" both read as unset, blanking the keyword and source cells.
    v->keyValue = "0";
    v->keyName = "";
    v->guestName = "张三";
    // 81 bytes of Chinese text: the 80-byte cut would split a character, so it stops a byte earlier.
    v->pageTitle = "x" + std::string() + [] {
        // The lambda repeats the character 40 times; with the leading "x" the title is 81 bytes.
        std::string s;
        for (int i = 0; i < 40; ++i) s += "页";
        return s;
    }();
    InfoCells c = FixtureCells("浏览", "&nbsp;", "&nbsp;");
    c.referHref = refer;
    // The referrer keeps its full target while its text is cut to 80 bytes plus "..."; the page
    // address text is cut at 60.
    c.referText = refer.substr(0, 80) + "...";
    c.pageHref = page;
    c.pageText = page.substr(0, 60) + "...";
    c.keyword = "&nbsp;";
    c.source = "&nbsp;";
    c.name = "张三";
    // The cut keeps 79 bytes: "x" and 39 whole characters, then "...".
    c.title = "x" + v->pageTitle.substr(1, 78) + "...";
    EXPECT_EQ(InfoDocument(*v), ExpectedInfo(c));

    // Exactly 80 bytes stays whole; "0" names and URLs are blank text but the link keeps its target.
    v->keyName = std::string(80, 'k');
    v->guestName = "0";
    v->pageUrl = "0";
    const std::string doc = InfoDocument(*v);
    // keyName feeds the source row, so 80 bytes of it appear with no "...".
    EXPECT_NE(doc.find("<tr><th>来源</th><td>" + std::string(80, 'k') + "</td>"), std::string::npos);
    EXPECT_NE(doc.find("<tr><th>姓名</th><td>&nbsp;</td>"), std::string::npos);
    EXPECT_NE(doc.find("href='0'>&nbsp;</a>"), std::string::npos);
}

TEST(DetailDocuments, VisitorTextCannotBecomeMarkup) {
    auto v = MakeVisitor(vsCalling);
    const std::string evil = "<img src=x onerror=alert(1)>";
    v->pageTitle = evil;
    v->ip = "1.2.3.4<script>x</script>";
    v->area = "a&b";
    v->guestName = "<b>n</b>";
    v->keyValue = "\"k'";
    v->referUrl = "http://r.cn/'><img src=x onerror=alert(2)>";
    v->pageUrl = "http://p.cn/?a='b'";
    v->chat->question = "<i>q</i>";
    v->chat->opName = "<u>o</u>";
    // AddPage takes title, address and time stamp in that order.
    v->AddPage(evil, "http://p.cn/'onmouseover='x", "2024-05-01 09:58:00");
    const std::string info = InfoDocument(*v);
    EXPECT_NE(info.find("<tr><th>页面标题</th><td>&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos);
    EXPECT_NE(info.find("<td>1.2.3.4&lt;script&gt;x&lt;/script&gt;</td>"), std::string::npos);
    // The area is matched in the hidden section, behind its &nbsp;, with & escaped.
    EXPECT_NE(info.find("<td>&nbsp;a&amp;b</td>"), std::string::npos);
    // Inside attributes the single quote becomes &apos; as well, so the href value cannot be
    // closed early.
    EXPECT_NE(info.find("href='http://r.cn/&apos;&gt;&lt;img src=x onerror=alert(2)&gt;'"), std::string::npos) << info;
    const std::string pages = PagesDocument(*v);
    for (const std::string& doc : {info, pages}) {
        // Only the document's own tags remain: no visitor text opens a tag or leaves an attribute.
        EXPECT_EQ(doc.find("<img"), std::string::npos);
        EXPECT_EQ(doc.find("<script"), std::string::npos);
        EXPECT_EQ(doc.find("<b>"), std::string::npos);
        EXPECT_EQ(doc.find("<i>"), std::string::npos);
        EXPECT_EQ(doc.find("<u>"), std::string::npos);
    }
    EXPECT_NE(pages.find("href='http://p.cn/&apos;onmouseover=&apos;x'>http://p.cn/'onmouseover='x</a>"),
              std::string::npos);
    EXPECT_NE(pages.find("<td>&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos);
}

// The hidden earlier-pages section always has four rows of count 10 and the given address,
// whatever pages the visitor has; only the rows of the current trail vary.
std::string PagesDoc(const std::string& rows, const std::string& pageUrl) {
    std::string placeholders;
    for (int i = 0; i < 4; ++i) placeholders += "<tr><td>10</td><td>" + pageUrl + "</td></tr>";
    return kHead + kOuter + "<tr><th>- 当前浏览页面</th></tr><tr><td>" + kInner +
           "<tr><th nowrap=nowrap width=40>时间</th><th nowrap=nowrap width=50>页面</th><th nowrap=nowrap "
           "width=30>标题</th></tr>" +
           rows + kClose + "<br />" + kHidden + "<tr><th>- 以前浏览页面</th></tr><tr><td>" + kInner +
           "<tr><th nowrap=nowrap width=30>次数</th><th>浏览页面</th></tr>" + placeholders + kClose + "</body></html>";
}

TEST(DetailDocuments, PagesNewestFirstWithCharacterCuts) {
    auto v = MakeVisitor(vsBrowsing);
    // A visitor from the full list has no pages: header row only.
    EXPECT_EQ(PagesDocument(*v), PagesDoc("", "http://a.cn/p?u=http://b.cn"));

    std::string title41;
    for (int i = 0; i < 41; ++i) title41 += "标";
    const std::string url35 = "http://x.cn/" + std::string(23, 'a');   // 35 characters
    const std::string url50 = "http://y.cn/" + std::string(38, 'b');   // 50 characters
    std::string title40;
    for (int i = 0; i < 40; ++i) title40 += "题";
    v->AddPage("首页", "http://a.cn/", "2024-05-01 09:05:00");
    // Titles stop at 80 bytes: title41 loses its last character and gets "...", while title40 is
    // exactly 80 bytes and stays whole.
    v->AddPage(title41, url35, "2024-05-01 09:30:59");
    v->AddPage(title40, url50, "2024-05-01 14:07:00");
    v->AddPage("", "", "2024-05-01 14:08:00");
    // Rows run newest first and show only hours and minutes; an empty page gives an empty link
    // target and blank cells, and url50 keeps its full target but shows 40 characters and "...".
    const std::string rows =
        "<tr><td><nobr>14:08</nobr></td><td><a target='_blank' href=''>&nbsp;</a></td><td>&nbsp;</td></tr>"
        "<tr><td><nobr>14:07</nobr></td><td><a target='_blank' href='" + url50 + "'>" + url50.substr(0, 40) +
        "...</a></td><td>" + title40 + "</td></tr>"
        "<tr><td><nobr>09:30</nobr></td><td><a target='_blank' href='" + url35 + "'>" + url35 +
        "...</a></td><td>" + title41.substr(0, 80) + "...</td></tr>"
        "<tr><td><nobr>09:05</nobr></td><td><a target='_blank' href='http://a.cn/'>http://a.cn/</a></td><td>首页"
        "</td></tr>";
    EXPECT_EQ(PagesDocument(*v), PagesDoc(rows, "http://a.cn/p?u=http://b.cn"));
}

TEST(DetailDocuments, WebTabAddresses) {
    auto v = MakeVisitor(vsBrowsing);
    // The service address, session and guest id are joined into the history address; with no guest
    // id there is no history page and the result is "".
    EXPECT_EQ(HistoryUrl("http://s.cn", "S1", *v), "http://s.cn/c/aguestoldchats.php?PHPSESSID=S1&gid=g1");
    v->guestId.clear();
    EXPECT_EQ(HistoryUrl("http://s.cn", "S1", *v), "");

    // Only http and https addresses, in any letter case, go to the page tab, with kf=0 added after
    // ? or & as the query needs; other schemes, "0" and "" give "".
    const std::vector<std::pair<std::string, std::string>> pages = {
        {"http://a.cn/p", "http://a.cn/p?kf=0"},
        {"http://a.cn/p?x=1", "http://a.cn/p?x=1&kf=0"},
        {"HTTPS://a.cn/", "HTTPS://a.cn/?kf=0"},
        {"javascript:alert(1)", ""},
        {"file:///etc/passwd", ""},
        {"0", ""},
        {"", ""},
    };
    for (const auto& [url, expected] : pages) {
        v->pageUrl = url;
        EXPECT_EQ(CurrentPageUrl(*v), expected) << url;
    }
}

TEST(DetailDocuments, GbkPrefixNeverSplitsACharacter) {
    // At most n bytes are kept: ASCII takes one byte and each character here two, so a limit of 5
    // ends after "中" rather than inside "文".
    EXPECT_EQ(GbkPrefix("ab中文", 4), "ab中");
    EXPECT_EQ(GbkPrefix("ab中文", 5), "ab中");
    EXPECT_EQ(GbkPrefix("ab中文", 6), "ab中文");
    EXPECT_EQ(GbkPrefix("abc", 10), "abc");
    // The four-byte sequence after "a" stays whole: a limit of 4 drops all of it, and 5 keeps it.
    EXPECT_EQ(GbkPrefix("a\x81\x30\x81\x30z", 4), "a");
    EXPECT_EQ(GbkPrefix("a\x81\x30\x81\x30z", 5), "a\x81\x30\x81\x30");
}

}  // namespace
}  // namespace morvale::ui
