#pragma once

// A private X display for the tests that need real windows: Xvfb on a free display number (it tells
// the number through -displayfd) with the openbox window manager, both ended with the object.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace morvale::test {

class XDisplay {
  public:
    // The screen as Xvfb's -screen takes it: WIDTHxHEIGHTxDEPTH.
    explicit XDisplay(const std::string& screen = "1280x800x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        xvfb_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten",
                       "tcp"},
                      {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        wm_ = Spawn({"openbox", "--sm-disable"}, name_, -1);
    }
    ~XDisplay() {
        for (pid_t pid : {wm_, xvfb_}) {
            if (pid <= 0) continue;
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // ":N", empty when Xvfb could not start.
    const std::string& name() const { return name_; }

    // Runs a command on this display and returns its standard output (xdotool, import).
    std::string Run(const std::string& command) const {
        const std::string line = "DISPLAY=" + name_ + " " + command + " 2>/dev/null";
        std::string out;
        if (FILE* p = popen(line.c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

  private:
    static pid_t Spawn(const std::vector<std::string>& args, const std::string& display, int keepFd) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
            if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string name_;
};

}  // namespace morvale::test
