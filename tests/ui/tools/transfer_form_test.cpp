// The transfer window on a real web face: the page closes it with a "me:://close" link or with
// window.close(); anything else navigates.
#include <QFile>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "core/log.h"
#include "net/net.h"
#include "session/client.h"
#include "support/qt_wait.h"
#include "support/test_http_server.h"
#include "ui/common/qt_executor.h"
#include "ui/tools/transfer_form.h"

namespace morvale::ui {
namespace {

// IsCloseCommand matches only when the exact, case-sensitive "me:://close" starts the address.
// Anything after those eleven characters is ignored. Shorter, differently cased or embedded forms,
// and the empty string, do not match.
TEST(TransferForm, OnlyTheFirstElevenCharactersMakeTheCloseCommand) {
    const struct {
        const char* url;
        bool close;
    } cases[] = {
        {"me:://close", true},
        {"me:://closeAndMore?x=1", true},
        {"me://close", false},
        {"me:://clos", false},
        {"ME:://close", false},
        {"http://127.0.0.1/me:://close", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TTransferForm::IsCloseCommand(QString::fromLatin1(c.url)), c.close) << c.url;
}

// Each test gets a local HTTP server that answers every unqueued path with a page titled "ready",
// and a log file in a temporary directory that Logged reads back. The form is shown before the
// test starts.
class TransferPage : public testing::Test {
  protected:
    void SetUp() override {
        SetLogFilePath(logDir.filePath(QStringLiteral("transfer.cdd")).toStdString());
        server.SetDefault(Page("<html><head><title>ready</title></head><body>operators</body></html>"));
        form.show();
    }
    // Logging is pointed away from the temporary directory before the fixture, and that directory,
    // is destroyed.
    void TearDown() override { SetLogFilePath({}); }

    // The HTML content type lets the view render the body as a page, so its title can be waited
    // on.
    static test::ScriptedReply Page(const std::string& body) {
        test::ScriptedReply reply = test::ScriptedReply::Body(body);
        reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
        return reply;
    }
    // Loads the page, then lets its script run `script`.
    bool LoadAndRun(const QString& script) {
        // This path has no queued reply, so the default "ready" page answers it.
        form.Navigate(QString::fromStdString(server.BaseUrl() + "/c/atransfer.php"));
        // The script must not run until the view exists and the page has loaded. Otherwise it
        // would act on an empty page. The wait is up to 30 seconds.
        if (!test::WaitUntil([&] { return form.webView() != nullptr && form.title() == QStringLiteral("ready"); },
                             30000))
            return false;
        qobject_cast<QWebEngineView*>(form.webView())->page()->runJavaScript(script);
        return true;
    }
    // A missing or unreadable log yields an empty array, so contains() checks simply fail.
    QByteArray Logged() {
        QFile log(logDir.filePath(QStringLiteral("transfer.cdd")));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }

    QTemporaryDir logDir;
    test::TestHttpServer server;
    QtExecutor executor;
    Client client{std::make_unique<Net>(), executor, ClientOptions{"morvale", "http://127.0.0.1:1"}};
    // Declared after client, so the client is built before the form that takes it and outlives it.
    TTransferForm form{client};
};

TEST_F(TransferPage, ALinkToTheCloseCommandClosesTheWindowWithoutNavigating) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral(u"转接对话"));
    // The query after the eleven characters still counts as the close command. The log shows that
    // the navigation hook saw it and chose to close.
    ASSERT_TRUE(LoadAndRun(QStringLiteral("location.href = 'me:://close?done=1';")));
    ASSERT_TRUE(test::WaitUntil([&] { return !form.isVisible(); }, 10000));
    const QByteArray log = Logged();
    EXPECT_TRUE(log.contains("[TTransferForm::BrowserBeforeNavigate2]proto=me:://close")) << log.toStdString();
    EXPECT_TRUE(log.contains("[TTransferForm::BrowserBeforeNavigate2]Close")) << log.toStdString();
}

TEST_F(TransferPage, APageScriptClosingItsWindowClosesTheDialog) {
    ASSERT_TRUE(LoadAndRun(QStringLiteral("window.close();")));
    ASSERT_TRUE(test::WaitUntil([&] { return !form.isVisible(); }, 10000));
}

TEST_F(TransferPage, OtherAddressesNavigate) {
    // The relative link resolves against /c/atransfer.php, so it is this queued reply that
    // answers.
    server.Enqueue("/c/next.html", Page("<html><head><title>next</title></head><body>next</body></html>"));
    ASSERT_TRUE(LoadAndRun(QStringLiteral("location.href = 'next.html';")));
    ASSERT_TRUE(test::WaitUntil([&] { return form.title() == QStringLiteral("next"); }, 10000));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(Logged().contains("]Close"));
}

}  // namespace
}  // namespace morvale::ui
