#pragma once

// A private Wayland desktop for the tests that need one: a headless compositor with a session bus of
// its own, and programs run inside it.
//
//  - sway (wlroots' headless backend, pixman renderer, no input devices) with XWayland and swaybar as
//    the tray host (StatusNotifierWatcher on the session's bus), or a bare weston (headless, pixman:
//    no XWayland, no tray, no portals).
//  - Compositors refuse to run as root, so under root everything of the session runs as the
//    unprivileged user "morvale-wl" (created on first use); otherwise as the test's own user. The
//    session's folder (runtime dir, home, the programs' own folders) belongs to that user.
//  - Programs started with Start() or Run() get the session's environment only (WAYLAND_DISPLAY,
//    DISPLAY of its XWayland, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, HOME), never the test's.
//  - At the end every process of the session ends: those started here with all they started (each
//    runs in a session of its own), and anything else that carries the session's runtime dir in its
//    environment (programs the compositor spawned twice removed). Then the folder goes.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/until.h"

namespace morvale::test {

using SessionEnv = std::vector<std::pair<std::string, std::string>>;

// The unprivileged account the session runs as.
struct SessionUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;

    // Under root: "morvale-wl", created when missing (useradd; two test programs may race to create
    // it, the loser finds it made). Otherwise the current user. Empty name when it cannot be had.
    static SessionUser Get() {
        if (geteuid() != 0) return Of(getpwuid(geteuid()));
        const char* name = "morvale-wl";
        if (getpwnam(name) == nullptr)
            std::system("useradd --system --user-group --no-create-home --home-dir /nonexistent "
                        "--shell /usr/sbin/nologin morvale-wl >/dev/null 2>&1");
        SessionUser user;
        Until([&] { return !(user = Of(getpwnam(name))).name.empty(); }, std::chrono::seconds(5));
        return user;
    }

  private:
    static SessionUser Of(const passwd* pw) {
        return pw ? SessionUser{pw->pw_name, pw->pw_uid, pw->pw_gid} : SessionUser{};
    }
};

namespace wayland_detail {

// Forks a program as `user` in a session of its own, with exactly `env`, standard output and error
// appended to `log` (nothing read from standard input), in `dir`. The process id, -1 on failure.
inline pid_t Spawn(const SessionUser& user, const std::vector<std::string>& args, const SessionEnv& env,
                   const std::string& log, const std::string& dir, int outFd = -1) {
    // Everything the child needs is made before fork: the test program has threads.
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::string path;
    for (const auto& [k, v] : env)
        if (k == "PATH") path = v;
    const bool drop = geteuid() == 0 && user.uid != 0;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) logFd = null;
    dup2(outFd >= 0 ? outFd : logFd, 1);
    dup2(logFd, 2);
    if (drop && (setgroups(1, &user.gid) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) _exit(126);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
    // execvpe looks the program up in the caller's PATH: the session's is set for that.
    if (!path.empty()) setenv("PATH", path.c_str(), 1);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
}

// The processes whose session id is one of `sids`, or whose environment holds `marker` ("NAME=value").
inline std::set<pid_t> ProcessesOf(const std::set<pid_t>& sids, const std::string& marker) {
    std::set<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 1 || pid == getpid()) continue;
        // A zombie is over (where nothing reaps orphans it stays in the table).
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string statText;
        std::getline(stat, statText);
        const auto close = statText.rfind(')');
        if (close == std::string::npos || statText.compare(close, 3, ") Z") == 0) continue;
        const pid_t sid = getsid(pid);
        if (sid > 0 && sids.count(sid)) {
            found.insert(pid);
            continue;
        }
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        for (std::string var; std::getline(in, var, '\0');)
            if (var == marker) {
                found.insert(pid);
                break;
            }
    }
    closedir(proc);
    return found;
}

}  // namespace wayland_detail

// A program started in the session; killed with the session at the latest.
class SessionProcess {
  public:
    explicit SessionProcess(pid_t pid) : pid_(pid) {}
    pid_t pid() const { return pid_; }
    bool running() {
        Reap();
        return pid_ > 0 && status_ < 0;
    }
    void Signal(int sig) const {
        if (pid_ > 0) kill(pid_, sig);
    }
    // The exit status (128 + signal when killed) once it ended within `limit`; -1 when still running.
    int Wait(std::chrono::milliseconds limit) {
        Until([&] { return !running(); }, limit);
        return status_;
    }

  private:
    void Reap() {
        int status = 0;
        if (pid_ > 0 && status_ < 0 && waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    pid_t pid_;
    int status_ = -1;
};

class WaylandSession {
  public:
    enum class Compositor { Sway, Weston };
    struct Options {
        Compositor compositor = Compositor::Sway;
        bool xwayland = true;  // sway only
        bool tray = true;      // sway only: swaybar hosts the tray
        int width = 1280;
        int height = 800;
    };

    WaylandSession() : WaylandSession(Options{}) {}
    explicit WaylandSession(const Options& options) : options_(options) {
        user_ = SessionUser::Get();
        if (user_.name.empty()) {
            error_ = "no unprivileged user for the compositor";
            return;
        }
        std::string tmpl = (std::filesystem::temp_directory_path() / "morvale-wl-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            error_ = "no temporary folder";
            return;
        }
        dir_ = tmpl;
        runtime_ = NewFolder("runtime");
        home_ = NewFolder("home");
        GiveToUser(dir_);
        chmod(dir_.c_str(), 0755);
        if (!StartBus()) return;
        if (options_.compositor == Compositor::Sway) {
            StartSway();
        } else {
            StartWeston();
        }
    }
    ~WaylandSession() {
        // Programs first, the compositor and the bus last.
        std::set<pid_t> sids;
        for (const auto& p : started_) sids.insert(p->pid());
        const std::string marker = "XDG_RUNTIME_DIR=" + runtime_;
        for (int sig : {SIGTERM, SIGKILL}) {
            auto pids = wayland_detail::ProcessesOf(sids, marker);
            for (const auto& p : started_)
                if (p->running()) pids.insert(p->pid());
            for (pid_t pid : pids) kill(pid, sig);
            Until(
                [&] {
                    for (const auto& p : started_) p->running();  // reaps ours
                    return wayland_detail::ProcessesOf(sids, marker).empty();
                },
                std::chrono::seconds(5));
        }
        for (const auto& p : started_) p->Wait(std::chrono::seconds(2));
        if (!dir_.empty() && !keep_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // The compositor runs (and, as asked, its XWayland and the tray host); else error() says why.
    bool ready() const { return error_.empty(); }
    std::string error() const { return error_.empty() ? std::string() : error_ + "\n" + Logs(); }
    const SessionUser& user() const { return user_; }
    const std::string& waylandDisplay() const { return wayland_; }
    const std::string& xDisplay() const { return x_; }  // empty without XWayland
    const std::string& busAddress() const { return bus_; }
    const std::string& runtimeDir() const { return runtime_; }
    const std::string& dir() const { return dir_; }
    // The session's folder stays after the test (a failed one, to look at).
    void Keep() { keep_ = true; }

    // The environment of programs in the session; `extra` replaces or adds variables.
    SessionEnv Env(const SessionEnv& extra = {}) const {
        std::map<std::string, std::string> env{
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", home_},
            {"USER", user_.name},
            {"LOGNAME", user_.name},
            {"SHELL", "/bin/sh"},  // the account's own is nologin
            {"XDG_RUNTIME_DIR", runtime_},
            {"XDG_CONFIG_HOME", home_ + "/.config"},
            {"XDG_DATA_HOME", home_ + "/.local/share"},
            {"XDG_CACHE_HOME", home_ + "/.cache"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_CURRENT_DESKTOP", options_.compositor == Compositor::Sway ? "sway" : "weston"},
            {"LANG", "C.UTF-8"},
        };
        if (!wayland_.empty()) env["WAYLAND_DISPLAY"] = wayland_;
        if (!x_.empty()) env["DISPLAY"] = x_;
        if (!bus_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = bus_;
        if (!swaysock_.empty()) env["SWAYSOCK"] = swaysock_;
        // What the build's sanitizers are told.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LANGUAGE", "LC_ALL"})
            if (const char* value = std::getenv(name)) env[name] = value;
        for (const auto& [k, v] : extra) {
            if (v.empty()) {
                env.erase(k);  // an empty value takes the variable away
            } else {
                env[k] = v;
            }
        }
        return SessionEnv(env.begin(), env.end());
    }

    // A new folder in the session's folder, owned by the session's user (empty without the folder).
    std::string NewFolder(const std::string& name) const {
        if (dir_.empty()) return {};
        const std::string path = dir_ + "/" + name;
        std::filesystem::create_directories(path);
        chmod(path.c_str(), 0700);
        GiveToUser(path);
        return path;
    }
    // Hands a file or folder (with all inside) the test wrote to the session's user.
    void GiveToUser(const std::string& path) const {
        if (geteuid() != 0) return;
        std::error_code ec;
        if (lchown(path.c_str(), user_.uid, user_.gid) != 0) return;
        if (!std::filesystem::is_directory(path, ec)) return;
        for (const auto& e : std::filesystem::recursive_directory_iterator(path, ec))
            (void)!lchown(e.path().c_str(), user_.uid, user_.gid);
    }

    // Starts a program in the session, its output appended to `log` (default: the session's folder,
    // named after the program), with the session's environment plus `extra`.
    SessionProcess& Start(const std::vector<std::string>& args, const SessionEnv& extra = {},
                          std::string log = {}) {
        if (log.empty()) log = dir_ + "/" + std::filesystem::path(args.at(0)).filename().string() + ".log";
        started_.push_back(
            std::make_unique<SessionProcess>(wayland_detail::Spawn(user_, args, Env(extra), log, home_)));
        return *started_.back();
    }

    // Runs a shell command in the session and returns its standard output without the trailing line
    // end (standard error goes to the session's run.log); empty when it did not end within `limit`
    // (it is killed then).
    std::string Run(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(20),
                    int* status = nullptr) const {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return {};
        const pid_t pid = wayland_detail::Spawn(user_, {"/bin/sh", "-c", command}, Env(), dir_ + "/run.log", home_,
                                                fds[1]);
        close(fds[1]);
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                kill(-pid, SIGKILL);
                out.clear();
                break;
            }
            char buf[4096];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        int st = 0;
        waitpid(pid, &st, 0);
        if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    // sway: the window tree as swaymsg -t get_tree gives it (JSON).
    std::string Tree() const { return Run("swaymsg -r -t get_tree"); }
    // sway: a window with this app_id (native) or X11 class (XWayland) is in the tree.
    bool HasWindow(const std::string& appIdOrClass) const {
        const std::string tree = Tree();
        return tree.find("\"app_id\": \"" + appIdOrClass + "\"") != std::string::npos ||
               tree.find("\"class\": \"" + appIdOrClass + "\"") != std::string::npos;
    }
    // The bus has a name with an owner.
    bool BusHas(const std::string& name) const {
        return Run("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus.NameHasOwner string:" +
                   name)
                   .find("boolean true") != std::string::npos;
    }
    // sway: a screenshot of the output (grim) copied to `path`; false where it cannot be taken.
    bool Screenshot(const std::string& path) const {
        if (options_.compositor != Compositor::Sway) return false;
        const std::string shot = dir_ + "/shot.png";
        int status = -1;
        Run("grim '" + shot + "'", std::chrono::seconds(10), &status);
        std::error_code ec;
        return status == 0 && std::filesystem::copy_file(shot, path, std::filesystem::copy_options::overwrite_existing, ec);
    }
    // What the session's programs wrote: the compositor's and the bus's output, each program's log in
    // the session's folder, and what Run's commands said on standard error.
    std::string Logs() const {
        std::string text;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) {
            if (e.path().extension() != ".log") continue;
            std::ifstream in(e.path());
            std::stringstream s;
            s << in.rdbuf();
            if (!s.str().empty()) text += "--- " + e.path().filename().string() + "\n" + s.str();
        }
        return text;
    }

  private:
    bool StartBus() {
        const std::string socket = runtime_ + "/bus";
        const std::string config = dir_ + "/bus.conf";
        // Any user may connect: the test itself (root) sends signals and calls on it too.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << socket
                              << "</listen><auth>EXTERNAL</auth>"
                                 "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" "
                                 "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
        Launch({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, "bus.log");
        if (!Until([&] { return access(socket.c_str(), F_OK) == 0; }, std::chrono::seconds(10))) {
            error_ = "the session bus did not start";
            return false;
        }
        bus_ = "unix:path=" + socket;
        return true;
    }

    void StartSway() {
        const std::string config = dir_ + "/sway.conf";
        const std::string envFile = runtime_ + "/session.env";
        std::ofstream(config) << "xwayland " << (options_.xwayland ? "force" : "disable") << "\n"
                              << "output HEADLESS-1 resolution " << options_.width << "x" << options_.height << "\n"
                              << "focus_follows_mouse no\n"
                              << "exec env > " << envFile << ".part && mv " << envFile << ".part " << envFile << "\n"
                              << (options_.tray ? "bar {\n  status_command true\n  tray_output *\n}\n" : "");
        GiveToUser(config);
        Launch({"sway", "-c", config},
               "compositor.log",
               {{"WLR_BACKENDS", "headless"}, {"WLR_RENDERER", "pixman"}, {"WLR_LIBINPUT_NO_DEVICES", "1"},
                {"WLR_HEADLESS_OUTPUTS", "1"}});
        if (!Until([&] { return access(envFile.c_str(), F_OK) == 0; }, std::chrono::seconds(20))) {
            error_ = "sway did not start";
            return;
        }
        std::ifstream in(envFile);
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = line.substr(0, eq);
            if (name == "WAYLAND_DISPLAY") wayland_ = line.substr(eq + 1);
            if (name == "DISPLAY" && options_.xwayland) x_ = line.substr(eq + 1);
            if (name == "SWAYSOCK") swaysock_ = line.substr(eq + 1);
        }
        if (wayland_.empty() || swaysock_.empty() || (options_.xwayland && x_.empty())) {
            error_ = "sway did not say its displays";
            return;
        }
        if (!Until([&] { return Run("swaymsg -t get_outputs").find("HEADLESS-1") != std::string::npos; },
                   std::chrono::seconds(10))) {
            error_ = "sway does not answer";
            return;
        }
        if (options_.xwayland && !Until([&] { return Run("xdpyinfo >/dev/null && echo up") == "up"; },
                                        std::chrono::seconds(20))) {
            error_ = "XWayland did not start";
            return;
        }
        if (options_.tray &&
            !Until([&] { return BusHas("org.kde.StatusNotifierWatcher"); }, std::chrono::seconds(10))) {
            error_ = "swaybar did not take the tray (StatusNotifierWatcher)";
            return;
        }
    }

    void StartWeston() {
        wayland_ = "wayland-1";
        Launch({"weston", "--backend=headless-backend.so", "--use-pixman", "--width=" + std::to_string(options_.width),
                "--height=" + std::to_string(options_.height), "--socket=" + wayland_, "--idle-time=0"},
               "compositor.log");
        if (!Until([&] { return Run("wayland-info").find("wl_compositor") != std::string::npos; },
                   std::chrono::seconds(20)))
            error_ = "weston did not start";
    }

    void Launch(const std::vector<std::string>& args, const std::string& log, const SessionEnv& extra = {}) {
        started_.push_back(std::make_unique<SessionProcess>(
            wayland_detail::Spawn(user_, args, Env(extra), dir_ + "/" + log, home_)));
    }

    Options options_;
    SessionUser user_;
    std::string dir_, runtime_, home_;
    std::string wayland_, x_, bus_, swaysock_;
    std::string error_;
    bool keep_ = false;
    std::vector<std::unique_ptr<SessionProcess>> started_;
};

}  // namespace morvale::test
