// The client side of the held-request benchmark: opens --connections sockets to 127.0.0.1:--port,
// sends one request on each and waits for the replies, while watching the server's memory. One
// thread, non-blocking sockets (Asio), at most --connecting connects in flight (the listen backlog).
// Stops when every request is answered or --limit-s has passed, and prints one line of figures:
//   sent           requests sent;  all_sent_s  when the last went out
//   replied        200 replies;    errors      connects or requests that failed
//   max_waiting    most requests sent and not yet answered at once (as the client sees it)
//   server_rss_mb  the server's largest resident memory seen (/proc/PID/status VmRSS, every 250 ms)
//   load_cpu_s     this generator's own user + system CPU

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "bench_common.h"
#include "server/net/http_server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono;

struct Figures {
    long sent = 0, replied = 0, errors = 0, waiting = 0, maxWaiting = 0;
    long serverRssKb = 0;
    double allSentSeconds = 0;
};

class Load {
  public:
    Load(asio::io_context& ioc, uint16_t port, long connections, long connecting, int serverPid)
        : ioc_(ioc),
          endpoint_(asio::ip::make_address("127.0.0.1"), port),
          total_(connections),
          connectingMax_(connecting),
          serverPid_(serverPid),
          sampler_(ioc),
          start_(steady_clock::now()) {}

    void Run(seconds limit) {
        deadline_ = start_ + limit;
        while (started_ < total_ && connecting_ < connectingMax_) StartOne();
        Sample();
        ioc_.run();
    }
    const Figures& Result() const { return figures_; }

  private:
    struct Conn {
        explicit Conn(asio::io_context& ioc) : socket(ioc) {}
        tcp::socket socket;
        std::array<char, 256> buffer{};
        std::string reply;
    };

    void StartOne() {
        ++started_;
        ++connecting_;
        auto conn = std::make_shared<Conn>(ioc_);
        conn->socket.async_connect(endpoint_, [this, conn](boost::system::error_code ec) {
            --connecting_;
            if (started_ < total_) StartOne();
            if (ec) return Failed(conn);
            static const std::string request = "GET /hold HTTP/1.1\r\nHost: bench\r\n\r\n";
            asio::async_write(conn->socket, asio::buffer(request), [this, conn](boost::system::error_code ec2, size_t) {
                if (ec2) return Failed(conn);
                ++figures_.sent;
                figures_.maxWaiting = std::max(figures_.maxWaiting, ++figures_.waiting);
                if (figures_.sent == total_) figures_.allSentSeconds = Seconds();
                Read(conn);
            });
        });
    }

    void Read(const std::shared_ptr<Conn>& conn) {
        conn->socket.async_read_some(asio::buffer(conn->buffer), [this, conn](boost::system::error_code ec, size_t n) {
            if (ec) {
                --figures_.waiting;
                return Failed(conn);
            }
            conn->reply.append(conn->buffer.data(), n);
            if (conn->reply.find("\r\n\r\n") == std::string::npos) return Read(conn);
            --figures_.waiting;
            if (conn->reply.rfind("HTTP/1.1 200", 0) == 0) ++figures_.replied;
            else ++figures_.errors;
            Close(conn);
            Finish();
        });
    }

    void Failed(const std::shared_ptr<Conn>& conn) {
        ++figures_.errors;
        Close(conn);
        Finish();
    }

    // A reset instead of a goodbye: runs follow each other, and ports in TIME_WAIT would pile up.
    static void Close(const std::shared_ptr<Conn>& conn) {
        boost::system::error_code ignored;
        conn->socket.set_option(asio::socket_base::linger(true, 0), ignored);
        conn->socket.close(ignored);
    }

    void Finish() {
        if (figures_.replied + figures_.errors == total_) ioc_.stop();
    }

    void Sample() {
        figures_.serverRssKb = std::max(figures_.serverRssKb, morvale::bench::StatusKb(serverPid_, "VmRSS"));
        if (steady_clock::now() >= deadline_) return ioc_.stop();
        sampler_.expires_after(milliseconds(250));
        sampler_.async_wait([this](boost::system::error_code ec) {
            if (!ec) Sample();
        });
    }

    double Seconds() const { return duration<double>(steady_clock::now() - start_).count(); }

    asio::io_context& ioc_;
    tcp::endpoint endpoint_;
    long total_, connectingMax_;
    int serverPid_;
    long started_ = 0, connecting_ = 0;
    asio::steady_timer sampler_;
    steady_clock::time_point start_, deadline_;
    Figures figures_;
};

std::string Arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const auto port = static_cast<uint16_t>(std::stoi(Arg(argc, argv, "--port", "0")));
    const long connections = std::stol(Arg(argc, argv, "--connections", "10000"));
    const long connecting = std::stol(Arg(argc, argv, "--connecting", "1000"));
    const int serverPid = std::stoi(Arg(argc, argv, "--server-pid", "0"));
    const seconds limit(std::stol(Arg(argc, argv, "--limit-s", "60")));
    const std::size_t fds = morvale::server::RaiseDescriptorLimit();
    if (port == 0 || serverPid == 0) {
        std::cerr << "hold_load --port P --server-pid PID [--connections N] [--connecting C] [--limit-s S]\n";
        return 2;
    }
    if (static_cast<std::size_t>(connections) + 16 > fds)
        std::cerr << "hold_load: descriptor limit " << fds << " is below " << connections << " connections\n";

    asio::io_context ioc(1);
    Load load(ioc, port, connections, connecting, serverPid);
    const auto start = steady_clock::now();
    load.Run(limit);
    const Figures& f = load.Result();
    std::printf("connections=%ld sent=%ld all_sent_s=%.2f replied=%ld errors=%ld max_waiting=%ld server_rss_mb=%.1f "
                "load_cpu_s=%.2f wall_s=%.2f\n",
                connections, f.sent, f.allSentSeconds, f.replied, f.errors, f.maxWaiting,
                static_cast<double>(f.serverRssKb) / 1024.0, morvale::bench::OwnCpuSeconds(),
                duration<double>(steady_clock::now() - start).count());
    return 0;
}
