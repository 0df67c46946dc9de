/*
 * Issues and checks anti-forgery tokens, each the lowercase hex HMAC-SHA256 of a session id under
 * a per-instance key. It also decides from the Origin, Referer and Sec-Fetch-Site headers whether
 * a request comes from the service's own origin, using OriginOf to reduce each URL to a comparable
 * scheme-and-authority form.
 */
#include "service/csrf.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/text_utils.h"
#include "service/visitor_tokens.h"

namespace morvale::service {

CsrfTokens::CsrfTokens() : key_(RandomHex(32)) {}

std::string CsrfTokens::For(std::string_view sessionId) const {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
         reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size(), mac, &size);
    // SHA-256 gives 32 bytes, so each token is 64 hex characters.
    return HexLower(std::string_view(reinterpret_cast<const char*>(mac), size));
}

bool CsrfTokens::Valid(std::string_view sessionId, std::string_view token) const {
    // An empty session id is refused outright and never matched against a token; the comparison
    // runs in constant time, so response timing does not show how many leading characters agreed.
    return !sessionId.empty() && ConstantTimeEquals(For(sessionId), token);
}

std::string OriginOf(std::string_view url) {
    std::string lower(url);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t scheme = lower.find("://");
    if (scheme == std::string::npos ||
        (lower.compare(0, scheme, "http") != 0 && lower.compare(0, scheme, "https") != 0))
        return {};
    const std::size_t end = lower.find_first_of("/?#", scheme + 3);
    std::string origin = lower.substr(0, end);
    // Nothing after "://" means there is no host, so there is no origin.
    if (origin.size() == scheme + 3) return {};
    // A host name, an IPv4 or bracketed IPv6 address, and a port: nothing that could end a header's
    // list or start another directive.
    for (std::size_t i = scheme + 3; i < origin.size(); ++i) {
        const char c = origin[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':' ||
              c == '[' || c == ']'))
            return {};
    }
    return origin;
}

bool FromOwnOrigin(const HttpRequest& request, std::string_view ownOrigin) {
    const std::string own = OriginOf(ownOrigin);
    if (own.empty()) return false;
    const std::string origin = request.Header("Origin");
    if (!origin.empty()) return OriginOf(origin) == own && Trim(origin).size() == own.size();
    const std::string referer = request.Header("Referer");
    if (!referer.empty()) return OriginOf(referer) == own;
    const std::string site = request.Header("Sec-Fetch-Site");
    // Without Origin or Referer, only a Sec-Fetch-Site of cross-site or same-site refuses;
    // same-origin, none or a missing header pass.
    return site != "cross-site" && site != "same-site";
}

}  // namespace morvale::service
