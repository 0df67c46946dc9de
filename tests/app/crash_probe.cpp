// A program that crashes on purpose with the crash reporter installed: crash_probe <log> <how>.

#include <signal.h>
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/crash_report.h"
#include "core/log.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    morvale::SetLogFilePath(argv[1]);
    morvale::LogLine("Form", 0, "probe started");
    morvale::InstallCrashReporter(argv[1]);
    const std::string how = argv[2];
    if (how == "segv") {
        // A page that may not be touched: a real fault, not one the sanitizers catch first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile int*>(page) = 1;
    } else if (how == "abort") {
        std::abort();
    } else if (how == "bus") {
        raise(SIGBUS);
    } else if (how == "fpe") {
        raise(SIGFPE);
    } else if (how == "ill") {
        raise(SIGILL);
    }
    return 0;
}
