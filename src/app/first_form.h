#pragma once

// The first-run window: greets a new user at the first start and registers a new site account with
// the service. The start-up sequence shows it modally and afterwards reads whether to sign in with the
// registered account (loginNow) and the registration fields.

#include <QDialog>
#include <string>

#include "session/callback.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace morvale {
class Client;
}  // namespace morvale

namespace morvale::ui {

class TFirstForm : public QDialog, public ClientListener {
    Q_OBJECT
  public:
    enum Page { WelcomePage = 0, RegisterPage = 1, DonePage = 2 };

    explicit TFirstForm(Client& client, QWidget* parent = nullptr);
    ~TFirstForm() override;

    // true: an empty registration page, ready for input (and no account to sign in with yet).
    // false: nothing changes.
    void SetRegisterMode(bool mode);

    bool loginNow() const { return loginNow_; }
    bool waiting() const { return waiting_; }
    Page page() const;
    // The registration fields (GBK), read after the window closed.
    std::string site() const;
    std::string user() const;
    std::string password() const;

    void OnClientCallback(const CallbackInfo& info) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    QWidget* CreateWelcomePage();
    QWidget* CreateRegistrationPage();
    QWidget* CreateDonePage();
    void ConnectSignals();
    void btn_regsiteClick();
    void SetEditable(bool on);

    Client& client_;
    bool loginNow_ = false;
    // A registration was sent and its reply is awaited; replies at any other time are stale.
    bool waiting_ = false;

    QLabel* imgLogo = nullptr;
    QLabel* lblver = nullptr;
    QStackedWidget* pages = nullptr;
    QPushButton* btn_first = nullptr;
    QPushButton* btn_login = nullptr;
    QLineEdit* edt_domain = nullptr;
    QLineEdit* edt_user = nullptr;
    QLineEdit* edt_pass1 = nullptr;
    QLineEdit* edt_pass2 = nullptr;
    QLineEdit* edt_email = nullptr;
    QLabel* lbl_error = nullptr;
    QPushButton* btn_regsite = nullptr;
    QPushButton* btn_close = nullptr;
    QLabel* lbl_site = nullptr;
    QLabel* lbl_user = nullptr;
    QLabel* lbl_pass = nullptr;
    QLabel* lbl_email = nullptr;
    QPushButton* btn_end = nullptr;
};

}  // namespace morvale::ui
