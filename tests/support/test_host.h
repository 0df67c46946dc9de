#pragma once

// A host of the test's own: a network namespace joined to this machine by a veth pair, with a /30 of
// 10.77.0.0/16 (this side .1, the namespace's side .2). A program run inside it (Prefix() before its
// command line) listens on an address that is neither loopback nor a name without a dot, so Qt and
// the web engine send requests for it through a proxy like any other server's, while the traffic
// stays on this machine. Needs root and `ip`; reason() says why not otherwise. Namespace and veth are
// removed when the object goes, and those left by a test process that died are removed by the next.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace morvale::test {

class TestHost {
  public:
    TestHost() {
        if (geteuid() != 0) {
            reason_ = "a test host needs root (a network namespace and a veth pair)";
            return;
        }
        if (!Ok("ip -V")) {
            reason_ = "a test host needs `ip` (iproute2)";
            return;
        }
        RemoveOrphans();
        static int made = 0;
        const std::string id = std::to_string(getpid()) + "x" + std::to_string(made++);
        namespace_ = kPrefix + id;
        outerLink_ = "mvh" + id;  // at most 15 characters: a pid has at most 7 digits
        const std::string inner = "mvn" + id;
        // A /30 no other test host uses now, starting from one picked by process id.
        const std::string used = Output("ip -o -4 addr show");
        for (unsigned tries = 0, block = (static_cast<unsigned>(getpid()) * 7u + made) % 16384u;
             tries < 16384; ++tries, block = (block + 1) % 16384u) {
            const std::string net = "10.77." + std::to_string(block / 64) + ".";
            const std::string outer = net + std::to_string(block % 64 * 4 + 1);
            if (used.find(" " + outer + "/") != std::string::npos) continue;
            outerAddress_ = outer;
            address_ = net + std::to_string(block % 64 * 4 + 2);
            break;
        }
        const bool ready =
            Ok("ip netns add " + namespace_) &&
            Ok("ip link add " + outerLink_ + " type veth peer name " + inner + " netns " + namespace_) &&
            Ok("ip addr add " + outerAddress_ + "/30 dev " + outerLink_) &&
            Ok("ip link set " + outerLink_ + " up") &&
            Ok("ip -n " + namespace_ + " addr add " + address_ + "/30 dev " + inner) &&
            Ok("ip -n " + namespace_ + " link set " + inner + " up") &&
            Ok("ip -n " + namespace_ + " link set lo up");
        if (!ready) {
            reason_ = "the test host could not be set up: " + lastError_;
            address_.clear();
        }
    }
    ~TestHost() {
        if (namespace_.empty()) return;
        // Deleting the namespace takes its end of the pair, and with it this one; the explicit delete
        // covers a namespace that was never made.
        Ok("ip netns del " + namespace_);
        Ok("ip link del " + outerLink_);
    }
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // The host's address (empty when it could not be made) and, if so, why.
    const std::string& address() const { return address_; }
    const std::string& reason() const { return reason_; }
    // What runs a command inside the host: these, then the program and its arguments.
    std::vector<std::string> Prefix() const { return {IpPath(), "netns", "exec", namespace_}; }

  private:
    static constexpr const char* kPrefix = "mvtest";

    static std::string IpPath() { return access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip"; }

    static std::string Output(const std::string& command) {
        std::string out;
        if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
    bool Ok(const std::string& command) {
        FILE* p = popen((command + " 2>&1").c_str(), "r");
        if (p == nullptr) return false;
        std::string out;
        char buf[1024];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (pclose(p) == 0) return true;
        lastError_ = command + ": " + out;
        return false;
    }
    // Namespaces of test processes that are gone (killed before their destructors ran).
    void RemoveOrphans() {
        std::istringstream names(Output("ip netns list"));
        for (std::string line; std::getline(names, line);) {
            const std::string name = line.substr(0, line.find(' '));
            if (name.rfind(kPrefix, 0) != 0) continue;
            const std::string id = name.substr(std::string(kPrefix).size());
            const pid_t owner = static_cast<pid_t>(std::atol(id.c_str()));
            if (owner <= 0 || kill(owner, 0) == 0 || errno != ESRCH) continue;
            Ok("ip netns del " + name);
            Ok("ip link del mvh" + id);
        }
    }

    std::string namespace_;
    std::string outerLink_;
    std::string outerAddress_;
    std::string address_;
    std::string reason_;
    std::string lastError_;
};

}  // namespace morvale::test
