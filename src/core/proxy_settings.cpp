/*
 * Reads the proxy decision from the settings' net/ keys and splits a command line's "HOST:PORT".
 * Both paths share one strict port parser, which turns any unusable port text into 0.
 */
#include "core/proxy_settings.h"

#include <charconv>

#include "core/file_config.h"

namespace morvale {
namespace {

// Gives 0 for an empty text, a trailing byte ("80x"), an overflow or a value outside 1..65535 such
// as "-1" or "70000"; callers treat 0 as "no port".
int ParsePort(std::string_view text) {
    int port = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, port);
    if (text.empty() || ec != std::errc() || ptr != end || port < 1 || port > 65535) return 0;
    return port;
}

}  // namespace

ProxySettings ReadProxySettings(const TFileConfig& config) {
    ProxySettings proxy;
    if (config.GetInt("net/Proxy") == 0) return proxy;
    const int port = ParsePort(config.GetString("net/ProxyPort"));
    const std::string host = config.GetString("net/ProxyServer");
    if (port == 0 || host.empty()) return proxy;
    proxy.host = host;
    proxy.port = port;
    proxy.user = config.GetString("net/ProxyUser");
    proxy.password = config.GetString("net/ProxyPass");
    return proxy;
}

std::optional<HostPort> ParseHostPort(std::string_view text) {
    // The last colon is used, so "::1:8080" gives host "::1"; a leading colon would leave no host
    // and is refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const int port = ParsePort(text.substr(colon + 1));
    if (port == 0) return std::nullopt;
    return HostPort{std::string(text.substr(0, colon)), port};
}

}  // namespace morvale
