#pragma once

// A load balancer in front of several morvale-server nodes, as a site that runs more than one has:
// Debian's haproxy (the test target defines MORVALE_HAPROXY as its path) in the foreground as a child
// process, with a configuration of its own in a temporary folder, on a loopback port. Any request may
// reach any node (round robin, nothing sticky); a node that stops answering is taken out within about
// half a second, and a request whose connection to a dead node fails goes to another one. A request
// that a node had already taken when it died is not sent again (it may have changed something): its
// client gets a 502, as it would from a real balancer.
//
// The nodes believe its X-Forwarded-For when they run with --trusted-proxy 127.0.0.1.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_port.h"
#include "support/until.h"

namespace morvale::test {

#ifdef MORVALE_HAPROXY
class PrivateHaproxy {
  public:
    // `nodes`: the loopback ports of the nodes, named n0, n1, ... in that order (they need not be up
    // yet). `port`: the port to listen on (one the nodes were told as their public address), or 0 for
    // a free one.
    explicit PrivateHaproxy(const std::vector<int>& nodes, int port = 0) {
        std::string pattern = testing::TempDir() + "haproxy-XXXXXX";
        dir_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        EXPECT_FALSE(dir_.empty()) << "no folder for haproxy";
        port_ = port > 0 ? port : FreeLoopbackPort();
        WriteConfig(nodes);
        child_ = std::make_unique<ChildProcess>(MORVALE_HAPROXY,
                                                std::vector<std::string>{"-f", ConfigPath(), "-db"});
        // Up once it accepts; a configuration it refuses, or a port taken, ends it with an alert.
        EXPECT_TRUE(Until([this] { return LoopbackAccepts(port_) || Failed(); }, std::chrono::seconds(10)) &&
                    !Failed())
            << MORVALE_HAPROXY << " does not listen on " << port_ << " (scripts/deps.sh installs haproxy):\n"
            << Log();
    }
    ~PrivateHaproxy() {
        child_.reset();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    PrivateHaproxy(const PrivateHaproxy&) = delete;
    PrivateHaproxy& operator=(const PrivateHaproxy&) = delete;

    int Port() const { return port_; }
    // Where browsers and the workbench reach the site ("http://127.0.0.1:PORT").
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A figure of node `node` as haproxy's statistics give it (a column of "show stat": "status"
    // is UP, DOWN, ...; "scur" the requests it has now, held ones among them); empty when unknown.
    std::string NodeStat(std::size_t node, const std::string& column) {
        std::istringstream csv(Admin("show stat"));
        std::string line;
        if (!std::getline(csv, line) || line.rfind("# ", 0) != 0) return {};
        const std::vector<std::string> header = Split(line.substr(2));
        const std::string name = "n" + std::to_string(node);
        while (std::getline(csv, line)) {
            const std::vector<std::string> cells = Split(line);
            if (cells.size() < 2 || cells[0] != "nodes" || cells[1] != name) continue;
            for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i)
                if (header[i] == column) return cells[i];
        }
        return {};
    }
    bool NodeUp(std::size_t node) { return NodeStat(node, "status").rfind("UP", 0) == 0; }
    // The requests node `node` has now (held ones among them).
    int NodeRequests(std::size_t node) {
        const std::string scur = NodeStat(node, "scur");
        return scur.empty() ? 0 : std::stoi(scur);
    }

    // Everything it said: state changes of the nodes and one line per request (which node took it,
    // its status, how it ended).
    std::string Log() { return child_ ? child_->ErrText() : std::string(); }

  private:
    std::string ConfigPath() const { return dir_ + "/haproxy.cfg"; }

    void WriteConfig(const std::vector<int>& nodes) const {
        std::ofstream cfg(ConfigPath());
        cfg << "global\n"
               "    log stderr format raw local0 info\n"
               "    stats socket "
            << dir_
            << "/admin.sock mode 600 level admin\n"
               "    nbthread 1\n"
               "defaults\n"
               "    mode http\n"
               "    log global\n"
               // The request lines of option httplog without their query strings: the sign-in
               // sends its password in one.
               "    log-format \"%ci:%cp [%tr] %ft %b/%s %TR/%Tw/%Tc/%Tr/%Ta %ST %B %tsc %ac/%fc/%bc/%sc/%rc "
               "%sq/%bq \\\"%HM %HP %HV\\\"\"\n"
               "    timeout connect 1s\n"
               // The service holds an operator's push up to 55 s and a visitor's poll up to 25 s.
               "    timeout client 75s\n"
               "    timeout server 75s\n"
               "    timeout http-request 10s\n"
               "    timeout http-keep-alive 10s\n"
               "    timeout queue 5s\n"
               "    timeout check 1s\n"
               // A connection that fails goes to another node at once; a request a node has taken is
               // not repeated.
               "    retries 3\n"
               "    retry-on conn-failure\n"
               "    option redispatch 1\n"
               "frontend site\n"
               "    bind 127.0.0.1:"
            << port_
            << "\n"
               "    option forwardfor\n"
               "    default_backend nodes\n"
               "backend nodes\n"
               "    balance roundrobin\n"
               // A page the service answers from memory, without its store.
               "    option httpchk GET /w/chat.css\n"
               "    http-check expect status 200\n"
               "    default-server check inter 200ms fastinter 200ms downinter 200ms fall 2 rise 2\n";
        for (std::size_t i = 0; i < nodes.size(); ++i)
            cfg << "    server n" << i << " 127.0.0.1:" << nodes[i] << "\n";
    }

    bool Failed() {
        for (const std::string& line : child_->ErrLines())
            if (line.find("[ALERT]") != std::string::npos) return true;
        return false;
    }

    // A command on its administration socket; the answer.
    std::string Admin(const std::string& command) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir_ + "/admin.sock";
        if (fd < 0 || path.size() >= sizeof addr.sun_path) {
            if (fd >= 0) close(fd);
            return {};
        }
        path.copy(addr.sun_path, path.size());
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            const std::string line = command + "\n";
            if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
                char buf[4096];
                for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
                    answer.append(buf, static_cast<std::size_t>(n));
            }
        }
        close(fd);
        return answer;
    }

    static std::vector<std::string> Split(const std::string& line) {
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
        return cells;
    }

    std::string dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> child_;
};
#endif

}  // namespace morvale::test
