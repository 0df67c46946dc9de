#include "platform/desktop_session.h"

#include <wayland-client-core.h>

#include <cstdlib>
#include <string_view>

namespace morvale::platform {
namespace {

bool Set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

SessionVariables SessionVariables::FromEnvironment() {
    return {std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"), std::getenv("DISPLAY"),
            std::getenv("XDG_SESSION_TYPE")};
}

bool IsWaylandSession(const SessionVariables& vars) {
    return Set(vars.waylandDisplay) && !(Set(vars.sessionType) && std::string_view(vars.sessionType) == "x11");
}

std::string QtPlatformFor(const SessionVariables& vars) {
    if (Set(vars.qtPlatform)) return {};
    if (IsWaylandSession(vars)) return Set(vars.display) ? "wayland;xcb" : "wayland";
    if (Set(vars.display)) return "xcb";
    return {};
}

bool WaylandDisplayReachable() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return false;
    wl_display_disconnect(display);
    return true;
}

}  // namespace morvale::platform
