/*
 * Turns fatal signals into a crash report plus a copy of the log. InstallCrashReporter fills fixed
 * buffers with the paths and build text, warms up backtrace, and installs one handler on an
 * alternate stack for the five signals. The handler works only with plain system calls and the
 * backtrace functions on those buffers: it writes the report, copies the log and re-raises the
 * signal. At the next start ReportPreviousCrash finds a leftover report, renames it to .old and
 * logs where it and the log copy are.
 */
#include "app/crash_report.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/app_config.h"
#include "core/log.h"

namespace morvale {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kPathMax = 4096;

// Prepared before any crash: the handler may not allocate.
char g_reportPath[kPathMax];
char g_logPath[kPathMax];
char g_copyPath[kPathMax];
char g_build[128];
volatile sig_atomic_t g_inHandler = 0;

// Loops over partial writes; an error or a zero-byte write silently drops the rest of the text.
void Put(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Formats without printf, filling buf from its end: -42 yields '2', then '4', then '-', giving
// "-42". 24 bytes hold the 20 digits of a 64-bit value, a sign and the terminator.
void PutNumber(int fd, long value) {
    char buf[24];
    char* p = buf + sizeof buf;
    *--p = '\0';
    const bool negative = value < 0;
    unsigned long v = negative ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) *--p = '-';
    Put(fd, p);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        default: return "signal";
    }
}

// Copies the log in 8 KiB chunks over any older copy; a failed write ends the copy and leaves it
// partial.
void CopyLog() {
    const int in = ::open(g_logPath, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    const int out = ::open(g_copyPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
        char buf[8192];
        ssize_t n = 0;
        while ((n = ::read(in, buf, sizeof buf)) > 0) {
            ssize_t done = 0;
            while (done < n) {
                const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
                if (w <= 0) break;
                done += w;
            }
            if (done < n) break;
        }
        ::close(out);
    }
    ::close(in);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
    // A crash inside the report itself ends the process without a second report.
    if (g_inHandler == 0) {
        g_inHandler = 1;
        // The report is written before the log copy, so it exists even when copying the log does
        // not finish.
        const int fd = ::open(g_reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            Put(fd, "morvale crash report\nsignal: ");
            PutNumber(fd, sig);
            Put(fd, " (");
            Put(fd, SignalName(sig));
            Put(fd, ")\ncode: ");
            PutNumber(fd, info != nullptr ? info->si_code : 0);
            Put(fd, "\nbuild: ");
            Put(fd, g_build);
            Put(fd, "\npid: ");
            PutNumber(fd, static_cast<long>(::getpid()));
            Put(fd, "\nstack:\n");
            void* frames[64];
            const int count = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, count, fd);
            Put(fd, "log copy: ");
            Put(fd, g_copyPath);
            Put(fd, "\n");
            ::close(fd);
        }
        CopyLog();
    }
    // SA_RESETHAND put the default action back: the signal ends the process as it would have.
    ::raise(sig);
}

void CopyInto(char* target, const std::string& text) {
    // Paths of kPathMax bytes or more are cut to 4095 bytes plus the terminator.
    std::snprintf(target, kPathMax, "%s", text.c_str());
}

}  // namespace

std::string CrashReportPath(const std::string& logPath) { return ChangeFileExt(logPath, "_crash.txt"); }
std::string CrashLogCopyPath(const std::string& logPath) { return ChangeFileExt(logPath, "_copy.cdd"); }

void InstallCrashReporter(const std::string& logPath) {
    CopyInto(g_reportPath, CrashReportPath(logPath));
    CopyInto(g_logPath, logPath);
    CopyInto(g_copyPath, CrashLogCopyPath(logPath));
    std::snprintf(g_build, sizeof g_build, "%s (compiler %s)", MORVALE_VERSION_TEXT, __VERSION__);
    // backtrace loads its unwinder at the first call: done here, not in the handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    // A stack of its own, so that a stack overflow can still be reported.
    static char altStack[64 * 1024];
    // sigaltstack sets the alternate stack for the calling thread only, so a crash on another
    // thread runs the handler on that thread's own stack.
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = &OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kSignals) ::sigaction(sig, &sa, nullptr);
}

bool ReportPreviousCrash(const std::string& logPath) {
    const std::string report = CrashReportPath(logPath);
    struct stat st {};
    if (::stat(report.c_str(), &st) != 0) return false;
    const std::string old = report + ".old";
    ::rename(report.c_str(), old.c_str());
    LogLine("Form", LogMsgType::Warning,
            "上次运行异常结束，崩溃报告: " + old + "，日志副本: " + CrashLogCopyPath(logPath));
    return true;
}

}  // namespace morvale
