/*
 * Tests the two HTML helpers on GBK text: PlainText drops markup and decodes character references
 * once, and HtmlOfPlainText escapes typed text and turns line ends into <br>. Results are compared
 * after GbkToUtf8, so a failure prints readable characters.
 */
#include "core/html_text.h"

#include <gtest/gtest.h>

#include "core/gbk.h"

namespace morvale {
namespace {

// Narrow literals are GBK in this build, as the model's texts are.
TEST(PlainTextTest, TagsDroppedAndReferencesDecodedOnce) {
    const struct {
        const char* name;
        std::string html;
        std::string text;
    } cases[] = {
        {"escaped plain message", "价格&lt;100元 &amp; 包邮", "价格<100元 & 包邮"},
        {"decoded once only", "&amp;lt;b&amp;gt; &amp;amp;", "&lt;b&gt; &amp;"},
        {"quotes and blank", "&quot;好&quot; &apos;a&apos;&nbsp;b", "\"好\" 'a' b"},
        {"rich message", "<font color=\"#ff0000\"><b>你好</b></font>", "你好"},
        {"line breaks as one blank", "第一行<br>第二行<BR/>三<div>四</div>五\r\n六",
         "第一行 第二行 三四 五 六"},
        {"< that starts no tag", "a <1 and 2> b < c", "a <1 and 2> b < c"},
        {"unclosed tag kept as text", "价格 <b 元", "价格 <b 元"},
        {"after the last >, no tag", "<b>a</b> <i <u", "a <i <u"},
        {"numeric references", "&#20215;&#x683C;&#60;&#62;", "价格<>"},
        {"outside GBK", "笑&#128512;", "笑😀"},
        {"control character", "a&#6;b&#10;c", "a b c"},
        {"invalid references", "&#0; &#xD800; &#99999999; &#; &#12 &copy; & x", "? ? ? &#; &#12 &copy; & x"},
        {"blank ends", "<p> 你好 </p><br>", "你好"},
        {"nothing but tags", "<img src=\"x.gif\"><br>", ""},
    };
    // A '<' followed by a digit or blank, or with no later '>', stays as text; line breaks become
    // one blank, invalid numeric references become '?', unknown names such as &copy; stay as
    // written, and the ends are trimmed.
    for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(PlainText(c.html)), GbkToUtf8(c.text)) << c.name;
}

// Typed text sent or put into the input as HTML: shown as typed, on its lines, whatever the line ends.
TEST(HtmlOfPlainTextTest, MarkupCharactersEscapedAndLinesKept) {
    const struct {
        const char* name;
        std::string text;
        std::string html;
    } cases[] = {
        {"markup characters", "a < b & \"c\" > 'd'", "a &lt; b &amp; &quot;c&quot; &gt; 'd'"},
        {"CR LF and LF alike", "一\r\n二\n三", "一<br>二<br>三"},
        {"an entity is text", "&lt;", "&amp;lt;"},
        {"a lone CR stays", "a\rb", "a\rb"},
        {"nothing", "", ""},
    };
    // CRLF and LF both become <br> while a lone CR is kept, and an existing entity is escaped
    // again, not passed through.
    for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(HtmlOfPlainText(c.text)), GbkToUtf8(c.html)) << c.name;
}

}  // namespace
}  // namespace morvale
