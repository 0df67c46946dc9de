// A reply on the clipboard: a rich target gets the HTML, a plain one clean text without tags.

#include "ui/replies/reply_clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

// Each case runs ReplyFormsOf on one content string. Plain text keeps its CRLF in the plain form
// and gets <br> in the HTML form, with < and & escaped. Text that is already markup stays as the
// HTML form, and its plain form turns &nbsp; into a space and <br> into a newline.
TEST(ReplyClipboard, PlainAndHtmlFormsOfAReply) {
    const struct {
        const char* name;
        QString content;
        QString plain;
        QString html;
    } cases[] = {
        {"plain text keeps its line breaks", QStringLiteral(u"您好\r\n请稍等"), QStringLiteral(u"您好\r\n请稍等"),
         QStringLiteral(u"您好<br>请稍等")},
        {"plain text with markup characters is escaped for HTML", QStringLiteral(u"a < b & c"),
         QStringLiteral(u"a < b & c"), QStringLiteral(u"a &lt; b &amp; c")},
        {"markup is HTML, its plain form has no tags", QStringLiteral(u"<b>价格</b>&nbsp;980元<br>详情"),
         QStringLiteral(u"价格 980元\n详情"), QStringLiteral(u"<b>价格</b>&nbsp;980元<br>详情")},
    };
    for (const auto& c : cases) {
        // Labels any failure with the case's name, since all three cases share the same two
        // checks.
        SCOPED_TRACE(c.name);
        const ReplyForms forms = ReplyFormsOf(c.content);
        EXPECT_EQ(forms.plain, c.plain);
        EXPECT_EQ(forms.html, c.html);
    }
}

TEST(ReplyClipboard, TheClipboardHoldsBothForms) {
    // Uses the application clipboard, so a QApplication must be running; the one MIME data object
    // has to carry both the unchanged HTML and the tag-free text.
    PutReplyOnClipboard(QStringLiteral(u"<i>谢谢</i>"));
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasHtml());
    EXPECT_EQ(data->html(), QStringLiteral(u"<i>谢谢</i>"));
    EXPECT_EQ(data->text(), QStringLiteral(u"谢谢"));
}

}  // namespace
}  // namespace morvale::ui
