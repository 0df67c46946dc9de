#pragma once

// Idle time from GNOME's idle monitor on the session bus (org.gnome.Mutter.IdleMonitor, GNOME Shell
// on Wayland and on X11): an idle watch for the threshold, and after it fired a one-time watch for
// the user's next activity. Calls go out without waiting for their answers; should the monitor's
// owner change (the shell restarted), the watches are set again with the new one.

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <chrono>
#include <memory>
#include <string>

#include "platform/idle_monitor.h"

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace morvale::platform {

class MutterIdleMonitor : public QObject, public IdleMonitor {
    Q_OBJECT
  public:
    static constexpr const char* kService = "org.gnome.Mutter.IdleMonitor";

    // Null when nobody owns the monitor's name on `bus`.
    static std::unique_ptr<MutterIdleMonitor> Open(const QDBusConnection& bus);
    ~MutterIdleMonitor() override;

    std::string route() const override { return kService; }
    void Watch(std::chrono::milliseconds threshold) override;

  private slots:
    void WatchFired(uint id);

  private:
    explicit MutterIdleMonitor(const QDBusConnection& bus);
    // Asks for a watch; its id is kept in `*slot` once the answer comes (a fired signal of a watch
    // asked for before may come first: it is matched once the id is known).
    void Add(const char* method, const QList<QVariant>& args, uint* slot);
    void Remove(uint* id);
    void Reset();

    QDBusConnection bus_;
    QDBusServiceWatcher* owner_ = nullptr;
    std::chrono::milliseconds threshold_{0};
    uint idleWatch_ = 0;    // 0: none
    uint activeWatch_ = 0;  // 0: none
    int pending_ = 0;       // watches asked for, their ids not known yet
    QList<uint> early_;     // ids fired meanwhile, matched when the answers come
    bool idle_ = false;     // Idle told, Resumed not yet
    unsigned generation_ = 0;  // answers to calls of an earlier Watch are ignored
};

}  // namespace morvale::platform
