#pragma once

// Idle time from the Wayland compositor, on a connection of its own to the session's compositor
// (WAYLAND_DISPLAY), so it works whichever platform Qt runs on: the ext-idle-notify-v1 protocol
// (wlroots 0.17+, KDE 6, ...), else KDE's older org_kde_kwin_idle (KDE 5, wlroots up to 0.17). The
// compositor counts the input of every program on the seat, native or XWayland.

#include <chrono>
#include <memory>
#include <string>

#include "platform/idle_monitor.h"

struct wl_display;

namespace morvale::platform {

class WaylandIdleMonitor : public IdleMonitor {
  public:
    // Connects to the compositor (`display`: a socket name; null: WAYLAND_DISPLAY). Null when there is
    // no compositor or it offers neither protocol (or no seat).
    static std::unique_ptr<WaylandIdleMonitor> Open(const char* display = nullptr);
    ~WaylandIdleMonitor() override;
    WaylandIdleMonitor(const WaylandIdleMonitor&) = delete;
    WaylandIdleMonitor& operator=(const WaylandIdleMonitor&) = delete;

    std::string route() const override;
    void Watch(std::chrono::milliseconds threshold) override;
    int fd() const override;
    void Dispatch() override;
    bool lost() const override;

    struct Globals;  // the compositor's objects (internal)

  private:
    friend struct IdleEvents;
    explicit WaylandIdleMonitor(std::unique_ptr<Globals> globals);
    void StopWatch();
    void Flush();

    std::unique_ptr<Globals> g_;
};

}  // namespace morvale::platform
