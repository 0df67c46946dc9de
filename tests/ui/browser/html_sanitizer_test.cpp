#include "ui/browser/html_sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace morvale::ui {
namespace {

const SanitizeOptions kService{"http://svc.example:8080"};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Case {
    const char* name;
    std::string input;
    std::string expected;
};

// What must never reach the rich-text engine from hostile input, in any case or spelling.
void ExpectInert(const std::string& output, const char* name) {
    const std::string lower = Lower(output);
    for (const char* bad : {"<script", "on", "javascript", "vbscript", "data:", "expression", "url(", "position",
                            "behavior", "<iframe", "<object", "<embed", "<form", "<input", "<meta", "<base",
                            "<style", "<link", "<svg", "<math", "evil", "refresh"}) {
        if (std::string(bad) == "on") {
            // Event attributes: " on...=" inside a tag.
            EXPECT_EQ(lower.find(" on"), std::string::npos) << name << ": " << output;
            continue;
        }
        EXPECT_EQ(lower.find(bad), std::string::npos) << name << ": '" << bad << "' in " << output;
    }
}

TEST(HtmlSanitizer, HostileInputIsReducedToInertMarkup) {
    const Case cases[] = {
        {"script element", "<p>hi<script>alert(1)</script>there</p>", "<p>hithere</p>"},
        {"script with attributes and odd case", "a<ScRiPt type=text/javascript>alert(1)</sCrIpT >b", "ab"},
        {"event attributes", "<img src=x onerror=alert(1)><b onclick='x()' onmouseover=y>t</b>", "<b>t</b>"},
        {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript link in entities", "<a href=\"&#106;&#x61;vascript&#58;alert(1)\">x</a>", "<a>x</a>"},
        {"javascript link with whitespace", "<a href=\" jav&#x09;ascript:alert(1)\">x</a>", "<a>x</a>"},
        {"javascript link with entity colon", "<a href='javascript&colon;alert(1)'>x</a>", "<a>x</a>"},
        {"javascript link in mixed case", "<a href='JaVaScRiPt:alert(1)'>x</a>", "<a>x</a>"},
        {"vbscript link", "<a href='vbscript:msgbox(1)'>x</a>", "<a>x</a>"},
        {"data link", "<a href='data:text/html;base64,PHNjcmlwdD4='>x</a>", "<a>x</a>"},
        {"data link with newline", "<a href='da\nta:text/html,x'>x</a>", "<a>x</a>"},
        {"css expression", "<span style=\"color:red;width:expression(alert(1))\">x</span>",
         "<span style=\"color:#ff0000\">x</span>"},
        {"css expression in font", "<span style=\"font-family:expression(alert(1))\">x</span>", "<span>x</span>"},
        {"css escape", "<span style=\"color:red;font-family:\\65xpression(1)\">x</span>",
         "<span style=\"color:#ff0000\">x</span>"},
        {"css comment split", "<span style=\"color:expr/**/ession(1)\">x</span>", "<span>x</span>"},
        {"css url", "<div style=\"background:url(http://evil.example/x.png)\">x</div>", "<div>x</div>"},
        {"css url in colour", "<div style=\"color:url(http://evil.example/x.png)\">x</div>", "<div>x</div>"},
        {"css fixed position", "<div style=\"position:fixed;top:0;left:0\">x</div>", "<div>x</div>"},
        {"css behaviour", "<div style=\"behavior:url(x.htc);-moz-binding:url(x.xml)\">x</div>", "<div>x</div>"},
        {"css huge and negative sizes", "<p style=\"font-size:99999px;margin-left:-9999px\">x</p>",
         "<p style=\"font-size:36px;margin-left:0px\">x</p>"},
        {"foreign image", "<img src=\"http://evil.example/t.gif\">x", "x"},
        {"image with user information", "<img src=\"http://svc.example:8080@evil.example/x.gif\">", ""},
        {"image on a look-alike host", "<img src=\"http://svc.example:8080.evil.example/x.gif\">", ""},
        {"image on another port", "<img src=\"http://svc.example:9090/x.gif\">", ""},
        {"protocol-relative image", "<img src=\"//evil.example/x.gif\">", ""},
        {"local file image", "<img src=\"file:///etc/passwd\">", ""},
        {"iframe", "<iframe src=http://evil.example></iframe>after", "after"},
        {"object and embed", "<object data=x.swf><embed src=y.swf></object>z", "z"},
        {"form and inputs", "<form action=http://evil.example><input name=a value=b><button>Go</button></form>",
         "Go"},
        {"textarea content", "<textarea><b>t</b></textarea>z", "z"},
        {"meta refresh", "<meta http-equiv=refresh content='0;url=http://evil.example'>x", "x"},
        {"base", "<base href=http://evil.example/>x", "x"},
        {"style element in the body", "<style>body{display:none}</style>x", "x"},
        {"link element", "<link rel=stylesheet href=http://evil.example/s.css>x", "x"},
        {"svg with script", "<svg onload=alert(1)><script>alert(2)</script></svg>ok", "ok"},
        {"math link", "<math><mi xlink:href=javascript:alert(1)>x</mi></math>", "x"},
        {"comment hiding a script", "<!-- <script>alert(1)</script> -->x", "x"},
        {"cdata", "<![CDATA[<script>alert(1)</script>]]>x", "alert(1)]]&gt;x"},
        {"split tag name", "<scr<script>ipt>alert(1)</script>", "ipt&gt;alert(1)"},
        {"unclosed script keeps the rest", "<script>never closed <b>b</b>", "never closed <b>b</b>"},
        {"unclosed comment keeps the rest", "a<!-- b", "a b"},
        {"unclosed tag", "a<b title='unterminated", "a&lt;b title='unterminated"},
        {"stray brackets", "x < y and <3 > 2", "x &lt; y and &lt;3 &gt; 2"},
        {"attribute breaking out", "<b title='\"><script>alert(1)</script>'>t</b>",
         "<b title=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\">t</b>"},
        {"hidden element", "<div style='display:none'>secret<b>s</b></div>shown", "shown"},
        {"hidden in other spelling", "<span style='DISPLAY : None'>s<span>t</span></span>shown", "shown"},
        {"hidden unknown element", "<section style=\"visibility:hidden\">s</section>shown", "shown"},
        {"unclosed hidden element keeps the rest", "<div style='display:none'>rest", "rest"},
        {"huge spans", "<table><tr><td colspan=100000 rowspan=99999 width=999999>c</td></tr></table>",
         "<table><tr><td width=\"640\">c</td></tr></table>"},
        {"target and ids go", "<a href='http://ok.example/' target=_blank id=x>ok</a>",
         "<a href=\"http://ok.example/\">ok</a>"},
    };
    for (const Case& c : cases) {
        const std::string out = SanitizeHtml(c.input, kService);
        EXPECT_EQ(out, c.expected) << c.name;
        ExpectInert(out, c.name);
        EXPECT_EQ(SanitizeHtml(out, kService), out) << c.name << " (a second pass changes nothing)";
    }
}

TEST(HtmlSanitizer, OrdinaryFormattingSurvives) {
    const Case cases[] = {
        {"paragraphs and breaks", "<p>a<br>b</p><P>c<BR/>d</P>", "<p>a<br>b</p><p>c<br>d</p>"},
        {"inline styles", "<b>b</b><i>i</i><u>u</u><strong>s</strong><em>e</em>",
         "<b>b</b><i>i</i><u>u</u><strong>s</strong><em>e</em>"},
        {"font", "<font color=#ff0000 size=4 face='\xe5\xae\x8b\xe4\xbd\x93' onmouseover=x>f</font>",
         "<font color=\"#ff0000\" size=\"4\" face=\"\xe5\xae\x8b\xe4\xbd\x93\">f</font>"},
        {"links", "<a href='http://ok.example/a?b=1&amp;c=2'>h</a><a href=\"https://ok.example\">s</a>"
                  "<a href='mailto:a@b.example'>m</a>",
         "<a href=\"http://ok.example/a?b=1&amp;c=2\">h</a><a href=\"https://ok.example\">s</a>"
         "<a href=\"mailto:a@b.example\">m</a>"},
        {"service image", "<img src=\"http://SVC.example:8080/face/1.gif\" width=20 alt=':)'>",
         "<img src=\"http://SVC.example:8080/face/1.gif\" width=\"20\" alt=\":)\">"},
        {"rule and quote", "<hr><blockquote>q</blockquote>", "<hr><blockquote>q</blockquote>"},
        {"lists", "<ul><li>a</li><li>b</li></ul><ol start=3><li>c</li></ol>",
         "<ul><li>a</li><li>b</li></ul><ol start=\"3\"><li>c</li></ol>"},
        {"table", "<table border=1 cellpadding=2><tr><th>h</th><td colspan=2 align=center>d</td></tr></table>",
         "<table border=\"1\" cellpadding=\"2\"><tr><th>h</th><td colspan=\"2\" align=\"center\">d</td></tr></table>"},
        {"cells of a stretching table lose their pixel widths; the table and other tables keep theirs",
         "<table width=100%><tr><th width=40>t</th><td width=50>u<table width=60><tr><td width=9>i</td></tr>"
         "</table></td></tr></table>",
         "<table width=\"100%\"><tr><th>t</th><td>u<table width=\"60\"><tr><td width=\"9\">i</td></tr>"
         "</table></td></tr></table>"},
        {"hex colour digits are no size", "<span style=\"color:#ff0000;background-color:#123456\">s</span>",
         "<span style=\"color:#ff0000;background-color:#123456\">s</span>"},
        {"kept style", "<span style=\"color: #00f; font-weight:bold; font-size:14px\">s</span>",
         "<span style=\"color:#0000ff;font-weight:bold;font-size:14px\">s</span>"},
        {"entities and GBK-free text stay", "a &amp; b &lt;tag&gt; &nbsp;\xe4\xbd\xa0", "a &amp; b &lt;tag&gt; &nbsp;\xe4\xbd\xa0"},
        {"unclosed tags are closed", "<p>unclosed <b>bold", "<p>unclosed <b>bold</b></p>"},
        {"misnested tags", "<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeHtml(c.input, kService), c.expected) << c.name;
}

// A message cannot take the look of the workbench's own entries, hide its text or push the rest of the
// page out of view (options: a 640 px view, black text on white).
TEST(HtmlSanitizer, ContentCannotForgeEntriesHideTextOrOutgrowTheView) {
    const Case cases[] = {
        {"the operator's entry class goes", "<div class='inMsg'>fake</div>", "<div>fake</div>"},
        {"class and id go from any tag", "<span class=createTime id=t>12:00</span>", "<span>12:00</span>"},
        {"stray end tags close nothing", "hi</div></div><div class='outMsg'>x", "hi<div>x</div>"},
        {"huge font size", "<span style='font-size:200em'>x</span>", "<span style=\"font-size:36px\">x</span>"},
        {"tiny font size", "<span style='font-size:1px'>x</span>", "<span style=\"font-size:9px\">x</span>"},
        {"font size in percent and points", "<span style='font-size:150%'>a</span><b style='font-size:12pt'>b</b>",
         "<span style=\"font-size:24px\">a</span><b style=\"font-size:16px\">b</b>"},
        {"font size in other units", "<span style='font-size:9vw'>x</span>", "<span>x</span>"},
        {"huge margin", "<p style='margin-top:200em'>x</p>", "<p style=\"margin-top:20px\">x</p>"},
        {"margin shorthand", "<p style='margin:1px 900px'>x</p>", "<p style=\"margin:1px 20px\">x</p>"},
        {"line heights", "<p style='line-height:200'>a</p><p style='line-height:0.1'>b</p><p style='line-height:900px'>c</p>",
         "<p style=\"line-height:300%\">a</p><p style=\"line-height:100%\">b</p><p style=\"line-height:54px\">c</p>"},
        {"indent and spacing", "<p style='text-indent:5000px;letter-spacing:99em;word-spacing:-5px'>x</p>",
         "<p style=\"text-indent:40px;letter-spacing:10px;word-spacing:0px\">x</p>"},
        {"white text on the white page", "<font color=white>x</font>", "<font>x</font>"},
        {"text a shade off its background", "<span style='color:#fefefe'>x</span>", "<span>x</span>"},
        {"text in its own background's colour", "<span style='color:red;background-color:#f00'>x</span>",
         "<span style=\"background-color:#ff0000\">x</span>"},
        {"background in the text's colour", "<span style='background-color:#000'>x</span>", "<span>x</span>"},
        {"text in an outer background's colour",
         "<table bgcolor=yellow><tr><td><font color=#ffff00>x</font></td></tr></table>",
         "<table bgcolor=\"#ffff00\"><tr><td><font>x</font></td></tr></table>"},
        {"colours that are not read here go", "<span style='color:transparent;background-color:rgba(0,0,0,0)'>x</span>",
         "<span>x</span>"},
        {"a later declaration wins", "<span style='color:white;color:green'>x</span>",
         "<span style=\"color:#008000\">x</span>"},
        {"table wider than the view", "<table width=4096%><tr><td>a</td></tr></table><table width=5000><tr><td>b</td></tr></table>",
         "<table width=\"100%\"><tr><td>a</td></tr></table><table width=\"640\"><tr><td>b</td></tr></table>"},
        {"tall cell", "<table><tr><td height=9000 width=50%>x</td></tr></table>",
         "<table><tr><td height=\"640\" width=\"50%\">x</td></tr></table>"},
        {"image larger than the view, scaled whole",
         "<img src=\"http://svc.example:8080/a.gif\" width=4096 height=2048>",
         "<img src=\"http://svc.example:8080/a.gif\" width=\"640\" height=\"320\">"},
        {"image sized in percent", "<img src=\"http://svc.example:8080/a.gif\" width=4096%>",
         "<img src=\"http://svc.example:8080/a.gif\">"},
        {"rule wider than the view", "<hr width=4000>", "<hr width=\"640\">"},
        {"mailto link without its headers", "<a href='mailto:a@b.example?attach=/etc/passwd&amp;body=x'>m</a>",
         "<a href=\"mailto:a@b.example\">m</a>"},
    };
    for (const Case& c : cases) {
        const std::string out = SanitizeHtml(c.input, kService);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(SanitizeHtml(out, kService), out) << c.name << " (a second pass changes nothing)";
    }
    // Where the page's text is red (the visitor's lines), a red background hides it too.
    SanitizeOptions red = kService;
    red.textColour = 0xFF0000;
    EXPECT_EQ(SanitizeHtml("<span style='background-color:red'>x</span>", red), "<span>x</span>");
}

TEST(HtmlSanitizer, BareWebAddressesBecomeLinks) {
    const Case cases[] = {
        {"plain", "see http://shop.example/p?id=1&amp;c=2 now",
         "see <a href=\"http://shop.example/p?id=1&amp;c=2\">http://shop.example/p?id=1&amp;c=2</a> now"},
        {"https, sentence end", "HTTPS://a.example/x.",
         "<a href=\"HTTPS://a.example/x\">HTTPS://a.example/x</a>."},
        {"Chinese right after", "地址http://a.example/\xe6\x9f\xa5\xe7\x9c\x8b",
         "地址<a href=\"http://a.example/\">http://a.example/</a>\xe6\x9f\xa5\xe7\x9c\x8b"},
        {"ends at an entity", "http://a.example/x&nbsp;y",
         "<a href=\"http://a.example/x\">http://a.example/x</a>&nbsp;y"},
        {"already a link", "<a href=\"http://b.example/\">http://a.example/</a>",
         "<a href=\"http://b.example/\">http://a.example/</a>"},
        {"no host", "http:// and https://", "http:// and https://"},
        {"other schemes stay text", "ftp://a.example/ javascript:alert(1) httpx://a",
         "ftp://a.example/ javascript:alert(1) httpx://a"},
        {"quote ends it", "http://a.example/\"onmouseover=x",
         "<a href=\"http://a.example/\">http://a.example/</a>\"onmouseover=x"},
        {"www address opens over https", "faq: www.example.org/faq.",
         "faq: <a href=\"https://www.example.org/faq\">www.example.org/faq</a>."},
        {"www inside a link stays its text", "<a href=\"http://b.example/\">www.a.example</a>",
         "<a href=\"http://b.example/\">www.a.example</a>"},
        {"www with a quote in it", "www.a.example/x'onclick=y",
         "<a href=\"https://www.a.example/x\">www.a.example/x</a>'onclick=y"},
    };
    for (const Case& c : cases) {
        const std::string out = SanitizeHtml(c.input, kService);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(HtmlSanitizer, WithoutAServiceHostNoImageSurvives) {
    EXPECT_EQ(SanitizeHtml("<img src=\"http://svc.example:8080/face/1.gif\">x"), "x");
}

TEST(HtmlSanitizer, EachCallKeepsImagesOfItsOwnServiceOnly) {
    // One thread, the service changing between calls (another sign-in, the options of another view).
    const std::string image = "<img src=\"http://svc.example:8080/face/1.gif\">";
    const SanitizeOptions other{"http://other.example:8080"};
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(SanitizeHtml(image, kService), image);
        EXPECT_EQ(SanitizeHtml(image, other), "");
        EXPECT_EQ(SanitizeHtml(image, {}), "");
        EXPECT_EQ(SanitizeHtml(image, SanitizeOptions{"not a url"}), "");
        EXPECT_EQ(SanitizeHtml(image, kService), image);
    }
}

TEST(HtmlSanitizer, DeepAndEndlessInputStaysBoundedAndLinear) {
    const size_t depth = 100000;
    std::string nested;
    for (size_t i = 0; i < depth; ++i) nested += "<div>";
    nested += "x";
    for (size_t i = 0; i < depth; ++i) nested += "</div>";
    const std::string out = SanitizeHtml(nested);
    EXPECT_NE(out.find('x'), std::string::npos);
    EXPECT_LE(out.size(), 32u * 11 + 1);

    std::string unclosed;
    for (size_t i = 0; i < depth; ++i) unclosed += "<b><table><td>";
    EXPECT_LE(SanitizeHtml(unclosed).size(), 32u * 20);

    // One tag of distinct attributes, and end tags that match nothing open below a deep stack: each
    // would cost a search of what came before per occurrence in a naive reader.
    std::string oneTag = "<b";
    for (int i = 0; oneTag.size() < 1'000'000; ++i) oneTag += " a" + std::to_string(i) + "=1";
    oneTag += " style='display:none'>x</b>";
    EXPECT_EQ(SanitizeHtml(oneTag), "<b>x</b>") << "only the first attributes count";
    std::string strays;
    for (size_t i = 0; i < depth; ++i) strays += "<b>";
    for (size_t i = 0; i < depth; ++i) strays += "</i>";
    EXPECT_FALSE(EndsAtTopLevel(strays));

    // Each of these would cost a search to the end per occurrence in a naive reader.
    for (const std::string unit : {"<!--", "<script>", "<a x='", "<div style='display:none'>", "</b>", "<!x"}) {
        std::string hostile;
        while (hostile.size() < 1'000'000) hostile += unit;
        const std::string result = SanitizeHtml(hostile);
        EXPECT_LE(result.size(), hostile.size() * 6) << unit;
        ExpectInert(result, unit.c_str());
    }
}

TEST(HtmlSanitizer, EndsAtTopLevel) {
    const struct {
        const char* html;
        bool expected;
    } cases[] = {
        {"", true},
        {"plain text", true},
        {"<div class=inMsg><b>x</b><br><img src=x></div>", true},
        {"<div>open", false},
        {"<p>a<p>b", false},
        {"text <!-- open comment", false},
        {"<script>open", false},
        {"<b title='open", false},
        {"</div>stray close", true},
    };
    for (const auto& c : cases) EXPECT_EQ(EndsAtTopLevel(c.html), c.expected) << c.html;
}

TEST(HtmlSanitizer, StyleSheetOfAHead) {
    EXPECT_EQ(ExtractStyleSheet("<html><head><STYLE type=text/css>a{}</STYLE><style>b{}</style></head>"),
              "a{}\nb{}");
    EXPECT_EQ(ExtractStyleSheet("<html><body>"), "");
}

TEST(HtmlSanitizer, OriginsAndOpenableLinks) {
    EXPECT_EQ(ParseOrigin("http://Svc.Example/x"), (UrlOrigin{"http", "svc.example", 80}));
    EXPECT_EQ(ParseOrigin("HTTPS://svc.example:8443?q"), (UrlOrigin{"https", "svc.example", 8443}));
    EXPECT_EQ(ParseOrigin("http://[::1]:81/"), (UrlOrigin{"http", "[::1]", 81}));
    EXPECT_EQ(ParseOrigin("http://a.example.:080/"), (UrlOrigin{"http", "a.example", 80}));
    EXPECT_EQ(ParseOrigin("https://a.example:/"), (UrlOrigin{"https", "a.example", 443}));
    for (const char* bad : {"ftp://x/", "http://", "http://a@b/", "http://@b/", "http://a:99999/", "http://a:0/",
                            "http://a b/", "http://a\\b/", "http://%61.example/", "http:a.example", "http:///a",
                            "//a/", "javascript:alert(1)"})
        EXPECT_FALSE(ParseOrigin(bad)) << bad;

    EXPECT_EQ(OpenableLink(" http://a.example/\n"), "http://a.example/");
    EXPECT_EQ(OpenableLink("mailto:x@y.example"), "mailto:x@y.example");
    for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd", "data:,x", "/relative", "http://a\x01/"})
        EXPECT_FALSE(OpenableLink(bad)) << bad;
}

}  // namespace
}  // namespace morvale::ui
