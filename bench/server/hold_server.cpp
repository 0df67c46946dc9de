// The server side of the held-request benchmark: every request is held for --hold-ms and then answered,
// the way a long poll is held until its event or its end. Two implementations of the same thing:
//   --impl asio     morvale-server's front (server/net): the Respond is kept, a timer thread answers
//   --impl httplib  cpp-httplib, the stand-in service's library: a pool thread sleeps per held request
// Prints "port P" once listening; on SIGTERM or SIGINT prints "max_held=N server_cpu_s=S" (most held
// at once, its own CPU time) and exits.

#include <csignal>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

// Its best showing: poll() (select() cannot watch descriptors above 1023) and a backlog like ours
// (its default of 5 drops connects under a burst).
#define CPPHTTPLIB_USE_POLL
#define CPPHTTPLIB_LISTEN_BACKLOG 4096
#include <httplib.h>

#include "bench_common.h"
#include "server/net/http_server.h"

namespace {

using namespace std::chrono;
using morvale::service::HttpReply;
using morvale::service::HttpRequest;
using morvale::service::Respond;

std::atomic<long> held{0}, maxHeld{0};

void Held(long delta) {
    const long now = held += delta;
    long seen = maxHeld.load();
    while (now > seen && !maxHeld.compare_exchange_weak(seen, now)) {
    }
}

// Holds every request for the same time, so the earliest to end is always the first in line.
class HoldingHandler : public morvale::service::HttpHandler {
  public:
    explicit HoldingHandler(milliseconds hold) : hold_(hold), releaser_([this] { Release(); }) {}
    ~HoldingHandler() override {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        releaser_.join();
    }
    void Handle(HttpRequest, Respond respond) override {
        Held(1);
        std::lock_guard lock(mu_);
        queue_.emplace_back(steady_clock::now() + hold_, std::move(respond));
        if (queue_.size() == 1) cv_.notify_one();
    }

  private:
    void Release() {
        std::unique_lock lock(mu_);
        while (!done_) {
            if (queue_.empty()) {
                cv_.wait(lock);
                continue;
            }
            if (cv_.wait_until(lock, queue_.front().first) == std::cv_status::no_timeout) continue;
            while (!queue_.empty() && queue_.front().first <= steady_clock::now()) {
                Respond respond = std::move(queue_.front().second);
                queue_.pop_front();
                Held(-1);
                respond(HttpReply{200, {{"Content-Type", "text/plain"}}, "held\n"});
            }
        }
    }
    milliseconds hold_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::pair<steady_clock::time_point, Respond>> queue_;
    bool done_ = false;
    std::thread releaser_;
};

class Pool : public httplib::TaskQueue {
  public:
    explicit Pool(size_t n) {
        for (size_t i = 0; i < n; ++i) threads_.emplace_back([this] { Work(); });
    }
    void enqueue(std::function<void()> job) override {
        {
            std::lock_guard lock(mu_);
            jobs_.push_back(std::move(job));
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
    void Work() {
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

std::atomic<bool> stopRequested{false};

void Report() {
    std::cout << "max_held=" << maxHeld.load() << " server_cpu_s=" << morvale::bench::OwnCpuSeconds() << std::endl;
}

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string impl = Arg(argc, argv, "--impl", "asio");
    const milliseconds hold(std::stol(Arg(argc, argv, "--hold-ms", "20000")));
    const int threads = std::stoi(Arg(argc, argv, "--threads", "2"));
    const size_t pool = std::stoul(Arg(argc, argv, "--pool", "64"));
    const std::size_t fds = morvale::server::RaiseDescriptorLimit();
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, [](int) { stopRequested = true; });
    std::signal(SIGINT, [](int) { stopRequested = true; });
    std::cerr << "hold_server: " << impl << ", descriptor limit " << fds << "\n";

    auto waitForStop = [] {
        while (!stopRequested) std::this_thread::sleep_for(milliseconds(50));
    };
    if (impl == "asio") {
        HoldingHandler handler(hold);
        morvale::server::HttpServerOptions options;
        options.ioThreads = threads;
        options.maxConnectionsPerAddress = 100000;  // every client is on loopback here
        options.maxConnections = fds > 100 ? fds - 100 : fds;
        options.stopGrace = milliseconds(0);
        morvale::server::HttpServer server(handler, options);
        server.Start();
        std::cout << "port " << server.Port() << std::endl;
        waitForStop();
        Report();
        std::_Exit(0);  // the figures are out; held requests need no goodbye
    } else if (impl == "httplib") {
        httplib::Server server;
        server.new_task_queue = [pool] { return new Pool(pool); };
        server.set_read_timeout(120, 0);
        server.Get("/.*", [hold](const httplib::Request&, httplib::Response& res) {
            Held(1);
            std::this_thread::sleep_for(hold);
            Held(-1);
            res.set_content("held\n", "text/plain");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread listener([&] { server.listen_after_bind(); });
        std::cout << "port " << port << std::endl;
        waitForStop();
        Report();
        std::_Exit(0);
    }
    std::cerr << "hold_server: --impl asio|httplib\n";
    return 2;
}
