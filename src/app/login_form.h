#pragma once

// The modal sign-in window. The start-up sequence may fill it or start a sign-in before showing it,
// and reads its outcome flags after it closed: signed in, registration wanted, or closed. The
// remembered password is kept by the secret store; the other fields by the settings file.

#include <QDialog>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "session/callback.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace morvale {
class Client;
class TFileConfig;
}  // namespace morvale

namespace morvale::ui {

class SecretStore;

class TLoginForm : public QDialog, public ClientListener {
    Q_OBJECT
  public:
    // secrets: the settings and the store of their passwords.
    TLoginForm(Client& client, SecretStore& secrets, QWidget* parent = nullptr);
    ~TLoginForm() override;

    // Texts are GBK. Site and operator name are shown lower-cased.
    void SetLoginFields(const std::string& site, const std::string& user, const std::string& password);
    void StartLogin(const std::string& site, const std::string& user, const std::string& password);
    // Fills site and operator at once and asks the secret store for the operator's remembered
    // password. When it arrives (longer than 1 byte) the password is filled and, with signIn, the
    // sign-in starts; not when the window was closed meanwhile or the operator has begun typing or
    // signing in. A store that has not answered after storeWait (it may be waiting for the desktop
    // to unlock or create a keyring) is said on the window, and the operator may type the password.
    void FillRemembered(const std::string& site, const std::string& user, bool signIn);
    static constexpr std::chrono::milliseconds storeWait{3000};
    // The line shown while the store keeps the operator waiting.
    static QString StoreSilentNote();

    bool loggingIn() const { return loggingIn_; }
    bool loginOk() const { return loginOk_; }
    bool wantRegister() const { return wantRegister_; }
    bool closed() const { return closed_; }

    void OnClientCallback(const CallbackInfo& info) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void btn_loginClick();
    void btn_closeClick();
    void btnNetConfigClick();
    void tmrCloseTimer();
    void ReturnToRest();
    void SetBusy(bool busy);
    void ShowStoreNote(bool shown);
    // Why the sign-in request failed, for the operator.
    QString FailureText() const;
    void Warn(const QString& text, QWidget* focus = nullptr, std::function<void()> closed = {});
    std::string Field(const QWidget* field) const;

    Client& client_;
    SecretStore& secrets_;
    TFileConfig& config_;
    // The remembered password was asked for and has not arrived: an empty field then means nothing.
    bool passwordPending_ = false;
    bool loggingIn_ = false;
    bool loginOk_ = false;
    bool wantRegister_ = false;
    bool closed_ = false;

    QLabel* imgLogo = nullptr;
    QLabel* lblver = nullptr;
    QComboBox* cbb_domain = nullptr;
    QLineEdit* edt_user = nullptr;
    QLineEdit* edt_pass = nullptr;
    QCheckBox* chk_rememberpass = nullptr;
    QCheckBox* chk_autologin = nullptr;
    QLabel* lbl_reg = nullptr;
    QLabel* lbl_help = nullptr;
    QLabel* lbl_getpassword = nullptr;
    QToolButton* btnNetConfig = nullptr;
    QPushButton* btn_login = nullptr;
    QPushButton* btn_close = nullptr;
    QLabel* lbl_status = nullptr;
    QLabel* lbl_storeNote = nullptr;
    QTimer tmrClose;
    QTimer tmrStoreWait;
};

}  // namespace morvale::ui
