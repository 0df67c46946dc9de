/*
 * Builds and drives the first-run dialog: a banner over a three-page stack (welcome, registration
 * form, summary of the registered account). The welcome page either closes the dialog or moves to
 * the registration form. A valid form is sent through the client with waiting_ set, and
 * OnClientCallback accepts only the matching reply while waiting_ holds, switching to the summary
 * page on success. loginNow_ is set by that successful reply. done() clears waiting_ and
 * re-enables the fields however the window closes. The caller reads the fields back as GBK through
 * site(), user() and password().
 */
#include "app/first_form.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>

#include "app/check_registration.h"
#include "core/app_config.h"
#include "core/log.h"
#include "platform/x11_windows.h"
#include "protocol/in_packet.h"
#include "session/client.h"
#include "ui/common/icons.h"
#include "ui/common/message_box.h"
#include "ui/common/named_widget.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

constexpr int kWidth = 360;
constexpr int kBannerHeight = 70;

// The label sits 3 pixels below y, so its 18-pixel text lines up with a 22-pixel edit placed at
// the same y.
QLabel* Caption(QWidget* parent, const QString& text, int x, int y, int width = 70) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y + 3, width, 18);
    return label;
}

// A grey note beside an edit; a height of 32 lets the two-line site ID hint span its row.
QLabel* Hint(QWidget* parent, const QString& text, int x, int y, int height = 18) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    label->setGeometry(x, y + 3, 130, height);
    return label;
}

// Every edit is 134 by 22 pixels, so rows placed 30 pixels apart (10, 40, 70 ...) leave 8 pixels
// between them.
QLineEdit* Edit(QWidget* parent, const char* name, const QString& accessible, int x, int y) {
    auto* edit = Named(new QLineEdit(parent), name, accessible);
    edit->setGeometry(x, y, 134, 22);
    // Site IDs, names and passwords are Latin letters and digits: no input method.
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    return edit;
}

}  // namespace

TFirstForm::TFirstForm(Client& client, QWidget* parent) : QDialog(parent), client_(client) {
    setObjectName(QStringLiteral("TFirstForm"));
    setWindowTitle(QStringLiteral(u"欢迎使用 ") + ToQ(AppTitle()));
    setWindowIcon(MainIcon());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // 300 high: the 70-pixel banner plus 230 for the page stack below it.
    setFixedSize(kWidth, 300);
    setFont(QFont(QStringLiteral(u"宋体"), 9));

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(0, 0, kWidth, kBannerHeight);
    imgLogo->setPixmap(LoginBanner(imgLogo->size()));
    imgLogo->setScaledContents(true);
    lblver = new QLabel(ToQ(AppName()) + QLatin1Char('-') + ToQ(VersionText()), this);
    lblver->setObjectName(QStringLiteral("lblver"));
    lblver->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // Right-aligned in a 140-pixel box from 213 to 353, 7 pixels from the right edge, over the
    // lower part of the banner.
    lblver->setGeometry(kWidth - 147, 50, 140, 16);
    lblver->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    // The height is 300 - 70 = 230, read from the fixed size set above, so setFixedSize must come
    // first.
    pages->setGeometry(0, kBannerHeight, kWidth, height() - kBannerHeight);

    // The order of addWidget gives the stack indexes, which must match Page: welcome 0,
    // registration 1, done 2. page() and every setCurrentIndex depend on it.
    pages->addWidget(CreateWelcomePage());
    pages->addWidget(CreateRegistrationPage());
    pages->addWidget(CreateDonePage());
    // The connections need every button and edit, so they are made after all three pages are
    // built.
    ConnectSignals();

    pages->setCurrentIndex(WelcomePage);
    // Registered with the client so that replies reach OnClientCallback; the destructor
    // unregisters it.
    client_.RegisterWindow(this);
}

QWidget* TFirstForm::CreateWelcomePage() {
    auto* ts1 = new QWidget(pages);
    ts1->setObjectName(QStringLiteral("ts1"));
    Caption(ts1, QStringLiteral(u"没有登录账号吗？"), 50, 45, 150);
    btn_first =
        Named(new QPushButton(QStringLiteral(u"立即注册"), ts1), "btn_first", QStringLiteral(u"立即注册"));
    btn_first->setGeometry(210, 43, 90, 26);
    Caption(ts1, QStringLiteral(u"我已有登陆账号！"), 50, 115, 150);
    btn_login =
        Named(new QPushButton(QStringLiteral(u"直接登录"), ts1), "btn_login", QStringLiteral(u"直接登录"));
    btn_login->setGeometry(210, 113, 90, 26);
    return ts1;
}

QWidget* TFirstForm::CreateRegistrationPage() {
    auto* ts3 = new QWidget(pages);
    ts3->setObjectName(QStringLiteral("ts3"));
    // Three columns: captions at 30, edits at 100, hints at 240, with rows every 30 pixels from
    // 10.
    constexpr int kLabelX = 30, kEditX = 100, kHintX = 240;
    Caption(ts3, QStringLiteral(u"网站ID："), kLabelX, 10);
    Caption(ts3, QStringLiteral(u"工  号："), kLabelX, 40);
    Caption(ts3, QStringLiteral(u"密  码："), kLabelX, 70);
    Caption(ts3, QStringLiteral(u"确认密码："), kLabelX, 100);
    Caption(ts3, QStringLiteral(u"保密邮箱："), kLabelX, 130);
    edt_domain = Edit(ts3, "edt_domain", QStringLiteral(u"网站ID"), kEditX, 10);
    edt_user = Edit(ts3, "edt_user", QStringLiteral(u"工号"), kEditX, 40);
    // The operator name is the site ID: shown, never typed, and skipped by Tab.
    edt_user->setEnabled(false);
    edt_user->setReadOnly(true);
    edt_user->setFocusPolicy(Qt::NoFocus);
    edt_pass1 = Edit(ts3, "edt_pass1", QStringLiteral(u"密码"), kEditX, 70);
    edt_pass2 = Edit(ts3, "edt_pass2", QStringLiteral(u"确认密码"), kEditX, 100);
    for (QLineEdit* pass : {edt_pass1, edt_pass2}) pass->setEchoMode(QLineEdit::Password);
    edt_email = Edit(ts3, "edt_email", QStringLiteral(u"保密邮箱"), kEditX, 130);
    Hint(ts3, QStringLiteral(u" 3-18个字符\n(包括字母、数字) "), kHintX, 4, 32);
    Hint(ts3, QStringLiteral(u" 6-18个字符"), kHintX, 70);
    Hint(ts3, QStringLiteral(u"忘记密码后修复密码"), kHintX, 130);
    lbl_error = Named(new QLabel(QStringLiteral(u"网络忙，请稍后再试！"), ts3), "lbl_error",
                      QStringLiteral(u"网络忙，请稍后再试！"));
    lbl_error->setStyleSheet(QStringLiteral("color: red;"));
    lbl_error->setGeometry(kEditX, 160, 200, 18);
    lbl_error->hide();
    btn_regsite =
        Named(new QPushButton(QStringLiteral(u"立即注册"), ts3), "btn_regsite", QStringLiteral(u"立即注册"));
    btn_regsite->setGeometry(120, 190, 90, 26);
    btn_close = Named(new QPushButton(QStringLiteral(u"取消"), ts3), "btn_close", QStringLiteral(u"取消"));
    btn_close->setGeometry(220, 190, 90, 26);
    return ts3;
}

QWidget* TFirstForm::CreateDonePage() {
    auto* ts4 = new QWidget(pages);
    ts4->setObjectName(QStringLiteral("ts4"));
    Caption(ts4, QStringLiteral(u"恭喜您设置成功！登录信息如下："), 30, 10, 300);
    Caption(ts4, QStringLiteral(u"网站ID："), 60, 40);
    Caption(ts4, QStringLiteral(u"工  号："), 60, 65);
    Caption(ts4, QStringLiteral(u"密  码："), 60, 90);
    Caption(ts4, QStringLiteral(u"邮  箱："), 60, 115);
    lbl_site = Named(Caption(ts4, {}, 130, 40, 200), "lbl_site", QStringLiteral(u"网站ID"));
    lbl_user = Named(Caption(ts4, {}, 130, 65, 200), "lbl_user", QStringLiteral(u"工号"));
    // The summary page never shows the password: this label keeps its fixed mask, and
    // OnClientCallback fills only the other three.
    lbl_pass =
        Named(Caption(ts4, QStringLiteral("******"), 130, 90, 200), "lbl_pass", QStringLiteral(u"密码"));
    lbl_email = Named(Caption(ts4, {}, 130, 115, 200), "lbl_email", QStringLiteral(u"邮箱"));
    btn_end =
        Named(new QPushButton(QStringLiteral(u"立即登录"), ts4), "btn_end", QStringLiteral(u"立即登录"));
    btn_end->setGeometry(135, 170, 90, 26);
    return ts4;
}

void TFirstForm::ConnectSignals() {
    // Moving to the form makes Enter press the register button and starts typing in the site ID.
    connect(btn_first, &QPushButton::clicked, this, [this] {
        pages->setCurrentIndex(RegisterPage);
        btn_regsite->setDefault(true);
        edt_domain->setFocus();
    });
    // Closing here leaves loginNow_ false, so the caller goes on to the login window without a
    // sign-in.
    connect(btn_login, &QPushButton::clicked, this, &QDialog::close);
    // Keeps the operator name equal to the site ID while it is typed; the operator-name edit
    // cannot be changed any other way.
    connect(edt_domain, &QLineEdit::textChanged, edt_user, &QLineEdit::setText);
    connect(btn_regsite, &QPushButton::clicked, this, &TFirstForm::btn_regsiteClick);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::close);
    // A successful reply has already set loginNow_ before this page shows; the button sets it
    // again and closes the dialog.
    connect(btn_end, &QPushButton::clicked, this, [this] {
        loginNow_ = true;
        close();
    });
}

TFirstForm::~TFirstForm() {
    DebugOutput("TFirstForm::~TFirstForm");
    client_.UnregisterWindow(this);
}

// The index is cast straight to Page, which holds because exactly three pages were added in enum
// order.
TFirstForm::Page TFirstForm::page() const { return static_cast<Page>(pages->currentIndex()); }

// Each reader converts the edit's current text to GBK when called; done() leaves the fields
// filled, so after closing they return what was registered.
std::string TFirstForm::site() const { return ToGbk(edt_domain->text()); }
std::string TFirstForm::user() const { return ToGbk(edt_user->text()); }
std::string TFirstForm::password() const { return ToGbk(edt_pass1->text()); }

void TFirstForm::SetRegisterMode(bool mode) {
    // With false, the page, the fields and both flags stay as they were, so the next showing
    // resumes where the last one ended.
    if (!mode) return;
    pages->setCurrentIndex(RegisterPage);
    btn_regsite->setDefault(true);
    // Clearing the site ID also clears the operator name through the textChanged link.
    for (QLineEdit* edit : {edt_domain, edt_user, edt_pass1, edt_pass2, edt_email}) edit->clear();
    SetEditable(true);
    lbl_error->hide();
    // The fields of an earlier registration are gone: there is nothing left to sign in with.
    loginNow_ = false;
    waiting_ = false;
}

void TFirstForm::SetEditable(bool on) {
    // The operator-name edit is left out, so it stays disabled from construction on.
    for (QWidget* w :
         std::initializer_list<QWidget*>{btn_regsite, edt_domain, edt_pass1, edt_pass2, edt_email})
        w->setEnabled(on);
}

void TFirstForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // On an X11 (xcb) platform only, the shown window's X11 class is set to "TFirstForm"; other
    // platforms skip this.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::SetWindowClass(static_cast<unsigned long>(winId()), "TFirstForm");
    // When the dialog is shown again on the registration page, the cursor goes back to the site
    // ID.
    if (page() == RegisterPage) edt_domain->setFocus();
}

void TFirstForm::done(int result) {
    // However the window closes, a reply still on its way no longer belongs to anything on screen; the
    // fields are left usable for the next time it is shown.
    waiting_ = false;
    // Re-enabling also undoes the disabled register button left by a send whose reply never came.
    SetEditable(true);
    QDialog::done(result);
}

void TFirstForm::btn_regsiteClick() {
    // A second click while a reply is awaited sends nothing.
    if (waiting_) return;
    const RegistrationFields fields{site(), user(), password(), ToGbk(edt_pass2->text()),
                                    ToGbk(edt_email->text())};
    // CheckRegistration yields a problem (field and message) only for an invalid field; the form
    // then stays open, and focus goes to the field to correct.
    if (const auto problem = CheckRegistration(fields)) {
        // The default focus, kept for any field value not matched below.
        QLineEdit* focus = edt_domain;
        switch (problem->field) {
            case RegistrationField::Site:
                focus = edt_domain;
                break;
            // The operator name cannot take the focus itself; it follows the site ID.
            case RegistrationField::User:
                focus = edt_domain;
                break;
            case RegistrationField::Password:
                focus = edt_pass1;
                break;
            case RegistrationField::Email:
                focus = edt_email;
                break;
        }
        focus->setFocus();
        ShowMessage(this, QMessageBox::NoIcon, windowTitle(), ToQ(problem->message));
        return;
    }
    // Only the button is disabled during the wait; the edits stay editable. SetEditable turns the
    // button back on after a failure or in done().
    btn_regsite->setEnabled(false);
    waiting_ = true;
    // The network is started before the request goes out. RegSite takes the email before the first
    // password, unlike the order of RegistrationFields.
    client_.StartNet();
    client_.RegSite(fields.site, fields.user, fields.email, fields.pass1);
}

void TFirstForm::OnClientCallback(const CallbackInfo& info) {
    // Any other callback is ignored. So is a registration reply that arrives after done() or after
    // a reply was already handled.
    if (info.code != CbcRegSite || !waiting_) return;
    // Cleared before the reply is read, so each send handles at most one reply.
    waiting_ = false;
    const auto* reply = info.reply<InRegSitePacket>();
    if (reply != nullptr && reply->ok) {
        loginNow_ = true;
        lbl_site->setText(edt_domain->text());
        lbl_user->setText(edt_user->text());
        lbl_email->setText(edt_email->text());
        pages->setCurrentIndex(DonePage);
        btn_end->setDefault(true);
        btn_end->setFocus();
        return;
    }
    // A missing reply and a refused one get the same message, which says the site ID is taken.
    SetEditable(true);
    edt_domain->setFocus();
    ShowMessage(this, QMessageBox::Information, QStringLiteral(u"注册提示"),
                QStringLiteral(u"该网站ID已被注册，请换一个！"));
}

}  // namespace morvale::ui
