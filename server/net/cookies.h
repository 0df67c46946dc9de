#pragma once

// The session cookie, as the service sets it and reads it back. Set-Cookie always says HttpOnly (no
// page script may read the session) and SameSite (other sites' pages do not send it along); Secure
// whenever the request came over https, so it never travels in the clear afterwards.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace morvale::server {

enum class SameSite { Lax, Strict };

struct CookieOptions {
    std::string path = "/";
    bool secure = false;                        // the request was https (HttpRequest::secure)
    std::optional<std::chrono::seconds> maxAge;  // none: until the browser closes
    SameSite sameSite = SameSite::Lax;
};

// The value of a Set-Cookie header. Throws std::invalid_argument when the name is not a token, or the
// value or path holds a character a cookie cannot carry (a caller's fault: values are tokens).
std::string SetCookie(std::string_view name, std::string_view value, const CookieOptions& options);

// The Set-Cookie value that makes the browser forget the cookie.
std::string ExpireCookie(std::string_view name, const CookieOptions& options);

// The value of the first cookie of that name in a Cookie request header; none when absent.
std::optional<std::string> CookieValue(std::string_view cookieHeader, std::string_view name);

}  // namespace morvale::server
