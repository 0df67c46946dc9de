/*
 * Drives TLoginForm, with a SecretStore built on the fixture's config, against the fixture's
 * client and the sim service. The tests cover local checks of name and password before sending,
 * lower-casing and storing of fields on success, and a remembered password read from the secret
 * service, including answers that arrive late. They also cover refusals, request faults,
 * cancelling a running sign-in, the coupled check boxes and the network settings page. SetUp finds
 * every widget by object name. Type and AtRest are the steps and the idle-state check that the
 * tests repeat.
 */
#include "app/login_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include "app_fixture.h"
#include "core/temp_dir.h"
#include "session/model.h"
#include "support/secret_service.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"

namespace morvale::ui {
namespace {

using test::TakeMessage;
using test::WaitUntil;

// secrets is declared before form, so the form, which takes *secrets by reference, is destroyed
// first.
class LoginFormTest : public test::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        secrets = std::make_unique<SecretStore>(config);
        form = std::make_unique<TLoginForm>(*client, *secrets);
        form->show();
        site = form->findChild<QComboBox*>("cbb_domain");
        user = form->findChild<QLineEdit*>("edt_user");
        pass = form->findChild<QLineEdit*>("edt_pass");
        login = form->findChild<QPushButton*>("btn_login");
        cancel = form->findChild<QPushButton*>("btn_close");
        remember = form->findChild<QCheckBox*>("chk_rememberpass");
        autologin = form->findChild<QCheckBox*>("chk_autologin");
        status = form->findChild<QLabel*>("lbl_status");
    }
    // Type empties site, user and password first, so successive cases in one test never append to
    // earlier text.
    void Type(const QString& s, const QString& u, const QString& p) {
        site->setEditText(QString());
        user->clear();
        pass->clear();
        QTest::keyClicks(site, s);
        // Latin text is typed key by key; other text arrives committed by an input method.
        if (u.toLatin1() == u.toUtf8()) {
            QTest::keyClicks(user, u);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(u);
            QCoreApplication::sendEvent(user, &commit);
        }
        QTest::keyClicks(pass, p);
    }
    // AtRest means no sign-in is running, the login button and name field are usable again, and
    // the status label is hidden.
    bool AtRest() const { return !form->loggingIn() && login->isEnabled() && user->isEnabled() && status->isHidden(); }

    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<TLoginForm> form;
    QComboBox* site = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* pass = nullptr;
    QPushButton* login = nullptr;
    QPushButton* cancel = nullptr;
    QCheckBox* remember = nullptr;
    QCheckBox* autologin = nullptr;
    QLabel* status = nullptr;
};

// Each row gives inputs, the expected message (empty means accepted), and the field that should
// then hold focus. The accepted rows sit exactly on the bounds: names of 3 and 18 characters,
// passwords of 6 and 20. Just outside them, 2 and 19, and 5 and 21, are rejected.
TEST_F(LoginFormTest, TypedNameAndPasswordAreCheckedBeforeAnythingIsSent) {
    const struct {
        const char* name;
        QString user, pass;
        QString message;  // empty: the sign-in starts
        const char* focus;
    } cases[] = {
        {"name of 2 bytes", QStringLiteral("ab"), QStringLiteral("123456"), QStringLiteral(u"用户名长度为3～18个字符"), "edt_user"},
        {"name of 19 bytes", QString(19, QLatin1Char('a')), QStringLiteral("123456"),
         QStringLiteral(u"用户名长度为3～18个字符"), "edt_user"},
        {"underscore", QStringLiteral("ab_c"), QStringLiteral("123456"),
         QStringLiteral(u"用户名只能由英文字母a～z(不区分大小写)、数字0～9、中横线组成。"), "edt_user"},
        {"chinese name", QStringLiteral(u"客服甲"), QStringLiteral("123456"),
         QStringLiteral(u"用户名只能由英文字母a～z(不区分大小写)、数字0～9、中横线组成。"), "edt_user"},
        {"digit first", QStringLiteral("01www"), QStringLiteral("123456"),
         QStringLiteral(u"用户名的起始字符必须是英文字母。如：www01"), "edt_user"},
        {"password of 5", QStringLiteral("www-01"), QStringLiteral("12345"), QStringLiteral(u"密码长度为6～20个字符"), "edt_pass"},
        {"password of 21", QStringLiteral("www-01"), QString(21, QLatin1Char('x')),
         QStringLiteral(u"密码长度为6～20个字符"), "edt_pass"},
        {"3 bytes and 20 bytes pass", QStringLiteral("abc"), QString(20, QLatin1Char('x')), QString(), nullptr},
        {"18 bytes and 6 bytes pass", QString(18, QLatin1Char('a')), QStringLiteral("123456"), QString(), nullptr},
    };
    for (const auto& c : cases) {
        Type(QStringLiteral("demo"), c.user, c.pass);
        QTest::mouseClick(login, Qt::LeftButton);
        // An accepted row starts a real sign-in. It is cancelled at once so the next row begins
        // from rest.
        if (c.message.isEmpty()) {
            EXPECT_TRUE(form->loggingIn()) << c.name;
            EXPECT_TRUE(status->isVisible()) << c.name;
            QTest::mouseClick(cancel, Qt::LeftButton);  // abandon it; the service refuses it anyway
            EXPECT_TRUE(AtRest()) << c.name;
            continue;
        }
        EXPECT_EQ(TakeMessage(form.get()), c.message) << c.name;
        EXPECT_FALSE(form->loggingIn()) << c.name;
        // After a refusal, focus must land on the field the message is about, so the operator can
        // correct it directly.
        EXPECT_EQ(form->focusWidget() ? form->focusWidget()->objectName() : QString(), QLatin1String(c.focus))
            << c.name;
    }
}

TEST_F(LoginFormTest, SignInLowerCasesSiteAndNameClosesAndStoresTheFields) {
    test::SecretService service;
    ASSERT_TRUE(service.ready());
    // The mixed-case "Demo" and "ADMIN" are rewritten to lower case in the widgets themselves when
    // login is clicked, before the reply.
    Type(QStringLiteral("Demo"), QStringLiteral("ADMIN"), QStringLiteral("123456"));
    remember->setChecked(false);
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(site->currentText(), QStringLiteral("demo"));
    EXPECT_EQ(user->text(), QStringLiteral("admin"));
    EXPECT_FALSE(login->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return form->loginOk() && !form->isVisible(); }));
    EXPECT_TRUE(form->closed());
    EXPECT_FALSE(form->wantRegister());
    EXPECT_EQ(client->user()->loginName, "admin");
    // Closing stores the fields even with "记住密码" off; the next start does not use them. The
    // password goes to the secret store, never into the settings file.
    EXPECT_TRUE(WaitUntil([] { return test::SecretService::Lookup("demo/admin/login") == "123456"; }));
    TFileConfig saved;
    OpenSettings(saved, config.FileName());
    EXPECT_EQ(saved.GetString("general/AutoLoginSite"), "demo");
    EXPECT_EQ(saved.GetString("general/AutoLoginUser"), "admin");
    EXPECT_EQ(saved.GetString("general/AutoLoginPass"), "");
    // The raw file bytes are searched too, so the password cannot hide under some other settings
    // key.
    EXPECT_EQ(test::ReadFile(config.FileName()).find("123456"), std::string::npos);
    EXPECT_EQ(saved.GetInt("general/RememberPass"), 0);
    EXPECT_EQ(saved.GetInt("general/AutoLogin"), 0);
}

// The window closed while the store has not yet answered for the remembered password: its empty
// field forgets nothing, and the late answer neither fills the closed window nor signs in.
TEST_F(LoginFormTest, ClosedBeforeTheRememberedPasswordArrivesItStaysRemembered) {
    test::SecretService service;
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(service.Store("demo/admin/login", "123456"));
    // Freeze keeps the secret service from answering, so the window is cancelled while its
    // password read is still pending.
    service.Freeze();
    form->FillRemembered("demo", "admin", true);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_FALSE(form->isVisible());
    service.Thaw();
    // Answered after everything the window asked of the store.
    std::optional<std::string> later;
    // A second SecretStore reads the same entry after the thaw. Its answer shows that the entry is
    // still "123456", and by then the window's late answer has had its chance to arrive.
    SecretStore next(config);
    next.Read(SecretStore::SignInEntry("demo", "admin"), &next, [&](const std::string& p) { later = p; });
    ASSERT_TRUE(WaitUntil([&] { return later.has_value(); }, 30000));
    EXPECT_EQ(later, "123456");
    EXPECT_FALSE(form->loggingIn());
    EXPECT_TRUE(pass->text().isEmpty());
}

// A store that keeps the window waiting (a keyring to unlock or create): site and operator show at
// once, after a few seconds the window says why the password is missing and takes a typed one; the
// store's late answer is used unless the operator typed a password meanwhile.
TEST_F(LoginFormTest, ASilentStoreDoesNotHoldUpTheWindowAndALateAnswerIsUsedIfNothingWasTyped) {
    test::SecretService service;
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(service.Store("demo/admin/login", "123456"));
    auto* note = form->findChild<QLabel*>("lbl_storeNote");
    ASSERT_NE(note, nullptr);
    // Both outcomes run in one window. Each pass clears the fields and freezes the service again,
    // so the earlier pass leaves nothing behind.
    for (const bool typed : {true, false}) {
        SCOPED_TRACE(typed ? "the operator typed a password" : "nothing typed");
        site->setEditText(QString());
        user->clear();
        pass->clear();
        service.Freeze();
        form->FillRemembered("demo", "admin", true);
        EXPECT_EQ(site->currentText(), QStringLiteral("demo"));
        EXPECT_EQ(user->text(), QStringLiteral("admin"));
        EXPECT_TRUE(pass->text().isEmpty());
        // The note must not appear at once; the WaitUntil allows up to 10 s for it to show.
        EXPECT_TRUE(note->isHidden()) << "said before the store had a chance to answer";
        ASSERT_TRUE(WaitUntil([&] { return note->isVisible(); }, 10000)) << "the silent store is not said";
        EXPECT_EQ(note->text(), TLoginForm::StoreSilentNote());
        EXPECT_TRUE(pass->hasFocus());
        EXPECT_TRUE(pass->isEnabled());
        if (typed) QTest::keyClicks(pass, QStringLiteral("typed-pass"));
        service.Thaw();
        // The note hides when the store's answer is handled, which is the point where the two
        // branches can be compared.
        ASSERT_TRUE(WaitUntil([&] { return note->isHidden(); }, 30000)) << "the store's answer did not arrive";
        if (typed) {
            EXPECT_EQ(pass->text(), QStringLiteral("typed-pass"));
            EXPECT_FALSE(form->loggingIn());
        } else {
            // With the field still empty, the late answer fills it in and a sign-in starts on its
            // own.
            EXPECT_EQ(pass->text(), QStringLiteral("123456"));
            EXPECT_TRUE(form->loggingIn());
            EXPECT_TRUE(WaitUntil([&] { return form->loginOk(); }, 30000));
        }
    }
}

TEST_F(LoginFormTest, ARefusalShowsTheServiceTextAndOpensItsLink) {
    test::BrowserCatcher browser;
    Type(QStringLiteral("expired"), QStringLiteral("admin"), QStringLiteral("123456"));
    QTest::mouseClick(login, Qt::LeftButton);
    const QString text = TakeMessage(form.get());
    EXPECT_NE(text, QStringLiteral("<none>"));
    EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(AtRest());
    EXPECT_FALSE(form->loginOk());
    ASSERT_TRUE(WaitUntil([&] { return !browser.opened.isEmpty(); }));

    // A wrong password is refused without a link: the box only.
    browser.opened.clear();
    Type(QStringLiteral("demo"), QStringLiteral("admin"), QStringLiteral("wrong-pass"));
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_NE(TakeMessage(form.get()), QStringLiteral("<none>"));
    EXPECT_TRUE(AtRest());
    EXPECT_TRUE(browser.opened.isEmpty());
}

TEST_F(LoginFormTest, AFailedLoginServerRequestIsReportedAsATimeOut) {
    // Every loginserver request now fails with an error status. The form reports this with its
    // time-out text, and the 60 s allowance leaves room for its retries.
    ASSERT_NE(sim.Control("fault", R"({"path":"/c/alogin.php?action=loginserver","kind":"status","count":-1})"), "");
    Type(QStringLiteral("demo"), QStringLiteral("admin"), QStringLiteral("123456"));
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(TakeMessage(form.get(), 60000), QStringLiteral(u"登录超时，请重试。"));
    EXPECT_TRUE(AtRest());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(LoginFormTest, CancelAbandonsTheSignInAndItsLateRepliesChangeNothing) {
    // stop holds the service back, so the sign-in is still running when cancel is clicked.
    ASSERT_NE(sim.Control("stop", "{}"), "");
    Type(QStringLiteral("demo"), QStringLiteral("admin"), QStringLiteral("123456"));
    QTest::mouseClick(login, Qt::LeftButton);
    ASSERT_TRUE(form->loggingIn());
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(AtRest());
    EXPECT_TRUE(form->isVisible()) << "cancel during a sign-in does not close the window";
    ASSERT_NE(sim.Control("resume", "{}"), "");
    // The controller completes the sign-in on its side; the window ignores the replies.
    ASSERT_TRUE(WaitUntil([&] { return !client->user()->sessionId.empty(); }, 30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->loginOk());
    EXPECT_TRUE(form->isVisible());
    // No message box is left as a child; the abandoned sign-in's replies reach the window
    // silently.
    EXPECT_EQ(form->findChild<QMessageBox*>(), nullptr);
    // Without a sign-in running, cancel closes the window.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->closed());
}

TEST_F(LoginFormTest, CheckBoxesAreCoupledAndShowingResetsTheOutcome) {
    remember->setChecked(true);
    autologin->setChecked(true);
    QTest::mouseClick(remember, Qt::LeftButton);  // unchecking "记住密码" unchecks "自动登录"
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(autologin->isChecked());
    QTest::mouseClick(autologin, Qt::LeftButton);  // checking "自动登录" checks "记住密码"
    EXPECT_TRUE(autologin->isChecked());
    EXPECT_TRUE(remember->isChecked());

    // The link signal is emitted directly, as a click on the registration link would emit it. It
    // marks wantRegister and hides the window.
    form->findChild<QLabel*>("lbl_reg")->linkActivated(QStringLiteral("#"));
    EXPECT_TRUE(form->wantRegister());
    EXPECT_FALSE(form->isVisible());
    // The config is changed while the window is hidden. The checks after show() prove the boxes
    // are reloaded from it rather than kept.
    config.SetInt("general/AutoLogin", 0);
    config.SetInt("general/RememberPass", 1);
    form->show();
    EXPECT_FALSE(form->wantRegister());
    EXPECT_FALSE(form->closed());
    EXPECT_FALSE(autologin->isChecked());
    EXPECT_TRUE(remember->isChecked());
}

TEST_F(LoginFormTest, NetworkSettingsShowOnlyTheNetworkPageAndApplyTheProxy) {
    bool onlyNetwork = false;
    // The options window runs modally: inspect and confirm it from the event loop it runs.
    QTimer::singleShot(0, [&] {
        auto* options = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (options == nullptr) return;
        auto* pages = options->findChild<QTabWidget*>("pgcConfig");
        int visible = 0;
        // onlyNetwork becomes true only if exactly one tab is visible and that tab is the one
        // titled 网络.
        for (int i = 0; i < pages->count(); ++i) visible += pages->isTabVisible(i);
        for (int i = 0; i < pages->count(); ++i)
            if (pages->tabText(i) == QStringLiteral(u"网络")) onlyNetwork = visible == 1 && pages->isTabVisible(i);
        options->findChild<QCheckBox*>("chkProxy")->setChecked(true);
        options->findChild<QLineEdit*>("edtProxyServer")->setText(QStringLiteral("127.0.0.1"));
        options->findChild<QLineEdit*>("edtProxyPort")->setText(QStringLiteral("1"));  // nothing listens
        QTest::mouseClick(options->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    QTest::mouseClick(form->findChild<QToolButton*>("btnNetConfig"), Qt::LeftButton);
    EXPECT_TRUE(onlyNetwork);
    EXPECT_EQ(config.GetInt("net/Proxy"), 1);
    // The sign-in now goes through the proxy, which is down, although the service would answer: the
    // window says so and where to change it, not a time-out.
    Type(QStringLiteral("demo"), QStringLiteral("admin"), QStringLiteral("123456"));
    QTest::mouseClick(login, Qt::LeftButton);
    EXPECT_EQ(TakeMessage(form.get(), 60000), QStringLiteral(u"无法连接代理服务器 127.0.0.1:1，请检查“网络设置”。"));
    EXPECT_FALSE(form->loginOk());
}

}  // namespace
}  // namespace morvale::ui
