// The first-run window against the real stand-in service: registering a new site account, a refused
// registration, a check failing before anything is sent, and cancelling while the reply is held back.

#include "app/first_form.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app_fixture.h"

namespace morvale::ui {
namespace {

using test::TakeMessage;
using test::WaitUntil;

// FirstFormTest builds a TFirstForm on the fixture's client, shows it, and caches the line edits
// and the register button by object name. findChild returns null for a missing name, so renaming a
// widget in the form makes these tests fail at first use.
class FirstFormTest : public test::AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The form is a member of this derived fixture. It is therefore destroyed before anything
        // the base AppFixture owns.
        form = std::make_unique<TFirstForm>(*client);
        form->show();
        for (const char* name : {"edt_domain", "edt_user", "edt_pass1", "edt_pass2", "edt_email"})
            edits[name] = form->findChild<QLineEdit*>(name);
        regsite = form->findChild<QPushButton*>("btn_regsite");
    }
    // Fill clicks btn_first to leave the welcome page for the register page. The first test checks
    // WelcomePage before this and RegisterPage after it. edt_user is never typed into, because the
    // form copies the site ID there.
    void Fill(const QString& site, const QString& pass, const QString& pass2, const QString& email) {
        QTest::mouseClick(form->findChild<QPushButton*>("btn_first"), Qt::LeftButton);
        QTest::keyClicks(edits["edt_domain"], site);
        QTest::keyClicks(edits["edt_pass1"], pass);
        QTest::keyClicks(edits["edt_pass2"], pass2);
        QTest::keyClicks(edits["edt_email"], email);
    }
    QString Label(const char* name) const { return form->findChild<QLabel*>(name)->text(); }
    // RegistrationsSent asks the sim for its request log and counts the registration path in it.
    // Each match adds one, so two registration requests give 2 and a local check failure gives 0.
    int RegistrationsSent() {
        const std::string log = sim.Control("log", "{}");
        int n = 0;
        const std::string target = "aregister.php?action=reg";
        // Each search resumes one character past the previous match, so the same occurrence is
        // never counted twice and the loop ends when find returns npos.
        for (size_t at = log.find(target); at != std::string::npos; at = log.find(target, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<TFirstForm> form;
    std::map<std::string, QLineEdit*> edits;
    QPushButton* regsite = nullptr;
};

TEST_F(FirstFormTest, RegistersANewSiteAndShowsTheDonePage) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral(u"欢迎使用 MorVale在线客服"));
    EXPECT_EQ(form->page(), TFirstForm::WelcomePage);
    Fill(QStringLiteral("shop-1"), QStringLiteral("secret1"), QStringLiteral("secret1"),
         QStringLiteral("me@shop.cn"));
    EXPECT_EQ(form->page(), TFirstForm::RegisterPage);
    // The operator name follows the site ID and cannot be typed into.
    EXPECT_EQ(edits["edt_user"]->text(), QStringLiteral("shop-1"));
    EXPECT_FALSE(edits["edt_user"]->isEnabled());

    QTest::mouseClick(regsite, Qt::LeftButton);
    // The registration reply arrives asynchronously, so the test waits for the page to change
    // instead of checking right after the click.
    ASSERT_TRUE(WaitUntil([&] { return form->page() == TFirstForm::DonePage; }));
    EXPECT_TRUE(form->loginNow());
    EXPECT_EQ(Label("lbl_site"), QStringLiteral("shop-1"));
    EXPECT_EQ(Label("lbl_user"), QStringLiteral("shop-1"));
    // The password "secret1" has seven characters but the label shows six asterisks. The mask
    // therefore does not reveal the password's length.
    EXPECT_EQ(Label("lbl_pass"), QStringLiteral("******"));
    EXPECT_EQ(Label("lbl_email"), QStringLiteral("me@shop.cn"));
    const std::string log = sim.Control("log", "{}");
    // The logged request carries user=shop-1 as well as site=shop-1. The operator name sent is the
    // copied site ID, not something typed.
    EXPECT_NE(log.find("site=shop-1&user=shop-1&pass=secret1&email=me@shop.cn"), std::string::npos) << log;

    // Closing with the close box still signs in with the new account.
    form->close();
    // Hiding the window does not undo the outcome: loginNow and the stored site, user and password
    // survive close().
    EXPECT_TRUE(form->loginNow());
    EXPECT_EQ(form->site(), "shop-1");
    EXPECT_EQ(form->user(), "shop-1");
    EXPECT_EQ(form->password(), "secret1");
}

TEST_F(FirstFormTest, ATakenSiteIdIsRefusedAndTheFieldsAreUsableAgain) {
    // Site IDs are case-blind: "DEMO" is the built-in site "demo".
    Fill(QStringLiteral("DEMO"), QStringLiteral("secret1"), QStringLiteral("secret1"),
         QStringLiteral("me@shop.cn"));
    QTest::mouseClick(regsite, Qt::LeftButton);
    // The button is disabled as soon as the click is handled. The refusal then comes as a message
    // box, and the button is enabled again afterwards.
    EXPECT_FALSE(regsite->isEnabled());
    EXPECT_EQ(TakeMessage(form.get()), QStringLiteral(u"该网站ID已被注册，请换一个！"));
    EXPECT_EQ(form->page(), TFirstForm::RegisterPage);
    EXPECT_FALSE(form->loginNow());
    for (const char* name : {"edt_domain", "edt_pass1", "edt_pass2", "edt_email"})
        EXPECT_TRUE(edits[name]->isEnabled()) << name;
    EXPECT_TRUE(regsite->isEnabled());
}

// "1shop" begins with a digit. The form rejects it locally, and RegistrationsSent() == 0 proves no
// request reached the service.
TEST_F(FirstFormTest, ACheckFailureSendsNothing) {
    Fill(QStringLiteral("1shop"), QStringLiteral("secret1"), QStringLiteral("secret1"),
         QStringLiteral("me@shop.cn"));
    QTest::mouseClick(regsite, Qt::LeftButton);
    EXPECT_EQ(TakeMessage(form.get()), QStringLiteral(u"网站ID的起始字符必须是英文字母。如：abc123"));
    EXPECT_TRUE(regsite->isEnabled());
    EXPECT_EQ(RegistrationsSent(), 0);
}

// Counts the registration replies the controller hands to its windows.
struct ReplyProbe : ClientListener {
    // The comparison yields a bool, which adds 0 or 1. Only registration replies are counted;
    // every other callback code is ignored.
    void OnClientCallback(const CallbackInfo& info) override { replies += info.code == CbcRegSite; }
    int replies = 0;
};

// The fault delays the registration path by 1500 ms for one request only, so the later shop-3
// registration is answered normally.
TEST_F(FirstFormTest, CancelWhileWaitingThenALateReplyChangesNothing) {
    ReplyProbe probe;
    client->RegisterWindow(&probe);
    ASSERT_NE(
        sim.Control("fault",
                    R"({"path":"/c/aregister.php?action=reg","kind":"delay","delay_ms":1500,"count":1})"),
        "");
    Fill(QStringLiteral("shop-2"), QStringLiteral("secret1"), QStringLiteral("secret1"),
         QStringLiteral("me@shop.cn"));
    QTest::mouseClick(regsite, Qt::LeftButton);
    // The test waits until the request is in the sim's log. This makes the cancel happen while the
    // reply is held back, not before sending.
    ASSERT_TRUE(WaitUntil([&] { return RegistrationsSent() == 1; }));
    EXPECT_TRUE(form->waiting());
    EXPECT_FALSE(regsite->isEnabled());

    // btn_close hides the window and ends the wait right away, without waiting for the delayed
    // reply. It also re-enables the register button.
    QTest::mouseClick(form->findChild<QPushButton*>("btn_close"), Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->waiting());
    EXPECT_TRUE(regsite->isEnabled());
    // The reply arrives after the user gave up: it does not sign anyone in.
    ASSERT_TRUE(WaitUntil([&] { return probe.replies == 1; }));
    EXPECT_FALSE(form->loginNow());
    EXPECT_EQ(form->page(), TFirstForm::RegisterPage);
    // The probe is a local, so it must be unregistered before the test returns.
    client->UnregisterWindow(&probe);

    // Shown again for a registration: an empty page that registers normally.
    form->SetRegisterMode(true);
    form->show();
    EXPECT_EQ(form->page(), TFirstForm::RegisterPage);
    EXPECT_TRUE(edits["edt_domain"]->text().isEmpty());
    QTest::keyClicks(edits["edt_domain"], QStringLiteral("shop-3"));
    QTest::keyClicks(edits["edt_pass1"], QStringLiteral("secret1"));
    QTest::keyClicks(edits["edt_pass2"], QStringLiteral("secret1"));
    QTest::keyClicks(edits["edt_email"], QStringLiteral("me@shop.cn"));
    QTest::mouseClick(regsite, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return form->page() == TFirstForm::DonePage; }));
    EXPECT_EQ(form->site(), "shop-3");
}

}  // namespace
}  // namespace morvale::ui
