// The workbench on a Wayland desktop, end to end: the real program inside a headless sway (XWayland
// and swaybar's tray there too) against the real service, run as the desktop's user.

#include "wayland_fixture.h"

namespace morvale::test {
namespace {

// The tray items swaybar's watcher has registered.
std::string TrayItems(const WaylandSession& desktop) {
    return desktop.Run("dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher "
                       "org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher "
                       "string:RegisteredStatusNotifierItems");
}

TEST_F(WaylandJourney, RunsNativelyAsItsDesktopFileWithItsTrayItem) {
    WaylandWorkbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    // A native window (xdg-shell), its app_id the desktop file's name.
    std::string window;
    EXPECT_TRUE(Until([&] { return !(window = SwayWindow("morvale")).empty(); }, seconds(20))) << Desktop().Tree();
    EXPECT_NE(window.find(R"("shell":"xdg_shell")"), std::string::npos) << window;
    EXPECT_TRUE(Until([&] { return TrayItems(Desktop()).find("StatusNotifierItem") != std::string::npos; }))
        << TrayItems(Desktop());
}

}  // namespace
}  // namespace morvale::test
