// The global keys and pasting on a Wayland desktop, end to end: the real program as a native client of
// a headless sway (support/wayland_session.h) against the real service, read through its widget
// probe. A shortcut of the desktop portal (xdg-desktop-portal with a small backend of the test's own,
// support/test_portal_backend.py) and `morvale --action` bring the window back from the tray; a reply
// picked in the floating window goes through the portal's RemoteDesktop where there is one, else the
// virtual keyboard types it into the native program before (foot); weston says what it lacks.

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
// The reply "问候" of the service's library.
const std::string kReply = reinterpret_cast<const char*>(u8"您好，请问有什么可以帮您？");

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
        // A desktop has a keyboard all along; the headless seat has one only while a virtual keyboard
        // exists, and programs that lose theirs miss keys while they set up the next. This one
        // (wtype sleeping for the length of the test) stays.
        if (options.compositor == WaylandSession::Compositor::Sway) session_->Start({"wtype", "-s", "600000"});
        sim_ = std::make_unique<Sim>();
        ASSERT_GT(sim_->port, 0);
    }

    // xdg-desktop-portal with the test's GlobalShortcuts and RemoteDesktop backend, named by a .portal
    // file of its own.
    void StartPortal() {
        WaylandSession& s = *session_;
        s.Start({"python3", MORVALE_SOURCE_DIR "/tests/support/test_portal_backend.py"}, {}, s.dir() + "/backend.log");
        ASSERT_TRUE(Until([&] { return s.BusHas(kBackendName); }, seconds(20))) << s.Logs();
        const std::string portals = s.NewFolder("portals");
        std::ofstream(portals + "/morvaletest.portal") << "[portal]\nDBusName=" << kBackendName
                                                       << "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;"
                                                          "org.freedesktop.impl.portal.RemoteDesktop;\n"
                                                          "UseIn=sway\n";
        s.GiveToUser(portals);
        s.Start({"/usr/libexec/xdg-desktop-portal", "--replace"}, {{"XDG_DESKTOP_PORTAL_DIR", portals}},
                s.dir() + "/portal.log");
        ASSERT_TRUE(Until([&] { return s.BusHas("org.freedesktop.portal.Desktop"); }, seconds(20))) << s.Logs();
    }

    // The workbench signed in automatically, a native window of the compositor.
    void StartWorkbench(const std::function<void(TFileConfig&)>& settings = {}) {
        WaylandSession& s = *session_;
        home_ = s.NewFolder("workbench");
        TFileConfig config;
        OpenSettings(config, home_ + "/morvale.ini");
        RememberSignIn(config, "admin", true);
        if (settings) settings(config);
        config.Save();
        s.GiveToUser(home_);
        SessionEnv env = {{"MORVALE_HOME", home_},
                          {"MORVALE_BASE_URL", sim_->BaseUrl()},
                          {"MORVALE_INSPECT", probeFile()},
                          {"QT_QPA_PLATFORM", "wayland"},
                          {"QT_QUICK_BACKEND", "software"}};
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

    // The floating reply window and its tree in the last probe dump.
    const ProbeWidget* FloatingTree() const {
        for (const auto* win : last_.Windows())
            if (win->visible() && win->name() == "TFAQForm")
                for (const auto* inner : last_.Inside(*win))
                    if (inner->name() == "tvFAQ" && inner->visible()) return inner;
        return nullptr;
    }
    // Clicks (twice: a double click) with the seat's pointer at `r`'s centre inside the program's
    // window whose title starts with `title`, placed where sway has it. Qt's Wayland platform knows no
    // place on the screen: a widget's place is the one inside its window.
    bool ClickIn(const std::string& title, const ProbeRect& r, int times = 1) {
        const std::string where = session_->Run(
            "swaymsg -r -t get_tree | python3 -c '\n"
            "import json, sys\n"
            "def walk(n):\n"
            "    yield n\n"
            "    for c in n.get(\"nodes\", []) + n.get(\"floating_nodes\", []): yield from walk(c)\n"
            "for n in walk(json.load(sys.stdin)):\n"
            "    if n.get(\"pid\") == " + std::to_string(workbench_->pid()) +
            " and (n.get(\"name\") or \"\").startswith(sys.argv[1]):\n"
            "        print(n[\"rect\"][\"x\"] + n[\"window_rect\"][\"x\"], n[\"rect\"][\"y\"] + n[\"window_rect\"][\"y\"])\n"
            "' '" + title + "'");
        std::smatch m;
        if (!std::regex_search(where, m, std::regex(R"((-?\d+) (-?\d+))"))) return false;
        const int x = std::stoi(m[1]) + r.centerX(), y = std::stoi(m[2]) + r.centerY();
        std::string clicks = "swaymsg 'seat seat0 cursor set " + std::to_string(x) + " " + std::to_string(y) + "'";
        for (int i = 0; i < times; ++i)
            clicks += " && swaymsg 'seat seat0 cursor press button1' && swaymsg 'seat seat0 cursor release button1'";
        int status = -1;
        session_->Run(clicks, seconds(10), &status);
        return status == 0;
    }

    // A native program to paste into (foot running cat, what it gets written to the returned file).
    std::string StartPasteTarget() {
        WaylandSession& s = *session_;
        const std::string out = s.NewFolder("typed") + "/out.txt";
        s.Start({"foot", "--app-id=paste-target", "sh", "-c", "stty -icanon -echo; cat > '" + out + "'"});
        EXPECT_TRUE(Until([&] { return s.HasWindow("paste-target"); }, seconds(20))) << s.Logs();
        return out;
    }

    // The operator, working in the paste target, picks the reply "问候" in the floating reply window
    // (shown with `morvale --action replies` when `again`): a click into its search field, the name
    // typed, Enter. The reply goes out with Enter.
    void PickReply(bool again) {
        WaylandSession& s = *session_;
        s.Run("swaymsg '[app_id=paste-target] focus'");
        if (again) s.Run(std::string(MORVALE_EXE) + " --action replies");
        const std::string question = reinterpret_cast<const char*>(u8"问候");
        const std::string title = reinterpret_cast<const char*>(u8"快捷回复");
        const auto filter = [&]() -> const ProbeWidget* {
            for (const auto* win : last_.Windows())
                if (win->visible() && win->name() == "TFAQForm")
                    for (const auto* inner : last_.Inside(*win))
                        if (inner->name() == "edtFilter") return inner;
            return nullptr;
        };
        ASSERT_TRUE(UntilMain([&](const ProbeWidget&) { return FloatingTree() != nullptr && filter() != nullptr; }))
            << "no floating reply window";
        ASSERT_TRUE(ClickIn(title, filter()->geo()));
        // wtype's first key makes its keyboard the seat's and may be read with the keymap before:
        // Shift, which types nothing, goes first, and the program is given a moment to take the keymap.
        // Escape clears what an earlier search left.
        s.Run(std::string("wtype -k Shift_L -s 200 ") + (filter()->text().empty() ? "" : "-k Escape ") + "'" +
              question + "'");
        ASSERT_TRUE(UntilMain([&](const ProbeWidget&) { return filter() != nullptr && filter()->text() == question; }))
            << "the search field did not get the reply's name";
        s.Run("wtype -k Shift_L -s 200 -k Return");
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

TEST_F(WaylandKeys, ThePortalsShortcutsAndTypingAndTheActionCommandReachTheWorkbench) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    ASSERT_NO_FATAL_FAILURE(StartPortal());
    const std::string out = StartPasteTarget();
    ASSERT_NO_FATAL_FAILURE(StartWorkbench([](TFileConfig& c) { c.SetInt("general/FaqStand", 1); }));

    // The keys of the settings are bound as the preferred triggers; the log says what was granted.
    ASSERT_TRUE(Until([&] { return BackendLog().find("bind ") != std::string::npos; }, seconds(20)))
        << BackendLog() << session_->Logs();
    EXPECT_NE(BackendLog().find("next-message=ALT+F2"), std::string::npos) << BackendLog();
    EXPECT_NE(BackendLog().find("replies=F2"), std::string::npos) << BackendLog();
    EXPECT_TRUE(Until([&] {
        return Log().find("global hot keys: xdg-desktop-portal GlobalShortcuts next-message=ALT+F2 replies=F2") !=
               std::string::npos;
    })) << Log();

    // `morvale --capabilities` names the routes the session gives.
    const std::string capabilities = session_->Run(std::string(MORVALE_EXE) + " --capabilities");
    EXPECT_NE(capabilities.find("GlobalShortcuts"), std::string::npos) << capabilities;
    EXPECT_NE(capabilities.find("RemoteDesktop"), std::string::npos) << capabilities;

    // Pasting takes the RemoteDesktop portal where there is one: the session starts (the desktop
    // asks the user) at the first paste only, and the reply goes as keysyms, Enter last.
    EXPECT_TRUE(Until([&] {
        return Log().find("paste into other programs: xdg-desktop-portal RemoteDesktop") != std::string::npos;
    })) << Log();
    const auto keysyms = [&] {
        std::size_t n = 0;
        for (std::size_t at = BackendLog().find("keysym "); at != std::string::npos;
             at = BackendLog().find("keysym ", at + 1))
            ++n;
        return n;
    };
    const std::size_t perReply = 13 + 1;  // the reply's characters and Enter
    for (const bool again : {false, true}) {
        ASSERT_NO_FATAL_FAILURE(PickReply(again));
        EXPECT_TRUE(Until([&] { return keysyms() == (again ? 2 : 1) * perReply; })) << BackendLog();
    }
    const std::string log = BackendLog();
    EXPECT_NE(log.find("rd-select"), std::string::npos);
    // The keyboard only. (The program also asks for the consent to be kept, persist_mode 2; Debian 12's
    // xdg-desktop-portal 1.16 does not pass that on to RemoteDesktop backends, later ones do.)
    EXPECT_NE(log.find("types=1"), std::string::npos) << log;
    EXPECT_EQ(log.find("rd-start"), log.rfind("rd-start")) << "asked twice: " << log;
    EXPECT_NE(log.find("keysym 0x10060a8"), std::string::npos) << log;  // 您
    EXPECT_NE(log.find("keysym 0xff0d"), std::string::npos) << log;     // Return
    EXPECT_EQ(ReadFile(out), "") << "the portal's keys are the desktop's to type";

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

// The floating reply window on sway: a reply picked there (double click) is typed into the native
// program the operator was in (foot running cat), with Enter, through the virtual keyboard.
TEST_F(WaylandKeys, AReplyPickedInTheFloatingWindowIsTypedIntoTheProgramBefore) {
    ASSERT_NO_FATAL_FAILURE(StartSession());
    const std::string out = StartPasteTarget();
    ASSERT_NO_FATAL_FAILURE(StartWorkbench([](TFileConfig& c) { c.SetInt("general/FaqStand", 1); }));
    EXPECT_TRUE(Until([&] {
        return Log().find("paste into other programs: Wayland virtual keyboard") != std::string::npos;
    })) << Log();
    const std::string capabilities = session_->Run(std::string(MORVALE_EXE) + " --capabilities");
    EXPECT_NE(capabilities.find("zwp_virtual_keyboard_v1"), std::string::npos) << capabilities;
    ASSERT_NO_FATAL_FAILURE(PickReply(false));
    EXPECT_TRUE(Until([&] { return ReadFile(out).find(kReply + "\n") != std::string::npos; }))
        << "typed: [" << ReadFile(out) << "]";
}

// weston offers neither portals nor a virtual keyboard: the program says so once, and a reply is left
// on the clipboard for the operator.
TEST_F(WaylandKeys, OnWestonTheProgramSaysWhatIsMissing) {
    ASSERT_NO_FATAL_FAILURE(StartSession(WaylandSession::Options{.compositor = WaylandSession::Compositor::Weston}));
    ASSERT_NO_FATAL_FAILURE(StartWorkbench());
    EXPECT_NE(Log().find("paste into other programs: clipboard only"), std::string::npos) << Log();
    EXPECT_TRUE(Until([&] { return Log().find("global hot keys: none (no GlobalShortcuts portal") != std::string::npos; }))
        << Log();
    const std::string capabilities = session_->Run(std::string(MORVALE_EXE) + " --capabilities");
    EXPECT_NE(capabilities.find(reinterpret_cast<const char*>(u8"热键: 无（可在桌面的快捷键设置中绑定 morvale --action）")),
              std::string::npos) << capabilities;
    EXPECT_NE(capabilities.find(reinterpret_cast<const char*>(u8"粘贴: 剪贴板（按 Ctrl+V 粘贴）")), std::string::npos)
        << capabilities;
}

}  // namespace
}  // namespace morvale::test
