// The global keys and pasting on a Wayland desktop, end to end: the real program as a native client of
// a headless sway (support/wayland_session.h) against the real service, read through its widget
// probe. A shortcut of the desktop portal (xdg-desktop-portal with a small backend of the test's own,
// support/shortcuts_portal_backend.py) and `morvale --action` bring the window back from the tray.

#include <sys/stat.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/file_config.h"
#include "support/child_process.h"
#include "support/remembered_sign_in.h"
#include "support/until.h"
#include "support/wayland_session.h"
#include "support/widget_probe_reader.h"
#include "support/workbench_process.h"

namespace morvale::test {
namespace {

using std::chrono::seconds;

const std::string kBackendName = "org.freedesktop.impl.portal.desktop.morvaletest";

class WaylandKeys : public testing::Test {
  protected:
    void TearDown() override {
        if (!HasFailure() || session_ == nullptr) return;
        session_->Keep();
        std::fprintf(stderr, "session folder kept: %s\n%s\n", session_->dir().c_str(), session_->Logs().c_str());
        if (!home_.empty()) std::fprintf(stderr, "workbench log:\n%s\n", ReadFile(home_ + "/morvale.cdd").c_str());
    }

    void StartSession(WaylandSession::Options options = {}) {
        options.xwayland = false;  // the program is a native client here
        session_ = std::make_unique<WaylandSession>(options);
        ASSERT_TRUE(session_->ready()) << session_->error();
        sim_ = std::make_unique<Sim>();
        ASSERT_GT(sim_->port, 0);
    }

    // xdg-desktop-portal with the test's GlobalShortcuts backend, named by a .portal file of its own.
    void StartShortcutsPortal() {
        WaylandSession& s = *session_;
        s.Start({"python3", MORVALE_SOURCE_DIR "/tests/support/shortcuts_portal_backend.py"}, {}, s.dir() + "/backend.log");
        ASSERT_TRUE(Until([&] { return s.BusHas(kBackendName); }, seconds(20))) << s.Logs();
        const std::string portals = s.NewFolder("portals");
        std::ofstream(portals + "/morvaletest.portal") << "[portal]\nDBusName=" << kBackendName
                                                       << "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                                                          "UseIn=sway\n";
        s.GiveToUser(portals);
        s.Start({"/usr/libexec/xdg-desktop-portal", "--replace"}, {{"XDG_DESKTOP_PORTAL_DIR", portals}},
                s.dir() + "/portal.log");
        ASSERT_TRUE(Until([&] { return s.BusHas("org.freedesktop.portal.Desktop"); }, seconds(20))) << s.Logs();
    }

    // The workbench signed in automatically, a native window of the compositor.
    void StartWorkbench(const SessionEnv& extra = {}) {
        WaylandSession& s = *session_;
        home_ = s.NewFolder("workbench");
        TFileConfig config;
        OpenSettings(config, home_ + "/morvale.ini");
        RememberSignIn(config, "admin", true);
        config.Save();
        s.GiveToUser(home_);
        SessionEnv env = {{"MORVALE_HOME", home_},
                          {"MORVALE_BASE_URL", sim_->BaseUrl()},
                          {"MORVALE_INSPECT", probeFile()},
                          {"QT_QPA_PLATFORM", "wayland"},
                          {"QT_QUICK_BACKEND", "software"}};
        env.insert(env.end(), extra.begin(), extra.end());
        workbench_ = &s.Start({MORVALE_EXE}, env, home_ + "/stderr.log");
        ASSERT_TRUE(Until([&] { return Log().find("Process_DOWN_VISITOR_ALL") != std::string::npos; }, seconds(90)))
            << "did not sign in\n" << ReadFile(home_ + "/stderr.log");
        ASSERT_TRUE(UntilMain([](const ProbeWidget& m) { return m.visible(); })) << "no window";
    }

    std::string probeFile() const { return home_ + "/probe.txt"; }
    std::string Log() const { return ReadFile(home_ + "/morvale.cdd"); }
    std::string BackendLog() const { return ReadFile(session_->dir() + "/backend.log"); }

    bool UntilMain(const std::function<bool(const ProbeWidget&)>& check, std::chrono::milliseconds limit = seconds(20)) {
        return Until(
            [&] {
                auto dump = ReadWidgetProbe(workbench_->pid(), probeFile());
                if (!dump) return false;
                last_ = std::move(*dump);
                const ProbeWidget* main = last_.ByName("TCustomerForm");
                return main != nullptr && check(*main);
            },
            limit);
    }

    // The close box as the compositor sends it: the window goes into the tray.
    ::testing::AssertionResult CloseIntoTray() {
        session_->Run("swaymsg '[pid=" + std::to_string(workbench_->pid()) + "] kill'");
        if (UntilMain([](const ProbeWidget& m) { return !m.visible(); })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the close request did not hide the window";
    }

    std::unique_ptr<WaylandSession> session_;
    std::unique_ptr<Sim> sim_;
    std::string home_;
    SessionProcess* workbench_ = nullptr;
    ProbeDump last_;
};

TEST_F(WaylandKeys, APortalShortcutAndTheActionCommandBringTheWindowBack) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(StartShortcutsPortal());
    ASSERT_NO_FATAL_FAILURE(StartWorkbench());

    // The keys of the settings are bound as the preferred triggers; the log says what was granted.
    ASSERT_TRUE(Until([&] { return BackendLog().find("bind ") != std::string::npos; }, seconds(20)))
        << BackendLog() << session_->Logs();
    EXPECT_NE(BackendLog().find("next-message=ALT+F2"), std::string::npos) << BackendLog();
    EXPECT_NE(BackendLog().find("replies=F2"), std::string::npos) << BackendLog();
    EXPECT_TRUE(Until([&] {
        return Log().find("global hot keys: xdg-desktop-portal GlobalShortcuts next-message=ALT+F2 replies=F2") !=
               std::string::npos;
    })) << Log();

    // The desktop reports the shortcut pressed: the window comes back from the tray.
    ASSERT_TRUE(CloseIntoTray());
    const std::string press = "dbus-send --session --print-reply --dest=" + kBackendName +
                              " /org/morvale/test org.morvale.test.Shortcuts.Press string:next-message";
    EXPECT_NE(session_->Run(press).find("boolean true"), std::string::npos) << BackendLog();
    EXPECT_TRUE(UntilMain([](const ProbeWidget& m) { return m.visible(); })) << "the portal's shortcut did nothing";

    // `morvale --action show`, as the desktop's own shortcut settings would run it.
    ASSERT_TRUE(CloseIntoTray());
    int status = -1;
    session_->Run(std::string(MORVALE_EXE) + " --action show", seconds(20), &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(UntilMain([](const ProbeWidget& m) { return m.visible(); })) << "--action show did nothing";
}

}  // namespace
}  // namespace morvale::test
