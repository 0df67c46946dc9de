#pragma once

// A real system tray on a test display: trayer, the small tray host of a desktop panel, ended with
// the object. A program shows its tray icon (and closes into it) only while a tray host owns the
// display's _NET_SYSTEM_TRAY_S0 selection, so the object waits for that before it is ready. Needs
// x_test_windows (libX11) for the selection look-up.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/x_test_windows.h"

namespace morvale::test {

class TrayHost {
  public:
    explicit TrayHost(const std::string& display, int timeoutMs = 20000) {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            // A dock at the bottom edge that keeps its space: maximised windows end above it.
            execlp("trayer", "trayer", "--SetDockType", "true", "--SetPartialStrut", "true", "--edge", "bottom",
                   "--align", "right", "--widthtype", "request", "--height", "24",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        ready_ = pid_ > 0 && WaitFor(
                                 [&] {
                                     return SelectionOwnerOn(display, "_NET_SYSTEM_TRAY_S0") != 0 ||
                                            waitpid(pid_, nullptr, WNOHANG) == pid_;
                                 },
                                 timeoutMs) &&
                 SelectionOwnerOn(display, "_NET_SYSTEM_TRAY_S0") != 0;
    }
    ~TrayHost() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // The host runs and owns the tray selection.
    bool ready() const { return ready_; }

  private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace morvale::test
