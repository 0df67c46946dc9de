#pragma once

// Watches for the operator leaving the desk, from the idle source the session offers (idle_source.h):
// the desktop's idle monitor (Wayland compositor, GNOME), which tells when the threshold is reached and
// the first input after it; or the X server's idle time (read once when the threshold could first be
// reached; while away by itself the first input event from the server brings the operator back, or,
// on a server without XInput2, a reading every 1.5 s). And the desktop's screen lock (ActiveChanged of
// org.freedesktop.ScreenSaver and org.gnome.ScreenSaver on the session bus). The rules are AutoAway's;
// the window carries out the status changes and shows the note.

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>

#include "platform/idle_monitor.h"
#include "ui/common/idle_source.h"
#include "ui/workbench/auto_away.h"

namespace morvale {
class TFileConfig;
}

namespace morvale::platform {
class IdleClock;
}

namespace morvale::ui {

class AutoAwayWatcher : public QObject {
    Q_OBJECT
  public:
    // With the source the session offers.
    explicit AutoAwayWatcher(QObject* parent = nullptr);
    // With a source of the caller's (a display or a desktop of its own); none: only the lock counts.
    AutoAwayWatcher(IdleSource source, QObject* parent);
    AutoAwayWatcher(std::unique_ptr<platform::IdleClock> clock, QObject* parent);
    ~AutoAwayWatcher() override;

    // workbench/AutoAwayMinutes, 10 when not set, 0 for never. The environment variable
    // MORVALE_AUTO_AWAY_SECONDS, when positive, replaces a non-zero setting with that many seconds
    // (tests wait seconds, not minutes).
    static std::chrono::milliseconds Threshold(const TFileConfig& config);

    void SetThreshold(std::chrono::milliseconds threshold);
    // The operator chose a status in the menu: online, or anything else.
    void Chose(bool online);
    // What the window says while away by itself ("10分钟无操作，已自动离开"); empty otherwise.
    QString note() const { return note_; }
    const AutoAway& rules() const { return rules_; }
    // A reading of the idle time is due (the timer runs).
    bool polling() const { return timer_.isActive(); }
    // The server sends the next keyboard or mouse input.
    bool waitingForInput() const { return notifier_ && notifier_->isEnabled(); }
    // Where the idle time comes from (IdleSource::route); empty: nowhere, only the lock counts.
    const std::string& idleRoute() const { return route_; }

  signals:
    // Set the status away, saying why; and back to online.
    void WentAway(const QString& note);
    void CameBack();

  public slots:
    // The desktop's screen saver (and lock) came on or went off.
    void ScreenSaverActiveChanged(bool active);

  private:
    void ReadIdle();
    void InputArrived();
    void Carry(AutoAway::Step step);
    // Sets up what comes next after a reading (or an input, idle 0): the timer, the wait for input.
    void Arm(std::chrono::milliseconds idle);
    void WaitForInput(bool on);
    void MonitorSaid(platform::IdleMonitor::Event event);

    AutoAway rules_;
    std::unique_ptr<platform::IdleClock> clock_;
    std::unique_ptr<QSocketNotifier> notifier_;  // on the clock's connection, when it has input events
    std::unique_ptr<platform::IdleMonitor> monitor_;
    std::unique_ptr<QSocketNotifier> monitorNotifier_;  // on the monitor's socket, when it has one
    bool watching_ = false;  // the monitor was given a threshold
    std::string route_;
    QTimer timer_;
    QString note_;
};

}  // namespace morvale::ui
