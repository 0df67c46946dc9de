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

// A page of the operator pages ("path?query") at 127.0.0.1:port, as the administrator "boss"
// (InitServerData's) signed in over HTTP; empty unless it answers 200.
inline std::string AdminPage(int port, const std::string& path, const std::string& query = {}) {
    httplib::Client http("127.0.0.1", port);
    auto login = http.Post("/morvale/c/alogin.php", "action=login&site=demo&user=boss&pass=boss-pass-1",
                           "application/x-www-form-urlencoded");
    if (!login) return {};
    const std::string cookie = login->get_header_value("Set-Cookie");
    auto page = http.Get((path + "?PHPSESSID=" + cookie.substr(10, cookie.find(';') - 10) + query).c_str());
    return page && page->status == 200 ? page->body : std::string();
}

#ifdef MORVALE_CLI
// morvale-cli run as operator "op01" of site "demo" at `baseUrl` with the password given, printing
// every callback as a JSON line. `home`: its own MORVALE_HOME (the conversations it keeps) instead of
// the one its test program's runs share.
inline Cli OperatorCli(const std::string& baseUrl, const std::string& pass, const std::string& home = {}) {
    ChildProcess::Options options{.env = {{"MORVALE_PASS", pass}}};
    if (!home.empty()) options.env.emplace_back("MORVALE_HOME", home);
    return Cli({"--site", "demo", "--user", "op01", "--base-url", baseUrl, "--json"}, options);
}
#endif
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
        const auto [status, body] = Call(name, json);
        return status == 200 ? body : std::string();
    }
    // The answer's status (0 when none came) and body. `via`: a client of the test's own for
    // 127.0.0.1:port (one it can stop from another thread while the request is held).
    std::pair<int, std::string> Call(const std::string& name, const std::string& json,
                                     httplib::Client* via = nullptr) {
        httplib::Client own("127.0.0.1", port_);
        httplib::Client& http = via != nullptr ? *via : own;
        http.set_read_timeout(30, 0);
        httplib::Headers headers{{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
        if (!token.empty()) headers.emplace("X-Visitor-Token", token);
        auto res = http.Post(("/w/api/" + name).c_str(), headers, json, "application/json");
        return res ? std::pair(res->status, res->body) : std::pair(0, std::string());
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
