/*
 * Builds and runs the sign-in dialog: site ID, operator name and password fields, the remember and
 * auto-login boxes, link labels and a network-settings button. StartLogin hands a User to the
 * client and sends the server sign-in. OnClientCallback follows the CbcLoginServer and CbcLogin
 * callbacks while loggingIn_ is set, and a good CbcLogin reply sets loginOk_ and lets tmrClose
 * close the window. FillRemembered fills site and user at once and asks the secret store for the
 * password, using the late answer only if the fields are untouched. On every close, done() writes
 * the boxes, site and user to the settings and the password to the store.
 */
#include "app/login_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <charconv>

#include "app/check_form_value.h"
#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "protocol/in_packet.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/browser/browser_rules.h"
#include "ui/common/icons.h"
#include "ui/common/message_box.h"
#include "ui/common/program_proxy.h"
#include "ui/common/named_widget.h"
#include "ui/common/palette_colours.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"
#include "ui/tools/config_form.h"

namespace morvale::ui {
namespace {

// Characters allowed in an operator name; a hyphen is allowed anywhere except the first place,
// which kLetters restricts.
constexpr std::string_view kNameChars = "1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The offset of 3 and width of 62 line captions up with the 134-by-22 edits at x 104.
QLabel* Caption(QWidget* parent, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y + 3, 62, 18);
    return label;
}

// A link label: navy (lighter on a dark window), underlined, hand cursor; `clicked` runs on activation.
QLabel* Link(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    const QColor navy = ReadableOn(QColor(0x00, 0x00, 0x80), parent->palette().color(QPalette::Window));
    auto* label =
        new QLabel(QStringLiteral("<a href=\"#\" style=\"color:%1\">%2</a>").arg(navy.name(), text), parent);
    label->setObjectName(QLatin1String(name));
    label->setAccessibleName(text);
    label->setCursor(Qt::PointingHandCursor);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setGeometry(geometry);
    return label;
}

const InLoginPacket* LoginReply(const CallbackInfo& info) { return info.reply<InLoginPacket>(); }

}  // namespace

TLoginForm::TLoginForm(Client& client, SecretStore& secrets, QWidget* parent)
    : QDialog(parent), client_(client), secrets_(secrets), config_(secrets.settings()) {
    setObjectName(QStringLiteral("TLoginForm"));
    setWindowTitle(QStringLiteral(u"登录 ") + ToQ(AppTitle()));
    setWindowIcon(MainIcon());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // 307 by 232 without the store note; ShowStoreNote switches between this and 252.
    setFixedSize(307, 232);
    setFont(QFont(QStringLiteral(u"宋体"), 9));

    imgLogo = new QLabel(this);
    imgLogo->setGeometry(0, 0, 307, 70);
    imgLogo->setPixmap(LoginBanner(imgLogo->size()));
    imgLogo->setScaledContents(true);
    lblver = new QLabel(ToQ(AppName()) + QLatin1Char('-') + ToQ(VersionText()), this);
    lblver->setObjectName(QStringLiteral("lblver"));
    lblver->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    lblver->setGeometry(160, 50, 140, 16);
    lblver->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Caption(this, QStringLiteral(u"网站ID："), 40, 80);
    Caption(this, QStringLiteral(u"工  号："), 40, 107);
    Caption(this, QStringLiteral(u"密  码："), 40, 134);
    // A combo box used as a plain edit: no list items are ever added.
    cbb_domain = Named(new QComboBox(this), "cbb_domain", QStringLiteral(u"网站ID"));
    cbb_domain->setEditable(true);
    // Typed text is never added as a list item, so the box holds only what is typed or set by
    // SetLoginFields.
    cbb_domain->setInsertPolicy(QComboBox::NoInsert);
    cbb_domain->setGeometry(104, 80, 134, 22);
    edt_user = Named(new QLineEdit(this), "edt_user", QStringLiteral(u"工号"));
    edt_user->setGeometry(104, 107, 134, 22);
    edt_pass = Named(new QLineEdit(this), "edt_pass", QStringLiteral(u"密码"));
    edt_pass->setEchoMode(QLineEdit::Password);
    edt_pass->setGeometry(104, 134, 134, 22);
    // Input methods stay closed in these fields: they take Latin letters and digits only.
    for (QWidget* w : {static_cast<QWidget*>(cbb_domain), static_cast<QWidget*>(edt_user),
                       static_cast<QWidget*>(edt_pass)})
        w->setAttribute(Qt::WA_InputMethodEnabled, false);
    lbl_getpassword = Link(this, "lbl_getpassword", QStringLiteral(u"忘记密码？"), QRect(242, 137, 64, 18));

    chk_rememberpass = Named(new QCheckBox(QStringLiteral(u"记住密码"), this), "chk_rememberpass",
                             QStringLiteral(u"记住密码"));
    chk_rememberpass->setGeometry(104, 161, 80, 18);
    chk_autologin =
        Named(new QCheckBox(QStringLiteral(u"自动登录"), this), "chk_autologin", QStringLiteral(u"自动登录"));
    chk_autologin->setGeometry(184, 161, 80, 18);

    lbl_reg = Link(this, "lbl_reg", QStringLiteral(u"注册新帐号"), QRect(10, 183, 70, 18));
    lbl_help = Link(this, "lbl_help", QStringLiteral(u"反馈问题"), QRect(86, 183, 60, 18));
    lbl_status = Named(new QLabel(QStringLiteral(u"登录中"), this), "lbl_status", QStringLiteral(u"登录中"));
    lbl_status->setStyleSheet(QStringLiteral("color: grey;"));
    lbl_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbl_status->setGeometry(200, 183, 98, 18);
    lbl_status->hide();
    // Below the buttons; the window grows by its height while it shows.
    lbl_storeNote = Named(new QLabel(StoreSilentNote(), this), "lbl_storeNote", StoreSilentNote());
    // At y 230 the 18-pixel note lies outside the 232-pixel window until ShowStoreNote grows the
    // window by 20.
    lbl_storeNote->setGeometry(6, 230, 295, 18);
    lbl_storeNote->hide();

    btnNetConfig = Named(new QToolButton(this), "btnNetConfig", QStringLiteral(u"网络设置"));
    btnNetConfig->setText(QStringLiteral(u"网络设置"));
    btnNetConfig->setAutoRaise(true);
    btnNetConfig->setStyleSheet(TextColourStyle(this, Qt::blue));
    btnNetConfig->setGeometry(6, 203, 64, 24);
    btn_login = Named(new QPushButton(QStringLiteral(u"登录"), this), "btn_login", QStringLiteral(u"登录"));
    btn_login->setDefault(true);
    btn_login->setGeometry(160, 203, 66, 24);
    btn_close = Named(new QPushButton(QStringLiteral(u"取消"), this), "btn_close", QStringLiteral(u"取消"));
    btn_close->setGeometry(234, 203, 66, 24);

    connect(btn_login, &QPushButton::clicked, this, &TLoginForm::btn_loginClick);
    connect(btn_close, &QPushButton::clicked, this, &TLoginForm::btn_closeClick);
    connect(btnNetConfig, &QToolButton::clicked, this, &TLoginForm::btnNetConfigClick);
    // The two boxes are kept consistent: clearing remember clears auto-login, and checking
    // auto-login checks remember, so auto-login never stays on alone.
    connect(chk_rememberpass, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) chk_autologin->setChecked(false);
    });
    connect(chk_autologin, &QCheckBox::toggled, this, [this](bool on) {
        if (on) chk_rememberpass->setChecked(true);
    });
    // close() goes through done(), which saves the fields; wantRegister_ tells the caller to show
    // the registration form.
    connect(lbl_reg, &QLabel::linkActivated, this, [this] {
        wantRegister_ = true;
        close();
    });
    connect(lbl_help, &QLabel::linkActivated, this, [] { OpenInUserBrowser(QUrl(ToQ(HomePageUrl()))); });
    connect(lbl_getpassword, &QLabel::linkActivated, this,
            [this] { OpenInUserBrowser(QUrl(ToQ(client_.serverUrl() + "/reg/getpassword.php"))); });

    // Repeats every 500 ms, but tmrCloseTimer stops it on its first tick, so it acts as a single
    // delay before closing.
    tmrClose.setInterval(500);
    tmrClose.setSingleShot(false);
    connect(&tmrClose, &QTimer::timeout, this, &TLoginForm::tmrCloseTimer);
    tmrStoreWait.setSingleShot(true);
    tmrStoreWait.setInterval(storeWait);
    // Fires storeWait after FillRemembered if the store has not answered yet: the note appears,
    // and focus moves to an empty, enabled password field so the operator can type it.
    connect(&tmrStoreWait, &QTimer::timeout, this, [this] {
        if (!passwordPending_) return;
        ShowStoreNote(true);
        if (edt_pass->isEnabled() && edt_pass->text().isEmpty()) edt_pass->setFocus();
    });

    // Registered with the client so that sign-in callbacks reach OnClientCallback; the destructor
    // unregisters it.
    client_.RegisterWindow(this);
}

TLoginForm::~TLoginForm() {
    DebugOutput("TLoginForm::~TLoginForm");
    client_.UnregisterWindow(this);
}

// Precondition: any field other than the combo box must be a QLineEdit, since it is cast without a
// check.
std::string TLoginForm::Field(const QWidget* field) const {
    if (field == cbb_domain) return ToGbk(cbb_domain->currentText());
    return ToGbk(static_cast<const QLineEdit*>(field)->text());
}

void TLoginForm::SetLoginFields(const std::string& site, const std::string& user, const std::string& password) {
    // Site and user pass through LowerSignInName, the same form FillRemembered compares against;
    // the password is set as given.
    cbb_domain->setEditText(ToQ(LowerSignInName(site)));
    edt_user->setText(ToQ(LowerSignInName(user)));
    edt_pass->setText(ToQ(password));
}

void TLoginForm::showEvent(QShowEvent* event) {
    // Only a show requested by the program resets the flags and reloads the boxes from the
    // settings; a spontaneous show from the window system keeps them.
    if (!event->spontaneous()) {
        // A sign-in started before the window was shown keeps running: loggingIn stays.
        loginOk_ = wantRegister_ = closed_ = false;
        chk_autologin->setChecked(config_.GetInt("general/AutoLogin") != 0);
        chk_rememberpass->setChecked(config_.GetInt("general/RememberPass") != 0);
    }
    QDialog::showEvent(event);
}

void TLoginForm::done(int result) {
    // Set before saving, however the dialog ends: login, cancel, the register link or the close
    // box.
    closed_ = true;
    config_.SetInt("general/AutoLogin", chk_autologin->isChecked() ? 1 : 0);
    config_.SetInt("general/RememberPass", chk_rememberpass->isChecked() ? 1 : 0);
    // The typed password is stored even when "记住密码" is off; the next start then does not use it.
    config_.SetString("general/AutoLoginSite", Field(cbb_domain));
    config_.SetString("general/AutoLoginUser", Field(edt_user));
    // An empty field while the remembered password is still on its way must not forget it.
    if (!passwordPending_ || !Field(edt_pass).empty())
        secrets_.Write(SecretStore::SignInEntry(Field(cbb_domain), Field(edt_user)), Field(edt_pass));
    config_.Save();
    QDialog::done(result);
}

// closed runs when the message box is dismissed; with no focus widget, focus stays where it was.
void TLoginForm::Warn(const QString& text, QWidget* focus, std::function<void()> closed) {
    if (focus) focus->setFocus();
    ShowMessage(this, QMessageBox::Warning, windowTitle(), text, std::move(closed));
}

void TLoginForm::btn_loginClick() {
    const std::string user = Field(edt_user);
    const std::string pass = Field(edt_pass);
    // The checks stop at the first problem: "ab" fails the length, "www_1" the characters, "1abc"
    // the first letter. The site ID is not checked here.
    if (user.size() < 3 || user.size() > 18) {
        Warn(QStringLiteral(u"用户名长度为3～18个字符"), edt_user);
    } else if (!CheckChars(user, kNameChars)) {
        Warn(QStringLiteral(u"用户名只能由英文字母a～z(不区分大小写)、数字0～9、中横线组成。"), edt_user);
    } else if (!CheckFirstChar(user, kLetters)) {
        Warn(QStringLiteral(u"用户名的起始字符必须是英文字母。如：www01"), edt_user);
    } else if (pass.size() < 6 || pass.size() > 20) {
        Warn(QStringLiteral(u"密码长度为6～20个字符"), edt_pass);
    } else {
        StartLogin(Field(cbb_domain), user, pass);
    }
}

void TLoginForm::StartLogin(const std::string& site, const std::string& user, const std::string& password) {
    // Set first, so that callbacks of this attempt pass the loggingIn_ test in OnClientCallback.
    loggingIn_ = true;
    SetLoginFields(site, user, password);
    SetBusy(true);
    // The client gets the user before the network starts and the sign-in is sent; only site and
    // user pass through LowerSignInName, the password stays as typed.
    client_.SetUser(std::make_unique<User>(LowerSignInName(site), LowerSignInName(user), password));
    client_.StartNet();
    client_.LoginServer();
}

QString TLoginForm::StoreSilentNote() {
    return QStringLiteral(u"密钥服务未应答（可能在等待解锁），请输入密码");
}

void TLoginForm::FillRemembered(const std::string& site, const std::string& user, bool signIn) {
    // What the settings hold is shown at once; only the password waits for the store.
    SetLoginFields(site, user, std::string());
    // Read by done(): while this is true, an empty password field does not overwrite the stored
    // password.
    passwordPending_ = true;
    tmrStoreWait.start();
    // Copies of site and user are captured, so the answer is checked against what was filled in
    // rather than against the current fields.
    secrets_.Read(SecretStore::SignInEntry(site, user), this, [this, site, user, signIn](const std::string& pass) {
        passwordPending_ = false;
        tmrStoreWait.stop();
        ShowStoreNote(false);
        // A late answer is used only while the operator has typed nothing of their own.
        const bool untouched = Field(cbb_domain) == LowerSignInName(site) && Field(edt_user) == LowerSignInName(user) &&
                               Field(edt_pass).empty();
        // The answer is dropped when the password has one character or none, when the window is
        // hidden, when a sign-in is already running, or when the operator changed a field.
        if (pass.size() <= 1 || !isVisible() || loggingIn_ || !untouched) return;
        SetLoginFields(site, user, pass);
        if (signIn) StartLogin(site, user, pass);
    });
}

void TLoginForm::ShowStoreNote(bool shown) {
    // Nothing changes if the note is already in the wanted state. For example, shown=true with the
    // label visible makes isHidden() false, which differs from true, so it returns.
    if (lbl_storeNote->isHidden() != shown) return;
    lbl_storeNote->setVisible(shown);
    // 232 + 20 = 252 makes room for the note at y 230.
    setFixedSize(307, shown ? 252 : 232);
}

void TLoginForm::SetBusy(bool busy) {
    // The register, help and password links and the cancel button stay enabled, so a sign-in can
    // be abandoned while busy.
    for (QWidget* w : std::initializer_list<QWidget*>{btn_login, cbb_domain, edt_user, edt_pass, chk_rememberpass,
                                                      chk_autologin, btnNetConfig})
        w->setEnabled(!busy);
    lbl_status->setVisible(busy);
}

void TLoginForm::ReturnToRest() {
    loggingIn_ = false;
    SetBusy(false);
    // After a failure, typing starts again at the site ID.
    cbb_domain->setFocus();
}

void TLoginForm::OnClientCallback(const CallbackInfo& info) {
    if (info.code != CbcLoginServer && info.code != CbcLogin) return;
    // Status 0 is handled as a reply and 1 as a failure. Any other status, or any callback after
    // the attempt was abandoned, is ignored.
    if (!loggingIn_ || (info.status != 0 && info.status != 1)) return;
    if (info.status == 1) {
        ReturnToRest();
        Warn(FailureText());
        return;
    }
    // A good server reply needs nothing here: the sign-in continues, and its CbcLogin callback
    // decides.
    if (info.code == CbcLoginServer) {
        const auto* reply = info.reply<InLoginServerPacket>();
        if (reply == nullptr || !reply->ok) {
            ReturnToRest();
            Warn(QStringLiteral(u"登录信息有误，请重试。"));
        }
        return;
    }
    const InLoginPacket* reply = LoginReply(info);
    if (reply != nullptr && reply->ok) {
        loginOk_ = true;
        // The window closes from tmrCloseTimer about 500 ms later, not here; btn_closeClick in the
        // meantime prevents it.
        tmrClose.start();
        return;
    }
    ReturnToRest();
    const std::string link = reply ? reply->errorLink : std::string();
    // The message shows the server's text. The error link, if any, opens in the browser only after
    // the box is dismissed, so it is copied into the lambda.
    Warn(ToQ(reply ? reply->errorText : std::string()), nullptr, [link] {
        if (!link.empty()) OpenInUserBrowser(QUrl(ToQ(link)));
    });
}

QString TLoginForm::FailureText() const {
    // Checked in this order, so a refused proxy login wins over an unreachable proxy; with
    // neither, the text speaks of a time-out.
    if (client_.proxyRefused()) return QStringLiteral(u"代理服务器拒绝了用户名或密码");
    if (client_.proxyUnreachable()) {
        const ProxySettings& proxy = CurrentProxy();
        return QStringLiteral(u"无法连接代理服务器 %1:%2，请检查“网络设置”。").arg(ToQ(proxy.host)).arg(proxy.port);
    }
    return QStringLiteral(u"登录超时，请重试。");
}

void TLoginForm::tmrCloseTimer() {
    tmrClose.stop();
    // Closes only if the attempt was not abandoned in the meantime; btn_closeClick clears
    // loggingIn_.
    if (loggingIn_) {
        loggingIn_ = false;
        close();
    }
}

void TLoginForm::btn_closeClick() {
    if (!loggingIn_) {
        close();
        return;
    }
    // Abandoned on this side only; the attempt's later callbacks fail the loggingIn test.
    loggingIn_ = loginOk_ = wantRegister_ = closed_ = false;
    tmrClose.stop();
    SetBusy(false);
}

void TLoginForm::btnNetConfigClick() {
    TConfigForm options(this, secrets_);
    options.LoadControls();
    options.NetworkOnly();
    options.exec();
    // The settings window may have changed the proxy, so the proxy is applied to the client again
    // once that window closes.
    UseSettingsProxy(secrets_, client_, this);
}

}  // namespace morvale::ui
