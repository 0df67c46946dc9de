/*
 * Builds Set-Cookie header values and reads one cookie back out of a Cookie request header.
 * SetCookie runs Check first, which throws std::invalid_argument on a bad name, value or path,
 * then joins name=value with the attributes. ExpireCookie reuses SetCookie with an empty value and
 * Max-Age=0, and CookieValue scans the semicolon-separated pairs.
 */
#include "cookies.h"

#include <algorithm>
#include <stdexcept>

namespace morvale::server {

namespace {

// Visible ASCII (33 to 126) minus the separators listed: "sid" passes, "a b" and "a=b" do not.
bool IsTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// cookie-octet: visible ASCII but DQUOTE, comma, semicolon and backslash.
bool IsCookieOctet(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && c != '"' && c != ',' && c != ';' && c != '\\';
}

// Only spaces and tabs count as padding here.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// An empty value passes, because the loop has nothing to test; ExpireCookie relies on this.
void Check(std::string_view name, std::string_view value, const CookieOptions& options) {
    if (name.empty()) throw std::invalid_argument("a cookie needs a name");
    for (char c : name)
        if (!IsTokenChar(c)) throw std::invalid_argument("cookie name is not a token");
    for (char c : value)
        if (!IsCookieOctet(c)) throw std::invalid_argument("cookie value holds a character cookies cannot carry");
    // A ';' in the path would begin a new attribute, so it is refused along with control
    // characters and DEL.
    if (options.path.empty() || options.path.front() != '/') throw std::invalid_argument("cookie path must start with /");
    for (char c : options.path)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127 || c == ';')
            throw std::invalid_argument("cookie path holds a character cookies cannot carry");
}

std::string Attributes(const CookieOptions& options) {
    std::string text = "; Path=" + options.path;
    // A negative age is written as 0, so -5 s gives "Max-Age=0". With no maxAge, no Max-Age is
    // written.
    if (options.maxAge) text += "; Max-Age=" + std::to_string(std::max<long long>(0, options.maxAge->count()));
    text += "; HttpOnly";
    text += options.sameSite == SameSite::Strict ? "; SameSite=Strict" : "; SameSite=Lax";
    if (options.secure) text += "; Secure";
    return text;
}

}  // namespace

std::string SetCookie(std::string_view name, std::string_view value, const CookieOptions& options) {
    Check(name, value, options);
    return std::string(name) + "=" + std::string(value) + Attributes(options);
}

std::string ExpireCookie(std::string_view name, const CookieOptions& options) {
    // The path and other options stay the caller's, so the browser matches the same cookie.
    CookieOptions expired = options;
    expired.maxAge = std::chrono::seconds(0);
    return SetCookie(name, "", expired);
}

// The first pair whose trimmed name equals `name` wins, compared case by case. Pairs without '='
// are skipped. Surrounding quotes are dropped: in "a=1; sid = \"x\"", sid gives "x".
std::optional<std::string> CookieValue(std::string_view cookieHeader, std::string_view name) {
    while (!cookieHeader.empty()) {
        const size_t semicolon = cookieHeader.find(';');
        std::string_view pair = Trim(cookieHeader.substr(0, semicolon));
        // With no ';' left, this pair was the last one.
        cookieHeader = semicolon == std::string_view::npos ? std::string_view() : cookieHeader.substr(semicolon + 1);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos || Trim(pair.substr(0, equals)) != name) continue;
        std::string_view value = Trim(pair.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace morvale::server
