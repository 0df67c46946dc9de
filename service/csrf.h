#pragma once

// Protection of the operator pages' forms against cross-site requests. Every form (or link) that
// changes something carries a token bound to the sign-in (HMAC-SHA256 of the session id under a
// key of the service's), and such a request is refused unless it bears that token and, when the
// browser says where it comes from (Origin, Referer, Sec-Fetch-Site), comes from the service's own
// origin.

#include <string>
#include <string_view>

#include "service/http_types.h"

namespace morvale::service {

class CsrfTokens {
  public:
    // A key from the CSPRNG: tokens last as long as the process. A service of several processes
    // (or one that keeps sign-ins over a restart) passes a key it keeps.
    CsrfTokens();
    explicit CsrfTokens(std::string key) : key_(std::move(key)) {}

    std::string For(std::string_view sessionId) const;
    bool Valid(std::string_view sessionId, std::string_view token) const;

  private:
    std::string key_;
};

// "http://host:port" of an absolute URL (scheme and authority), lower-cased; empty for anything else.
std::string OriginOf(std::string_view url);

// Whether the browser's own account of where a request comes from allows it for ownOrigin
// ("https://chat.example"): an Origin header must be that origin, else a Referer must lie below
// it, else Sec-Fetch-Site must not say cross-site or same-site. A request with none of them (no
// browser) passes: the form token decides.
bool FromOwnOrigin(const HttpRequest& request, std::string_view ownOrigin);

}  // namespace morvale::service
