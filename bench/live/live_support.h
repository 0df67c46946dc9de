#pragma once

// Pieces of the live benchmarks: the stand-in service in a child process (so that only the client's
// own costs are counted in the benchmark's process), its control API, and percentiles.

#include <errno.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim_server.h"

namespace morvale::bench {

[[noreturn]] inline void Die(const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    std::exit(1);
}

// The service in a child process: its port comes back through a pipe; it ends when the parent
// closes the other pipe (also when the parent dies).
// Start() forks: call it before any thread exists.
struct SimChild {
    int pushIntervalMs = 0;
    pid_t pid = -1;
    int port = 0;
    int keepAlive = -1;

    void Start() {
        int portPipe[2], lifePipe[2];
        if (pipe(portPipe) != 0 || pipe(lifePipe) != 0) Die("pipe failed");
        pid = fork();
        if (pid < 0) Die("fork failed");
        if (pid == 0) {
            close(portPipe[0]);
            close(lifePipe[1]);
            sim::SimOptions o;
            o.port = 0;
            o.scriptedVisitors = 0;
            o.service.pushIntervalMs = pushIntervalMs;
            sim::SimServer server(o);
            int got = server.Start() ? server.port() : 0;
            if (write(portPipe[1], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) _exit(1);
            char c;
            while (read(lifePipe[0], &c, 1) > 0) {
            }
            server.Stop();
            _exit(0);
        }
        close(portPipe[1]);
        close(lifePipe[0]);
        keepAlive = lifePipe[1];
        if (read(portPipe[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0) {
            Die("the stand-in service did not start");
        }
        close(portPipe[0]);
    }

    void Stop() {
        if (pid <= 0) return;
        close(keepAlive);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
};

// The value of a text member in the service's flat JSON answer.
inline std::string JsonText(const std::string& json, const std::string& key) {
    const std::string tag = std::string("\"") + key + "\":\"";
    std::size_t at = json.find(tag);
    if (at == std::string::npos) return {};
    at += tag.size();
    return json.substr(at, json.find('"', at) - at);
}

class Control {
  public:
    explicit Control(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(10, 0); }
    std::string Post(const std::string& path, const std::string& json) {
        auto res = http_.Post(std::string("/_sim/") + path, json, "application/json");
        if (!res || res->status != 200) Die(std::string("control ") + path + " failed");
        return res->body;
    }

  private:
    httplib::Client http_;
};

inline double Percentile(std::vector<double> sorted, double p) {
    std::sort(sorted.begin(), sorted.end());
    const std::size_t at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

}  // namespace morvale::bench
