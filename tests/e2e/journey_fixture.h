#pragma once

// The fixture of the end-to-end journeys: a private X display (Xvfb 1600x1000, openbox, a real tray
// host) shared by a suite, a real morvale-sim per test, and real morvale programs driven the way an
// operator drives them: mouse clicks on rows and buttons and keys through xdotool. What a program
// shows is read through its widget probe (MORVALE_INSPECT + SIGUSR1: every window and visible widget
// with its place and text), what reached the service through the service's control API, and what the
// program did through its log.
//
// A failing test keeps a screenshot of the display in the build folder's gui-artifacts, beside the
// last probe dump of each program, and prints each program's standard error. Each test program
// includes this once.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/file_config.h"
#include "support/child_process.h"
#include "support/remembered_sign_in.h"
#ifdef MORVALE_SERVER
#include "support/server_process.h"
#endif
#include "support/tiny_proxy.h"
#include "support/until.h"
#include "support/tray_host.h"
#include "support/widget_probe_reader.h"
#include "support/workbench_process.h"
#include "support/x_display.h"
#include "support/x_test_windows.h"

namespace morvale::test {
namespace {

using std::chrono::seconds;

// UTF-8 text (narrow literals are compiled as GBK here).
std::string U(const char8_t* text) { return reinterpret_cast<const char*>(text); }

std::string Field(const std::string& json, const std::string& name) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"" + name + "\":\"([^\"]*)\"")) ? m[1].str() : std::string();
}

// One operator's workbench: the morvale program with its own files, signed in automatically with the
// remembered account, its probe file beside its settings.
struct Workbench {
    std::string login;
    std::string home;
    std::vector<std::pair<std::string, std::string>> env;
    std::string baseUrl;  // the service's, when not the test's default address
    std::unique_ptr<WorkbenchProcess> process;
    std::string window;  // the main window's X id once shown
    ProbeDump last;      // the latest probe dump

    std::string probeFile() const { return home + "/probe.txt"; }
    std::string settingsFile() const { return home + "/morvale.ini"; }
    std::string log() const { return ReadFile(home + "/morvale.cdd"); }
    pid_t pid() const { return process ? process->pid() : -1; }
};

class Journey : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        display_ = new XDisplay("1600x1000x24");
        if (!display_->name().empty() && WaitForWindowManager(display_->name())) tray_ = new TrayHost(display_->name());
    }
    static void TearDownTestSuite() {
        delete tray_;
        tray_ = nullptr;
        delete display_;
        display_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(display_->name().empty()) << "Xvfb did not start";
        ASSERT_NE(tray_, nullptr) << "openbox did not start";
        ASSERT_TRUE(tray_->ready()) << "the tray host did not take the tray selection";
        sim = std::make_unique<Sim>();
        ASSERT_GT(sim->port, 0);
    }

    void TearDown() override {
        if (HasFailure()) {
            mkdir(MORVALE_ARTIFACTS, 0755);
            const std::string name =
                std::string("journey_") + testing::UnitTest::GetInstance()->current_test_info()->name();
            const std::string shot = std::string(MORVALE_ARTIFACTS) + "/" + name + ".png";
            Run("import -window root '" + shot + "'");
            std::fprintf(stderr, "screenshot of the failed test: %s\n", shot.c_str());
            for (auto& w : ops) {
                const std::string dump = std::string(MORVALE_ARTIFACTS) + "/" + name + "_" + w->login + ".probe.txt";
                std::ofstream(dump) << w->last.raw();
                std::fprintf(stderr, "%s: last probe dump %s\nstderr:\n%s\n", w->login.c_str(), dump.c_str(),
                             w->process ? w->process->err().c_str() : "");
            }
        }
        std::vector<std::string> homes;
        for (const auto& w : ops) homes.push_back(w->home);
        ops.clear();  // the programs end before their folders go
#ifdef MORVALE_SERVER
        server.reset();
        if (!serverData.empty()) std::system(("rm -rf '" + serverData + "'").c_str());
#endif
        if (!HasFailure())
            for (const auto& home : homes) std::system(("rm -rf '" + home + "'").c_str());
    }

    static std::string Run(const std::string& command) { return display_->Run(command); }
    const std::string& Display() const { return display_->name(); }

    std::string Control(const std::string& name, const std::string& json) { return sim->Control(name, json); }
    std::string Inbox(const std::string& vid) { return Control("visitor/inbox", R"({"vid":")" + vid + R"("})"); }
    std::string State() { return Control("state", "{}"); }

    // ---- programs ----------------------------------------------------------------------------------

    // A workbench with a fresh folder; `settings` adds to the remembered sign-in.
    Workbench& NewWorkbench(const std::string& login,
                            const std::function<void(TFileConfig&)>& settings = {},
                            std::vector<std::pair<std::string, std::string>> env = {}) {
        auto w = std::make_unique<Workbench>();
        w->login = login;
        w->home = testing::TempDir() + "morvale_journey_" + std::to_string(getpid()) + "_" +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + login;
        std::system(("rm -rf '" + w->home + "' && mkdir -p '" + w->home + "'").c_str());
        TFileConfig config;
        OpenSettings(config, w->settingsFile());
        RememberSignIn(config, login, true);
        if (settings) settings(config);
        config.Save();
        w->env = std::move(env);
        ops.push_back(std::move(w));
        return *ops.back();
    }

#ifdef MORVALE_SERVER
    // ---- the real service instead of the stand-in -----------------------------------------------------

    // A workbench of operator `login` of site demo on a morvale-server of this test (started with the
    // first one, on a data folder of its own), its password remembered.
    Workbench& NewServerWorkbench(const std::string& login) {
        const std::string pass = login + "-journey-pass";
        if (!server) {
            serverData = testing::TempDir() + "morvale_journey_server_" + std::to_string(getpid());
            std::system(("rm -rf '" + serverData + "'").c_str());
            EXPECT_TRUE(InitServerData(serverData, "demo", {}));
            server = std::make_unique<ServerProcess>(serverData);
            EXPECT_GT(server->port, 0) << server->ErrText();
        }
        EXPECT_EQ(ServerCommand({"operator", "add", "--data", serverData, "demo", login, "--name", login}, pass), 0);
        Workbench& w = NewWorkbench(login, [&](TFileConfig& c) { c.SetString("general/AutoLoginPass", pass); });
        w.baseUrl = server->BaseUrl();
        return w;
    }
    std::unique_ptr<ServerProcess> server;
    std::string serverData;
#endif

    // Starts (or starts again) the program and waits until its window is up and signed in.
    void Start(Workbench& w) {
        auto env = w.env;
        env.emplace_back("MORVALE_INSPECT", w.probeFile());
        env.emplace_back("XDG_RUNTIME_DIR", RuntimeDir(w));
        w.window.clear();
        w.process = std::make_unique<WorkbenchProcess>(
            WorkbenchProcess::Options{Display(), w.home, w.baseUrl.empty() ? sim->BaseUrl() : w.baseUrl, true, env});
        ASSERT_TRUE(Until(
            [&] {
                w.window = FirstLine(Run("xdotool search --all --onlyvisible --pid " + std::to_string(w.pid()) +
                                         " --class '^TCustomerForm$'"));
                return !w.window.empty();
            },
            seconds(90)))
            << w.login << "'s workbench did not come up: " << w.process->err();
        ASSERT_TRUE(Until([&] { return w.log().find("Process_DOWN_VISITOR_ALL") != std::string::npos; }))
            << w.login << " did not sign in";
        ASSERT_TRUE(Until([&] { return Probe(w) && Main(w) && Main(w)->visible(); })) << w.login << ": no probe";
    }

    static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

    // The program's runtime folder (its action socket): its own unless the test gave one, so that
    // `morvale --action` reaches this workbench and no other test's.
    static std::string RuntimeDir(const Workbench& w) {
        for (const auto& [name, value] : w.env)
            if (name == "XDG_RUNTIME_DIR") return value;
        const std::string dir = w.home + "/run";
        mkdir(dir.c_str(), 0700);
        return dir;
    }
    // `morvale --action NAME` as a desktop's shortcut would run it, beside `w`; its exit status.
    int Action(const Workbench& w, const std::string& name) {
        const std::string command = "XDG_RUNTIME_DIR='" + RuntimeDir(w) + "' MORVALE_HOME='" + w.home + "' " +
                                    MORVALE_EXE + " --action '" + name + "' >/dev/null 2>&1; echo $?";
        const std::string status = Run(command);
        return status.empty() ? -1 : std::stoi(status);
    }

    // ---- what is on screen -------------------------------------------------------------------------

    bool Probe(Workbench& w) {
        auto dump = ReadWidgetProbe(w.pid(), w.probeFile());
        if (!dump) return false;
        w.last = std::move(*dump);
        return true;
    }
    // Polls the probe until `check` holds for a dump (the last one stays in w.last).
    bool UntilShown(Workbench& w, const std::function<bool(const ProbeDump&)>& check,
                    std::chrono::milliseconds limit = seconds(20)) {
        return Until([&] { return Probe(w) && check(w.last); }, limit);
    }
    static const ProbeWidget* Main(const Workbench& w) { return w.last.ByName("TCustomerForm"); }
    static const ProbeWidget* Named(const Workbench& w, const std::string& name) { return w.last.ByName(name); }
    // The text view inside a browser form (chatView, detailView) or editor (inputEditor).
    static const ProbeWidget* TextOf(const Workbench& w, const std::string& name) {
        const ProbeWidget* outer = w.last.ByName(name);
        if (outer == nullptr) return nullptr;
        if (outer->Has("inview")) return outer;
        for (const auto* inner : w.last.Inside(*outer))
            if (inner->Has("inview") && inner->visible()) return inner;
        return nullptr;
    }
    static std::string Transcript(const Workbench& w) {
        const ProbeWidget* t = TextOf(w, "chatView");
        return t ? t->text() : std::string();
    }
    static std::string ButtonText(const Workbench& w, const std::string& name) {
        const ProbeWidget* b = w.last.ByName(name);
        return b ? b->text() : std::string("<no " + name + ">");
    }
    // The visible top-level windows of the program other than the main window and the tray icon.
    static std::vector<const ProbeWidget*> OtherWindows(const Workbench& w) {
        std::vector<const ProbeWidget*> out;
        for (const auto* win : w.last.Windows())
            if (win->visible() && win->name() != "TCustomerForm" && win->cls() != "QSystemTrayIconSys") out.push_back(win);
        return out;
    }
    // A visible window whose accessible name or title is `name`.
    static const ProbeWidget* ShownWindow(const Workbench& w, const std::string& name) {
        for (const auto* win : w.last.Windows())
            if (win->visible() && (win->access() == name || win->title() == name)) return win;
        return nullptr;
    }

    // The screen's work area (without the tray host's strip), from the window manager.
    ProbeRect WorkArea() {
        const std::string area = Run("xprop -root _NET_WORKAREA");
        std::smatch m;
        ProbeRect r{0, 0, 1600, 1000};
        if (std::regex_search(area, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))")))
            r = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
        return r;
    }
    // The window's frame on the screen as X has it (xwininfo of the frame).
    ProbeRect XGeometry(const std::string& window) {
        const std::string info = Run("xwininfo -id " + window);
        ProbeRect r{-1, -1, 0, 0};
        std::smatch m;
        if (std::regex_search(info, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) r.x = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) r.y = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(Width:\s+(\d+))"))) r.w = std::stoi(m[1]);
        if (std::regex_search(info, m, std::regex(R"(Height:\s+(\d+))"))) r.h = std::stoi(m[1]);
        return r;
    }
    bool XVisible(const Workbench& w) {
        const std::string shown = Run("xdotool search --onlyvisible --pid " + std::to_string(w.pid()) +
                                      " --class '^TCustomerForm$'");
        return shown.find(w.window) != std::string::npos;
    }

    // ---- driving -----------------------------------------------------------------------------------

    void Click(int x, int y, int times = 1) {
        Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
            (times == 2 ? " click --repeat 2 --delay 60 1" : " click 1"));
    }
    void Click(const ProbeRect& r, int times = 1) { Click(r.centerX(), r.centerY(), times); }
    void Activate(const Workbench& w) { Run("xdotool windowactivate --sync " + w.window); }
    // A click on a widget of the program found by object name in a fresh probe.
    ::testing::AssertionResult ClickNamed(Workbench& w, const std::string& name, int times = 1) {
        if (!UntilShown(w, [&](const ProbeDump& d) {
                const ProbeWidget* b = d.ByName(name);
                return b && b->visible();
            }))
            return ::testing::AssertionFailure() << w.login << ": " << name << " is not on screen";
        Click(Named(w, name)->geo(), times);
        return ::testing::AssertionSuccess();
    }
    // The row of the visitor list holding every part (state text, address); -1 for none.
    static int ListRow(const Workbench& w, const std::vector<std::string>& parts) {
        const ProbeWidget* list = w.last.ByName("vstVisitor");
        return list ? list->FindRow(parts) : -1;
    }
    static int RowsInState(const Workbench& w, const std::string& stateText) {
        const ProbeWidget* list = w.last.ByName("vstVisitor");
        int n = 0;
        for (int i = 0; list && i < list->rowCount(); ++i)
            if (list->row(i).rfind(stateText + " | ", 0) == 0) ++n;
        return n;
    }
    // Clicks (or double-clicks) the visitor's row in the list; false when the row is not in view.
    bool ClickRow(Workbench& w, const std::vector<std::string>& parts, int times) {
        if (!Probe(w)) return false;
        const ProbeWidget* list = w.last.ByName("vstVisitor");
        const int row = ListRow(w, parts);
        if (list == nullptr || row < 0) return false;
        const ProbeRect r = list->rowGeo(row);
        const ProbeWidget* viewport = nullptr;
        for (const auto* inner : w.last.Inside(*list))
            if (inner->name() == "qt_scrollarea_viewport") {
                viewport = inner;
                break;
            }
        if (viewport && !viewport->geo().Contains(r.x + 30, r.centerY())) {
            Activate(w);
            Click(r.x + 30, viewport->geo().y + 5);
            Run("xdotool key Home");
            return false;
        }
        Activate(w);
        Click(r.x + 30, r.centerY(), times);
        return true;
    }

    // A visitor of site demo arrives with its own address.
    std::string Arrive(const std::string& ip) {
        const std::string answer =
            Control("visitor/arrive", R"({"site":"demo","ip":")" + ip + R"(","title":"home","url":"http://shop.example/"})");
        return Field(answer, "vid");
    }
    std::string ArriveAndCall(const std::string& ip, const std::string& question = "hi") {
        const std::string vid = Arrive(ip);
        if (!vid.empty()) Control("visitor/call", R"({"vid":")" + vid + R"(","question":")" + question + R"("})");
        return vid;
    }
    bool ChatStarted(const std::string& vid) { return Inbox(vid).find(R"("type":"chat")") != std::string::npos; }

    // The operator accepts the visitor's request with a double-click on its calling row.
    void AcceptByDoubleClick(Workbench& w, const std::string& vid, const std::string& ip) {
        ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return ListRow(w, {U(u8"呼叫"), ip}) >= 0; }))
            << w.login << " never showed the request of " << ip;
        ASSERT_TRUE(Until(
            [&] {
                ClickRow(w, {ip}, 2);
                return Until([&] { return ChatStarted(vid); }, seconds(3));
            },
            seconds(40)))
            << w.login << " could not accept " << vid << ": " << Inbox(vid);
    }

    // The status menu (btnMenu) and one of its items.
    ::testing::AssertionResult MenuItem(Workbench& w, const std::string& item) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!UntilShown(w, [&](const ProbeDump& d) {
                    const ProbeWidget* b = d.ByName("btnMenu");
                    return b && b->visible() && d.ByName("TCustomerForm")->visible();
                }))
                return ::testing::AssertionFailure() << w.login << ": no status menu button";
            Activate(w);
            Click(Named(w, "btnMenu")->geo());
            const ProbeWidget* menu = nullptr;
            int row = -1;
            if (!UntilShown(
                    w,
                    [&](const ProbeDump& d) {
                        for (const auto* win : d.Windows()) {
                            if (win->visible() && win->name() == "pmMainmenu") {
                                menu = win;
                                row = win->FindRow({item});
                                return row >= 0;
                            }
                        }
                        return false;
                    },
                    seconds(5)))
                continue;
            Click(menu->rowGeo(row));
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << w.login << ": the status menu with " << item << " did not open";
    }

    // "退出" from the status menu; with a chat of mine open the program asks first: `answer` ends the
    // chats and exits, or ("直接退出") leaves them open. The exit status.
    int ExitFromMenu(Workbench& w, const std::string& answer = U(u8"结束对话并退出")) {
        EXPECT_TRUE(MenuItem(w, U(u8"退出")));
        int status = -1;
        Until(
            [&] {
                status = w.process->Wait(std::chrono::milliseconds(200));
                if (status >= 0) return true;
                if (Probe(w)) {
                    if (const ProbeWidget* box = ShownWindow(w, U(u8"退出确认"))) {
                        for (const auto* b : w.last.Inside(*box))
                            if (b->visible() && b->text() == answer) Click(b->geo());
                    }
                }
                return false;
            },
            seconds(30));
        return status;
    }

    // "转接" of `from`'s open chat to `to` through the service's transfer page, until the service
    // has the offer.
    void OfferTransfer(Workbench& from, Workbench& to, const std::string& vid) {
        const std::string title = U(u8"^转接对话");
        const auto offered = [&] {
            return std::regex_search(State(), std::regex("\\{[^{}]*\"vid\":\"" + vid + "\"[^{}]*\"transfer_to\":\"?[0-9]"));
        };
        ASSERT_TRUE(Until(
            [&] {
                const std::size_t pages = Count(Control("log", "{}"), "atransfer.php");
                Activate(from);
                if (!ClickNamed(from, "btnTransfer")) return false;
                if (!Until([&] { return Count(Control("log", "{}"), "atransfer.php") > pages; }, seconds(10))) return false;
                std::string dialog;
                if (!Until([&] {
                        dialog = FirstLine(Run("xdotool search --all --onlyvisible --pid " + std::to_string(from.pid()) +
                                               " --name '" + title + "'"));
                        return !dialog.empty();
                    }))
                    return false;
                for (int i = 0; i < 5 && !offered(); ++i) {
                    // The page paints after the engine loaded it: nothing outside tells when.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    Run("xdotool windowactivate --sync " + dialog + " mousemove --window " + dialog +
                        " 5 5 click 1 key Tab Return");
                    Until(offered, seconds(2));
                }
                if (offered()) return true;
                Run("xdotool windowactivate --sync " + dialog + " key Escape");
                return false;
            },
            seconds(90)))
            << from.login << " could not offer " << vid << " to " << to.login << "; links followed: " << [&] {
                   const std::string log = Control("log", "{}");
                   std::string followed;
                   const std::regex link("atransfer\\.php[^\"]*&to=[0-9]+");
                   for (auto it = std::sregex_iterator(log.begin(), log.end(), link); it != std::sregex_iterator(); ++it)
                       followed += it->str() + " ";
                   return followed;
               }();
        (void)to;
    }
    // `to` takes the offered chat over with a double-click on its row ("转接").
    void TakeTransfer(Workbench& to, const std::string& vid, const std::string& ip) {
        const std::size_t before = Count(Inbox(vid), R"("type":"transfer")");
        ASSERT_TRUE(Until(
            [&] {
                ClickRow(to, {ip}, 2);
                return Until([&] { return Count(Inbox(vid), R"("type":"transfer")") > before; }, seconds(3));
            },
            seconds(60)))
            << to.login << " could not take " << vid << " over: " << Inbox(vid);
    }

    std::string OpId(const std::string& login) {
        const std::string state = State();
        const std::regex session(R"re(\{[^{}]*"login":"([^"]*)"[^{}]*\})re");
        for (auto it = std::sregex_iterator(state.begin(), state.end(), session); it != std::sregex_iterator(); ++it) {
            const std::string s = (*it)[0];
            std::smatch id;
            if ((*it)[1] == login && s.find(R"("valid":true)") != std::string::npos &&
                std::regex_search(s, id, std::regex(R"("opid":"?([0-9A-Za-z]+))")))
                return id[1];
        }
        return {};
    }

    inline static XDisplay* display_ = nullptr;
    inline static TrayHost* tray_ = nullptr;
    std::unique_ptr<Sim> sim;
    std::vector<std::unique_ptr<Workbench>> ops;
};

}  // namespace
}  // namespace morvale::test
