#pragma once

// The text of an HTML fragment (a chat message, a question, a typing preview), for places that show
// no markup: balloons, tray hints, terminal lines; and the other way, plain text as HTML.

#include <string>
#include <string_view>

namespace morvale {

// Tags are dropped (a "<" that starts no tag, or one never closed, is text); <br>, the ends of blocks,
// line breaks and tabs become one blank. Character references are decoded once, so "&amp;lt;" reads
// "&lt;": &lt; &gt; &amp; &quot; &apos; &nbsp; and numeric ones (one naming no character GB18030 holds
// becomes "?", a control character a blank); any other "&" stays as it is. Blanks at the ends go.
// GBK in, GBK out.
std::string PlainText(std::string_view html);

// Plain text as an HTML fragment that shows it as typed: & < > and the double quote become entities,
// each line break (CR LF or LF) a <br>. Only ASCII bytes change, so the text may be GBK or UTF-8.
std::string HtmlOfPlainText(std::string_view text);

}  // namespace morvale
