#pragma once

// What both sides of the held-request benchmark need: a look at a process's memory and CPU. (Room for
// ten thousand sockets: morvale::server::RaiseDescriptorLimit.)

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace morvale::bench {

// A "Vm...:" line of /proc/PID/status in kB; 0 when the process is gone.
inline long StatusKb(int pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return 0;
}

// This process's user + system CPU so far, in seconds.
inline double OwnCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace morvale::bench
