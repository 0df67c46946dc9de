#include "http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "forwarded.h"
#include "incoming_request.h"

namespace morvale::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using service::HttpReply;
using service::HttpRequest;

namespace {

// A refused connection gets its 503 within this time, and a closing one this long to take it.
constexpr auto kShortWrite = std::chrono::seconds(2);
constexpr auto kLinger = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 1024 * 1024;
// Room beyond the header limit so that the parser, not the buffer, sees the limit passed.
constexpr std::size_t kBufferSlack = 1024;

bool IsToken(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

bool IsFieldValue(std::string_view value) {
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

HttpReply PlainReply(int status, std::string text) {
    return HttpReply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text) + "\n"};
}

}  // namespace

class Connection;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
    Impl(service::HttpHandler& h, HttpServerOptions o) : handler(h), options(std::move(o)) {}

    service::HttpHandler& handler;
    HttpServerOptions options;
    TrustedProxies trusted;

    mutable std::mutex mu;
    std::condition_variable closed;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> live;
    bool stopping = false;
    bool deliverable = true;  // Respond may still post to the I/O threads
    bool started = false;
    bool stopped = false;

    // Declared after the bookkeeping above: pending handlers destroyed with the context still
    // unregister their connections.
    asio::io_context ioc;
    // Held requests have no operation pending, so without this the I/O threads would end the moment
    // nothing else is (during Stop(), say, between closing the idle connections and the held ones'
    // grace timers) and a later Respond would find no one to run it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptPause;
    std::vector<std::thread> threads;
    uint16_t port = 0;

    void Accept();
    bool Admit(Connection* connection, const std::shared_ptr<Connection>& shared, const std::string& address,
               bool exempt);
    void Release(Connection* connection, const std::string& address, bool exempt);
    void Deliver(const std::shared_ptr<Connection>& connection, uint64_t serial, HttpReply reply);
};

// The one Respond of a request. Called twice, the second is ignored; dropped unanswered (a route's
// fault), the client still gets a 500 instead of waiting for nothing.
struct ReplySlot {
    ReplySlot(std::shared_ptr<HttpServer::Impl> s, std::shared_ptr<Connection> c, uint64_t n)
        : server(std::move(s)), connection(std::move(c)), serial(n) {}
    ~ReplySlot() {
        if (!answered.load()) server->Deliver(connection, serial, PlainReply(500, "Internal Server Error"));
    }
    void Answer(HttpReply reply) {
        if (answered.exchange(true)) return;
        server->Deliver(connection, serial, std::move(reply));
    }

    // The held connection lives as long as its Respond may come (declared after the server, so it
    // ends first).
    std::shared_ptr<HttpServer::Impl> server;
    std::shared_ptr<Connection> connection;
    uint64_t serial;
    std::atomic<bool> answered{false};
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(HttpServer::Impl& server, tcp::socket socket, std::string address, bool exempt)
        : server_(server),
          socket_(std::move(socket)),
          deadline_(socket_.get_executor()),
          buffer_(server.options.headerLimit + kBufferSlack),
          address_(std::move(address)),
          exempt_(exempt) {}

    ~Connection() { Unregister(); }

    void MarkAdmitted() { admitted_ = true; }
    auto Executor() { return socket_.get_executor(); }

    void Start() {
        beast::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        ReadHead();
    }

    // A connection over a cap: told so, not served.
    void Refuse() { Fail(503, "Service Unavailable: too many connections", kShortWrite); }

    void Reply(uint64_t serial, HttpReply reply);
    void OnStop();

  private:
    enum class State { Reading, Held, Writing, Closing };

    void ReadHead();
    void WaitForNextRequest();
    void OnHead(beast::error_code ec);
    void ReadBody();
    void OnBody(beast::error_code ec);
    void Dispatch();
    void Write(bool keepAlive, std::chrono::steady_clock::duration timeout);
    void ReadFailed(beast::error_code ec, bool gotSome);
    void Fail(int status, std::string text, std::chrono::steady_clock::duration timeout);
    void CloseGracefully();
    void Drain();
    void Close();
    void Arm(std::chrono::steady_clock::duration limit);
    void Disarm();
    void Unregister() {
        if (admitted_) server_.Release(this, address_, exempt_);
        admitted_ = false;
    }

    HttpServer::Impl& server_;
    tcp::socket socket_;
    // One deadline for whatever the connection waits for; when it passes, the wait is cancelled and
    // timedOut_ tells the waiting step why (the socket stays open for the 408).
    asio::steady_timer deadline_;
    uint64_t deadlineSerial_ = 0;
    bool timedOut_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> response_;
    std::optional<asio::steady_timer> graceTimer_;
    std::unique_ptr<std::array<char, 4096>> drainBuffer_;
    std::string address_;
    bool exempt_;  // a trusted proxy: not capped per address
    bool admitted_ = false;
    State state_ = State::Reading;
    uint64_t serial_ = 0;  // the request being answered; a late Respond of an earlier one is ignored
    unsigned version_ = 11;
    bool keepAlive_ = false;
    bool head_ = false;
    std::size_t drained_ = 0;
};

// ---- reading a request ----

void Connection::ReadHead() {
    state_ = State::Reading;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.options.headerLimit));
    parser_->body_limit(server_.options.bodyLimit);
    Arm(server_.options.headerTimeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnHead(ec); });
}

// Between requests of a keep-alive connection: nothing is owed until the next one starts, so the idle
// limit runs until its first bytes and the head's limit from there.
void Connection::WaitForNextRequest() {
    state_ = State::Reading;
    if (buffer_.size() > 0) return ReadHead();  // pipelined: it has started
    Arm(server_.options.idleTimeout);
    socket_.async_read_some(buffer_.prepare(512), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec) return self->Close();  // idle too long, or gone
        self->buffer_.commit(n);
        self->ReadHead();
    });
}

void Connection::ReadFailed(beast::error_code ec, bool gotSome) {
    if (state_ != State::Reading) return;  // stopped meanwhile
    const auto& opts = server_.options;
    if (timedOut_) {
        if (gotSome) return Fail(408, "Request Timeout", opts.writeTimeout);
        return Close();
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return Fail(431, "Request Header Fields Too Large", opts.writeTimeout);
    if (ec == http::error::body_limit) return Fail(413, "Content Too Large", opts.writeTimeout);
    if (ec.category() == http::make_error_code(http::error::header_limit).category() &&
        ec != http::error::end_of_stream &&
        ec != http::error::partial_message)
        return Fail(400, "Bad Request", opts.writeTimeout);
    Close();  // the client went away (or closed mid-request)
}

void Connection::OnHead(beast::error_code ec) {
    if (ec) return ReadFailed(ec, parser_->got_some() || buffer_.size() > 0);
    // The head came as its time ran out, and the receive side is shut: a body can no longer come.
    if (timedOut_ && !parser_->is_done()) return Fail(408, "Request Timeout", server_.options.writeTimeout);
    auto& head = parser_->get();
    if (head.version() != 10 && head.version() != 11) return Fail(400, "Bad Request", server_.options.writeTimeout);
    if (auto length = parser_->content_length(); length && *length > server_.options.bodyLimit)
        return Fail(413, "Content Too Large", server_.options.writeTimeout);
    if (parser_->is_done()) return Dispatch();

    const bool expectsContinue = head.version() == 11 && EqualsNoCase(View(head[http::field::expect]), "100-continue");
    if (!expectsContinue) return ReadBody();
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    Arm(server_.options.writeTimeout);
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code ec2, std::size_t) {
                          if (ec2) return self->Close();
                          self->ReadBody();
                      });
}

void Connection::ReadBody() {
    if (state_ != State::Reading) return;
    Arm(server_.options.bodyTimeout);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnBody(ec); });
}

void Connection::OnBody(beast::error_code ec) {
    if (ec) return ReadFailed(ec, true);
    Dispatch();
}

void Connection::Dispatch() {
    auto message = parser_->release();
    parser_.reset();
    if (buffer_.size() == 0) buffer_.shrink_to_fit();  // a held request keeps no read buffer

    version_ = message.version();
    keepAlive_ = message.keep_alive() && !timedOut_;  // a request completed as its time ran out
    head_ = message.method() == http::verb::head;
    HttpRequest request = MakeRequest(std::move(message), address_, server_.trusted);
    state_ = State::Held;
    ++serial_;
    Disarm();  // the route decides how long it holds

    auto slot = std::make_shared<ReplySlot>(server_.shared_from_this(), shared_from_this(), serial_);
    try {
        server_.handler.Handle(std::move(request), [slot](HttpReply reply) { slot->Answer(std::move(reply)); });
    } catch (...) {
        slot->Answer(PlainReply(500, "Internal Server Error"));
    }
}

// ---- answering ----

void Connection::Reply(uint64_t serial, HttpReply reply) {
    if (state_ != State::Held || serial != serial_) return;
    graceTimer_.reset();

    bool closeAsked = false;
    bool valid = reply.status >= 200 && reply.status <= 599;
    for (const auto& [name, value] : reply.headers)
        if (!IsToken(name) || !IsFieldValue(value)) valid = false;
    if (!valid) reply = PlainReply(500, "Internal Server Error");

    response_ = {};
    response_.version(version_);
    response_.result(static_cast<unsigned>(reply.status));
    for (auto& [name, value] : reply.headers) {
        // Framing is the server's: the body's length is what it is.
        if (EqualsNoCase(name, "Content-Length") || EqualsNoCase(name, "Transfer-Encoding")) continue;
        if (EqualsNoCase(name, "Connection")) {
            closeAsked = closeAsked || EqualsNoCase(value, "close");
            continue;
        }
        response_.insert(beast::string_view(name.data(), name.size()), value);
    }
    const auto status = static_cast<http::status>(reply.status);
    if (status == http::status::no_content || status == http::status::not_modified) reply.body.clear();
    response_.body() = std::move(reply.body);
    bool stopping;
    {
        std::lock_guard lock(server_.mu);
        stopping = server_.stopping;
    }
    const bool keepAlive = keepAlive_ && !closeAsked && !stopping;
    Write(keepAlive, server_.options.writeTimeout);
}

void Connection::Write(bool keepAlive, std::chrono::steady_clock::duration timeout) {
    response_.keep_alive(keepAlive);
    if (head_) {
        response_.content_length(response_.body().size());
        response_.body().clear();
    } else {
        response_.prepare_payload();
    }
    state_ = State::Writing;
    Arm(timeout);
    http::async_write(socket_, response_, [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
        self->response_ = {};
        if (ec) return self->Close();
        if (!keepAlive) return self->CloseGracefully();
        bool stopping;
        {
            std::lock_guard lock(self->server_.mu);
            stopping = self->server_.stopping;
        }
        if (stopping) return self->CloseGracefully();
        self->WaitForNextRequest();
    });
}

void Connection::Fail(int status, std::string text, std::chrono::steady_clock::duration timeout) {
    parser_.reset();
    graceTimer_.reset();
    HttpReply reply = PlainReply(status, std::move(text));
    response_ = {};
    response_.version(11);
    response_.result(static_cast<unsigned>(status));
    for (auto& [name, value] : reply.headers) response_.insert(beast::string_view(name.data(), name.size()), value);
    response_.body() = std::move(reply.body);
    head_ = false;
    Write(false, timeout);
}

// ---- closing ----

// Closing at once with request bytes unread makes the kernel reset the connection, and the client may
// lose the reply it was sent. So: no more writing, read what the client still sends (a little, briefly),
// then close.
void Connection::CloseGracefully() {
    state_ = State::Closing;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Arm(kLinger);
    drainBuffer_ = std::make_unique<std::array<char, 4096>>();
    Drain();
}

void Connection::Drain() {
    socket_.async_read_some(asio::buffer(*drainBuffer_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        self->drained_ += n;
        if (ec || self->drained_ > kLingerBytes) return self->Close();
        self->Drain();
    });
}

void Connection::Close() {
    state_ = State::Closing;
    graceTimer_.reset();
    Disarm();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    Unregister();  // a closed connection no longer counts, though a late Respond may still hold it
}

void Connection::Arm(std::chrono::steady_clock::duration limit) {
    timedOut_ = false;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this(), serial = ++deadlineSerial_](beast::error_code ec) {
        if (ec || serial != self->deadlineSerial_) return;
        self->timedOut_ = true;
        // Cancelling alone can miss: a composed read or write (Beast's) may be between two of its
        // steps, with nothing pending, and go on with the next one. A shut direction ends every step
        // that follows: reads see the end of the stream (the 408 can still be written), writes fail.
        beast::error_code ignored;
        self->socket_.cancel(ignored);
        self->socket_.shutdown(self->state_ == State::Reading ? tcp::socket::shutdown_receive
                                                              : tcp::socket::shutdown_both,
                               ignored);
    });
}

void Connection::Disarm() {
    ++deadlineSerial_;
    deadline_.cancel();
}

void Connection::OnStop() {
    switch (state_) {
        case State::Reading:
            return Close();
        case State::Held:
            graceTimer_.emplace(socket_.get_executor(), server_.options.stopGrace);
            graceTimer_->async_wait([self = shared_from_this(), serial = serial_](beast::error_code ec) {
                if (ec || self->state_ != State::Held || self->serial_ != serial) return;
                self->Fail(503, "Service Unavailable: stopping", kShortWrite);
            });
            return;
        case State::Writing:  // closes after the reply
        case State::Closing:
            return;
    }
}

// ---- the server ----

bool HttpServer::Impl::Admit(Connection* connection, const std::shared_ptr<Connection>& shared,
                             const std::string& address, bool exempt) {
    std::lock_guard lock(mu);
    if (stopping || live.size() >= options.maxConnections) return false;
    if (!exempt) {
        std::size_t& count = perAddress[address];
        if (count >= options.maxConnectionsPerAddress) return false;
        ++count;
    }
    live.emplace(connection, shared);
    return true;
}

void HttpServer::Impl::Release(Connection* connection, const std::string& address, bool exempt) {
    std::lock_guard lock(mu);
    live.erase(connection);
    if (!exempt) {
        auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    }
    if (live.empty()) closed.notify_all();
}

// A reply for a connection that has closed meanwhile finds it closed and goes nowhere.
void HttpServer::Impl::Deliver(const std::shared_ptr<Connection>& connection, uint64_t serial, HttpReply reply) {
    std::lock_guard lock(mu);
    if (!deliverable) return;
    asio::post(connection->Executor(), [connection, serial, reply = std::move(reply)]() mutable {
        connection->Reply(serial, std::move(reply));
    });
}

void HttpServer::Impl::Accept() {
    acceptor->async_accept(asio::make_strand(ioc), [self = shared_from_this()](beast::error_code ec,
                                                                                tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor->is_open()) return;
        if (ec) {
            // Out of descriptors (or another passing failure): try again shortly instead of spinning.
            self->acceptPause->expires_after(std::chrono::milliseconds(100));
            self->acceptPause->async_wait([self](beast::error_code waitEc) {
                if (!waitEc && self->acceptor->is_open()) self->Accept();
            });
            return;
        }
        beast::error_code peerEc;
        const tcp::endpoint remote = socket.remote_endpoint(peerEc);
        if (peerEc) return self->Accept();
        std::string address = CanonicalAddress(remote.address().to_string());
        const bool exempt = self->trusted.Contains(address);
        auto connection = std::make_shared<Connection>(*self, std::move(socket), address, exempt);
        if (self->Admit(connection.get(), connection, address, exempt)) {
            connection->MarkAdmitted();
            asio::post(connection->Executor(), [connection] { connection->Start(); });
        } else {
            bool overAll;
            {
                std::lock_guard lock(self->mu);
                overAll = self->stopping || self->live.size() >= self->options.maxConnections;
            }
            // Over the whole cap descriptors are scarce: close at once. Over one address's: say why.
            if (!overAll) asio::post(connection->Executor(), [connection] { connection->Refuse(); });
        }
        self->Accept();
    });
}

std::size_t RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

HttpServer::HttpServer(service::HttpHandler& handler, HttpServerOptions options)
    : impl_(std::make_shared<Impl>(handler, std::move(options))) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
    Impl& s = *impl_;
    {
        std::lock_guard lock(s.mu);
        if (s.started) throw std::logic_error("HttpServer started twice");
        s.started = true;
    }
    s.trusted = TrustedProxies(s.options.trustedProxies);
    if (rlimit limit{}; getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto available = static_cast<std::size_t>(limit.rlim_cur);
        const std::size_t room = available > 2 * kReservedDescriptors ? available - kReservedDescriptors : available / 2;
        s.options.maxConnections = std::min(s.options.maxConnections, std::max<std::size_t>(room, 1));
    }
    const std::string where = s.options.host + ":" + std::to_string(s.options.port);
    try {
        tcp::resolver resolver(s.ioc);
        auto results = resolver.resolve(s.options.host, std::to_string(s.options.port),
                                        tcp::resolver::numeric_service | tcp::resolver::passive);
        if (results.empty()) throw std::runtime_error("no address");
        const tcp::endpoint endpoint = *results.begin();
        s.acceptor.emplace(asio::make_strand(s.ioc));
        s.acceptor->open(endpoint.protocol());
        s.acceptor->set_option(asio::socket_base::reuse_address(true));
        s.acceptor->bind(endpoint);
        s.acceptor->listen(asio::socket_base::max_listen_connections);
        s.port = s.acceptor->local_endpoint().port();
    } catch (const std::exception& e) {
        s.acceptor.reset();
        std::lock_guard lock(s.mu);
        s.started = false;
        throw std::runtime_error("cannot listen on " + where + ": " + e.what());
    }
    s.acceptPause.emplace(s.acceptor->get_executor());
    s.keepRunning.emplace(s.ioc.get_executor());
    s.Accept();
    const int threads = std::max(1, s.options.ioThreads);
    for (int i = 0; i < threads; ++i) s.threads.emplace_back([&s] { s.ioc.run(); });
}

uint16_t HttpServer::Port() const { return impl_->port; }

std::size_t HttpServer::ConnectionCount() const {
    std::lock_guard lock(impl_->mu);
    return impl_->live.size();
}

void HttpServer::Stop() {
    Impl& s = *impl_;
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(s.mu);
        if (!s.started || s.stopped) return;
        s.stopped = true;
        s.stopping = true;
        for (auto& [raw, weak] : s.live)
            if (auto c = weak.lock()) open.push_back(std::move(c));
    }
    asio::post(s.acceptor->get_executor(), [impl = impl_] {
        beast::error_code ignored;
        impl->acceptor->close(ignored);
        impl->acceptPause->cancel();
    });
    for (auto& c : open) asio::post(c->Executor(), [c] { c->OnStop(); });
    open.clear();

    // Held requests have stopGrace; then their 503 and the goodbyes take a few seconds more at most.
    {
        std::unique_lock lock(s.mu);
        s.closed.wait_for(lock, s.options.stopGrace + kShortWrite + kLinger + std::chrono::seconds(1),
                          [&] { return s.live.empty(); });
        if (!s.live.empty()) s.ioc.stop();
    }
    s.keepRunning.reset();  // refused connections still saying goodbye finish on their own timers
    for (auto& t : s.threads) t.join();
    s.threads.clear();
    std::lock_guard lock(s.mu);
    s.deliverable = false;
}

}  // namespace morvale::server
