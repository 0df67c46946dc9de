// The web face against a real loopback server: one renderer process, real page loads.
#include <QProgressBar>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "support/qt_wait.h"
#include "core/log.h"
#include "support/test_http_server.h"
#include "ui/browser/browser_rules.h"
#include "ui/browser/web_ui_form.h"

namespace morvale::ui {
namespace {

// Page sends the body as HTML declared as UTF-8, so the title bytes of one.html are read as
// Chinese text and not as Latin-1.
test::ScriptedReply Page(const std::string& body) {
    test::ScriptedReply reply = test::ScriptedReply::Body(body);
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    return reply;
}

TEST(WebFace, ServicePagesLoadWhenShownAndDriveCaptionHistoryAndProgress) {
    test::TestHttpServer server;
    // The page's script runs, talks to its console and raises dialogs that must not block anything.
    server.Enqueue("/one.html", Page("<html><head><title>\xe7\xbb\x9f\xe8\xae\xa1</title></head><body>"
                                     "<script>console.log('hello');alert('x');confirm('y');"
                                     "document.title=document.title+'!';</script>one</body></html>"));
    server.Enqueue("/two.html", Page("<html><head><title>http://127.0.0.1/two</title></head><body>two</body></html>"));

    // The log goes to a temporary file so the test can read back what the page's console and
    // dialogs wrote. The path is cleared again at the end, before the directory is removed.
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("web.cdd"));
    SetLogFilePath(logPath.toStdString());
    std::vector<QUrl> opened;
    // The opener only records URLs, so a window the page opens can be seen without starting a
    // browser. It is reset to an empty opener once the check is done.
    SetUserBrowserOpener([&](const QUrl& url) { opened.push_back(url); });

    TWebUIForm window;
    window.SetCaptionSuffix(QStringLiteral(u"MorVale在线客服"));
    window.ShowNavigationBar(true);
    window.SetShowProgress(true);
    window.Navigate(QString::fromStdString(server.BaseUrl() + "/one.html"));
    // Navigate before show creates no view and sends no request: the page is loaded only when the
    // window is first shown.
    EXPECT_EQ(window.webView(), nullptr);
    EXPECT_EQ(server.RequestCount(), 0u);

    window.show();
    ASSERT_NE(window.webView(), nullptr);
    // The caption is the page title, then " - ", then the suffix. The script appends "!" to the
    // title, so waiting for "统计!" proves the script ran.
    ASSERT_TRUE(test::WaitUntil([&] { return window.windowTitle() == QStringLiteral(u"统计! - MorVale在线客服"); }, 30000))
        << window.windowTitle().toStdString();
    EXPECT_EQ(window.title(), QStringLiteral(u"统计!"));
    // Console lines and dialogs end up in the log, not on the screen.
    QByteArray logged;
    EXPECT_TRUE(test::WaitUntil([&] {
        QFile log(logPath);
        logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        // The wait covers the first and the last of the logged lines; once both are there, the
        // console index and alert lines are checked directly.
        return logged.contains("one.html:1 hello") && logged.contains("[Form] L0 confirm ");
    }, 10000)) << logged.toStdString();
    EXPECT_TRUE(logged.contains("[Form] L0 console[0] ") && logged.contains("[Form] L0 alert ")) << logged.toStdString();
    ASSERT_TRUE(test::WaitUntil([&] { return !window.progressBar()->isVisible(); }, 10000));
    EXPECT_FALSE(window.backButton()->isEnabled());

    window.Navigate(QString::fromStdString(server.BaseUrl() + "/two.html"));
    // The title of two.html is a URL, and the caption shows it as nothing before the suffix.
    ASSERT_TRUE(test::WaitUntil([&] { return window.windowTitle() == QStringLiteral(u" - MorVale在线客服"); }, 30000));
    // Back is enabled only once the history holds a page behind the current one.
    ASSERT_TRUE(test::WaitUntil([&] { return window.backButton()->isEnabled(); }, 10000));

    // A window the page opens goes to the user's browser, not into the workbench.
    auto* view = qobject_cast<QWebEngineView*>(window.webView());
    ASSERT_NE(view, nullptr);
    view->page()->runJavaScript(
        QStringLiteral("window.open('%1/three.html')").arg(QString::fromStdString(server.BaseUrl())));
    ASSERT_TRUE(test::WaitUntil([&] { return !opened.empty(); }, 30000));
    EXPECT_EQ(opened[0].path(), QStringLiteral("/three.html"));
    SetUserBrowserOpener({});

    window.backButton()->click();
    // Going back loads one.html again, and its script appends the "!" once more.
    EXPECT_TRUE(test::WaitUntil([&] { return window.title() == QStringLiteral(u"统计!"); }, 30000));
    SetLogFilePath({});
}

TEST(WebFace, AFailedLoadStaysInItsOwnView) {
    TWebUIForm window;
    window.show();
    window.Navigate(QString::fromStdString("http://127.0.0.1:" + std::to_string(test::UnusedPort()) + "/x"));
    ASSERT_NE(window.webView(), nullptr);
    // The spy is made after Navigate, on the view that Navigate created once the window was shown.
    QSignalSpy finished(qobject_cast<QWebEngineView*>(window.webView()), &QWebEngineView::loadFinished);
    ASSERT_TRUE(finished.isValid());
    ASSERT_TRUE(test::WaitUntil([&] { return !finished.isEmpty(); }, 30000));
    // The first argument of the first emission is the load's success flag, which is false when
    // nothing answers on the port.
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(window.isVisible());
}

}  // namespace
}  // namespace morvale::ui
