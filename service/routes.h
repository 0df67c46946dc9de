#pragma once

// How ServiceHandler's routes see a request: its parameters (query, then a form body), its path
// below the edition or real-server prefix, and the reply they fill in.

#include <functional>
#include <string>
#include <utility>

#include "service/http_types.h"
#include "service/http_util.h"

namespace morvale::service {

struct Call {
    const HttpRequest& http;
    std::string path;  // the request's path, percent-decoded
    Params params;
    std::string endpoint;  // "/c/a.php" for "/live/c/a.php"
    std::string prefix;    // "/live" there, empty for "/c/a.php"
    std::string hostBase;  // "http://" and the host the client asked for
    std::string formToken;  // on the operator pages: the sign-in's token for forms that change something
    HttpReply reply;
    // Sends reply once the route returns; a route that answers later takes it (TakeRespond).
    Respond respond;

    std::string P(const char* name) const { return Param(params, name); }
    void Send(int status, std::string body, const char* contentType);
    void Redirect(const std::string& location);
    Respond TakeRespond() { return std::exchange(respond, nullptr); }
};

inline constexpr const char* kGbkHtml = "text/html; charset=GBK";

// What a path that names nothing gets.
void NotFound(Call& call);

struct Route {
    // An endpoint ("/c/a.php"), or a folder ("/setting/") that takes every endpoint below it.
    std::string endpoint;
    std::function<void(Call&)> handler;
};

}  // namespace morvale::service
