#include "ui/workbench/auto_away_watcher.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "core/file_config.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "platform/x11_idle.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

using std::chrono::milliseconds;

namespace {

constexpr int kDefaultMinutes = 10;

IdleSource WithClock(std::unique_ptr<platform::IdleClock> clock) {
    IdleSource source;
    source.clock = std::move(clock);
    return source;
}

}  // namespace

AutoAwayWatcher::AutoAwayWatcher(QObject* parent) : AutoAwayWatcher(ChooseIdleSource(), parent) {}

AutoAwayWatcher::AutoAwayWatcher(std::unique_ptr<platform::IdleClock> clock, QObject* parent)
    : AutoAwayWatcher(WithClock(std::move(clock)), parent) {}

AutoAwayWatcher::AutoAwayWatcher(IdleSource source, QObject* parent)
    : QObject(parent), clock_(std::move(source.clock)), monitor_(std::move(source.monitor)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &AutoAwayWatcher::ReadIdle);
    if (monitor_) {
        // The desktop tells when the threshold is reached and when input comes after it: no reading,
        // no timer.
        clock_.reset();
        rules_.SetInputEvents(true);
        monitor_->SetListener([this](platform::IdleMonitor::Event event) { MonitorSaid(event); });
        if (monitor_->fd() >= 0) {
            monitorNotifier_ = std::make_unique<QSocketNotifier>(monitor_->fd(), QSocketNotifier::Read);
            connect(monitorNotifier_.get(), &QSocketNotifier::activated, this, [this] {
                monitor_->Dispatch();
                if (monitor_->lost()) {
                    LogLine("Form", 0, "[AutoAway]the desktop's idle monitor went away: no idle time");
                    monitorNotifier_->setEnabled(false);
                    route_.clear();
                }
            });
        }
    }
    if (clock_ && !clock_->available()) {
        LogLine("Form", 0, "[AutoAway]X server has no screen-saver extension: no idle time");
        clock_.reset();
    }
    if (clock_ && clock_->inputEventsAvailable()) {
        // Quiet while away: no timer, the connection's socket wakes the program at the first input.
        notifier_ = std::make_unique<QSocketNotifier>(clock_->fd(), QSocketNotifier::Read);
        notifier_->setEnabled(false);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &AutoAwayWatcher::InputArrived);
        rules_.SetInputEvents(true);
    } else if (clock_) {
        LogLine("Form", 0, "[AutoAway]X server has no XInput2: the return is seen by reading the idle time");
    }
    route_ = monitor_ ? monitor_->route() : clock_ ? std::string("X11 MIT-SCREEN-SAVER") : std::string();
    LogLine("Form", 0,
            route_.empty() ? std::string("[AutoAway]no idle time on this desktop: away only at the screen lock")
                           : "[AutoAway]idle time from " + route_);
    // Any sender and any object path: desktops put the screen saver at /ScreenSaver,
    // /org/freedesktop/ScreenSaver or /org/gnome/ScreenSaver.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        for (const char* iface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
            bus.connect(QString(), QString(), QLatin1String(iface), QStringLiteral("ActiveChanged"), this,
                        SLOT(ScreenSaverActiveChanged(bool)));
    }
}

AutoAwayWatcher::~AutoAwayWatcher() = default;

milliseconds AutoAwayWatcher::Threshold(const TFileConfig& config) {
    const std::string text = Trim(config.GetString("workbench/AutoAwayMinutes"));
    const int minutes = text.empty() ? kDefaultMinutes : config.GetInt("workbench/AutoAwayMinutes");
    if (minutes <= 0) return milliseconds{0};
    if (const char* seconds = std::getenv("MORVALE_AUTO_AWAY_SECONDS")) {
        const int value = std::atoi(seconds);
        if (value > 0) return std::chrono::seconds(value);
    }
    return std::chrono::minutes(minutes);
}

void AutoAwayWatcher::SetThreshold(milliseconds threshold) {
    const milliseconds before = rules_.threshold();
    rules_.SetThreshold(threshold);
    // The desktop's watch starts counting anew when replaced: only a changed threshold replaces it
    // (the settings are applied again after every change in the options window).
    if (monitor_ && (rules_.threshold() != before || !watching_)) {
        monitor_->Watch(rules_.threshold());
        watching_ = true;
    }
    // A new threshold: the next reading is due at a new time (or never).
    if (rules_.status() == AutoAway::Status::Online) {
        timer_.stop();
        if (rules_.enabled()) ReadIdle();
    }
}

void AutoAwayWatcher::Chose(bool online) {
    rules_.Chose(online);
    note_.clear();
    timer_.stop();
    WaitForInput(false);
    if (online && rules_.enabled()) ReadIdle();
}

void AutoAwayWatcher::ScreenSaverActiveChanged(bool active) {
    LogLine("Form", 1, std::string("[AutoAway]ScreenSaver ActiveChanged ") + (active ? "true" : "false"));
    Carry(rules_.Locked(active));
    if (rules_.status() == AutoAway::Status::AutoAway && rules_.locked()) {
        // Typing the password is not the return: the unlock is.
        timer_.stop();
        WaitForInput(false);
    } else if (!timer_.isActive() && clock_) {
        ReadIdle();
    }
}

void AutoAwayWatcher::ReadIdle() {
    if (!clock_) return;
    const auto idle = clock_->IdleMilliseconds();
    if (!idle) return;
    const milliseconds reading{static_cast<milliseconds::rep>(*idle)};
    Carry(rules_.Idle(reading));
    const bool starting = notifier_ && rules_.WaitsForInput() && !clock_->watching();
    Arm(reading);
    if (!starting) return;
    // Input between that reading and the server taking the selection sent no event; the idle time
    // still shows it.
    if (const auto again = clock_->IdleMilliseconds()) {
        const milliseconds next{static_cast<milliseconds::rep>(*again)};
        Carry(rules_.Idle(next));
        Arm(next);
    }
    // That round trip may have read events off the socket, where the notifier no longer sees them.
    if (waitingForInput()) InputArrived();
}

void AutoAwayWatcher::InputArrived() {
    if (!clock_ || !clock_->TakeInput()) return;
    Carry(rules_.Input());
    Arm(milliseconds{0});
}

void AutoAwayWatcher::Arm(milliseconds idle) {
    WaitForInput(notifier_ && rules_.WaitsForInput());
    const auto next = rules_.NextReading(idle);
    if (next) {
        timer_.start(*next);
    } else {
        timer_.stop();
    }
}

void AutoAwayWatcher::WaitForInput(bool on) {
    if (!notifier_ || clock_->watching() == on) return;
    // The events are asked for only while waiting: once back, the operator's work sends nothing here.
    clock_->WatchInput(on);
    notifier_->setEnabled(on);
}

void AutoAwayWatcher::MonitorSaid(platform::IdleMonitor::Event event) {
    if (event == platform::IdleMonitor::Event::Idle) {
        // The desktop counted the threshold: as a reading of exactly that long.
        Carry(rules_.Idle(rules_.threshold()));
    } else {
        Carry(rules_.Input());
    }
}

void AutoAwayWatcher::Carry(AutoAway::Step step) {
    if (step == AutoAway::Step::GoAway) {
        if (rules_.reason() == AutoAway::Reason::Locked) {
            note_ = QStringLiteral(u"屏幕已锁定，已自动离开");
        } else {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(rules_.threshold()).count();
            note_ = seconds % 60 == 0 ? QStringLiteral(u"%1分钟无操作，已自动离开").arg(seconds / 60)
                                      : QStringLiteral(u"%1秒无操作，已自动离开").arg(seconds);
        }
        LogLine("Form", 0, "[AutoAway]away: " + ToGbk(note_));
        emit WentAway(note_);
    } else if (step == AutoAway::Step::GoOnline) {
        note_.clear();
        LogLine("Form", 0, "[AutoAway]online again");
        emit CameBack();
    }
}

}  // namespace morvale::ui
