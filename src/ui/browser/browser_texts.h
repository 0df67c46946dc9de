#pragma once

// The fixed page texts of the HTML views. Narrow literals compile to GBK bytes, like every text the
// views keep; each "\t" is a TAB that the pages have always carried.

namespace morvale::ui {

// The empty page a view or the input shows after a reset; its body is exactly kShellBody.
inline constexpr char kShellHtml[] =
    "<html><meta http-equiv='Content-Type' content='text/html; charset=gb2312'><style>body{margin:4px "
    "0px 0px 4px; border-style:none; border-width:0px; padding:0px 0px 0px 0px; border:0px; font-family:Tahoma;"
    " font-size:12px; background-color:White; line-height:18px;} pre,div,p {\twhite-space: pre-wrap;"
    " /* css-3 */\twhite-space: -moz-pre-wrap; /* Mozilla, since 1999 */\twhite-space: -pre-wrap;"
    " /* Opera 4-6 */\twhite-space: -o-pre-wrap; /* Opera 7 */\tword-wrap: break-word; /* Internet "
    "Explorer 5.5+ */\t/* white-space : normal ;       Internet Explorer 5.5+ */\tfont-family:'宋体';"
    "\t} body{ margin:0;padding:0}</style></HEAD><BODY><div></div></BODY></html>";

inline constexpr char kShellBody[] = "<div></div>";

// The page head of an ordinary view; a page is head + body + kTailHtml.
inline constexpr char kDefaultHeadHtml[] =
    "<html><meta http-equiv='Content-Type' content='text/html; charset=gb2312'><style>body{margin:4px "
    "0px 0px 4px; border-style:none; border-width:0px; padding:0px 0px 0px 0px; border:0px; font-family:Tahoma;"
    " font-size:12px; background-color:White; line-height:18px;} blockquote{ margin:0px 0px 0px "
    "10px;  word-spacing:0; margin-top:0; margin-bottom:0;}\tpre,div,p {\twhite-space: pre-wrap;"
    " /* css-3 */\twhite-space: -moz-pre-wrap; /* Mozilla, since 1999 */\twhite-space: -pre-wrap;"
    " /* Opera 4-6 */\twhite-space: -o-pre-wrap; /* Opera 7 */\tword-wrap: break-word; /* Internet "
    "Explorer 5.5+ */\t/* white-space : normal ;       Internet Explorer 5.5+ */\tfont-family:'宋体';"
    "\t} body{ margin:0;padding:0}</style></HEAD><BODY>";

inline constexpr char kTailHtml[] = "</body></html>";

// The chat transcript's head for the font sizes 0 (12 px), 1 (14 px) and any other (15 px); they
// differ only in the first font size.
inline constexpr char kChatHeadHtml0[] =
    "<html><head><title>ChatBrowser</title><meta http-equiv='Content-Type' content='text/html; "
    "charset=gb2312'><style>html,body{margin:0;padding:0;border:0;border-style:none;border-width:0;"
    "background-color:White;height:100%;width:100%;text-align:left;}html,body,form,filedset,ul,li,textarea,p{padding:0;"
    "margin:0;font-size:12px;}img{border:0;}.evtMsg,.inMsg,.outMsg{padding-left:0;clear:both;}.eventMsg{color:#000;"
    "}.evtMsg .nameTa{color:red;}.inMsg{color:blue;}.outMsg{color:red;}.inMsg .msg,.outMsg .msg{text-indent:14px;"
    "}.createTime{font-size:11px;font-family:'times new roman',times,serif;color:#996633;}</style>"
    "</head><body onLoad='scroll(0,50000)'>";

inline constexpr char kChatHeadHtml1[] =
    "<html><head><title>ChatBrowser</title><meta http-equiv='Content-Type' content='text/html; "
    "charset=gb2312'><style>html,body{margin:0;padding:0;border:0;border-style:none;border-width:0;"
    "background-color:White;height:100%;width:100%;text-align:left;}html,body,form,filedset,ul,li,textarea,p{padding:0;"
    "margin:0;font-size:14px;}img{border:0;}.evtMsg,.inMsg,.outMsg{padding-left:0;clear:both;}.eventMsg{color:#000;"
    "}.evtMsg .nameTa{color:red;}.inMsg{color:blue;}.outMsg{color:red;}.inMsg .msg,.outMsg .msg{text-indent:14px;"
    "}.createTime{font-size:11px;font-family:'times new roman',times,serif;color:#996633;}</style>"
    "</head><body onLoad='scroll(0,50000)'>";

inline constexpr char kChatHeadHtml2[] =
    "<html><head><title>ChatBrowser</title><meta http-equiv='Content-Type' content='text/html; "
    "charset=gb2312'><style>html,body{margin:0;padding:0;border:0;border-style:none;border-width:0;"
    "background-color:White;height:100%;width:100%;text-align:left;}html,body,form,filedset,ul,li,textarea,p{padding:0;"
    "margin:0;font-size:15px;}img{border:0;}.evtMsg,.inMsg,.outMsg{padding-left:0;clear:both;}.eventMsg{color:#000;"
    "}.evtMsg .nameTa{color:red;}.inMsg{color:blue;}.outMsg{color:red;}.inMsg .msg,.outMsg .msg{text-indent:14px;"
    "}.createTime{font-size:11px;font-family:'times new roman',times,serif;color:#996633;}</style>"
    "</head><body onLoad='scroll(0,50000)'>";

}  // namespace morvale::ui
