#pragma once

// Waking a thread that sleeps in poll(): a pipe whose read end becomes readable when someone, even a
// signal handler, writes to it. The command loop of `morvale-cli run` sleeps until its next deadline
// and its standard-input reader until input comes; these wake them for Ctrl-C and for the end.

#include <atomic>
#include <functional>
#include <thread>

#include <signal.h>

namespace morvale::cli {

class WakePipe {
  public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // Async-signal-safe.
    void Wake() const;
    // Empties the pipe, so that the next poll() sleeps again.
    void Drain() const;
    int readFd() const { return fds_[0]; }
    int writeFd() const { return fds_[1]; }

  private:
    int fds_[2] = {-1, -1};
};

// SIGINT and SIGTERM for its lifetime: each calls `onInterrupt` on a thread of its own ("mv-signals"),
// at once. SA_RESETHAND: a second Ctrl-C ends the program at once, should the sign-out hang.
class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const;

  private:
    WakePipe pipe_;
    std::atomic<bool> stopping_{false};
    std::thread watcher_;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace morvale::cli
