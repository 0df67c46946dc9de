/*
 * Wraps the service's handler and touches only sign-in replies. For a request whose path ends in
 * /c/alogin.php, unless its action parameter is loginserver, each Set-Cookie header that sets
 * PHPSESSID is rebuilt through SetCookie. The rebuilt header keeps the cookie's value and is
 * marked Secure when the request came over a secure connection.
 */
#include "server/signin_gate.h"

#include <utility>

#include "core/text_utils.h"
#include "server/net/cookies.h"
#include "service/http_util.h"

namespace morvale::server {
namespace {

constexpr const char* kSessionCookie = "PHPSESSID";

bool EndsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The request's parameters as the service reads them: the query, then a form body.
service::Params RequestParams(const service::HttpRequest& request) {
    service::Params params = service::ParseForm(request.query);
    // The form body counts only for a POST whose Content-Type starts with the urlencoded type, so
    // a charset suffix still matches.
    if (request.method == "POST" &&
        request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        for (auto& kv : service::ParseForm(Trim(request.body))) params.insert(kv);
    return params;
}

}  // namespace

void SignInGate::Handle(service::HttpRequest request, service::Respond respond) {
    if (!EndsWith(request.path, "/c/alogin.php") || service::Param(RequestParams(request), "action") == "loginserver")
        return inner_.Handle(std::move(request), std::move(respond));

    // Read before the request is moved into the inner handler.
    const bool secure = request.secure;
    inner_.Handle(std::move(request), [respond = std::move(respond), secure](service::HttpReply reply) {
        for (auto& [name, value] : reply.headers) {
            if (name != "Set-Cookie" || value.rfind(std::string(kSessionCookie) + "=", 0) != 0) continue;
            // The value runs from after the first '=' to the first ';', or to the end when there
            // is none: "PHPSESSID=abc; path=/" keeps abc.
            const std::size_t start = value.find('=') + 1, end = value.find(';');
            CookieOptions cookie;
            cookie.secure = secure;
            value = SetCookie(kSessionCookie, value.substr(start, end == std::string::npos ? end : end - start),
                              cookie);
        }
        respond(std::move(reply));
    });
}

}  // namespace morvale::server
