#pragma once

// The fixture of the journeys on Wayland desktops: a headless sway (XWayland, swaybar as the tray
// host, a private session bus) shared by a suite, a real morvale-sim per test, and real morvale
// programs run inside the desktop as its user, each with its files in a folder of that user's. What
// a program shows is read through its widget probe (as on X11), where its windows are through
// swaymsg, what reached the service through the service's control API, what it did through its log.
// Input is real input to the compositor: wtype types into the focused window (a virtual keyboard).
//
// A failing test keeps a screenshot (grim) and the last probe dump of each program in the build
// folder's gui-artifacts, and prints each program's standard error and the session's logs.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/file_config.h"
#include "support/child_process.h"
#include "support/remembered_sign_in.h"
#include "support/until.h"
#include "support/wayland_session.h"
#include "support/widget_probe_reader.h"

namespace morvale::test {
namespace {

using std::chrono::seconds;

// UTF-8 text (narrow literals are compiled as GBK here).
inline std::string U(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// One operator's workbench inside the desktop.
struct WaylandWorkbench {
    std::string login;
    std::string home;  // MORVALE_HOME, owned by the session's user
    SessionEnv env;
    SessionProcess* process = nullptr;
    ProbeDump last;  // the latest probe dump

    std::string probeFile() const { return home + "/probe.txt"; }
    std::string settingsFile() const { return home + "/morvale.ini"; }
    std::string log() const { return ReadFileText(home + "/morvale.cdd"); }
    std::string err() const { return ReadFileText(home + "/stderr.txt"); }
    pid_t pid() const { return process ? process->pid() : -1; }

    static std::string ReadFileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

class WaylandJourney : public testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new WaylandSession(); }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(desktop_->ready()) << desktop_->error();
        sim = std::make_unique<Sim>();
        ASSERT_GT(sim->port, 0);
    }

    void TearDown() override {
        if (HasFailure()) {
            mkdir(MORVALE_ARTIFACTS, 0755);
            const std::string name =
                std::string("wayland_") + testing::UnitTest::GetInstance()->current_test_info()->name();
            const std::string shot = std::string(MORVALE_ARTIFACTS) + "/" + name + ".png";
            if (Desktop().Screenshot(shot)) std::fprintf(stderr, "screenshot of the failed test: %s\n", shot.c_str());
            for (auto& w : ops) {
                const std::string dump = std::string(MORVALE_ARTIFACTS) + "/" + name + "_" + w->login + ".probe.txt";
                std::ofstream(dump) << w->last.raw();
                std::fprintf(stderr, "%s: last probe dump %s\nstderr:\n%s\n", w->login.c_str(), dump.c_str(),
                             w->err().c_str());
            }
            std::fprintf(stderr, "session logs:\n%s\n", Desktop().Logs().c_str());
        }
        for (auto& w : ops) {
            if (w->process && w->process->running()) {
                w->process->Signal(SIGKILL);
                w->process->Wait(seconds(10));
            }
        }
        ops.clear();
    }

    // The desktop the programs run in: the suite's sway unless the test made its own.
    WaylandSession& Desktop() const { return ownDesktop_ ? *ownDesktop_ : *desktop_; }
    // A desktop of this test's own (weston, sway without a tray, ...), for what follows; false (with
    // a failure) when it does not start.
    ::testing::AssertionResult OwnDesktop(const WaylandSession::Options& options) {
        ownDesktop_ = std::make_unique<WaylandSession>(options);
        if (ownDesktop_->ready()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << ownDesktop_->error();
    }

    std::string Control(const std::string& name, const std::string& json) { return sim->Control(name, json); }
    std::string State() { return Control("state", "{}"); }

    // A workbench with a fresh folder of the desktop's user; `settings` adds to the remembered sign-in.
    WaylandWorkbench& NewWorkbench(const std::string& login, const std::function<void(TFileConfig&)>& settings = {},
                                   SessionEnv env = {}) {
        auto w = std::make_unique<WaylandWorkbench>();
        w->login = login;
        w->home = Desktop().NewFolder(std::string("morvale_") +
                                      testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + login +
                                      "_" + std::to_string(++folders_));
        TFileConfig config;
        OpenSettings(config, w->settingsFile());
        RememberSignIn(config, login, true);
        if (settings) settings(config);
        config.Save();
        Desktop().GiveToUser(w->home);
        w->env = std::move(env);
        ops.push_back(std::move(w));
        return *ops.back();
    }

    // Starts the program in the desktop (with `args`) without waiting for anything.
    void Launch(WaylandWorkbench& w, const std::vector<std::string>& args = {}) {
        SessionEnv env{{"MORVALE_HOME", w.home},
                       {"MORVALE_BASE_URL", sim->BaseUrl()},
                       {"MORVALE_INSPECT", w.probeFile()},
                       {"XDG_CONFIG_HOME", w.home + "/config"},  // the autostart entry stays here
                       {"LSAN_OPTIONS", "suppressions=" MORVALE_TEST_DATA "/lsan/desktop_libraries.supp"},
                       // The web engine's sandbox needs user namespaces a container may not give.
                       {"QTWEBENGINE_DISABLE_SANDBOX", "1"}};
        env.insert(env.end(), w.env.begin(), w.env.end());
        std::vector<std::string> argv{MORVALE_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        w.process = &Desktop().Start(argv, env, w.home + "/stderr.txt");
    }

    // Starts the program and waits until it has signed in and shows its main window.
    void Start(WaylandWorkbench& w, const std::vector<std::string>& args = {}) {
        Launch(w, args);
        ASSERT_TRUE(Until([&] { return w.log().find("Process_DOWN_VISITOR_ALL") != std::string::npos || !w.process->running(); },
                          seconds(90)) &&
                    w.process->running())
            << w.login << " did not sign in: " << w.err();
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Main(w) && Main(w)->visible(); }, seconds(30)))
            << w.login << ": no main window in the probe";
    }

    // ---- what is on screen -------------------------------------------------------------------------

    bool Probe(WaylandWorkbench& w) {
        auto dump = ReadWidgetProbe(w.pid(), w.probeFile());
        if (!dump) return false;
        w.last = std::move(*dump);
        return true;
    }
    bool UntilShown(WaylandWorkbench& w, const std::function<bool(const ProbeDump&)>& check,
                    std::chrono::milliseconds limit = seconds(20)) {
        return Until([&] { return Probe(w) && check(w.last); }, limit);
    }
    static const ProbeWidget* Main(const WaylandWorkbench& w) { return w.last.ByName("TCustomerForm"); }
    static const ProbeWidget* Named(const WaylandWorkbench& w, const std::string& name) { return w.last.ByName(name); }
    // The status bar's connection panel ("已连接", "离开", why away).
    static std::string Panel(const WaylandWorkbench& w) {
        const ProbeWidget* p = w.last.ByName("statConnection");
        return p ? p->text() : std::string("<no panel>");
    }

    // sway's window of the program: the JSON object of the native window with this app_id (empty for
    // none). A window on XWayland has no app_id.
    std::string SwayWindow(const std::string& appId) const {
        const std::string tree = Desktop().Run("swaymsg -r -t get_tree | jq -c '.. | objects | select(.app_id == \"" +
                                               appId + "\")'");
        return tree.substr(0, tree.find('\n'));
    }

    // The status the service holds for the operator's valid session.
    std::string Status(const std::string& login) {
        const std::string state = State();
        const std::regex session(R"re(\{[^{}]*"login":"([^"]*)"[^{}]*\})re");
        for (auto it = std::sregex_iterator(state.begin(), state.end(), session); it != std::sregex_iterator(); ++it) {
            const std::string s = (*it)[0];
            std::smatch m;
            if ((*it)[1] == login && s.find(R"("valid":true)") != std::string::npos &&
                std::regex_search(s, m, std::regex(R"re("status":"([^"]*)")re")))
                return m[1];
        }
        return "<no session of " + login + ">";
    }

    inline static WaylandSession* desktop_ = nullptr;
    std::unique_ptr<WaylandSession> ownDesktop_;
    std::unique_ptr<Sim> sim;
    std::vector<std::unique_ptr<WaylandWorkbench>> ops;
    int folders_ = 0;
};

}  // namespace
}  // namespace morvale::test
