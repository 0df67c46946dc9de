#pragma once

// morvale-server as the tests run it (the test target defines MORVALE_SERVER as its path): a data
// folder made with the real admin commands, and `serve` as a child process on a free loopback port.

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

namespace morvale::test {

#ifdef MORVALE_SERVER
// Runs an admin command to its end with MORVALE_PASS = `pass` (when given); its exit status.
inline int ServerCommand(const std::vector<std::string>& args, const std::string& pass = {}) {
    ChildProcess::Options options;
    if (!pass.empty()) options.env.emplace_back("MORVALE_PASS", pass);
    ChildProcess command(MORVALE_SERVER, args, options);
    command.CloseInput();
    return command.Wait();
}

// A data folder with site `site`, its administrator "boss" and the operators given as (login, password).
inline bool InitServerData(const std::string& dataDir, const std::string& site,
                           const std::vector<std::pair<std::string, std::string>>& operators) {
    if (ServerCommand({"init", "--data", dataDir, "--site", site, "--admin", "boss"}, "boss-pass-1") != 0)
        return false;
    for (const auto& [login, pass] : operators)
        if (ServerCommand({"operator", "add", "--data", dataDir, site, login, "--name", login}, pass) != 0)
            return false;
    return true;
}

// `morvale-server serve` on 127.0.0.1 (a free port unless `port` names one).
class ServerProcess : public ChildProcess {
  public:
    explicit ServerProcess(const std::string& dataDir, std::vector<std::string> extra = {}, int port = 0)
        : ChildProcess(MORVALE_SERVER, Args(dataDir, std::move(extra), port)) {
        // Its first line says where it serves, or why it does not.
        const std::string line = WaitForErr({"morvale-server: serv"});
        std::smatch m;
        if (std::regex_search(line, m, std::regex("on http://127\\.0\\.0\\.1:([0-9]+)"))) this->port = std::stoi(m[1]);
    }

    // The base URL the workbench and morvale-cli are given.
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port) + "/morvale"; }

    int port = 0;

  private:
    static std::vector<std::string> Args(const std::string& dataDir, std::vector<std::string> extra, int port) {
        std::vector<std::string> args{"serve", "--data", dataDir, "--listen", "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};
#endif

}  // namespace morvale::test
