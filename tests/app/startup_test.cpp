// The start-up loop with its real windows against the real stand-in service: the first start with a
// registration that signs in with the new account, a registration asked for in the login window, and
// the debug tools beside the workbench.

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>

#include "app/first_form.h"
#include "app/load_form.h"
#include "app/login_form.h"
#include "app_fixture.h"
#include "core/temp_dir.h"
#include "session/model.h"
#include "support/secret_service.h"
#include "support/tiny_proxy.h"
#include "support/until.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"
#include "ui/tools/debug_form.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/detail_panel.h"

namespace morvale::ui {
namespace {

using morvale::test::ReadFile;

using test::WaitUntil;

class StartupTest : public test::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        setenv("MORVALE_BASE_URL", sim.BaseUrl().c_str(), 1);
    }
    // Drives the start-up loop's modal windows: each step's action runs once its condition holds,
    // from a timer tick, so that the window it closes can return from its own event loop. After 60 s
    // every open window is closed, so that a fault ends the test instead of hanging it.
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    void Drive(TLoadForm& load, std::vector<Step> steps) {
        steps_ = std::move(steps);
        driver_.setInterval(20);
        deadline_.start();
        QObject::connect(&driver_, &QTimer::timeout, &load, [this, &load] {
            if (deadline_.elapsed() > 60000) {
                for (QDialog* d :
                     {static_cast<QDialog*>(load.firstForm()), static_cast<QDialog*>(load.loginForm())})
                    if (d != nullptr && d->isVisible()) d->close();
                return;
            }
            if (next_ < steps_.size() && steps_[next_].ready()) steps_[next_++].act();
        });
        driver_.start();
    }
    bool AllStepsRan() const { return next_ == steps_.size(); }

    std::vector<Step> steps_;
    size_t next_ = 0;
    QTimer driver_;
    QElapsedTimer deadline_;

    static void Register(TFirstForm* form, const QString& site) {
        QTest::keyClicks(form->findChild<QLineEdit*>("edt_domain"), site);
        QTest::keyClicks(form->findChild<QLineEdit*>("edt_pass1"), QStringLiteral("secret1"));
        QTest::keyClicks(form->findChild<QLineEdit*>("edt_pass2"), QStringLiteral("secret1"));
        QTest::keyClicks(form->findChild<QLineEdit*>("edt_email"), QStringLiteral("me@shop.cn"));
        QTest::mouseClick(form->findChild<QPushButton*>("btn_regsite"), Qt::LeftButton);
    }
};

TEST_F(StartupTest, FirstStartRegistersAndSignsInWithTheNewAccount) {
    TLoadForm load;
    bool sawWelcome = false;
    int firstRunSaved = -1;
    auto first = [&] { return load.firstForm(); };
    Drive(load, {
                    {[&] { return first() && first()->isVisible(); },
                     [&] {
                         // The first start is remembered at once: the next start will not greet again.
                         TFileConfig saved;
                         OpenSettings(saved, ConfigPath());
                         firstRunSaved = saved.GetInt("general/FirstRun");
                         sawWelcome =
                             first()->page() == TFirstForm::WelcomePage && !load.loginForm()->isVisible();
                         QTest::mouseClick(first()->findChild<QPushButton*>("btn_first"), Qt::LeftButton);
                         Register(first(), QStringLiteral("shop-1"));
                     }},
                    {[&] { return first()->page() == TFirstForm::DonePage; },
                     [&] { QTest::mouseClick(first()->findChild<QPushButton*>("btn_end"), Qt::LeftButton); }},
                });
    ASSERT_TRUE(load.RunStartup());
    EXPECT_TRUE(AllStepsRan());
    EXPECT_TRUE(sawWelcome);
    EXPECT_EQ(firstRunSaved, 0);
    ASSERT_NE(load.mainForm(), nullptr);
    EXPECT_EQ(load.mainForm()->windowTitle(), QStringLiteral(u"shop-1工作台 - MorVale在线客服"));
    EXPECT_EQ(load.debugForm(), nullptr);

    TFileConfig saved;
    OpenSettings(saved, ConfigPath());
    EXPECT_EQ(saved.GetInt("general/FirstRun"), 0);
    EXPECT_EQ(saved.GetInt("general/AutoLogin"), 1);
    EXPECT_EQ(saved.GetString("general/AutoLoginSite"), "shop-1");
    // No secret service here: the password is remembered in the settings file.
    EXPECT_TRUE(WaitUntil([] {
        TFileConfig later;
        OpenSettings(later, ConfigPath());
        return later.GetString("general/AutoLoginPass") == "secret1";
    }));
    // The workbench knows it is a first start: the new site's administrator gets the guide page.
    EXPECT_NE(ReadFile(LogFilePath()).find("/setting/style_code.php?PHPSESSID="), std::string::npos);
}

TEST_F(StartupTest, RegistrationFromTheLoginWindowReturnsToItWhenCancelled) {
    Config().SetInt("general/FirstRun", 0);
    Config().Save();
    TLoadForm load;
    bool registrationPage = false;
    auto first = [&] { return load.firstForm(); };
    auto login = [&] { return load.loginForm(); };
    Drive(load, {
                    {[&] { return login()->isVisible(); },
                     [&] { login()->findChild<QLabel*>("lbl_reg")->linkActivated(QStringLiteral("#")); }},
                    {[&] { return first() && first()->isVisible(); },
                     [&] {
                         registrationPage = first()->page() == TFirstForm::RegisterPage &&
                                            first()->findChild<QLineEdit*>("edt_domain")->text().isEmpty();
                         QTest::mouseClick(first()->findChild<QPushButton*>("btn_close"), Qt::LeftButton);
                     }},
                    // Back in the login window, which the user closes.
                    {[&] { return login()->isVisible(); }, [&] { login()->close(); }},
                });
    EXPECT_FALSE(load.RunStartup());
    EXPECT_TRUE(AllStepsRan());
    EXPECT_TRUE(registrationPage);
    EXPECT_EQ(load.mainForm(), nullptr);
}

TEST_F(StartupTest, RegistrationFromTheLoginWindowSignsInWithTheNewAccount) {
    Config().SetInt("general/FirstRun", 0);
    Config().Save();
    TLoadForm load;
    auto first = [&] { return load.firstForm(); };
    Drive(load,
          {
              {[&] { return load.loginForm()->isVisible(); },
               [&] { load.loginForm()->findChild<QLabel*>("lbl_reg")->linkActivated(QStringLiteral("#")); }},
              {[&] { return first() && first()->isVisible(); },
               [&] { Register(first(), QStringLiteral("shop-9")); }},
              // Closed with the close box: the new account signs in all the same.
              {[&] { return first()->page() == TFirstForm::DonePage; }, [&] { first()->close(); }},
          });
    ASSERT_TRUE(load.RunStartup());
    EXPECT_TRUE(AllStepsRan());
    EXPECT_EQ(load.client().user()->site, "shop-9");
    EXPECT_EQ(load.mainForm()->windowTitle(), QStringLiteral(u"shop-9工作台 - MorVale在线客服"));
}

// The remembered password lives in the secret store only: the automatic sign-in waits for it.
TEST_F(StartupTest, TheAutomaticSignInUsesThePasswordFromTheSecretStore) {
    test::SecretService service;
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(service.Store("demo/admin/login", "123456"));
    RememberDemoSignIn();
    Config().SetString("general/AutoLoginPass", "");
    Config().Save();
    TLoadForm load;
    CloseLoginAfterAWhile(load);
    ASSERT_TRUE(load.RunStartup());
    EXPECT_EQ(load.client().user()->loginName, "admin");
    EXPECT_FALSE(load.secrets().serviceMissing());
    const QLabel* tip = load.mainForm()->findChild<QLabel*>(QStringLiteral("statTip"));
    EXPECT_NE(tip->text(), SecretStore::MissingNotice());
    // The status bar's tip is shown whole.
    EXPECT_GE(tip->width(), tip->sizeHint().width()) << tip->text().toStdString();
}

// The proxy's password kept only in the secret store still reaches a proxy that asks for it, from the
// first sign-in request on.
TEST_F(StartupTest, TheSignInGoesThroughTheProxyWithItsPasswordFromTheSecretStore) {
    test::SecretService service;
    ASSERT_TRUE(service.ready());
    test::TinyProxy proxy("op", "s3cret");
    const std::string port = std::to_string(proxy.Port());
    ASSERT_TRUE(service.Store("proxy/op@127.0.0.1:" + port, "s3cret"));
    RememberDemoSignIn();
    Config().SetInt("net/Proxy", 1);
    Config().SetString("net/ProxyServer", "127.0.0.1");
    Config().SetString("net/ProxyPort", port);
    Config().SetString("net/ProxyUser", "op");
    Config().SetString("net/ProxyPass", "");
    Config().Save();
    TLoadForm load;
    CloseLoginAfterAWhile(load);
    ASSERT_TRUE(load.RunStartup());
    EXPECT_EQ(load.client().user()->loginName, "admin");
    const auto signIns = proxy.RequestsFor("/c/alogin.php?action=loginserver");
    EXPECT_EQ(signIns.size(), 1u) << "the first attempt went without the password";
}

// A password left in the settings file (by a former version) moves into the secret store at start.
TEST_F(StartupTest, APasswordInTheSettingsFileMovesIntoTheSecretStore) {
    test::SecretService service;
    ASSERT_TRUE(service.ready());
    RememberDemoSignIn();
    TLoadForm load;
    CloseLoginAfterAWhile(load);
    ASSERT_TRUE(load.RunStartup());
    EXPECT_TRUE(WaitUntil([] { return test::SecretService::Lookup("demo/admin/login") == "123456"; }));
    EXPECT_TRUE(WaitUntil([] { return ReadFile(ConfigPath()).find("123456") == std::string::npos; }));
}

// No secret service: the settings file keeps the password, the sign-in still uses it, and the
// workbench says so once, in its status bar and the log.
TEST_F(StartupTest, WithoutASecretServiceTheSettingsFileKeepsThePasswordAndTheWorkbenchSaysSo) {
    test::NoSessionBus noBus;
    RememberDemoSignIn();
    TLoadForm load;
    CloseLoginAfterAWhile(load);
    ASSERT_TRUE(load.RunStartup());
    EXPECT_EQ(load.client().user()->loginName, "admin");
    EXPECT_EQ(load.mainForm()->findChild<QLabel*>(QStringLiteral("statTip"))->text(), SecretStore::MissingNotice());
    EXPECT_EQ(test::Count(ReadFile(LogFilePath()), ToGbk(SecretStore::MissingNotice())), 1u);
    TFileConfig saved;
    OpenSettings(saved, ConfigPath());
    EXPECT_EQ(saved.GetString("general/AutoLoginPass"), "123456");
}

// The login window closed without signing in ends the program at once: the typed password still
// reaches the store before the start-up form is gone.
TEST_F(StartupTest, APasswordTypedJustBeforeTheProgramEndsReachesTheSecretStore) {
    test::SecretService service;
    ASSERT_TRUE(service.ready());
    Config().SetInt("general/FirstRun", 0);
    Config().Save();
    {
        TLoadForm load;
        auto login = [&] { return load.loginForm(); };
        Drive(load, {{[&] { return login()->isVisible(); },
                      [&] {
                          login()->findChild<QComboBox*>("cbb_domain")->setEditText(QStringLiteral("demo"));
                          login()->findChild<QLineEdit*>("edt_user")->setText(QStringLiteral("op01"));
                          login()->findChild<QLineEdit*>("edt_pass")->setText(QStringLiteral("op-pass"));
                          login()->close();
                      }}});
        EXPECT_FALSE(load.RunStartup());
    }
    EXPECT_EQ(test::SecretService::Lookup("demo/op01/login"), "op-pass");
    EXPECT_EQ(ReadFile(ConfigPath()).find("op-pass"), std::string::npos);
}

TEST_F(StartupTest, DebugToolsBesideTheWorkbench) {
    RememberDemoSignIn();
    Config().SetInt("general/Debug", 1);
    Config().Save();
    TLoadForm load;
    CloseLoginAfterAWhile(load);
    ASSERT_TRUE(load.RunStartup());
    TDebugForm* debug = load.debugForm();
    ASSERT_NE(debug, nullptr);
    EXPECT_TRUE(debug->isVisible());
    EXPECT_EQ(debug->windowTitle(), QStringLiteral("admin DebugTool"));
    // What the desktop gives, as the log said it at start (these tests' offscreen platform).
    const QString desktop = debug->findChild<QPlainTextEdit*>(QStringLiteral("memoDesktop"))->toPlainText();
    EXPECT_TRUE(desktop.startsWith(QStringLiteral(u"平台: offscreen"))) << desktop.toStdString();
    EXPECT_TRUE(desktop.contains(QStringLiteral(u"\n空闲来源: "))) << desktop.toStdString();
    EXPECT_NE(ReadFile(LogFilePath()).find("[Desktop]平台=offscreen"), std::string::npos);

    auto logHas = [&](const std::string& text) {
        return sim.Control("log", "{}").find(text) != std::string::npos;
    };
    const QString live = QStringLiteral("http://127.0.0.1:%1/live").arg(sim.port);
    // The hint text is no URL and sends nothing; a pasted debug URL goes to the server.
    ASSERT_EQ(debug->findChild<QLineEdit*>(QStringLiteral("edtPDTUrl"))->text(), QStringLiteral(u"粘贴全部DebugURL以启动调试模式"));
    QTest::mouseClick(debug->findChild<QPushButton*>("btnStartDebugMode"), Qt::LeftButton);
    debug->findChild<QLineEdit*>(QStringLiteral("edtPDTUrl"))->setText(live + QStringLiteral("/c/debugpage.php?start=1"));
    QTest::mouseClick(debug->findChild<QPushButton*>("btnStartDebugMode"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return logHas("/c/debugpage.php"); }));
    EXPECT_FALSE(logHas("DebugURL"));
    QTest::mouseClick(debug->findChild<QPushButton*>("btnCleanVisitorSession"), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return logHas("/c/clean.php"); }));

    // Alt + right click on the detail tabs requests the debug URL on the clipboard and marks the status
    // bar; Alt + left click clears the mark.
    QGuiApplication::clipboard()->setText(live + QStringLiteral("/c/altdebug.php"));
    QTabBar* tabs = load.mainForm()->findChild<DetailPanel*>()->tabs();
    QLabel* mark = load.mainForm()->findChild<QLabel*>(QStringLiteral("statTip"));
    QTest::mouseClick(tabs, Qt::RightButton, Qt::AltModifier, tabs->tabRect(0).center());
    EXPECT_EQ(mark->text(), QStringLiteral(u"调试模式"));
    EXPECT_TRUE(WaitUntil([&] { return logHas("/c/altdebug.php"); }));
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::AltModifier, tabs->tabRect(0).center());
    EXPECT_TRUE(mark->text().isEmpty());
}

}  // namespace
}  // namespace morvale::ui
