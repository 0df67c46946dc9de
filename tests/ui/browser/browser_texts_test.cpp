#include "ui/browser/browser_texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace morvale::ui {
namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

TEST(BrowserTexts, ShellEndsInTheElevenCharacterBody) {
    const std::string shell = kShellHtml;
    EXPECT_EQ(std::string(kShellBody).size(), 11u);
    EXPECT_TRUE(shell.ends_with("</style></HEAD><BODY><div></div></BODY></html>"));
    EXPECT_TRUE(shell.starts_with("<html><meta http-equiv='Content-Type' content='text/html; charset=gb2312'>"
                                  "<style>body{margin:4px 0px 0px 4px; border-style:none;"));
    EXPECT_EQ(Count(shell, "\t"), 8u);
    EXPECT_EQ(Count(shell, "\n"), 0u);
    EXPECT_NE(shell.find("pre,div,p {\twhite-space: pre-wrap; /* css-3 */\twhite-space: -moz-pre-wrap;"),
              std::string::npos);
    EXPECT_NE(shell.find("\t/* white-space : normal ;       Internet Explorer 5.5+ */\t"), std::string::npos);
    // The font name is GBK: the bytes of "宋体".
    EXPECT_NE(shell.find("font-family:'\xcb\xce\xcc\xe5';\t} body{ margin:0;padding:0}"), std::string::npos);
}

TEST(BrowserTexts, DefaultHeadAndTail) {
    const std::string head = kDefaultHeadHtml;
    EXPECT_EQ(std::string(kTailHtml), "</body></html>");
    EXPECT_EQ(Count(head, "\t"), 9u);
    EXPECT_NE(head.find("line-height:18px;} blockquote{ margin:0px 0px 0px 10px;  word-spacing:0; margin-top:0; "
                        "margin-bottom:0;}\tpre,div,p {\twhite-space: pre-wrap;"),
              std::string::npos);
    EXPECT_TRUE(head.ends_with("\t} body{ margin:0;padding:0}</style></HEAD><BODY>"));
}

TEST(BrowserTexts, ChatHeadsDifferOnlyInTheFirstFontSize) {
    const std::string h0 = kChatHeadHtml0, h1 = kChatHeadHtml1, h2 = kChatHeadHtml2;
    EXPECT_TRUE(h0.starts_with("<html><head><title>ChatBrowser</title><meta http-equiv='Content-Type' "
                               "content='text/html; charset=gb2312'><style>html,body{margin:0;"));
    EXPECT_TRUE(h0.ends_with(".createTime{font-size:11px;font-family:'times new roman',times,serif;"
                             "color:#996633;}</style></head><body onLoad='scroll(0,50000)'>"));
    EXPECT_NE(h0.find(".inMsg{color:blue;}.outMsg{color:red;}.inMsg .msg,.outMsg .msg{text-indent:14px;}"),
              std::string::npos);
    EXPECT_NE(h0.find("textarea,p{padding:0;margin:0;font-size:12px;}img{border:0;}"), std::string::npos);
    std::string expected1 = h0, expected2 = h0;
    expected1.replace(h0.find("font-size:12px;"), 15, "font-size:14px;");
    expected2.replace(h0.find("font-size:12px;"), 15, "font-size:15px;");
    EXPECT_EQ(h1, expected1);
    EXPECT_EQ(h2, expected2);
    EXPECT_EQ(Count(h0, "\t"), 0u);
}

}  // namespace
}  // namespace morvale::ui
