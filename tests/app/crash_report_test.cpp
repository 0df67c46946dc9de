// The crash report of a process that crashes on purpose: report and log copy beside the log, the process
// ended by its signal, and the next start's log line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/crash_report.h"
#include "core/log.h"

namespace morvale::test {
namespace {

// Reads a whole file as bytes; a file that cannot be opened reads as an empty string, which the
// find checks then fail on.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the probe binary named by CRASH_PROBE and returns the raw wait status; an exec failure
// exits 127 normally, which WIFSIGNALED then rejects.
int RunProbe(const std::string& log, const char* how) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(CRASH_PROBE, CRASH_PROBE, log.c_str(), how, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(CrashReport, FatalSignalWritesReportAndLogCopyThenEndsWithTheSignal) {
    struct Case {
        const char* how;
        int signal;
        const char* name;
    };
    // One case for each signal the probe can raise, each with the number and name the report must
    // carry.
    for (const Case& c : {Case{"segv", SIGSEGV, "SIGSEGV"}, Case{"abort", SIGABRT, "SIGABRT"},
                          Case{"bus", SIGBUS, "SIGBUS"}, Case{"fpe", SIGFPE, "SIGFPE"}, Case{"ill", SIGILL, "SIGILL"}}) {
        SCOPED_TRACE(c.how);
        // A fresh folder for each case keeps each report and log copy apart.
        const std::string dir = testing::TempDir() + "crash_" + c.how;
        std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
        const std::string log = dir + "/morvale.cdd";
        const int status = RunProbe(log, c.how);
        // ASSERT stops the whole test at the first case that did not die by a signal.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const std::string report = ReadAll(CrashReportPath(log));
        EXPECT_EQ(CrashReportPath(log), dir + "/morvale_crash.txt");
        EXPECT_NE(report.find("signal: " + std::to_string(c.signal) + " (" + c.name + ")"), std::string::npos)
            << report;
        EXPECT_NE(report.find(std::string("build: ") + MORVALE_VERSION_TEXT), std::string::npos);
        // The stack names frames of the crashing program.
        EXPECT_NE(report.find("stack:\n"), std::string::npos);
        EXPECT_NE(report.find("crash_probe"), std::string::npos) << report;
        struct stat st {};
        ASSERT_EQ(::stat(CrashReportPath(log).c_str(), &st), 0);
        // No permission bits may be set for group or others.
        EXPECT_EQ(st.st_mode & 077, 0u);  // the log it points to holds operators' data

        EXPECT_EQ(CrashLogCopyPath(log), dir + "/morvale_copy.cdd");
        const std::string copy = ReadAll(CrashLogCopyPath(log));
        EXPECT_NE(copy.find("probe started"), std::string::npos);
        // The copy must match the log byte for byte, not just contain the probe's line.
        EXPECT_EQ(copy, ReadAll(log));
    }
}

TEST(CrashReport, NextStartMentionsTheReportOnce) {
    const std::string dir = testing::TempDir() + "crash_next_start";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    const std::string log = dir + "/morvale.cdd";
    ASSERT_TRUE(WIFSIGNALED(RunProbe(log, "segv")));

    SetLogFilePath(log);
    // The first call finds the report and renames it with .old; the second finds none and returns
    // false.
    EXPECT_TRUE(ReportPreviousCrash(log));
    EXPECT_FALSE(ReportPreviousCrash(log));
    // Resets the log path set above before the log is read back.
    SetLogFilePath({});
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("上次运行异常结束，崩溃报告: " + dir + "/morvale_crash.txt.old"), std::string::npos) << text;
    struct stat st {};
    // The report itself is gone and only the .old copy remains.
    EXPECT_NE(::stat(CrashReportPath(log).c_str(), &st), 0);
    EXPECT_EQ(::stat((CrashReportPath(log) + ".old").c_str(), &st), 0);
}

}  // namespace
}  // namespace morvale::test
