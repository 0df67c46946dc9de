#pragma once

// The workbench's side of the self-update: the five-minute check timer (tmrAutoUpdate), the updater
// it drives, and UpdateReady, which tells the operator that a new version waits: a tray balloon, or
// the question whether to restart now; or, for a program the system's package manager installed, that
// a newer version exists and where to get it.

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "update/auto_update.h"
#include "update/update_install.h"

class QWidget;

namespace morvale {
class Client;
}

namespace morvale::ui {

class TrayPort;

class UpdateNotice : public QObject {
    Q_OBJECT
  public:
    static constexpr int kCheckIntervalMs = 300000;
    static constexpr int kBalloonMs = 30000;

    // window: brought to the front for the question; tray: shows the balloon (may be null when there
    // is no tray); exitProgram: ends the program as the tray menu's exit does.
    UpdateNotice(Client& client, UpdateSetup setup, QWidget* window, TrayPort* tray,
                 std::function<void()> exitProgram);
    ~UpdateNotice() override;

    // Starts the timer and checks once at once.
    void Start();
    // Switches the periodic check on or off (the debug switch); a notice already shown keeps it off.
    void SetActive(bool active);
    void UpdateReady(int kind, const std::string& version, const std::string& notes);

    AutoUpdate& updater() { return *updater_; }
    QTimer& tmrAutoUpdate() { return timer_; }
    bool updateNotified() const { return updateNotified_; }
    // The URL of a check: the service, its update path, the program, its version and the operator's site.
    std::string CheckUrl() const;
    // How "restart now" starts the installer (tests record it instead).
    void SetLauncher(InstallerLauncher launch) { launch_ = std::move(launch); }

  private:
    void tmrAutoUpdateTimer();
    void RestartNow();

    Client& client_;
    UpdateSetup setup_;
    QWidget* window_;
    TrayPort* tray_;
    std::function<void()> exitProgram_;
    InstallerLauncher launch_ = LaunchInstallerDetached;
    QTimer timer_;
    bool updateNotified_ = false;
    std::unique_ptr<AutoUpdate> updater_;
};

}  // namespace morvale::ui
