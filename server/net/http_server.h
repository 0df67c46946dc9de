#pragma once

// The service's front door: HTTP/1.1 on asynchronous sockets, so that thousands of long requests
// can be held on a few threads. It reads each request within its limits, hands it to an HttpHandler,
// and writes the reply whenever the handler's Respond is called, from whatever thread.
//
// Every limit answers with its status and closes the connection:
//   request line and headers over header_limit       431
//   body over body_limit                             413
//   head or body not received in time (slow client)  408
//   a request that is not HTTP/1.x                   400
//   too many connections from one address, or all    503
// A keep-alive connection with no new request within idle_timeout is closed without a word.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/http_types.h"

namespace morvale::server {

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: the system picks one; Port() says which
    int ioThreads = 2;

    std::size_t headerLimit = 8 * 1024;        // request line and headers
    std::size_t bodyLimit = 8 * 1024 * 1024;   // serve sets it just above the service's largest upload
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);  // from the first byte to the blank line
    std::chrono::milliseconds bodyTimeout = std::chrono::seconds(60);    // from the head to the last body byte
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(75);    // keep-alive, waiting for the next request
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);   // a reply the client does not take
    std::chrono::milliseconds stopGrace = std::chrono::seconds(5);       // held requests at Stop() before a 503

    std::size_t maxConnectionsPerAddress = 64;
    // Start() lowers it to the descriptor limit less a reserve for the rest of the process (files,
    // the database): see RaiseDescriptorLimit().
    std::size_t maxConnections = 20000;

    // Proxies whose X-Forwarded-For and X-Forwarded-Proto are believed (exact addresses, "127.0.0.1",
    // "::1"). Their own connections count against maxConnections only.
    std::vector<std::string> trustedProxies;
};

// Descriptors kept for everything but client sockets.
constexpr std::size_t kReservedDescriptors = 256;

// Raises the process's soft limit on open descriptors to its hard limit (systemd's default soft
// limit, 1024, would hold a thousand connections); returns the soft limit now in force.
std::size_t RaiseDescriptorLimit();

class HttpServer {
  public:
    // The handler must outlive the server.
    HttpServer(service::HttpHandler& handler, HttpServerOptions options);
    ~HttpServer();  // Stop()
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts the I/O threads. Throws std::runtime_error when the address cannot
    // be bound (its text names the address and the reason).
    void Start();
    uint16_t Port() const;

    // Stops accepting, closes idle connections, lets held requests be answered within stopGrace
    // (later ones get 503), then closes everything and joins the threads. A Respond called after
    // that does nothing. Safe to call twice.
    void Stop();

    // Open connections, for tests and the service's statistics.
    std::size_t ConnectionCount() const;

    struct Impl;  // shared with the connections and the pending Responds

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace morvale::server
