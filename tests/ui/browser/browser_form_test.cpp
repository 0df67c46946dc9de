/*
 * Tests of the browser forms that show chat transcripts and pages. TChatBrowserForm, TBrowserForm
 * and TWebUIForm are driven through their body-content calls. They are judged by the QTextDocument
 * behind documentView() and the contentsChange signals it emits, by a local HTTP server for image
 * loads, and by this process's memory map for whether the web engine was loaded. Helpers build
 * transcript fragments as the session writes them and read back the text colour of a fragment.
 * Some tests change process-wide state, such as the link opener, an environment variable, the log
 * path or the palette, and restore it before they end.
 */
#include "ui/browser/browser_form.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTextFragment>
#include <QToolButton>
#include <gtest/gtest.h>

#include "core/log.h"
#include "session/transcript.h"
#include "support/qt_wait.h"
#include "support/test_http_server.h"
#include "ui/browser/browser_rules.h"
#include "ui/browser/browser_texts.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/browser/web_ui_form.h"
#include "ui/common/palette_colours.h"

namespace morvale::ui {
namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives an empty array, which the callers treat as not containing
    // their needle.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether the browser engine is mapped into this process (this test program does not link it).
bool EngineLoaded() { return ReadAll(QStringLiteral("/proc/self/maps")).contains("libQt6WebEngineCore"); }

// Counts what the document loses: a whole reload removes everything that was shown.
struct ChangeSpy {
    // The spy's own QObject is the connection context, so the connection ends with the spy and the
    // lambda never runs on a destroyed object. removedChars adds up every removal, so 0 means no
    // change ever removed shown text.
    explicit ChangeSpy(QTextDocument* document) {
        QObject::connect(document, &QTextDocument::contentsChange, &context,
                         [this](int, int removed, int added) {
                             removedChars += removed;
                             ++changes;
                             (void)added;
                         });
    }
    QObject context;
    int removedChars = 0;
    int changes = 0;
};

// A transcript entry as the session writes it: the operator's own (in) or the visitor's.
std::string Message(int i, bool in) {
    const std::string text = "message " + std::to_string(i);
    // Seconds cycle through i % 60, so every i used here, up to 200, gives a valid time.
    const DateTime time = EncodeDateTime({2024, 5, 6, 12, 0, i % 60, 0});
    if (in) return OwnMessageFragment("op", text, time);
    Visitor visitor;
    visitor.ip = "10.0.0.1";
    return VisitorMessageFragment(visitor, text, time);
}

QString PlainText(const TBrowserForm& form) { return form.documentView()->toPlainText(); }

// The colour of the text of the first block that holds needle.
QColor ColourOf(const TBrowserForm& form, const QString& needle) {
    // Walks the blocks in document order and returns the foreground of the first fragment that
    // contains the needle. A needle that is absent, or split across fragments, gives an invalid
    // QColor.
    for (QTextBlock b = form.documentView()->document()->begin(); b.isValid(); b = b.next()) {
        if (!b.text().contains(needle)) continue;
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(needle)) return it.fragment().charFormat().foreground().color();
    }
    return {};
}

TEST(BrowserForm, BodyOperationsKeepTheTextAndReloadOnlyWhenNeeded) {
    TChatBrowserForm view;
    view.resize(400, 300);
    view.show();
    view.SetBodyContent(Message(1, true));
    EXPECT_EQ(view.bodyHtml(), Message(1, true));

    // The spy is attached only after the first load, so it sees just the later calls. Setting the
    // identical body must emit no change at all.
    ChangeSpy spy(view.documentView()->document());
    view.SetBodyContent(Message(1, true));
    EXPECT_EQ(spy.changes, 0) << "the same text touches nothing";

    view.AppendBodyContent(Message(2, false));
    view.AppendBodyContent(Message(3, true));
    // This body begins with exactly what is already shown (messages 1 to 3), so it is treated as
    // an append of message 4 and nothing is removed.
    view.SetBodyContent(Message(1, true) + Message(2, false) + Message(3, true) + Message(4, false));
    EXPECT_EQ(spy.removedChars, 0) << "appending never reloads what is shown";
    EXPECT_EQ(view.bodyHtml(), Message(1, true) + Message(2, false) + Message(3, true) + Message(4, false));

    // What was appended reads as the whole page would.
    TChatBrowserForm whole;
    // A second form loaded in one go is the reference: the view built piece by piece must match
    // its plain text and its block count.
    whole.SetBodyContent(view.bodyHtml());
    EXPECT_EQ(PlainText(view), PlainText(whole));
    EXPECT_EQ(view.documentView()->document()->blockCount(), whole.documentView()->document()->blockCount());
    // The chat head's classes colour the lines: the operator's blue, the visitor's red.
    EXPECT_EQ(ColourOf(view, QStringLiteral("message 3")), QColor(Qt::blue));
    EXPECT_EQ(ColourOf(view, QStringLiteral("message 4")), QColor(Qt::red));

    // A write with different content replaces the page, so characters are removed this time.
    view.WriteBodyContent("<p>other</p>");
    EXPECT_GT(spy.removedChars, 0);
    EXPECT_EQ(PlainText(view), QStringLiteral("other"));
}

TEST(BrowserForm, InlineAndOpenFragmentsAppendAsAWholePageWouldShowThem) {
    const std::vector<std::vector<std::string>> sequences = {
        {"text ", "<b>more</b>", " end<br>", "next"},
        {"<div>a</div>", "<p>p</p>", "<div>d</div>"},
        {"<div>open", "</div>", "<div>b</div>"},
        {"<p>x<!-- ", "-->y</p>"},
    };
    // The pieces cut the HTML between elements, inside an open element, and inside a comment. The
    // view that received the pieces must store them verbatim and read the same as a form given the
    // whole text at once.
    for (const auto& parts : sequences) {
        TBrowserForm view;
        std::string all;
        for (const auto& part : parts) {
            view.AppendBodyContent(part);
            all += part;
        }
        TBrowserForm whole;
        whole.SetBodyContent(all);
        EXPECT_EQ(view.bodyHtml(), all);
        EXPECT_EQ(PlainText(view), PlainText(whole)) << all;
    }
}

TEST(BrowserForm, FontSizeChangesAtTheNextLoad) {
    TChatBrowserForm view;
    view.SetBodyContent("<p>x</p>");
    auto pixelSize = [&] {
        const QTextBlock b = view.documentView()->document()->begin();
        return b.begin().fragment().charFormat().font().pixelSize();
    };
    // At the default size the first fragment is 12 px. SetChatFontSize changes the head at once,
    // but the shown text changes only at the next set or append: 14 px for size 1, 15 px for size
    // 5.
    EXPECT_EQ(pixelSize(), 12);
    view.SetChatFontSize(1);
    EXPECT_EQ(view.headHtml(), kChatHeadHtml1);
    view.SetBodyContent("<p>y</p>");
    EXPECT_EQ(pixelSize(), 14);
    view.SetChatFontSize(5);
    view.AppendBodyContent("<p>z</p>");
    EXPECT_EQ(pixelSize(), 15);
}

TEST(BrowserForm, ResetShowsTheShellAndKeepsTheBody) {
    TBrowserForm view;
    view.WriteBodyContent("<p>kept</p>");
    // ResetView clears what is shown but keeps the stored body. Because the body is unchanged,
    // setting the same text again does not reload it.
    view.ResetView();
    EXPECT_TRUE(PlainText(view).isEmpty());
    EXPECT_EQ(view.bodyHtml(), "<p>kept</p>");
    // The body did not change, so the same text does not reload.
    view.SetBodyContent("<p>kept</p>");
    EXPECT_TRUE(PlainText(view).isEmpty());
    view.SetBodyContent("<p>new</p>");
    EXPECT_EQ(PlainText(view), QStringLiteral("new"));
}

// The hidden div, the script and the javascript: link leave only the two link texts in the plain
// text, while bodyHtml keeps the input byte for byte. Of the two clicks, only the http link
// reaches the opener. The opener is cleared before the check so that later tests do not call into
// this lambda.
TEST(BrowserForm, HostileBodiesAreShownInertAndKeptExact) {
    TBrowserForm view;
    const std::string body = "<div style='display:none'>secret</div><script>alert(1)</script>"
                             "<a href='javascript:alert(1)'>js</a> <a href='http://ok.example/'>ok</a>";
    view.SetBodyContent(body);
    EXPECT_EQ(view.bodyHtml(), body);
    EXPECT_EQ(PlainText(view), QStringLiteral("js ok"));
    const QString html = view.documentView()->toHtml();
    EXPECT_FALSE(html.contains(QStringLiteral("javascript")));

    std::vector<QUrl> opened;
    SetUserBrowserOpener([&](const QUrl& url) { opened.push_back(url); });
    emit view.documentView()->anchorClicked(QUrl(QStringLiteral("http://ok.example/")));
    emit view.documentView()->anchorClicked(QUrl(QStringLiteral("javascript:alert(1)")));
    SetUserBrowserOpener({});
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("http://ok.example/"))}));
}

TEST(BrowserForm, ImagesComeOnlyFromTheServiceHost) {
    // A 4×3 green PNG is served by both servers; only the one set as the service host may be asked
    // for images.
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    test::TestHttpServer service, foreign;
    test::ScriptedReply reply = test::ScriptedReply::Body(png.toStdString());
    reply.headers = {{"Content-Type", "image/png"}};
    service.SetDefault(reply);
    foreign.SetDefault(reply);

    TBrowserForm view;
    view.SetServiceHost(QString::fromStdString(service.BaseUrl()));
    view.resize(300, 200);
    view.show();
    const std::string own = service.BaseUrl() + "/face/1.png";
    view.SetBodyContent("<img src=\"" + own + "\"><img src=\"" + foreign.BaseUrl() + "/x.png\">" +
                        "<img src=\"file:///etc/hostname\">");
    QTextDocument* document = view.documentView()->document();
    // Images load asynchronously, so the test waits up to ten seconds for the service image. It
    // then checks that the service server had exactly that one request and the foreign server had
    // none.
    ASSERT_TRUE(test::WaitUntil([&] {
        return !document->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(own))).isNull();
    }, 10000));
    EXPECT_EQ(document->resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(own))).value<QImage>().size(),
              QSize(4, 3));
    ASSERT_EQ(service.RequestCount(), 1u);
    EXPECT_EQ(service.Requests()[0].path, "/face/1.png");
    EXPECT_EQ(foreign.RequestCount(), 0u);
}

TEST(BrowserForm, ChatViewStaysAtTheEnd) {
    TChatBrowserForm view;
    view.resize(300, 200);
    view.show();
    std::string body;
    // 200 alternating messages make the document taller than the 200-pixel view, so the scroll bar
    // has a range. After a scroll to the top, a single append must bring the view back to the end.
    for (int i = 0; i < 200; ++i) body += Message(i, i % 2 == 0);
    view.SetBodyContent(body);
    QScrollBar* bar = view.documentView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0);
    view.AppendBodyContent(Message(200, true));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(BrowserForm, ControlsCarryTheirCaptions) {
    TChatBrowserForm chat;
    // Captions are checked as accessible names. The navigation bar starts hidden, back is disabled
    // with no history, and the temp file name contains mvchat.
    EXPECT_EQ(chat.documentView()->accessibleName(), QStringLiteral(u"对话记录"));
    EXPECT_FALSE(chat.navigationBar()->isVisibleTo(&chat));
    chat.ShowNavigationBar(true);
    EXPECT_TRUE(chat.navigationBar()->isVisibleTo(&chat));
    EXPECT_EQ(chat.backButton()->accessibleName(), QStringLiteral(u"后退"));
    EXPECT_EQ(chat.forwardButton()->accessibleName(), QStringLiteral(u"前进"));
    EXPECT_EQ(chat.refreshButton()->accessibleName(), QStringLiteral(u"刷新"));
    EXPECT_FALSE(chat.backButton()->isEnabled());
    EXPECT_TRUE(QString::fromStdString(chat.tempFile()).contains(QStringLiteral("mvchat")));

    EXPECT_FALSE(chat.progressBar()->isVisibleTo(&chat));
    chat.SetShowProgress(true);
    // Turning progress on must not show the bar while nothing is loading.
    EXPECT_FALSE(chat.progressBar()->isVisibleTo(&chat)) << "an empty bar while nothing loads";
}

TEST(BrowserForm, HiddenWebWindowStartsNoEngineUntilShown) {
    TWebUIForm window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral(u"管理中心"));
    EXPECT_EQ(window.size(), QSize(990, 629));
    EXPECT_TRUE(window.isWindow());
    // Navigate on a window that has not been shown only records the address, so webView() stays
    // null.
    window.Navigate(QStringLiteral("http://127.0.0.1:1/setting/nav.php?go=tongji&"));
    EXPECT_EQ(window.webView(), nullptr);
    // Writing a page drops the waiting navigation: showing then starts nothing either.
    window.SetBodyContent("<p>doc</p>");
    window.show();
    EXPECT_EQ(window.webView(), nullptr);
    window.hide();
    // Because the pending navigation was dropped, showing the window created no web view and the
    // engine library was never mapped.
    EXPECT_FALSE(EngineLoaded());
}

TEST(BrowserForm, AWebFaceThatCannotBeLoadedIsExplainedInTheViewAndTheLog) {
    QTemporaryDir dir;
    // Three web-face modules that cannot be used: a missing path, a file that is not a shared
    // object, and a module of another version supplied by the build. Each is passed through
    // MORVALE_WEB_MODULE. The navigation must fall back to the document view with an explanatory
    // page naming the URL path, and the latest matching log line must contain the case's reason.
    const QString notALibrary = dir.filePath(QStringLiteral("libmorvale_web.so"));
    {
        QFile file(notALibrary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a shared object");
    }
    const QString logPath = dir.filePath(QStringLiteral("web.cdd"));
    SetLogFilePath(logPath.toStdString());
    const struct {
        QString module;
        QByteArray why;
    } cases[] = {
        {dir.filePath(QStringLiteral("missing.so")), "not found in "},
        {notALibrary, "libmorvale_web.so"},
        {QStringLiteral(OTHER_VERSION_WEB_MODULE), " is of version 0.9.0.0, the program of "},
    };
    for (const auto& [module, why] : cases) {
        SCOPED_TRACE(module.toStdString());
        qputenv("MORVALE_WEB_MODULE", module.toLocal8Bit());
        TWebUIForm window;
        window.show();
        window.Navigate(QStringLiteral("http://127.0.0.1:1/page.html"));
        EXPECT_EQ(window.webView(), nullptr);
        EXPECT_TRUE(window.documentView()->isVisible());
        const QString shown = window.documentView()->toPlainText();
        EXPECT_TRUE(shown.contains(QStringLiteral(u"无法显示网页")) && shown.contains(QStringLiteral("/page.html")))
            << shown.toStdString();
        const QByteArray logged = ReadAll(logPath);
        // The log file accumulates across iterations, so lastIndexOf picks the line written by the
        // current case.
        const QByteArray line = logged.mid(logged.lastIndexOf("[Form] L0 web face unavailable: "));
        EXPECT_TRUE(line.startsWith("[Form]") && line.contains(why)) << logged.toStdString();
        // Writing a page afterwards shows it as usual.
        window.SetBodyContent("<p>doc</p>");
        EXPECT_EQ(window.documentView()->toPlainText(), QStringLiteral("doc"));
    }
    // The environment variable and the log path are reset so later tests get the defaults.
    qunsetenv("MORVALE_WEB_MODULE");
    SetLogFilePath({});
    EXPECT_FALSE(EngineLoaded());
}

}  // namespace
}  // namespace morvale::ui

namespace morvale::ui {
namespace {

// On a dark desktop the documents the workbench builds stay a white page: dark text, links in a dark
// blue rather than the palette's light one, a white background on screen.
TEST(BrowserFormPalette, DocumentsStayAWhitePageUnderADarkPalette) {
    // The application palette is process-wide, so the old one is saved and restored only after the
    // form in the inner scope has been destroyed.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    {
        TChatBrowserForm view;
        view.resize(320, 160);
        view.show();
        view.WriteBodyContent("<div class='msg'>plain words <a href='http://shop.example/'>a link</a></div>");
        QTextBrowser* page = view.documentView();
        ASSERT_TRUE(page->toPlainText().contains(QStringLiteral("a link")));
        bool sawLink = false;
        for (QTextBlock block = page->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                // A fragment without its own brush paints in the view palette's Text colour, so
                // that colour is what gets checked. Every fragment's ink must reach a 4.5:1
                // contrast against white.
                const QColor ink = format.foreground().style() == Qt::NoBrush ? page->palette().color(QPalette::Text)
                                                                              : format.foreground().color();
                EXPECT_GE(ContrastRatio(ink, Qt::white), 4.5)
                    << it.fragment().text().toStdString() << " in " << ink.name().toStdString();
                sawLink = sawLink || format.isAnchor();
            }
        }
        EXPECT_TRUE(sawLink);
        const QImage shot = page->viewport()->grab().toImage();
        // A pixel near the bottom-right corner, away from the text, shows the viewport background
        // itself.
        EXPECT_EQ(shot.pixelColor(shot.width() - 5, shot.height() - 5), QColor(Qt::white));
    }
    QApplication::setPalette(before);
}

}  // namespace
}  // namespace morvale::ui
