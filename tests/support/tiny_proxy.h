#pragma once

// A real HTTP proxy for the tests that check which requests go through the operator's proxy: Debian's
// tinyproxy on a loopback port, logging every request it receives, optionally asking for Basic
// credentials. Qt and the web engine never send requests for "localhost" or 127.x.x.x through a
// proxy: tests of their requests put the stand-in service on a test host (support/test_host.h).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/loopback_port.h"
#include "support/until.h"

namespace morvale::test {

class TinyProxy {
  public:
    // With a user name, requests without these credentials are refused. `port`: a given port (a proxy
    // in the place of one that was stopped) instead of a free one.
    explicit TinyProxy(const std::string& user = {}, const std::string& password = {}, int port = 0) {
        // A folder of its own every time: a process id comes round again, and a log left by an earlier
        // proxy would be read as this one's.
        std::string pattern = testing::TempDir() + "tinyproxy-XXXXXX";
        dir_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        EXPECT_FALSE(dir_.empty()) << "no folder for tinyproxy";
        port_ = port > 0 ? port : FreeLoopbackPort();
        std::ofstream conf(dir_ + "/tinyproxy.conf");
        conf << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\nDisableViaHeader Yes\n"
             << "LogFile \"" << LogPath() << "\"\nLogLevel Connect\n";
        if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
        conf.close();
        pid_ = fork();
        if (pid_ == 0) {
            execl("/usr/bin/tinyproxy", "tinyproxy", "-d", "-c", (dir_ + "/tinyproxy.conf").c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        EXPECT_TRUE(Until([this] { return LoopbackAccepts(port_); }))
            << "tinyproxy does not listen on " << port_;
    }
    ~TinyProxy() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // "METHOD target" of every request received so far, in order (refused ones too).
    std::vector<std::string> Requests() const {
        std::vector<std::string> requests;
        std::ifstream log(LogPath());
        const std::string mark = "): ";
        for (std::string line; std::getline(log, line);) {
            if (line.find("Request (file descriptor") == std::string::npos) continue;
            std::string request = line.substr(line.find(mark) + mark.size());
            request = request.substr(0, request.rfind(" HTTP/"));
            requests.push_back(request);
        }
        return requests;
    }
    // The requests whose target contains `part`.
    std::vector<std::string> RequestsFor(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& r : Requests())
            if (r.find(part) != std::string::npos) found.push_back(r);
        return found;
    }

  private:
    std::string LogPath() const { return dir_ + "/tinyproxy.log"; }

    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace morvale::test
