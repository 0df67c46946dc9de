#pragma once

// The program's one proxy decision, read from the settings: every HTTP request of every part of the
// program (the protocol workers, the updater, the document view's images, the web engine) goes
// through this proxy when it is on, and goes direct when it is off, whatever http_proxy and friends
// in the environment say. The user name and password are sent (Basic) when the proxy asks for them.

#include <optional>
#include <string>
#include <string_view>

namespace morvale {

class TFileConfig;

struct ProxySettings {
    std::string host;  // empty: no proxy, a direct connection
    int port = 0;
    std::string user;      // empty: no credentials are offered
    std::string password;  // GBK, as the settings hold it

    bool on() const { return !host.empty(); }
    bool operator==(const ProxySettings&) const = default;
};

// `net/Proxy` non-zero with a server name and a port that is a whole number in 1..65535 turns the
// proxy on; anything else is a direct connection (a half-filled form must not send the operator's
// traffic to a guessed port). The password is the INI's `net/ProxyPass`; callers that keep it
// elsewhere put their own in its place.
// What a failed request says when the proxy refused the credentials (or asked and got none).
inline constexpr std::string_view kProxyRefusedWords = "the proxy refused the user name or password";
// What a failed request says when the proxy itself could not be reached (nothing listens at its
// address, its name is not found, or it does not accept the connection in time).
inline constexpr std::string_view kProxyUnreachableWords = "the proxy cannot be reached";

ProxySettings ReadProxySettings(const TFileConfig& config);

// A server's address as a command line gives it.
struct HostPort {
    std::string host;
    int port = 0;
};
// "HOST:PORT": split at the last colon, a host that is not empty and a port that is a whole number
// in 1..65535; nullopt for anything else.
std::optional<HostPort> ParseHostPort(std::string_view text);

}  // namespace morvale
