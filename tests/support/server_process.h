#pragma once

// morvale-server as the tests run it (the test target defines MORVALE_SERVER as its path): a data
// folder (or a PostgreSQL database) made with the real admin commands, and `serve` as a child process
// on a free loopback port.

#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>

#include "service/json.h"
#include "support/child_process.h"

namespace morvale::test {

#ifdef MORVALE_SERVER
// Where a command's store is: a data folder (--data DIR), or a PostgreSQL database (--store URL).
struct ServerStoreArgs {
    ServerStoreArgs(const std::string& dataDir) : args{"--data", dataDir} {}
    static ServerStoreArgs Postgres(const std::string& url) {
        ServerStoreArgs store(std::string{});
        store.args = {"--store", url};
        return store;
    }
    std::vector<std::string> args;
};

// Runs an admin command to its end with MORVALE_PASS = `pass` (when given); its exit status.
inline int ServerCommand(const std::vector<std::string>& args, const std::string& pass = {}) {
    ChildProcess::Options options;
    if (!pass.empty()) options.env.emplace_back("MORVALE_PASS", pass);
    ChildProcess command(MORVALE_SERVER, args, options);
    command.CloseInput();
    return command.Wait();
}

// A data folder with site `site`, its administrator "boss" and the operators given as (login, password).
inline bool InitServerData(const ServerStoreArgs& store, const std::string& site,
                           const std::vector<std::pair<std::string, std::string>>& operators) {
    std::vector<std::string> init{"init", "--site", site, "--admin", "boss"};
    init.insert(init.end(), store.args.begin(), store.args.end());
    if (ServerCommand(init, "boss-pass-1") != 0) return false;
    for (const auto& [login, pass] : operators) {
        std::vector<std::string> add{"operator", "add", site, login, "--name", login};
        add.insert(add.end(), store.args.begin(), store.args.end());
        if (ServerCommand(add, pass) != 0) return false;
    }
    return true;
}

// `morvale-server serve` on 127.0.0.1 (a free port unless `port` names one).
class ServerProcess : public ChildProcess {
  public:
    explicit ServerProcess(const ServerStoreArgs& store, std::vector<std::string> extra = {}, int port = 0)
        : ChildProcess(MORVALE_SERVER, Args(store, std::move(extra), port)) {
        // Its first line says where it serves, or why it does not.
        const std::string line = WaitForErr({"morvale-server: serv"});
        std::smatch m;
        if (std::regex_search(line, m, std::regex("on http://127\\.0\\.0\\.1:([0-9]+)"))) this->port = std::stoi(m[1]);
    }

    // The base URL the workbench and morvale-cli are given.
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port) + "/morvale"; }

    int port = 0;

  private:
    static std::vector<std::string> Args(const ServerStoreArgs& store, std::vector<std::string> extra, int port) {
        std::vector<std::string> args{"serve", "--listen", "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), store.args.begin(), store.args.end());
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};
#endif

// A visitor as the widget's chat page is one: JSON requests to /w/api/ from the service's own origin,
// with the token the arrival handed out.
class WidgetVisitor {
  public:
    // `arrival`: the JSON of the arrival (site, url, title, referrer).
    WidgetVisitor(int port, std::string arrival) : port_(port), arrival_(std::move(arrival)) {}

    bool Arrive() {
        auto json = service::ParseJson(Post("arrive", arrival_));
        if (!json || !json->contains("token")) return false;
        token = (*json)["token"].get<std::string>();
        vid = token.substr(0, token.find('.'));
        return !vid.empty();
    }
    // The answer's body; empty unless 200.
    std::string Post(const std::string& name, const std::string& json) {
        httplib::Client http("127.0.0.1", port_);
        http.set_read_timeout(30, 0);
        httplib::Headers headers{{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
        if (!token.empty()) headers.emplace("X-Visitor-Token", token);
        auto res = http.Post(("/w/api/" + name).c_str(), headers, json, "application/json");
        return res && res->status == 200 ? res->body : std::string();
    }
    // Everything that reached the visitor side so far.
    std::string Inbox() { return Post("inbox", R"({"since":0,"wait_ms":0})"); }
    bool ChatStarted() { return Inbox().find(R"("type":"chat")") != std::string::npos; }

    std::string token, vid;

  private:
    int port_;
    std::string arrival_;
};

}  // namespace morvale::test
