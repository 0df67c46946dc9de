#pragma once

// Shared pieces of the workbench tests: the stand-in service as a child process, a session controller
// on the UI thread's executor pointed at it, a settings store in a private folder, and helpers to
// answer message boxes and catch links handed to the user's browser.

#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <regex>
#include <string>

#include "app/load_form.h"
#include "app/login_form.h"
#include "core/file_config.h"
#include "core/app_config.h"
#include "net/net.h"
#include "session/client.h"
#include "support/child_process.h"
#include "support/qt_wait.h"
#include "support/remembered_sign_in.h"
#include "ui/browser/browser_rules.h"
#include "ui/common/qt_executor.h"

namespace morvale::test {

// Records the URLs that would open in the user's browser instead of starting one.
class BrowserCatcher {
  public:
    BrowserCatcher() {
        ui::SetUserBrowserOpener([this](const QUrl& url) { opened << url.toString(); });
    }
    ~BrowserCatcher() { ui::SetUserBrowserOpener({}); }
    QStringList opened;
};

// The text of the message box `owner` shows (waiting for it), after pressing its default button;
// "<none>" when none appears.
inline QString TakeMessage(QWidget* owner, int timeoutMs = 15000) {
    QMessageBox* box = nullptr;
    if (!WaitUntil(
            [&] {
                box = owner->findChild<QMessageBox*>();
                return box != nullptr && box->isVisible();
            },
            timeoutMs))
        return QStringLiteral("<none>");
    const QString text = box->text();
    box->done(QMessageBox::Ok);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return text;
}

// UTF-8 text (narrow literals are GBK in this build; the control API speaks UTF-8).
inline std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A string member of a control API answer, empty when missing.
inline std::string Field(const std::string& json, const std::string& name) {
    std::smatch m;
    if (std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\""))) return m[1];
    return {};
}

class AppFixture : public testing::Test {
  protected:
    // The program's settings remember the demo operator and sign in automatically at start-up,
    // against this fixture's service.
    void RememberDemoSignIn() {
        TFileConfig& settings = Config();
        RememberSignIn(settings, "admin", true);
        settings.Save();
        setenv("MORVALE_BASE_URL", sim.BaseUrl().c_str(), 1);
    }

    // An automatic sign-in that does not happen ends the test rather than hanging it.
    static void CloseLoginAfterAWhile(ui::TLoadForm& load) {
        QTimer::singleShot(30000, &load, [&load] {
            if (load.loginForm() && load.loginForm()->isVisible()) load.loginForm()->close();
        });
    }

    void SetUp() override {
        ASSERT_GT(sim.port, 0);
        home = testing::TempDir() + "app_home_" + testing::UnitTest::GetInstance()->current_test_info()->name();
        std::system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str());
        setenv("MORVALE_HOME", home.c_str(), 1);
        // The start-up writes the autostart entry: into this test's folder, not the desktop's.
        setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        OpenSettings(config, home + "/morvale.ini");
        client = std::make_unique<Client>(std::make_unique<Net>(), executor, ClientOptions{"morvale", sim.BaseUrl()});
    }

    Sim sim;
    std::string home;
    ui::QtExecutor executor;
    TFileConfig config;
    std::unique_ptr<Client> client;
};

}  // namespace morvale::test
