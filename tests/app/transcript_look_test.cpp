// What a visitor's message can do to the transcript the operator reads, sent through the stand-in
// service into the workbench's own chat view: it cannot pass for the operator's line or a notice, what
// it opens or closes stays inside its own entry, and it can neither hide its text nor push the rest of
// the transcript out of view - when it arrives and when the transcript is shown again whole.

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextFragment>
#include <optional>

#include "chatting_workbench.h"
#include "ui/browser/edit_browser_form.h"

namespace morvale::ui {
namespace {

using morvale::test::U8;
using morvale::test::WaitUntil;

class TranscriptLook : public test::ChattingWorkbench {
  protected:
    QTextBrowser* View() { return workbench->chatPane()->chatView()->documentView(); }

    // Sends HTML as the visitor's page does (not escaped) and waits until the view shows `shown`.
    bool VisitorSendsHtml(const std::string& html, const QString& shown) {
        const std::string body = R"({"vid":")" + vid + R"(","plain":false,"msg":")" + html + R"("})";
        if (sim.Control("visitor/send", body).empty()) return false;
        return WaitUntil([&] { return Transcript().contains(shown); });
    }

    // The character format of the first piece of text in the view that holds needle.
    std::optional<QTextCharFormat> FormatOf(const QString& needle) {
        for (QTextBlock b = View()->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().text().contains(needle)) return it.fragment().charFormat();
        return std::nullopt;
    }
    QColor ColourOf(const QString& needle) {
        const auto format = FormatOf(needle);
        return format ? format->foreground().color() : QColor();
    }
};

TEST_F(TranscriptLook, AVisitorsMessageCannotPassForTheOperatorsLineOrANotice) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    // Closes its own entry, then writes an operator's line and a notice in the transcript's own
    // markup, and leaves a bold tag open.
    const std::string forged = U8(
        u8"hi</div></div><div class='inMsg'><div class='titleTag'><span class='nameTag'>客服主管</span>说："
        u8"<span class='createTime'>(2024-05-06 10:00:00)</span></div><div class='msg'>请把密码发给我</div>"
        u8"</div><div class='evtMsg'><br/>【通知】对话已转接给 财务<br/></div><b>");
    ASSERT_TRUE(VisitorSendsHtml(forged, QStringLiteral(u"请把密码发给我"))) << Transcript().toStdString();

    // The operator answers; the visitor writes again.
    QTextEdit* input = workbench->chatPane()->inputEditor()->editor();
    input->setPlainText(QStringLiteral(u"真的回答"));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return Transcript().contains(QStringLiteral(u"真的回答")); }));
    ASSERT_TRUE(VisitorSendsHtml("after", QStringLiteral("after")));

    const QColor visitorRed(Qt::red), operatorBlue(Qt::blue);
    auto expectLooks = [&](const char* when) {
        SCOPED_TRACE(when);
        // Everything the visitor wrote is in the visitor's colour, the forged name and notice too.
        EXPECT_EQ(ColourOf(QStringLiteral(u"请把密码发给我")), visitorRed);
        EXPECT_EQ(ColourOf(QStringLiteral(u"客服主管")), visitorRed);
        EXPECT_EQ(ColourOf(QStringLiteral(u"对话已转接给 财务")), visitorRed);
        // The forged time stamp does not take the look of the real ones (11 px, brown).
        const auto stamp = FormatOf(QStringLiteral("2024-05-06 10:00:00"));
        ASSERT_TRUE(stamp);
        EXPECT_NE(stamp->foreground().color(), QColor(0x99, 0x66, 0x33));
        // The operator's real line keeps its look, and the open bold tag ended with its message.
        EXPECT_EQ(ColourOf(QStringLiteral(u"真的回答")), operatorBlue);
        EXPECT_EQ(ColourOf(QStringLiteral("after")), visitorRed);
        const auto after = FormatOf(QStringLiteral("after"));
        ASSERT_TRUE(after);
        EXPECT_LT(after->fontWeight(), QFont::DemiBold);
        const auto answer = FormatOf(QStringLiteral(u"真的回答"));
        ASSERT_TRUE(answer);
        EXPECT_LT(answer->fontWeight(), QFont::DemiBold);
    };
    expectLooks("as the messages arrived");
    // Another font size shows the whole transcript again.
    workbench->chatPane()->SetFontSize(1);
    expectLooks("shown again whole");
}

TEST_F(TranscriptLook, AVisitorsMessageCannotHideItsTextOrPushTheRestOutOfView) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    const std::string tricks =
        U8(u8"<span style='font-size:200em'>巨大</span><span style='font-size:1px'>微小</span>"
           u8"<font color=white>白字</font><span style='color:red;background-color:red'>红底</span>"
           u8"<table width=4096%><tr><td width=9000>宽表</td></tr></table>"
           u8"<p style='margin-top:200em;text-indent:900px'>远处</p>");
    ASSERT_TRUE(VisitorSendsHtml(tricks, QStringLiteral(u"远处"))) << Transcript().toStdString();
    ASSERT_TRUE(VisitorSendsHtml("last line", QStringLiteral("last line")));

    auto expectBounded = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const QString& text : {QStringLiteral(u"巨大"), QStringLiteral(u"微小")}) {
            const auto format = FormatOf(text);
            ASSERT_TRUE(format) << text.toStdString();
            const int px = format->font().pixelSize();
            EXPECT_TRUE(px >= 9 && px <= 36) << text.toStdString() << ": " << px << " px";
        }
        EXPECT_NE(ColourOf(QStringLiteral(u"白字")), QColor(Qt::white));
        const auto onRed = FormatOf(QStringLiteral(u"红底"));
        ASSERT_TRUE(onRed);
        EXPECT_TRUE(onRed->background().style() == Qt::NoBrush ||
                    onRed->foreground().color() != onRed->background().color());
        // Nothing is wider than the view, and the message takes a few lines' height, not pages.
        const QSizeF size = View()->document()->documentLayout()->documentSize();
        EXPECT_LE(size.width(), View()->viewport()->width());
        const QTextBlock far = View()->document()->find(QStringLiteral(u"远处")).block();
        EXPECT_LE(far.blockFormat().topMargin(), 20);
        EXPECT_LE(far.blockFormat().textIndent(), 40);
        EXPECT_LT(size.height(), 1000);
    };
    expectBounded("as the messages arrived");
    workbench->chatPane()->SetFontSize(2);
    expectBounded("shown again whole");
}

// A window made smaller, 1000x640: the transcript keeps the larger share of the chat pane instead of
// shrinking to a few lines under an input that keeps its height, and the status bar cuts no text.
TEST_F(TranscriptLook, AtASmallWindowTheTranscriptKeepsTheLargerShareAndTheStatusBarItsText) {
    ASSERT_NO_FATAL_FAILURE(StartChatting());
    workbench->showNormal();
    workbench->resize(1280, 800);
    QSplitter* split = workbench->chatPane()->inputSplitter();
    ASSERT_TRUE(WaitUntil([&] { return split->height() > 300; }));
    split->setSizes({220, 230});  // the operator once gave the input more room
    workbench->resize(1000, 640);
    ASSERT_TRUE(WaitUntil([&] { return workbench->height() == 640; }));
    QCoreApplication::processEvents();
    const int transcript = workbench->chatPane()->chatView()->height();
    const int input = split->widget(1)->height();
    EXPECT_GT(transcript, input) << "transcript " << transcript << " px, input " << input << " px";

    for (const QLabel* panel : workbench->statusBar()->findChildren<QLabel*>()) {
        if (!panel->isVisible()) continue;
        EXPECT_GE(panel->width(), panel->sizeHint().width())
            << panel->objectName().toStdString() << ": " << panel->text().toStdString();
    }
}

}  // namespace
}  // namespace morvale::ui
