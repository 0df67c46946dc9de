#include "ui/common/idle_source.h"

#include <QDBusConnection>
#include <QGuiApplication>

#include "platform/desktop_session.h"
#include "platform/idle_monitor.h"
#include "platform/mutter_idle.h"
#include "platform/wayland_idle.h"
#include "platform/x11_idle.h"

namespace morvale::ui {

IdleSource::IdleSource() = default;
IdleSource::IdleSource(IdleSource&&) noexcept = default;
IdleSource& IdleSource::operator=(IdleSource&&) noexcept = default;
IdleSource::~IdleSource() = default;

std::string IdleSource::route() const {
    if (monitor) return monitor->route();
    if (clock && clock->available()) return "X11 MIT-SCREEN-SAVER";
    return {};
}

IdleSource ChooseIdleSource() {
    IdleSource source;
    const bool wayland = platform::IsWaylandSession(platform::SessionVariables::FromEnvironment());
    if (wayland) source.monitor = platform::WaylandIdleMonitor::Open();
    if (!source.monitor) source.monitor = platform::MutterIdleMonitor::Open(QDBusConnection::sessionBus());
    // The X server's own clock only where X is the session's display server (elsewhere, as in the
    // tests' offscreen platform, there is no display to read).
    if (!source.monitor && !wayland && QGuiApplication::platformName() == QLatin1String("xcb"))
        source.clock = std::make_unique<platform::IdleClock>();
    return source;
}

const std::string& SessionIdleRoute() {
    static const std::string route = ChooseIdleSource().route();
    return route;
}

}  // namespace morvale::ui
