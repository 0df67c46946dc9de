#pragma once

// morvale-sim's HTTP face: the service's handler (protocol endpoints, operator pages, sent files)
// behind cpp-httplib, with the visitor site, the updater's files and the /_sim/ control API beside
// it, per-endpoint fault injection and a log of every request received. Runs on its own listening
// thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts.h"
#include "faults.h"
#include "service/http_handler.h"
#include "service/http_util.h"
#include "service/service.h"
#include "service_names.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace morvale::sim {

class VisitorScript;

// One request as a route's handler sees it: the parameters of its query and form body, and its path
// below the edition or real-server prefix.
struct SimRequest {
    const httplib::Request& http;
    httplib::Response& res;
    Params params;
    std::string endpoint;  // "/c/a.php" for "/live/c/a.php"
    std::string prefix;    // "/live" there, empty for "/c/a.php"
    std::string hostBase;  // "http://" and the host the client asked for
    Json body;             // the control API's JSON body, the query's parameters filling in
    std::string P(const char* name) const { return Param(params, name); }
};

// What the service does around a route's handler.
enum class RouteKind {
    Control,      // the /_sim/ control API: neither logged nor held nor faulted
    VisitorSite,  // the visitor's pages and sent files: logged only
    Service,      // what the workbench asks: logged, held while stopped, faulted
};

// Reads the control API's body into call.body; false (and the error sent) when it is no JSON object.
bool ReadControlBody(SimRequest& call);

struct SimRoute {
    RouteKind kind;
    std::string pattern;  // a regular expression of the whole path; Service routes may have a prefix
    std::function<void(SimRequest&)> handler;
};

struct SimOptions {
    std::string host = "127.0.0.1";
    int port = 8848;  // 0 picks a free port
    std::vector<Account> accounts = DefaultAccounts();
    ServiceOptions service;
    int scriptedVisitors = 0;  // scripted visitors kept on the site (0: none)
    std::string logPath;       // request log file (empty: none)
};

// The updater's side: what /dl/update.php offers.
struct UpdateOffer {
    std::string version = "0.0.0.0";
    int noticeType = 0;
    std::string description;
    std::string fileName = "morvale-setup.exe";
    std::string installer = "#!/bin/sh\necho morvale installer\n";
    long sizeOverride = -1;  // announce this size instead of the installer's (to test a mismatch)
    std::string signature;   // announce this signature instead of the real one (empty: sign)
    bool tamper = false;     // serve the installer with its last byte changed after signing
};

class SimServer {
  public:
    explicit SimServer(SimOptions options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds and starts serving on a thread; false when the address cannot be bound (StartError says
    // why: "address in use" when another listener has it).
    bool Start();
    const std::string& StartError() const { return startError_; }
    void Stop();
    int port() const { return port_; }
    std::string BaseUrl() const;  // "http://host:port"
    Service& service() { return *service_; }
    // Requests being handled now (held ones included); 0 once everything that came is done.
    int RequestsInHand() const { return inHand_.load(); }

  private:
    struct LogEntry {
        long n = 0;
        long ms = 0;
        std::string method, target, headers, body;
        int remotePort = 0;
    };

    // The route tables, in the order they are tried; the service's handler answers what none of them does.
    std::vector<SimRoute> UpdateRoutes();
    std::vector<SimRoute> VisitorSiteRoutes();
    std::vector<SimRoute> ControlRoutes();
    void AddRoutes();
    void Serve(const SimRoute& route, const httplib::Request& req, httplib::Response& res);
    // A request of the workbench: held while stopped, then answered by handler unless a fault
    // stands in for the service.
    void ServeWithFaults(SimRequest& call, const std::function<void(SimRequest&)>& handler);
    void Record(const httplib::Request& req, const std::string& body);
    // Hands the request to the service's handler and waits for its reply.
    void ServeByHandler(SimRequest& call);
    void ServeUpdateDescription(SimRequest& call);
    void ServeInstaller(SimRequest& call);
    void ServeSitePage(SimRequest& call);
    void ControlVisitorArrive(SimRequest& call, const Json& body);
    void ControlConfigure(const Json& body);
    void ControlUpdate(const Json& body);
    // Holds a request while the service is stopped; false when it must not be carried out: dropped
    // while stopped, or its client gave up during the hold.
    bool WaitWhileStopped(const httplib::Request& req);
    void SleepFor(int ms);
    Json LogJson(long since);

    SimOptions options_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<ServiceHandler> handler_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<VisitorScript> script_;
    std::thread thread_;
    int port_ = 0;
    std::string startError_;
    FaultTable faults_;

    std::atomic<int> inHand_{0};
    std::mutex mu_;  // guards what follows
    std::condition_variable cv_;
    bool stopped_ = false;  // stop answering (control API)
    bool dropWhileStopped_ = false;
    bool shuttingDown_ = false;
    std::deque<LogEntry> log_;
    long nextLog_ = 1;
    UpdateOffer update_;
    bool faqGzip_ = false;
    std::ofstream logFile_;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace morvale::sim
