/*
 * Turns IP address text into one canonical form and works out a request's client address and
 * scheme from the socket peer and the X-Forwarded headers. The headers count only when the peer is
 * in TrustedProxies. TrustedProxies stores canonical forms, so any spelling an operator gives
 * matches the canonical peers it is asked about.
 */
#include "forwarded.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace morvale::server {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string CanonicalAddress(std::string_view text) {
    // Text longer than any address is refused before it is copied into a terminated string.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return {};
    const std::string copy(text);  // inet_pton wants a terminated string
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, out, sizeof out);
    in6_addr v6{};
    if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) return {};
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4));
        return inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    return inet_ntop(AF_INET6, &v6, out, sizeof out);
}

// Duplicates collapse in the set. The first entry that is not an address throws.
TrustedProxies::TrustedProxies(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        std::string canonical = CanonicalAddress(address);
        if (canonical.empty()) throw std::invalid_argument("not an IP address: " + address);
        addresses_.insert(std::move(canonical));
    }
}

bool TrustedProxies::Contains(std::string_view canonicalAddress) const {
    return addresses_.find(canonicalAddress) != addresses_.end();
}

ClientOrigin ResolveClient(std::string_view socketPeer, std::string_view forwardedFor,
                           std::string_view forwardedProto, const TrustedProxies& trusted) {
    ClientOrigin origin{std::string(socketPeer), false};
    if (!trusted.Contains(socketPeer)) return origin;

    // The nearest proxy's word on the scheme is the last entry.
    std::string_view proto = forwardedProto;
    // "http, https" yields "https", so the request is secure. An empty header is not https.
    if (size_t comma = proto.rfind(','); comma != std::string_view::npos) proto = proto.substr(comma + 1);
    origin.secure = EqualsNoCase(Trim(proto), "https");

    std::string_view rest = forwardedFor;
    while (!rest.empty()) {
        size_t comma = rest.rfind(',');
        std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
        std::string address = CanonicalAddress(Trim(entry));
        // A bad entry leaves the peer as the last trusted address seen, or the socket peer if it
        // came first.
        if (address.empty()) break;
        origin.peer = address;
        if (!trusted.Contains(address)) break;
    }
    return origin;
}

}  // namespace morvale::server
