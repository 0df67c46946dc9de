// The server over real loopback sockets: every limit answered with its status and a close, held
// requests answered later from other threads, keep-alive, and stopping with requests held.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "server/net/http_server.h"
#include "support/until.h"

namespace morvale::server {
namespace {

using namespace std::chrono_literals;
using service::HttpReply;
using service::HttpRequest;
using service::Respond;
using test::Until;

// Answers at once with what it saw, except: /hold keeps its Respond for the test, /drop loses it,
// /throw throws, /bad-header answers with a header that would split the reply.
class TestHandler : public service::HttpHandler {
  public:
    // Dispatches on the path alone. The lock is needed because the test thread calls HeldCount and
    // TakeHeld while the server may be inside Handle storing a Respond for /hold.
    void Handle(HttpRequest r, Respond respond) override {
        if (r.path == "/hold") {
            std::lock_guard lock(mu_);
            held_.push_back(std::move(respond));
            return;
        }
        // The Respond is destroyed here without ever being called; RouteFaultsStillGetAReply
        // expects the client to get a 500 anyway.
        if (r.path == "/drop") return;
        // Echoes each received header as "name: value\n" in arrival order, then the body. The
        // reply adds two Set-Cookie headers and a wrong Content-Length of 999, which the test
        // expects the server to drop in favour of its own framing.
        if (r.path == "/headers") {
            std::string seen;
            for (const auto& [name, value] : r.headers) seen += name + ": " + value + "\n";
            return respond({201,
                            {{"Set-Cookie", "a=1"}, {"Content-Length", "999"}, {"Set-Cookie", "b=2"}},
                            seen + r.body});
        }
        // The 204 carries a body the server must not send, so the test reads this reply with
        // headOnly and then checks that the next reply starts right after it.
        if (r.path == "/empty") return respond({204, {}, "dropped"});
        if (r.path == "/throw") throw std::runtime_error("route failed");
        // A CR LF inside a header value would start a new header line if written out; the test
        // expects a 500 with no Set-Cookie at all.
        if (r.path == "/bad-header") return respond({200, {{"X-Name", "a\r\nSet-Cookie: sid=x"}}, "x"});
        respond({200, {{"Content-Type", "text/plain"}},
                 r.method + " " + r.path + " ?" + r.query + " peer=" + r.peer + " secure=" + (r.secure ? "1" : "0") +
                     " body=" + std::to_string(r.body.size())});
    }
    // Tests poll this through Until to learn that a /hold request has reached the handler before
    // they act on it.
    std::size_t HeldCount() {
        std::lock_guard lock(mu_);
        return held_.size();
    }
    // Hands out held responders first in, first out. Callers must first see HeldCount above zero,
    // because front() on an empty vector is not allowed.
    Respond TakeHeld() {
        std::lock_guard lock(mu_);
        Respond r = std::move(held_.front());
        held_.erase(held_.begin());
        return r;
    }

  private:
    // Guards held_ only.
    std::mutex mu_;
    std::vector<Respond> held_;
};

// A blocking loopback client that reads whole replies (Content-Length framed).
class Client {
  public:
    // Connects at construction and only records whether it worked. Connected() then reports that
    // result, so a refused or impossible connect (port 0 in the stop test) shows up as false.
    explicit Client(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { close(fd_); }
    bool Connected() const { return connected_; }

    // False when the server has closed or reset meanwhile.
    bool Send(std::string_view bytes) {
        // Loops because send may accept only part of the bytes. MSG_NOSIGNAL turns writing to a
        // closed peer into an error return instead of SIGPIPE, which the slow-client trickler
        // relies on.
        while (!bytes.empty()) {
            const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // The next reply, head and body; empty when the connection ends or nothing comes in time.
    // A reply to HEAD says a length but carries no body: headOnly.
    std::string ReadReply(std::chrono::milliseconds limit = 10s, bool headOnly = false) {
        // A single deadline covers both the head and the body, so limit bounds the whole reply,
        // not each read.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        size_t headEnd;
        // Accumulates bytes until the blank line that ends the head. Anything beyond it, such as a
        // pipelined second reply, stays in pending_.
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!ReadMore(deadline)) return {};
        // The +4 keeps the CR LF CR LF inside head, so head.size() is also the offset at which the
        // body starts.
        std::string head = pending_.substr(0, headEnd + 4);
        size_t length = 0;
        // The search runs on a lowercased copy but parses from head at the same offset. The
        // leading CR LF means only a header line can match. 17 is the length of
        // "\r\ncontent-length:", and stoul skips the space after the colon.
        if (size_t at = Lower(head).find("\r\ncontent-length:"); at != std::string::npos)
            length = std::stoul(head.substr(at + 17));
        // An interim 100 Continue and any reply the caller marks as head-only carry no body,
        // whatever length they declare.
        if (headOnly || head.rfind("HTTP/1.1 100 ", 0) == 0) length = 0;
        while (pending_.size() < head.size() + length)
            if (!ReadMore(deadline)) return {};
        // Exactly one reply is removed from pending_; the rest waits for the next call, so
        // pipelined replies come out one per call.
        std::string reply = pending_.substr(0, head.size() + length);
        pending_.erase(0, reply.size());
        return reply;
    }

    // The server closed (end of stream or reset) within the limit, having sent nothing more.
    bool ClosedByServer(std::chrono::milliseconds limit = 10s) {
        // Drains until ReadMore fails. The result is true only if that failure was end of stream
        // or a reset (closed_) and no new byte arrived. A plain timeout leaves closed_ false, so
        // the result is false.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const size_t before = pending_.size();
        while (ReadMore(deadline)) {
        }
        return closed_ && pending_.size() == before;
    }

    // Nothing has arrived (the request is still held).
    bool NothingYet() {
        // Zero-timeout poll: true only if nothing is buffered here and nothing is waiting on the
        // socket at this instant.
        pollfd p{fd_, POLLIN, 0};
        return pending_.empty() && poll(&p, 1, 0) == 0;
    }

  private:
    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // Returns false on timeout, poll error, end of stream or reset; only the last two set closed_.
    // The remaining time is truncated to whole milliseconds, so under 1 ms left counts as expired.
    bool ReadMore(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

// Reads the three digits after "HTTP/1.1 ", at offsets 9 to 11. An empty reply from a timeout
// gives 0, so a missing reply fails the status check rather than throwing.
int Status(const std::string& reply) { return reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0; }
// Everything after the first blank line. Callers pass replies that have a head.
std::string Body(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

class HttpServerTest : public ::testing::Test {
  protected:
    // Builds the server over the fixture's handler and starts it. Port() being nonzero is taken as
    // proof that it is listening.
    void Start(HttpServerOptions options = {}) {
        server = std::make_unique<HttpServer>(handler, std::move(options));
        server->Start();
        ASSERT_NE(server->Port(), 0);
    }
    // Declared before server, so it is destroyed after it, since members are destroyed in reverse
    // order.
    TestHandler handler;
    std::unique_ptr<HttpServer> server;
};

// One malformed or oversized request: a label for failure messages, the raw bytes, and the status
// expected back.
struct BadInput {
    const char* name;
    std::string request;
    int status;
};

TEST_F(HttpServerTest, BadInputGetsItsStatusAndTheConnectionCloses) {
    HttpServerOptions options;
    // With a cap of 1000, "Content-Length: 1001" is just over it. The chunked case sends 0x3e8 =
    // 1000 bytes and then one more, for 1001 in total.
    options.bodyLimit = 1000;
    Start(options);
    // 9000 bytes, used both as one header value and as a path, is expected to exceed the server's
    // default head limits.
    const std::string big(9000, 'a');
    const BadInput cases[] = {
        {"long header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
        {"many headers", "GET / HTTP/1.1\r\n" + [] {
             // 500 short header lines, each small on its own, that together exceed the head
             // limits.
             std::string h;
             for (int i = 0; i < 500; ++i) h += "X-" + std::to_string(i) + ": 1234567890\r\n";
             return h;
         }() + "\r\n", 431},
        {"long request line", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"declared body over the cap", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n", 413},
        {"huge declared body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999\r\n\r\n", 413},
        {"chunked body over the cap",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + std::string(1000, 'b') +
             "\r\n1\r\nc\r\n0\r\n\r\n",
         413},
        {"not a request line", "GARBAGE\r\n\r\n", 400},
        {"not HTTP/1.x", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"bad content length", "POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400},
        {"two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"control character in a header", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 400},
    };
    // Each case gets a fresh connection, because every one of them is expected to end with the
    // server closing it.
    for (const BadInput& c : cases) {
        Client client(server->Port());
        ASSERT_TRUE(client.Connected());
        // The send result is ignored: the server may answer and close before all the bytes are
        // written.
        client.Send(c.request);
        const std::string reply = client.ReadReply();
        EXPECT_EQ(Status(reply), c.status) << c.name << ": " << reply;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
        EXPECT_TRUE(client.ClosedByServer()) << c.name;
    }
    // Every one of them is gone.
    EXPECT_TRUE(Until([&] { return server->ConnectionCount() == 0; }, 10s));
}

// A client that sends its request a byte at a time (a slow-loris) is cut off when the head's or the
// body's time is up, however steadily it trickles.
TEST_F(HttpServerTest, SlowClientsGet408AndAreClosed) {
    // One-second limits against a trickle lasting about ten seconds (1000 bytes at 10 ms each), so
    // only the timeout can end the request within the 5 s bound checked below.
    HttpServerOptions options;
    options.headerTimeout = 1s;
    options.bodyTimeout = 1s;
    Start(options);
    struct Case {
        const char* name;
        std::string start;  // sent at once
        std::string trickle;  // then a byte every 10 ms
    } cases[] = {
        {"head", "GET / HTTP/1.1\r\n", "X-Slow: " + std::string(1000, 's')},
        {"body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n", std::string(999, 'b')},
    };
    for (const Case& c : cases) {
        Client client(server->Port());
        ASSERT_TRUE(client.Connected());
        client.Send(c.start);
        // The trickler stops when the reply has been read (done) or when a send fails because the
        // server closed. Until then it shares the socket with ReadReply on this thread.
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            for (char byte : c.trickle) {
                if (done || !client.Send(std::string_view(&byte, 1))) return;
                std::this_thread::sleep_for(10ms);  // the client's pace, not a wait for the server
            }
        });
        // Timing starts after the first bytes are sent, so the 5 s bound covers the server's
        // timeout and not the connect.
        const auto started = std::chrono::steady_clock::now();
        const std::string reply = client.ReadReply(10s);
        done = true;
        trickler.join();
        EXPECT_EQ(Status(reply), 408) << c.name << ": " << reply;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
        EXPECT_TRUE(client.ClosedByServer()) << c.name;
    }
}

// A connection that never sends must be closed with no bytes at all, so ClosedByServer fails on a
// 408. After one answered request, the idle timeout closes the second connection the same silent
// way.
TEST_F(HttpServerTest, SilentAndIdleConnectionsAreClosedWithoutAWord) {
    HttpServerOptions options;
    options.headerTimeout = 500ms;
    options.idleTimeout = 500ms;
    Start(options);
    Client silent(server->Port());
    EXPECT_TRUE(silent.ClosedByServer());

    Client idle(server->Port());
    idle.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Status(idle.ReadReply()), 200);
    EXPECT_TRUE(idle.ClosedByServer());
    EXPECT_TRUE(Until([&] { return server->ConnectionCount() == 0; }, 10s));
}

TEST_F(HttpServerTest, ConnectionsAreCappedPerAddressAndInAll) {
    HttpServerOptions options;
    options.maxConnectionsPerAddress = 3;
    Start(options);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(std::make_unique<Client>(server->Port()));
    // Waits until the server has registered all three, so the fourth is certainly over the cap
    // when it connects.
    ASSERT_TRUE(Until([&] { return server->ConnectionCount() == 3; }, 10s));

    Client fourth(server->Port());
    const std::string refused = fourth.ReadReply();
    EXPECT_EQ(Status(refused), 503) << refused;
    EXPECT_TRUE(fourth.ClosedByServer());

    // One leaves: a new one is served.
    clients.pop_back();
    // The departure must be seen by the server before the new client connects; otherwise it could
    // still be refused.
    ASSERT_TRUE(Until([&] { return server->ConnectionCount() == 2; }, 10s));
    Client again(server->Port());
    again.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Status(again.ReadReply()), 200);
}

// Over the total cap the third connection is closed with no reply: ClosedByServer demands that
// nothing arrived.
TEST_F(HttpServerTest, OverTheWholeCapConnectionsAreRefused) {
    HttpServerOptions options;
    options.maxConnections = 2;
    Start(options);
    Client a(server->Port()), b(server->Port());
    ASSERT_TRUE(Until([&] { return server->ConnectionCount() == 2; }, 10s));
    Client c(server->Port());
    EXPECT_TRUE(c.ClosedByServer());
}

// The Respond is moved into another thread and called there; the join before ReadReply makes the
// reply already sent when reading begins.
TEST_F(HttpServerTest, HeldRequestIsAnsweredLaterFromAnotherThread) {
    Start();
    Client client(server->Port());
    client.Send("GET /hold?poll=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(Until([&] { return handler.HeldCount() == 1; }, 10s));
    // Proves the server sent nothing while the request was held.
    EXPECT_TRUE(client.NothingYet());
    std::thread later([respond = handler.TakeHeld()] { respond({200, {{"X-Event", "1"}}, "the event"}); });
    later.join();
    const std::string reply = client.ReadReply();
    EXPECT_EQ(Status(reply), 200);
    EXPECT_NE(reply.find("X-Event: 1"), std::string::npos);
    EXPECT_EQ(Body(reply), "the event");
    // The connection carries the next request.
    client.Send("GET /next HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Body(client.ReadReply()), "GET /next ? peer=127.0.0.1 secure=0 body=0");
}

// What crosses between the socket and the route: headers as received (case, order, repeats), the
// route's headers as it gave them, and the body's framing the server's own.
TEST_F(HttpServerTest, RouteSeesTheRequestAsSentAndItsReplyGoesOutAsGiven) {
    // Content-Length: 4 frames the body "body", which the handler echoes after the headers.
    Start();
    Client client(server->Port());
    client.Send("POST /headers HTTP/1.1\r\nHost: x\r\nx-lower: 1\r\nX-Twice: a\r\nX-Twice: b\r\n"
                "Content-Length: 4\r\n\r\nbody");
    const std::string reply = client.ReadReply();
    EXPECT_EQ(Status(reply), 201);
    EXPECT_EQ(Body(reply), "Host: x\nx-lower: 1\nX-Twice: a\nX-Twice: b\nContent-Length: 4\nbody");
    EXPECT_NE(reply.find("Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n"), std::string::npos) << reply;
    // The head must carry exactly one Content-Length, the server's own, and the handler's 999 must
    // appear nowhere.
    EXPECT_EQ(test::Count(reply.substr(0, reply.find("\r\n\r\n")), "Content-Length"), 1u) << reply;
    EXPECT_EQ(reply.find("999"), std::string::npos) << reply;

    client.Send("GET /empty HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string empty = client.ReadReply(10s, true);
    EXPECT_EQ(Status(empty), 204);
    // Nothing follows a 204: the next reply on the connection starts right away.
    client.Send("GET /after HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Body(client.ReadReply()), "GET /after ? peer=127.0.0.1 secure=0 body=0");
}

TEST_F(HttpServerTest, RouteFaultsStillGetAReply) {
    Start();
    // Three route faults (never responding, throwing, an unsafe header value): each is expected to
    // give a 500, and none lets the injected Set-Cookie through.
    for (const char* path : {"/drop", "/throw", "/bad-header"}) {
        Client client(server->Port());
        client.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        const std::string reply = client.ReadReply();
        EXPECT_EQ(Status(reply), 500) << path << ": " << reply;
        EXPECT_EQ(reply.find("Set-Cookie"), std::string::npos) << path;
    }
}

// Every request here except the last loop goes over one connection, which the ConnectionCount
// check confirms.
TEST_F(HttpServerTest, KeepAliveCarriesManyRequestsInOrder) {
    Start();
    Client client(server->Port());
    client.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Body(client.ReadReply()), "GET /1 ? peer=127.0.0.1 secure=0 body=0");
    client.Send("POST /2?q=a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(Body(client.ReadReply()), "POST /2 ?q=a peer=127.0.0.1 secure=0 body=5");
    // HEAD says the length without the body; the next reply is framed right after it.
    client.Send("HEAD /3 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string head = client.ReadReply(10s, true);
    EXPECT_EQ(Status(head), 200);
    EXPECT_NE(head.find("Content-Length: 40"), std::string::npos) << head;
    // Pipelined: two requests in one write, answered in order.
    client.Send("GET /4 HTTP/1.1\r\nHost: x\r\n\r\nPOST /5 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(Body(client.ReadReply()), "GET /4 ? peer=127.0.0.1 secure=0 body=0");
    EXPECT_EQ(Body(client.ReadReply()), "POST /5 ? peer=127.0.0.1 secure=0 body=3");
    EXPECT_EQ(server->ConnectionCount(), 1u);

    // A client that waits for "100 Continue" before its body gets it.
    client.Send("POST /6 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    // Only the head is sent, with Expect: 100-continue. The server's 100 must come before the body
    // "xyz" is sent.
    EXPECT_EQ(Status(client.ReadReply()), 100);
    client.Send("xyz");
    EXPECT_EQ(Body(client.ReadReply()), "POST /6 ? peer=127.0.0.1 secure=0 body=3");

    // HTTP/1.0 without keep-alive, or "Connection: close": answered, then closed.
    for (const char* request : {"GET /7 HTTP/1.0\r\n\r\n", "GET /8 HTTP/1.1\r\nConnection: close\r\n\r\n"}) {
        Client once(server->Port());
        once.Send(request);
        EXPECT_EQ(Status(once.ReadReply()), 200) << request;
        EXPECT_TRUE(once.ClosedByServer()) << request;
    }
}

// The same request is sent twice. Without trusted proxies, the forwarded headers are ignored.
TEST_F(HttpServerTest, ForwardedHeadersCountOnlyFromATrustedProxy) {
    const std::string request =
        "GET /f HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 6.6.6.6\r\nX-Forwarded-For: 198.51.100.1\r\n"
        "X-Forwarded-Proto: https\r\n\r\n";
    Start();
    {
        Client client(server->Port());
        client.Send(request);
        EXPECT_EQ(Body(client.ReadReply()), "GET /f ? peer=127.0.0.1 secure=0 body=0");
    }
    // The first server is stopped before Start replaces it with one that trusts loopback.
    server->Stop();
    HttpServerOptions behindProxy;
    behindProxy.trustedProxies = {"127.0.0.1"};
    behindProxy.maxConnectionsPerAddress = 1;  // not applied to the proxy
    Start(behindProxy);
    Client a(server->Port()), b(server->Port());
    a.Send(request);
    b.Send(request);
    EXPECT_EQ(Body(a.ReadReply()), "GET /f ? peer=198.51.100.1 secure=1 body=0");
    EXPECT_EQ(Body(b.ReadReply()), "GET /f ? peer=198.51.100.1 secure=1 body=0");
}

TEST_F(HttpServerTest, StopAnswersHeldRequestsAndLateRespondsAreHarmless) {
    HttpServerOptions options;
    options.stopGrace = 1s;
    Start(options);
    // Three connections: two will be held and one stays idle. Both waits below make sure all three
    // are registered before the stop.
    Client answered(server->Port()), unanswered(server->Port()), idle(server->Port());
    answered.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    unanswered.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(Until([&] { return handler.HeldCount() == 2; }, 10s));
    ASSERT_TRUE(Until([&] { return server->ConnectionCount() == 3; }, 10s));
    Respond first = handler.TakeHeld(), second = handler.TakeHeld();

    const auto started = std::chrono::steady_clock::now();
    // Stop runs on its own thread so the test can answer a held request while the stop is under
    // way; it is joined before the counts are checked.
    std::thread stopper([&] { server->Stop(); });
    EXPECT_TRUE(idle.ClosedByServer());   // idle connections go at once
    first({200, {}, "in time"});          // within the grace: delivered, then closed
    std::string a = answered.ReadReply();
    std::string b = unanswered.ReadReply();
    stopper.join();
    // The bound allows for the 1 s grace plus the 503 and the closes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    // Which of the two came first is the I/O threads' business; one got the answer, one a 503.
    if (Body(a) != "in time") std::swap(a, b);
    EXPECT_EQ(Body(a), "in time");
    EXPECT_EQ(Status(b), 503) << b;
    EXPECT_TRUE(answered.ClosedByServer());
    EXPECT_TRUE(unanswered.ClosedByServer());
    EXPECT_EQ(server->ConnectionCount(), 0u);

    // Called after Stop has finished; the test only requires that this has no visible effect and
    // does not crash.
    second({200, {}, "too late"});  // after the stop
    server.reset();
    Client refused(0);
    EXPECT_FALSE(refused.Connected());
}

// The Respond outlives the server: it is called after the server is destroyed and then released as
// its last holder.
TEST_F(HttpServerTest, RespondAfterTheServerIsGoneDoesNothing) {
    HttpServerOptions options;
    options.stopGrace = 200ms;
    Start(options);
    Client client(server->Port());
    client.Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(Until([&] { return handler.HeldCount() == 1; }, 10s));
    Respond late = handler.TakeHeld();
    server.reset();  // Stop with the request still held: its 503 after the grace
    late({200, {}, "nobody listens"});
    late = nullptr;  // the last reference to the server's state goes here
}

TEST_F(HttpServerTest, ListensOnTheGivenPortOrSaysWhyNot) {
    Start();
    HttpServerOptions same;
    same.port = server->Port();
    HttpServer second(handler, same);
    try {
        second.Start();
        FAIL() << "a second server took the same port";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(same.port)), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace morvale::server
