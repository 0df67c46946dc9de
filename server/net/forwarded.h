#pragma once

// Who is on the other end of a request. Behind a reverse proxy the socket's peer is the proxy; the
// visitor's address and whether it came over https are in the proxy's X-Forwarded-For and
// X-Forwarded-Proto. Those headers are anyone's to send, so they count only from proxies the operator
// of the service named.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvale::server {

// The address in its one canonical text ("::ffff:10.0.0.1" becomes "10.0.0.1"); empty when the text is
// not an IPv4 or IPv6 address.
std::string CanonicalAddress(std::string_view text);

class TrustedProxies {
  public:
    TrustedProxies() = default;
    // Throws std::invalid_argument naming the first entry that is not an address.
    explicit TrustedProxies(const std::vector<std::string>& addresses);

    bool Contains(std::string_view canonicalAddress) const;
    bool Empty() const { return addresses_.empty(); }

  private:
    std::set<std::string, std::less<>> addresses_;
};

struct ClientOrigin {
    std::string peer;
    bool secure = false;
};

// The request's origin given the socket's peer (canonical) and the values of every X-Forwarded-For
// header joined with "," and of the last X-Forwarded-Proto. From an untrusted peer the headers are
// ignored. From a trusted one, X-Forwarded-For is read from the right: each proxy appends the address
// it saw, so the first entry that is not itself a trusted proxy is the client; an entry that is not an
// address stops the walk (what lies to its left was written by whoever sent it).
ClientOrigin ResolveClient(std::string_view socketPeer, std::string_view forwardedFor,
                           std::string_view forwardedProto, const TrustedProxies& trusted);

}  // namespace morvale::server
