/*
 * Turns SIGINT and SIGTERM into calls on an ordinary thread. The handler sets a flag and writes
 * one byte to a WakePipe, whose read end the watcher thread polls; the thread drains the pipe and
 * runs the callback if the flag is set. The destructor restores the earlier handlers first, then
 * sets stopping_ and wakes the watcher through the same pipe before joining it.
 */
#include "cli/wake_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/thread_name.h"

namespace morvale::cli {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;
// The write end the handler writes to, or -1 when no watch is installed, in which case the handler
// only sets the flag.
int gInterruptFd = -1;

void OnInterrupt(int) {
    gInterrupted = 1;
    if (gInterruptFd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(gInterruptFd, &byte, 1);
    }
}

}  // namespace

WakePipe::WakePipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) fds_[0] = fds_[1] = -1;
}

WakePipe::~WakePipe() {
    for (const int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void WakePipe::Wake() const {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fds_[1], &byte, 1);
}

void WakePipe::Drain() const {
    char bytes[64];
    while (::read(fds_[0], bytes, sizeof bytes) > 0) {
    }
}

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt) {
    gInterrupted = 0;
    gInterruptFd = pipe_.writeFd();
    watcher_ = std::thread([this, onInterrupt = std::move(onInterrupt)] {
        NameThisThread("mv-signals");
        for (;;) {
            pollfd p{pipe_.readFd(), POLLIN, 0};
            // EINTR, as when the signal lands on this thread, does not end the loop: it goes on to
            // drain the pipe and check the flag.
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            pipe_.Drain();
            if (stopping_.load()) return;
            if (gInterrupted != 0) onInterrupt();
        }
    });
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
}

InterruptWatch::~InterruptWatch() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    gInterruptFd = -1;
    stopping_.store(true);
    pipe_.Wake();
    watcher_.join();
}

bool InterruptWatch::interrupted() const { return gInterrupted != 0; }

}  // namespace morvale::cli
