// The start-up loop with its real windows against the real stand-in service: the first start with a
// registration that signs in with the new account, a registration asked for in the login window, and
// the debug tools beside the workbench.

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "app/first_form.h"
#include "app/load_form.h"
#include "app/login_form.h"
#include "app_fixture.h"
#include "session/model.h"
#include "ui/tools/debug_form.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/detail_panel.h"

namespace morvale::ui {
namespace {

using test::WaitUntil;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StartupTest : public test::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        setenv("MORVALE_BASE_URL", sim.BaseUrl().c_str(), 1);
    }
    // Runs step once the start-up loop waits in its windows; a window left open after 60 s is closed
    // so that a fault ends the test instead of hanging it.
    void During(TLoadForm& load, std::function<void()> step) {
        QTimer::singleShot(0, &load, std::move(step));
        QTimer::singleShot(60000, &load, [&load] {
            for (QDialog* d : {static_cast<QDialog*>(load.firstForm()), static_cast<QDialog*>(load.loginForm())})
                if (d != nullptr && d->isVisible()) d->close();
        });
    }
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
    During(load, [&] {
        ASSERT_TRUE(WaitUntil([&] { return load.firstForm() && load.firstForm()->isVisible(); }));
        TFirstForm* first = load.firstForm();
        // The first start is remembered at once: the next start will not greet again.
        TFileConfig saved;
        OpenSettings(saved, ConfigPath());
        EXPECT_EQ(saved.GetInt("general/FirstRun"), 0);
        sawWelcome = first->page() == TFirstForm::WelcomePage && !load.loginForm()->isVisible();
        QTest::mouseClick(first->findChild<QPushButton*>("btn_first"), Qt::LeftButton);
        Register(first, QStringLiteral("shop-1"));
        ASSERT_TRUE(WaitUntil([&] { return first->page() == TFirstForm::DonePage; }));
        QTest::mouseClick(first->findChild<QPushButton*>("btn_end"), Qt::LeftButton);
    });
    ASSERT_TRUE(load.RunStartup());
    EXPECT_TRUE(sawWelcome);
    ASSERT_NE(load.mainForm(), nullptr);
    EXPECT_EQ(load.mainForm()->windowTitle(), QStringLiteral(u"shop-1工作台 - MorVale在线客服"));
    EXPECT_EQ(load.debugForm(), nullptr);

    TFileConfig saved;
    OpenSettings(saved, ConfigPath());
    EXPECT_EQ(saved.GetInt("general/FirstRun"), 0);
    EXPECT_EQ(saved.GetInt("general/AutoLogin"), 1);
    EXPECT_EQ(saved.GetString("general/AutoLoginSite"), "shop-1");
    EXPECT_EQ(saved.GetString("general/AutoLoginPass"), "secret1");
    // The workbench knows it is a first start: the new site's administrator gets the guide page.
    EXPECT_NE(ReadFile(LogFilePath()).find("/setting/style_code.php?PHPSESSID="), std::string::npos);
}

TEST_F(StartupTest, RegistrationFromTheLoginWindowReturnsToItWhenCancelled) {
    Config().SetInt("general/FirstRun", 0);
    Config().Save();
    TLoadForm load;
    int loginShown = 0;
    bool registrationPage = false;
    During(load, [&] {
        ASSERT_TRUE(WaitUntil([&] { return load.loginForm()->isVisible(); }));
        ++loginShown;
        load.loginForm()->findChild<QLabel*>("lbl_reg")->linkActivated(QStringLiteral("#"));
        ASSERT_TRUE(WaitUntil([&] { return load.firstForm() && load.firstForm()->isVisible(); }));
        registrationPage = load.firstForm()->page() == TFirstForm::RegisterPage &&
                           load.firstForm()->findChild<QLineEdit*>("edt_domain")->text().isEmpty();
        QTest::mouseClick(load.firstForm()->findChild<QPushButton*>("btn_close"), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return load.loginForm()->isVisible(); }));
        ++loginShown;
        load.loginForm()->close();
    });
    EXPECT_FALSE(load.RunStartup());
    EXPECT_TRUE(registrationPage);
    EXPECT_EQ(loginShown, 2);
    EXPECT_EQ(load.mainForm(), nullptr);
}

TEST_F(StartupTest, RegistrationFromTheLoginWindowSignsInWithTheNewAccount) {
    Config().SetInt("general/FirstRun", 0);
    Config().Save();
    TLoadForm load;
    During(load, [&] {
        ASSERT_TRUE(WaitUntil([&] { return load.loginForm()->isVisible(); }));
        load.loginForm()->findChild<QLabel*>("lbl_reg")->linkActivated(QStringLiteral("#"));
        ASSERT_TRUE(WaitUntil([&] { return load.firstForm() && load.firstForm()->isVisible(); }));
        Register(load.firstForm(), QStringLiteral("shop-9"));
        ASSERT_TRUE(WaitUntil([&] { return load.firstForm()->page() == TFirstForm::DonePage; }));
        // Closed with the close box: the new account signs in all the same.
        load.firstForm()->close();
    });
    ASSERT_TRUE(load.RunStartup());
    EXPECT_EQ(load.client().user()->site, "shop-9");
    EXPECT_EQ(load.mainForm()->windowTitle(), QStringLiteral(u"shop-9工作台 - MorVale在线客服"));
}

TEST_F(StartupTest, DebugToolsBesideTheWorkbench) {
    RememberDemoSignIn();
    Config().SetInt("general/Debug", 1);
    Config().Save();
    TLoadForm load;
    QTimer::singleShot(30000, &load, [&] {
        if (load.loginForm()->isVisible()) load.loginForm()->close();
    });
    ASSERT_TRUE(load.RunStartup());
    TDebugForm* debug = load.debugForm();
    ASSERT_NE(debug, nullptr);
    EXPECT_TRUE(debug->isVisible());
    EXPECT_EQ(debug->windowTitle(), QStringLiteral("admin DebugTool"));

    auto logHas = [&](const std::string& text) { return sim.Control("log", "{}").find(text) != std::string::npos; };
    const QString live = QStringLiteral("http://127.0.0.1:%1/live").arg(sim.port);
    // The hint text is no URL and sends nothing; a pasted debug URL goes to the server.
    ASSERT_EQ(debug->urlEdit()->text(), QStringLiteral(u"粘贴全部DebugURL以启动调试模式"));
    QTest::mouseClick(debug->findChild<QPushButton*>("btnStartDebugMode"), Qt::LeftButton);
    debug->urlEdit()->setText(live + QStringLiteral("/c/debugpage.php?start=1"));
    QTest::mouseClick(debug->findChild<QPushButton*>("btnStartDebugMode"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return logHas("/c/debugpage.php"); }));
    EXPECT_FALSE(logHas("DebugURL"));
    QTest::mouseClick(debug->findChild<QPushButton*>("btnCleanVisitorSession"), Qt::LeftButton);
    EXPECT_TRUE(WaitUntil([&] { return logHas("/c/clean.php"); }));

    // Alt + right click on the detail tabs requests the debug URL on the clipboard and marks the status
    // bar; Alt + left click clears the mark.
    QGuiApplication::clipboard()->setText(live + QStringLiteral("/c/altdebug.php"));
    QTabBar* tabs = load.mainForm()->detailPanel()->tabs();
    QLabel* mark = load.mainForm()->statusPanel(5);
    QTest::mouseClick(tabs, Qt::RightButton, Qt::AltModifier, tabs->tabRect(0).center());
    EXPECT_EQ(mark->text(), QStringLiteral(u"调试模式"));
    EXPECT_TRUE(WaitUntil([&] { return logHas("/c/altdebug.php"); }));
    QTest::mouseClick(tabs, Qt::LeftButton, Qt::AltModifier, tabs->tabRect(0).center());
    EXPECT_TRUE(mark->text().isEmpty());
}

}  // namespace
}  // namespace morvale::ui
