#pragma once

// The invisible start-up form: sets up the log, the settings and the session controller, then runs the
// sign-in loop (remembered or automatic sign-in, the login window) and opens the workbench. It owns
// the windows it creates and lives until the program ends.

#include <QObject>
#include <QString>
#include <memory>

namespace morvale {
class Client;
class TFileConfig;
}  // namespace morvale

namespace morvale::ui {

class QtExecutor;
class SecretStore;
class TDebugForm;
class TFirstForm;
class TLoginForm;
class TCustomerForm;
class ActionServer;

class TLoadForm : public QObject {
    Q_OBJECT
  public:
    TLoadForm();
    ~TLoadForm() override;

    // Runs the sign-in loop; true when the workbench is open (the program then runs until it ends),
    // false when the login window was closed without signing in or an update installer was started.
    bool RunStartup();

    Client& client() { return *client_; }
    // The settings' passwords (the remembered sign-in password, the proxy password).
    SecretStore& secrets() { return *secrets_; }
    TLoginForm* loginForm() const { return loginForm_.get(); }
    TCustomerForm* mainForm() const { return mainForm_.get(); }
    // Created at the first start or the first "注册新帐号"; null until then.
    TFirstForm* firstForm() const { return firstForm_.get(); }
    // Shown beside the workbench when general/Debug is 1; null otherwise.
    TDebugForm* debugForm() const { return debugForm_.get(); }

    // The caption of an operator's workbench window; another copy's window with this caption and the
    // class TCustomerForm means that operator is already signed in on this desktop.
    static QString MainCaption(const std::string& loginName, bool trace);

  private:
    void ApplyStartProxy();
    bool OtherCopyRunning(const std::string& user) const;
    void ShowFirstForm(bool registration);
    void ShowDebugForm();
    void ListenForActions();

    TFileConfig& config_;
    bool updateLaunched_ = false;
    QString desktop_;  // what the desktop gives, as said in the log at start
    std::unique_ptr<SecretStore> secrets_;
    std::unique_ptr<QtExecutor> executor_;
    std::unique_ptr<Client> client_;
    std::unique_ptr<TLoginForm> loginForm_;
    std::unique_ptr<TFirstForm> firstForm_;
    std::unique_ptr<TCustomerForm> mainForm_;
    std::unique_ptr<TDebugForm> debugForm_;
    // Answers `morvale --action` while the workbench is open.
    std::unique_ptr<ActionServer> actions_;
};

}  // namespace morvale::ui
