// What the server makes of a request beyond Beast's own parsing: the head goes through Beast's parser
// with the server's limits, then becomes the service's HttpRequest (path and query, forwarded client
// address and scheme from a trusted proxy) and its session cookie is read. The first byte picks
// whether the socket's peer is a trusted proxy.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/parser.hpp>

#include "server/net/cookies.h"
#include "server/net/forwarded.h"
#include "server/net/incoming_request.h"

namespace http = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const morvale::server::TrustedProxies trusted({"127.0.0.1", "::1"});
    const std::string socketPeer = (data[0] & 1) ? "127.0.0.1" : "203.0.113.9";
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec || !parser.is_done()) return 0;

    const morvale::service::HttpRequest request = morvale::server::MakeRequest(parser.release(), socketPeer, trusted);
    if (request.path.find('?') != std::string::npos) __builtin_trap();
    if (request.path + (request.query.empty() && request.target.find('?') == std::string::npos ? "" : "?" + request.query) !=
        request.target)
        __builtin_trap();
    // The peer is the socket's, or an address in its one canonical text; never anything a client wrote.
    if (request.peer != socketPeer && morvale::server::CanonicalAddress(request.peer) != request.peer) __builtin_trap();
    if (socketPeer == "203.0.113.9" && (request.peer != socketPeer || request.secure)) __builtin_trap();

    for (const auto& [name, value] : request.headers) {
        if (name.size() != 6 || (name != "Cookie" && name != "cookie")) continue;
        if (auto sid = morvale::server::CookieValue(value, "sid"); sid && sid->find(';') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
