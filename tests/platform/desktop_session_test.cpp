// Which of Qt's platforms the program runs on, by the session it starts in.

#include "platform/desktop_session.h"

#include <gtest/gtest.h>

namespace morvale::platform {
namespace {

TEST(QtPlatformFor, WaylandWhereTheSessionIsWaylandX11WhereItIsX11OrAskedFor) {
    struct Row {
        SessionVariables vars;
        const char* expected;
    };
    const Row rows[] = {
        // Wayland, with XWayland as Qt's fallback where it runs.
        {{nullptr, "wayland-0", ":0", "wayland"}, "wayland;xcb"},
        {{nullptr, "wayland-0", nullptr, nullptr}, "wayland"},
        {{nullptr, "wayland-0", "", nullptr}, "wayland"},
        // X11 sessions, also one that leaks a WAYLAND_DISPLAY (a nested compositor).
        {{nullptr, nullptr, ":0", "x11"}, "xcb"},
        {{nullptr, "", ":1", nullptr}, "xcb"},
        {{nullptr, "wayland-0", ":0", "x11"}, "xcb"},
        // The operator's own choice stays.
        {{"xcb", "wayland-0", ":0", "wayland"}, ""},
        {{"offscreen", nullptr, nullptr, nullptr}, ""},
        // No display at all: nothing to choose.
        {{nullptr, nullptr, nullptr, "tty"}, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(QtPlatformFor(row.vars), row.expected)
            << "QT_QPA_PLATFORM=" << (row.vars.qtPlatform ? row.vars.qtPlatform : "-")
            << " WAYLAND_DISPLAY=" << (row.vars.waylandDisplay ? row.vars.waylandDisplay : "-")
            << " DISPLAY=" << (row.vars.display ? row.vars.display : "-")
            << " XDG_SESSION_TYPE=" << (row.vars.sessionType ? row.vars.sessionType : "-");
    }
}

}  // namespace
}  // namespace morvale::platform
