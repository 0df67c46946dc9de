#pragma once

// A request as Beast parsed it, turned into the service's HttpRequest: target split into path and
// query, headers as received, and the client's address and scheme (forwarded headers believed from
// trusted proxies only).

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "forwarded.h"
#include "service/http_types.h"

namespace morvale::server {

service::HttpRequest MakeRequest(boost::beast::http::request<boost::beast::http::string_body>&& message,
                                 const std::string& socketPeer, const TrustedProxies& trusted);

}  // namespace morvale::server
