#pragma once

// The crash report: a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) writes a short report
// next to the log (the signal, the build, the stack of the crashing thread), copies the log to its
// "_copy.cdd" file, and ends the process with that signal. Nothing is sent anywhere; the next start
// mentions the report in the log.

#include <string>

namespace morvale {

// The report's path beside the log: "<name>_crash.txt".
std::string CrashReportPath(const std::string& logPath);
// The log's copy: "<name>_copy.cdd".
std::string CrashLogCopyPath(const std::string& logPath);

// Installs the handlers for this process. Everything the handler needs is prepared here: it only makes
// async-signal-safe calls.
void InstallCrashReporter(const std::string& logPath);

// At start: a report left by the previous run is mentioned in the log and moved aside to
// "<name>_crash.txt.old", so that it is mentioned once. True when there was one.
bool ReportPreviousCrash(const std::string& logPath);

}  // namespace morvale
