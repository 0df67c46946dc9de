// The Wayland test desktops themselves: on sway a native window (foot) shows and the tray host runs,
// weston takes clients, and everything of a session ends with it.

#include "support/wayland_session.h"

#include <gtest/gtest.h>

namespace morvale::test {
namespace {

TEST(WaylandSession, SwayShowsANativeWindowAndHostsTheTray) {
    std::string runtime;
    pid_t foot = -1;
    {
        WaylandSession session;
        ASSERT_TRUE(session.ready()) << session.error();
        EXPECT_FALSE(session.xDisplay().empty());
        EXPECT_TRUE(session.BusHas("org.kde.StatusNotifierWatcher"));
        foot = session.Start({"foot", "--app-id=probe-terminal"}).pid();
        EXPECT_TRUE(Until([&] { return session.HasWindow("probe-terminal"); }, std::chrono::seconds(20)))
            << session.Logs();
        // An X11 program reaches XWayland through the session's DISPLAY.
        EXPECT_NE(session.Run("xdpyinfo | grep -c 'number of screens'"), "");
        runtime = session.runtimeDir();
    }
    EXPECT_NE(kill(foot, 0), 0) << "foot outlived its session";
    EXPECT_TRUE(wayland_detail::ProcessesOf({}, "XDG_RUNTIME_DIR=" + runtime).empty())
        << "a process of the session outlived it";
}

TEST(WaylandSession, WestonTakesClients) {
    WaylandSession session(WaylandSession::Options{.compositor = WaylandSession::Compositor::Weston});
    ASSERT_TRUE(session.ready()) << session.error();
    EXPECT_TRUE(session.xDisplay().empty());
    EXPECT_NE(session.Run("wayland-info").find("xdg_wm_base"), std::string::npos) << session.Logs();
}

}  // namespace
}  // namespace morvale::test
