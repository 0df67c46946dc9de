#pragma once

// The real morvale program as a child process on an X display (or on none), with its settings, log
// and autostart entry in its own folder, pointed at a stand-in service. Needs MORVALE_EXE and
// MORVALE_TEST_DATA from the build.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/temp_dir.h"

namespace morvale::test {

class WorkbenchProcess {
  public:
    struct Options {
        std::string display;  // ":N"; empty: no display at all
        std::string home;     // MORVALE_HOME, the folder of its files
        std::string baseUrl;  // the service
        // Under the address sanitizer a program that opens web pages is checked for memory errors,
        // not for leaks: the web engine (Chromium) frees objects through a base type of another
        // size and leaves blocks at exit whose allocation stacks end before they reach the engine.
        bool opensWebPages = false;
        // More variables for the program (TZ, MORVALE_INSPECT, ...), set last.
        std::vector<std::pair<std::string, std::string>> env = {};
    };

    explicit WorkbenchProcess(const Options& options) : home_(options.home) {
        pid_ = fork();
        if (pid_ != 0) return;
        unsetenv("QT_QPA_PLATFORM");
        if (options.display.empty()) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
        } else {
            setenv("DISPLAY", options.display.c_str(), 1);
        }
        setenv("MORVALE_HOME", options.home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (options.home + "/config").c_str(), 1);  // the autostart entry stays here
        // The desktop libraries' own process-lifetime allocations.
        setenv("LSAN_OPTIONS", "suppressions=" MORVALE_TEST_DATA "/lsan/desktop_libraries.supp", 0);
        if (options.opensWebPages) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            const std::string before =
                asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : std::string();
            setenv("ASAN_OPTIONS", (before + "new_delete_type_mismatch=0:detect_leaks=0").c_str(), 1);
        }
        setenv("MORVALE_BASE_URL", options.baseUrl.c_str(), 1);
        // No session bus unless the test gives one: the desktop's secret store stays untouched, and D-Bus
        // does not start a bus (and a secret service asking for a new keyring) on the test's display.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + options.home + "/no-session-bus").c_str(), 1);
        for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        if (freopen((options.home + "/stderr.txt").c_str(), "w", stderr) == nullptr) _exit(126);
        execl(MORVALE_EXE, MORVALE_EXE, static_cast<char*>(nullptr));
        _exit(127);
    }
    ~WorkbenchProcess() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    WorkbenchProcess(const WorkbenchProcess&) = delete;
    WorkbenchProcess& operator=(const WorkbenchProcess&) = delete;

    // The exit status (128 + the signal for a killed one) once it has ended within `limit`, else -1.
    int Wait(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    bool running() const { return pid_ > 0 && kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t pid() const { return pid_; }
    const std::string& home() const { return home_; }
    std::string log() const { return ReadFile(home_ + "/morvale.cdd"); }
    std::string err() const { return ReadFile(home_ + "/stderr.txt"); }

    // Proportional set size in kB (what it costs the machine), 0 when unreadable.
    long PssKb() const { return ProcField("smaps_rollup", "Pss:"); }
    // Anonymous resident memory in kB: unlike PSS it does not move when other programs map the same
    // libraries, so a leak shows in it as a slope.
    long AnonKb() const { return ProcField("status", "RssAnon:"); }
    // Whether a file whose path contains `name` (a library) is mapped into the process.
    bool Maps(const std::string& name) const {
        return ReadFile("/proc/" + std::to_string(pid_) + "/maps").find(name) != std::string::npos;
    }

  private:
    long ProcField(const std::string& file, const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/" + file);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
        return 0;
    }

    std::string home_;
    pid_t pid_ = -1;
};

}  // namespace morvale::test
