#include "sim_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <random>

#include "core/gbk.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "http_connection.h"
#include "service/http_util.h"
#include "service/wire.h"
#include "sim_seams.h"
#include "visitor_script.h"

namespace morvale::sim {
namespace {

constexpr const char* kGbkHtml = "text/html; charset=GBK";
constexpr size_t kLogCap = 20000;
constexpr size_t kLogBodyCap = 16384;
// The folders (and the push endpoint) that start a path without an edition or real-server prefix.
constexpr const char* kTops[] = {"/c/", "/cadmin/", "/sub.php", "/faq/", "/setting/", "/reg/", "/dl/"};
constexpr const char* kSimOnlyHeaders[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT",
                                           "X-Sim-Content-Type"};

// A pool that grows to many threads: long-polls hold a thread each for up to a minute.
class WidePool : public httplib::TaskQueue {
  public:
    explicit WidePool(size_t n) {
        for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Run(); });
    }
    ~WidePool() override = default;
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }

  private:
    void Run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return done_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool done_ = false;
};

// The path below the edition or real-server prefix: "/live/c/a.php" and "/c/a.php" both give "/c/a.php".
std::string EndpointPath(const std::string& path) {
    for (const char* top : kTops)
        if (path.rfind(top, 0) == 0) return path;
    size_t second = path.find('/', 1);
    if (second == std::string::npos) return path;
    return path.substr(second);
}

// The same rule as a pattern: an optional first path segment that starts none of kTops, nor the
// control API's or the visitor site's folders (their routes come later: the workbench's are asked most).
constexpr const char* kPrefixPattern =
    "(?:/(?!c/|cadmin/|sub\\.php|faq/|setting/|reg/|dl/|_sim/|site/|files/)[^/]*)?";

}  // namespace

SimServer::SimServer(SimOptions options) : options_(std::move(options)) {
    std::signal(SIGPIPE, SIG_IGN);
    service_ = std::make_unique<Service>(options_.accounts, options_.service,
                                         SimSeams(options_.accounts, options_.service.seed));
    // Every site starts with two messages visitors left, so that the count and its page show something.
    for (const auto& account : options_.accounts) {
        if (!service_->LeftMessages(account.site).empty()) continue;
        for (int i = 1; i <= 2; ++i)
            service_->LeaveMessage(account.site, {0, "访客留言 " + std::to_string(i), "138000000" + std::to_string(i),
                                                  "请尽快联系我。", "61.135.1." + std::to_string(i), 0, false});
    }
    http_ = std::make_unique<httplib::Server>();
    if (!options_.logPath.empty()) logFile_.open(options_.logPath, std::ios::app | std::ios::binary);
    started_ = std::chrono::steady_clock::now();
}

SimServer::~SimServer() { Stop(); }

std::string SimServer::BaseUrl() const { return "http://" + options_.host + ":" + std::to_string(port_); }

bool SimServer::Start() {
    http_->new_task_queue = [] { return new WidePool(64); };
    http_->set_keep_alive_max_count(100);
    // A reply goes out as headers and body in separate writes; with Nagle's algorithm on, the body
    // would wait for the client's delayed acknowledgement of the headers (some 40 ms on Linux).
    http_->set_tcp_nodelay(true);
    http_->set_read_timeout(120, 0);
    // httplib would parse form and multipart bodies itself (with an 8 KB form limit and a multipart
    // parser that refuses the workbench's leading CR LF); hand them over raw instead.
    http_->set_pre_routing_handler([](const httplib::Request& creq, httplib::Response&) {
        auto& req = const_cast<httplib::Request&>(creq);  // the request object itself is not const
        std::string type = req.get_header_value("Content-Type");
        if (!type.empty()) {
            req.headers.erase("Content-Type");
            req.headers.emplace("Content-Type", "application/octet-stream");
            req.headers.emplace("X-Sim-Content-Type", type);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    AddRoutes();
    // The address may be taken again at once after a restart (SO_REUSEADDR), but never shared with
    // another listener (no SO_REUSEPORT): two services on one port would split the requests.
    http_->set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    const bool bound = options_.port == 0 ? (port_ = http_->bind_to_any_port(options_.host)) > 0
                                          : http_->bind_to_port(options_.host, options_.port);
    if (!bound) {
        const int err = errno;
        startError_ = err == EADDRINUSE ? std::string("address in use")
                      : err != 0        ? std::string(std::strerror(err))
                                        : std::string("cannot bind the address");
        port_ = 0;
        return false;
    }
    if (options_.port != 0) port_ = options_.port;
    handler_ = std::make_unique<ServiceHandler>(*service_, HandlerOptions{BaseUrl(), {}});
    thread_ = std::thread([this] { http_->listen_after_bind(); });
    if (options_.scriptedVisitors > 0) {
        script_ =
            std::make_unique<VisitorScript>(*service_, options_.service.seed, options_.scriptedVisitors);
        script_->Start();
    }
    return true;
}

void SimServer::Stop() {
    if (script_) script_->Stop();
    {
        std::lock_guard lock(mu_);
        shuttingDown_ = true;
    }
    cv_.notify_all();
    service_->Shutdown();
    if (thread_.joinable()) {
        http_->stop();
        thread_.join();
    }
}

void SimServer::SleepFor(int ms) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return shuttingDown_; });
}

bool SimServer::WaitWhileStopped(const httplib::Request& req) {
    std::unique_lock lock(mu_);
    if (stopped_ && dropWhileStopped_) {
        lock.unlock();
        AbortConnection(req);
        return false;
    }
    if (!stopped_) return true;
    cv_.wait(lock, [&] { return !stopped_ || shuttingDown_; });
    lock.unlock();
    return !ClientGone(req);
}

void SimServer::Record(const httplib::Request& req, const std::string& body) {
    LogEntry e;
    e.ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_)
            .count());
    e.method = req.method;
    e.target = req.target;
    for (const auto& [k, v] : req.headers) {
        if (k == "X-Sim-Content-Type") {
            e.headers += "Content-Type: " + v + "\r\n";
        } else if (k == "Content-Type" && req.has_header("X-Sim-Content-Type")) {
            continue;
        } else if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT") {
            e.headers += k + ": " + v + "\r\n";
        }
    }
    e.body = body.substr(0, kLogBodyCap);
    e.remotePort = req.remote_port;
    std::lock_guard lock(mu_);
    e.n = nextLog_++;
    if (logFile_) {
        // The file outlives the run (scripts/run keeps it): no password in it.
        logFile_ << e.n << ' ' << e.ms << "ms " << e.method << ' ' << MaskSecrets(e.target);
        if (!body.empty()) logFile_ << " body=" << MaskSecrets(body.substr(0, 512));
        logFile_ << '\n';
        logFile_.flush();
    }
    log_.push_back(std::move(e));
    if (log_.size() > kLogCap) log_.pop_front();
}

Json SimServer::LogJson(long since) {
    std::lock_guard lock(mu_);
    Json arr = Json::array();
    for (const auto& e : log_) {
        if (e.n <= since) continue;
        Json j = Json::object();
        j["n"] = e.n;
        j["ms"] = e.ms;
        j["method"] = e.method;
        j["target"] = GbkToUtf8(e.target);
        size_t q = e.target.find('?');
        j["path"] = GbkToUtf8(e.target.substr(0, q));
        Json params = Json::object();
        if (q != std::string::npos)
            for (const auto& [k, v] : ParseForm(e.target.substr(q + 1))) params[GbkToUtf8(k)] = GbkToUtf8(v);
        j["params"] = std::move(params);
        j["headers"] = e.headers;
        j["body"] = GbkToUtf8(e.body);
        j["remote_port"] = e.remotePort;
        arr.push_back(std::move(j));
    }
    return arr;
}

void SimServer::AddRoutes() {
    std::vector<SimRoute> routes;
    for (std::vector<SimRoute> table : {UpdateRoutes(), VisitorSiteRoutes(), ControlRoutes()})
        for (SimRoute& route : table) routes.push_back(std::move(route));
    routes.push_back({RouteKind::Service, ".*", [this](SimRequest& call) { ServeByHandler(call); }});
    for (SimRoute& route : routes) {
        if (route.kind == RouteKind::Service && route.pattern != ".*")
            route.pattern = kPrefixPattern + route.pattern;
        auto serve = [this, route](const httplib::Request& req, httplib::Response& res) {
            struct Counted {
                std::atomic<int>& n;
                explicit Counted(std::atomic<int>& count) : n(count) { ++n; }
                ~Counted() { --n; }
            } counted(inHand_);
            Serve(route, req, res);
        };
        http_->Get(route.pattern, serve);
        http_->Post(route.pattern, serve);
    }
}

void SimServer::Serve(const SimRoute& route, const httplib::Request& req, httplib::Response& res) {
    const size_t q = req.target.find('?');
    SimRequest call{req, res, ParseForm(q == std::string::npos ? std::string() : req.target.substr(q + 1)),
                    {},  {},  {},
                    {}};
    if (req.method == "POST" &&
        req.get_header_value("X-Sim-Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        for (auto& kv : ParseForm(Trim(req.body))) call.params.insert(kv);
    call.endpoint = EndpointPath(req.path);
    call.prefix = req.path.substr(0, req.path.size() - call.endpoint.size());
    const std::string host = req.get_header_value("Host");
    call.hostBase = "http://" + (host.empty() ? options_.host + ":" + std::to_string(port_) : host);
    switch (route.kind) {
        case RouteKind::Control:
            if (ReadControlBody(call)) route.handler(call);
            return;
        case RouteKind::VisitorSite:
            Record(req, req.body);
            route.handler(call);
            return;
        case RouteKind::Service:
            Record(req, req.body);
            ServeWithFaults(call, route.handler);
            return;
    }
}

void SimServer::ServeWithFaults(SimRequest& call, const std::function<void(SimRequest&)>& handler) {
    const httplib::Request& req = call.http;
    if (!WaitWhileStopped(req)) return;
    const size_t q = req.target.find('?');
    std::optional<Fault> fault =
        faults_.Take(req.path, q == std::string::npos ? std::string() : req.target.substr(q + 1));
    if (fault && (fault->kind == FaultKind::Close || fault->kind == FaultKind::Silence)) {
        if (fault->kind == FaultKind::Silence) SleepFor(fault->delayMs);
        AbortConnection(req);
        return;
    }
    if (fault && fault->kind == FaultKind::Delay) {
        SleepFor(fault->delayMs);
        if (ClientGone(req)) return;
    }
    // A replaced reply stands for a server that failed before it acted: the request changes nothing,
    // takes none of the session's queued events (they would be lost with the discarded reply) and a
    // subscription answers at once instead of after its hold.
    if (!fault || !ReplacesReply(*fault)) handler(call);
    if (fault) ApplyFaultReply(*fault, call.res);
}

void SimServer::ServeByHandler(SimRequest& call) {
    const httplib::Request& req = call.http;
    HttpRequest request;
    request.method = req.method;
    request.target = req.target;
    const size_t q = req.target.find('?');
    request.path = req.target.substr(0, q);
    if (q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) {
        // httplib's own entries and the Content-Type it was shown in place of the real one
        if (std::find(std::begin(kSimOnlyHeaders), std::end(kSimOnlyHeaders), name) !=
                std::end(kSimOnlyHeaders) ||
            (name == "Content-Type" && req.has_header("X-Sim-Content-Type")))
            continue;
        request.headers.emplace_back(name, value);
    }
    if (req.has_header("X-Sim-Content-Type"))
        request.headers.emplace_back("Content-Type", req.get_header_value("X-Sim-Content-Type"));
    request.body = req.body;
    request.peer = req.remote_addr;
    std::promise<HttpReply> replied;
    handler_->Handle(std::move(request),
                     [&replied](HttpReply reply) { replied.set_value(std::move(reply)); });
    HttpReply reply = replied.get_future().get();
    call.res.status = reply.status;
    std::string type;
    for (auto& [name, value] : reply.headers) {
        if (EqualsNoCase(name, "Content-Type"))
            type = value;
        else
            call.res.set_header(name, value);
    }
    if (!type.empty() || !reply.body.empty()) call.res.set_content(std::move(reply.body), type);
}

}  // namespace morvale::sim
