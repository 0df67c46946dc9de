/*
 * Converts a Beast request into the service's HttpRequest. It copies the method, the target and
 * every header in arrival order, moves the body, and has ResolveClient set peer and secure from
 * the socket peer, the forwarded headers and the trusted list.
 */
#include "incoming_request.h"

#include <boost/beast/core/string.hpp>

namespace morvale::server {

namespace beast = boost::beast;

namespace {

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

service::HttpRequest MakeRequest(beast::http::request<beast::http::string_body>&& message,
                                 const std::string& socketPeer, const TrustedProxies& trusted) {
    service::HttpRequest request;
    request.method = std::string(View(message.method_string()));
    request.target = std::string(View(message.target()));
    // Split at the first '?': "/a?b=1" gives path "/a" and query "b=1"; without a '?', npos keeps
    // the whole target as path.
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);

    // Every X-Forwarded-For line counts, in order; of X-Forwarded-Proto the last.
    std::string forwardedFor, forwardedProto;
    for (const auto& field : message) {
        const std::string_view name = View(field.name_string()), value = View(field.value());
        request.headers.emplace_back(std::string(name), std::string(value));
        if (beast::iequals(field.name_string(), "X-Forwarded-For")) {
            if (!forwardedFor.empty()) forwardedFor += ',';
            forwardedFor += value;
        } else if (beast::iequals(field.name_string(), "X-Forwarded-Proto")) {
            forwardedProto = std::string(value);
        }
    }
    // Moved, not copied.
    request.body = std::move(message.body());
    ClientOrigin origin = ResolveClient(socketPeer, forwardedFor, forwardedProto, trusted);
    request.peer = std::move(origin.peer);
    request.secure = origin.secure;
    return request;
}

}  // namespace morvale::server
