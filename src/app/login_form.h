#pragma once

// The modal sign-in window. The start-up sequence may fill it or start a sign-in before showing it,
// and reads its outcome flags after it closed: signed in, registration wanted, or closed.

#include <QDialog>
#include <QTimer>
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

class TLoginForm : public QDialog, public ClientListener {
    Q_OBJECT
  public:
    TLoginForm(Client& client, TFileConfig& config, QWidget* parent = nullptr);
    ~TLoginForm() override;

    // Texts are GBK. Site and operator name are shown lower-cased.
    void SetLoginFields(const std::string& site, const std::string& user, const std::string& password);
    void StartLogin(const std::string& site, const std::string& user, const std::string& password);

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
    void Warn(const QString& text, QWidget* focus = nullptr, std::function<void()> closed = {});
    std::string Field(const QWidget* field) const;

    Client& client_;
    TFileConfig& config_;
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
    QTimer tmrClose;
};

}  // namespace morvale::ui
