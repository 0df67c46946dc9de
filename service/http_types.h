#pragma once

// One HTTP exchange as the service's routes see it, whatever carries it (cpp-httplib threads in the
// stand-in service, asynchronous sockets in morvale-server). A route answers by calling its Respond
// exactly once, at once or later from any thread: a long request keeps it until its event comes or
// its hold ends.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvale::service {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as received: path and query
    std::string path;    // the target up to "?", not decoded
    std::string query;   // after "?", not decoded
    Headers headers;     // names as received; look them up with Header()
    std::string body;
    std::string peer;    // the client's address ("127.0.0.1"), as the socket has it
    bool secure = false; // reached over https (a trusted proxy's X-Forwarded-Proto says so)

    // The first header of that name, compared without case; empty when absent.
    std::string Header(std::string_view name) const;
};

struct HttpReply {
    int status = 200;
    Headers headers;
    std::string body;
};

using Respond = std::function<void(HttpReply)>;

class HttpHandler {
  public:
    virtual ~HttpHandler() = default;
    // Must not block: a route that waits registers its Respond and returns.
    virtual void Handle(HttpRequest request, Respond respond) = 0;
};

}  // namespace morvale::service
