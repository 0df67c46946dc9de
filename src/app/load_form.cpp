#include "app/load_form.h"

#include <QApplication>

#include "app/crash_report.h"
#include "app/first_form.h"
#include "app/login_form.h"
#include "app/old_settings.h"
#include "update/update_install.h"
#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "net/net.h"
#include "platform/x11_windows.h"
#include "session/client.h"
#include "ui/common/desktop_capabilities.h"
#include "ui/common/program_proxy.h"
#include "ui/common/qt_executor.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"
#include "ui/tools/debug_form.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/workbench_actions.h"

namespace morvale::ui {

TLoadForm::TLoadForm() : config_([] {
      // The log rotates before the first line of this run is written to it.
      RotateLog(LogFilePath());
      SetLogFilePath(LogFilePath());
      // A crash of the last run is said in this run's log.
      ReportPreviousCrash(LogFilePath());
      return std::ref(Config());
  }()) {
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(ToQ(AppTitle()));
    // A downloaded update waiting to be installed: its installer takes over and the program ends.
    updateLaunched_ = InstallPendingUpdate(ProgramUpdateSetup(config_));
    // Settings of an older version are converted once (the converted file no longer has the marker).
    if (!updateLaunched_ && HasOldSettings(config_)) {
        LogLine("Form", 0, "老配置转换为新配置");
        ConvertOldSettings(config_);
    }
    secrets_ = std::make_unique<SecretStore>(config_);
    // Passwords a former version (or a run without a secret service) left in the settings file.
    if (!updateLaunched_) secrets_->MoveSettingsPasswords();
    executor_ = std::make_unique<QtExecutor>();
    ClientOptions options;
    options.maxUploadBytes = MaxUploadBytes(config_);
    client_ = std::make_unique<Client>(std::make_unique<Net>(), *executor_, options);
    ApplyAutoStart();
}

TLoadForm::~TLoadForm() {
    DebugOutput("TLoadForm::FormClose");
    debugForm_.reset();
    actions_.reset();
    mainForm_.reset();
    firstForm_.reset();
    loginForm_.reset();
    // A password the store has not confirmed yet must not be lost with the program.
    secrets_->Flush();
    // The controller goes last: the windows unregister from it as they go.
    client_.reset();
    DebugOutput("TLoadForm::~TLoadForm");
}

QString TLoadForm::MainCaption(const std::string& loginName, bool trace) {
    return ToQ(loginName + "工作台 - " + AppTitle()) + (trace ? QStringLiteral(" trace") : QString());
}

void TLoadForm::ApplyStartProxy() { UseSettingsProxy(*secrets_, *client_, this); }

bool TLoadForm::OtherCopyRunning(const std::string& user) const {
    const QByteArray title = MainCaption(user, false).toUtf8();
    return platform::TopLevelWindowExists("TCustomerForm", std::string_view(title.constData(), title.size()));
}

bool TLoadForm::RunStartup() {
    if (updateLaunched_) return false;
    const auto desktop = DesktopCapabilities();
    desktop_ = CapabilitiesText(desktop);
    LogLine("Form", 0, "[Desktop]" + ToGbk(CapabilitiesLine(desktop)));
    ApplyStartProxy();
    bool firstStart = false;
    loginForm_ = std::make_unique<TLoginForm>(*client_, *secrets_);
    bool wantRegistration = false;
    for (;;) {
        bool firstPass = false;
        if (config_.GetInt("general/FirstRun") != 0) {
            firstStart = firstPass = true;
            config_.SetInt("general/FirstRun", 0);
            config_.Save();
        }
        if (firstPass || wantRegistration) {
            ShowFirstForm(wantRegistration);
        } else if (config_.GetInt("general/RememberPass") != 0) {
            const std::string site = config_.GetString("general/AutoLoginSite");
            const std::string user = config_.GetString("general/AutoLoginUser");
            if (site.size() > 1 && user.size() > 1) {
                // The automatic sign-in waits for the password from the secret store.
                loginForm_->FillRemembered(
                    site, user, config_.GetInt("general/AutoLogin") != 0 && !OtherCopyRunning(LowerSignInName(user)));
            }
        }
        if (config_.GetInt("general/Trace") == 1) client_->SetTraceOp();
        loginForm_->exec();
        if (loginForm_->loginOk()) break;
        if (loginForm_->wantRegister()) {
            wantRegistration = true;
            continue;
        }
        return false;
    }
    mainForm_ = std::make_unique<TCustomerForm>(*client_, *secrets_, NotificationPorts::Desktop(), firstStart);
    mainForm_->show();
    ListenForActions();
    if (config_.GetInt("general/Debug") == 1) ShowDebugForm();
    return true;
}

void TLoadForm::ListenForActions() {
    actions_ = std::make_unique<ActionServer>();
    connect(actions_.get(), &ActionServer::Requested, mainForm_.get(), &TCustomerForm::RunAction);
    if (actions_->Listen()) return;
    // Another workbench of this user answers them (or the runtime folder is unusable).
    LogLine("Form", 0, "[TLoadForm]--action 由另一个已运行的工作台响应");
}

void TLoadForm::ShowFirstForm(bool registration) {
    if (!firstForm_) firstForm_ = std::make_unique<TFirstForm>(*client_);
    firstForm_->SetRegisterMode(registration);
    // The two windows take each other's place on the screen (the first-run window has a place only
    // once it was shown).
    if (registration) firstForm_->move(loginForm_->pos());
    firstForm_->exec();
    if (!registration) loginForm_->move(firstForm_->pos());
    if (!firstForm_->loginNow()) return;
    loginForm_->StartLogin(firstForm_->site(), firstForm_->user(), firstForm_->password());
    // Kept in memory only: the login window saves it when it closes.
    config_.SetInt("general/AutoLogin", 1);
}

void TLoadForm::ShowDebugForm() {
    debugForm_ = std::make_unique<TDebugForm>(*client_);
    QString caption = ToQ(client_->user()->loginName) + QStringLiteral(" DebugTool");
    if (config_.GetInt("general/Trace") == 1) caption += QStringLiteral(" trace");
    debugForm_->setWindowTitle(caption);
    TCustomerForm* main = mainForm_.get();
    debugForm_->SetUpdateTimerControl([main] { main->SetAutoUpdateActive(false); },
                                      [main] { main->SetAutoUpdateActive(true); });
    debugForm_->SetDesktopCapabilities(desktop_);
    debugForm_->show();
}

}  // namespace morvale::ui
