#pragma once

// What kind of desktop session the program starts in, from its environment, and which of Qt's
// platforms it runs on there: Wayland's own where the session is Wayland, X11 where it is X11 or
// where the operator asks for it (QT_QPA_PLATFORM=xcb).

#include <string>

namespace morvale::platform {

// The name of the program's desktop file (without ".desktop"): its Wayland app_id, the instance part
// of its X11 WM_CLASS, and its StartupWMClass.
inline constexpr char kDesktopFileName[] = "morvale";

// The variables the choice reads (null or empty: not set).
struct SessionVariables {
    const char* qtPlatform = nullptr;      // QT_QPA_PLATFORM
    const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
    const char* display = nullptr;         // DISPLAY
    const char* sessionType = nullptr;     // XDG_SESSION_TYPE
    // This process's environment.
    static SessionVariables FromEnvironment();
};

// The session is Wayland: WAYLAND_DISPLAY is set and the session does not call itself X11.
bool IsWaylandSession(const SessionVariables& vars);

// The value QT_QPA_PLATFORM is to get; empty: leave it as it is (the operator's choice, or no display
// at all). On Wayland "wayland", with X11 (XWayland) as Qt's fallback where DISPLAY is set too.
std::string QtPlatformFor(const SessionVariables& vars);

// True when the Wayland display (WAYLAND_DISPLAY) accepts a connection.
bool WaylandDisplayReachable();

}  // namespace morvale::platform
