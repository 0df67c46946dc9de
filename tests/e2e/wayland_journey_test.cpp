// The workbench on a Wayland desktop, end to end: the real program inside a headless sway (XWayland
// and swaybar's tray there too) against the real service, run as the desktop's user.

#include <filesystem>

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
    // Without a GPU no OpenGL is loaded: Mesa's software rasteriser alone costs some 40 MB.
    if (!std::filesystem::exists("/dev/dri/renderD128")) {
        const std::string maps = WaylandWorkbench::ReadFileText("/proc/" + std::to_string(w.pid()) + "/maps");
        EXPECT_EQ(maps.find("libLLVM"), std::string::npos);
        EXPECT_EQ(maps.find("swrast_dri"), std::string::npos);
    }
    // The log says once what the desktop gives (GBK, as the whole log).
    EXPECT_EQ(Count(w.log(), "[Desktop]"), 1u) << w.log();
    EXPECT_NE(w.log().find("[Desktop]平台=wayland"), std::string::npos) << w.log();
    // Run from its build folder, it registered no autostart entry unasked.
    EXPECT_FALSE(std::filesystem::exists(w.home + "/config/autostart/morvale.desktop"));
    EXPECT_NE(w.log().find("[AutoStart]run from its build folder"), std::string::npos);
}

TEST_F(WaylandJourney, CapabilitiesSayWhatTheDesktopGivesAndWhatItDoesNot) {
    int status = -1;
    const std::string said = Desktop().Run(std::string(MORVALE_EXE) + " --capabilities", seconds(30), &status);
    EXPECT_EQ(status, 0) << said;
    for (const char8_t* line : {u8"平台: wayland（会话：wayland, sway）",
                                u8"托盘: StatusNotifierItem (org.kde.StatusNotifierWatcher)",
                                u8"通知服务: 无（托盘气泡）", u8"空闲来源: org_kde_kwin_idle",
                                u8"密码存储: 无（密码存于设置文件）"})
        EXPECT_NE((said + "\n").find(U(line) + "\n"), std::string::npos) << U(line) << "\nin:\n" << said;
}

// weston has no tray, no notification server, no idle protocol and no portal: the program starts,
// signs in and says so, in the log and when asked.
TEST_F(WaylandJourney, OnABareWestonItSignsInAndSaysWhatIsMissing) {
    ASSERT_TRUE(OwnDesktop({.compositor = WaylandSession::Compositor::Weston}));
    WaylandWorkbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    for (const char* part : {"[Desktop]平台=wayland", "托盘=无", "通知服务=无", "空闲来源=无", "密码存储=无"})
        EXPECT_NE(w.log().find(part), std::string::npos) << part << " not in the log:\n" << w.log();
    EXPECT_NE(w.log().find("[AutoAway]no idle time on this desktop: away only at the screen lock"), std::string::npos);
    EXPECT_TRUE(w.process->running());
}

// Without a tray host, a close request of the desktop (sway's kill: xdg_toplevel.close; weston has no
// way to ask for one from outside) minimises the window: the program stays, signed in.
TEST_F(WaylandJourney, WithoutATrayACloseRequestLeavesTheProgramRunning) {
    ASSERT_TRUE(OwnDesktop({.tray = false}));
    WaylandWorkbench& w = NewWorkbench("admin");
    ASSERT_NO_FATAL_FAILURE(Start(w));
    ASSERT_TRUE(Until([&] { return !SwayWindow("morvale").empty(); })) << Desktop().Tree();
    Desktop().Run("swaymsg '[app_id=\"morvale\"] kill'");
    EXPECT_TRUE(Until([&] { return w.log().find("没有系统托盘，窗口最小化") != std::string::npos; })) << w.log();
    EXPECT_TRUE(w.process->running()) << w.err();
    EXPECT_EQ(Status(w.login), "online");
}

class WaylandAway : public WaylandJourney {
  protected:
    bool UntilStatus(WaylandWorkbench& w, const std::string& status, const std::string& panel) {
        return Until([&] { return Status(w.login) == status; }, seconds(30)) &&
               UntilShown(w, [&](const ProbeDump&) { return Panel(w) == panel; });
    }
    // The app_id of the window with the keyboard focus.
    std::string Focused() const {
        return Desktop().Run("swaymsg -r -t get_tree | jq -r '.. | objects | select(.focused == true) | .app_id'");
    }
};

TEST_F(WaylandAway, IdleFromTheCompositorGoesAwayInputComesBackTypingElsewhereStays) {
    WaylandWorkbench& w = NewWorkbench("admin", {}, {{"MORVALE_AUTO_AWAY_SECONDS", "3"}});
    ASSERT_NO_FATAL_FAILURE(Start(w));
    EXPECT_NE(w.log().find("[AutoAway]idle time from org_kde_kwin_idle"), std::string::npos) << w.log();

    // Nobody touches anything: away, and the window says why.
    EXPECT_TRUE(UntilStatus(w, "away", U(u8"3秒无操作，已自动离开"))) << Status(w.login) << " " << Panel(w);
    // A key pressed (on the seat's keyboard, whatever window has the focus): online again.
    Desktop().Run("wtype -k Shift_L");
    EXPECT_TRUE(UntilStatus(w, "online", U(u8"已连接"))) << Status(w.login) << " " << Panel(w);

    // The operator types in another program's native window for twice the threshold: never away.
    const std::string typed = Desktop().dir() + "/typed.txt";
    Desktop().Start({"foot", "--app-id=typing-target", "sh", "-c", "cat > " + typed});
    ASSERT_TRUE(Until([&] { return Focused() == "typing-target"; })) << Desktop().Tree();
    SessionProcess& typing = Desktop().Start({"wtype", "-d", "200", "the operator is typing here!!\n"});
    std::string seen = Status(w.login);
    while (typing.running()) {
        const std::string now = Status(w.login);
        if (now != "online") seen = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(seen, "online") << "away while the operator typed in a native window";
    // (The first key of a new virtual keyboard may go before the window has its key map.)
    EXPECT_TRUE(Until([&] { return WaylandWorkbench::ReadFileText(typed).find("operator is typing here!!\n") != std::string::npos; }))
        << "the typing did not reach the native window: " << WaylandWorkbench::ReadFileText(typed);
    // Hands off again: away once more.
    EXPECT_TRUE(UntilStatus(w, "away", U(u8"3秒无操作，已自动离开"))) << Status(w.login);
}

}  // namespace
}  // namespace morvale::test
