#include "net/curl_proxy.h"

#include <string>

namespace morvale {

void ApplyProxy(CURL* handle, const ProxySettings& proxy) {
    // An empty proxy also overrides http_proxy and friends; an empty no-proxy list overrides no_proxy,
    // so that "on" means every request, as the operator set it.
    std::string address;
    if (proxy.on()) address = proxy.host + ":" + std::to_string(proxy.port);
    curl_easy_setopt(handle, CURLOPT_PROXY, address.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, proxy.on() ? "" : "*");
    curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    const bool credentials = proxy.on() && !proxy.user.empty();
    // Basic, offered to the proxy only: the server never sees these.
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, credentials ? proxy.user.c_str() : nullptr);
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, credentials ? proxy.password.c_str() : nullptr);
}

bool ProxyRefused(CURL* handle, const ProxySettings& proxy) {
    if (!proxy.on()) return false;
    // Some proxies (tinyproxy 1.11) answer wrong credentials with 401 instead of 407. The service never
    // asks for HTTP authentication, so through a proxy that was offered credentials a 401 is the proxy's.
    const auto refused = [&](long code) { return code == 407 || (code == 401 && !proxy.user.empty()); };
    long code = 0;
    if (curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &code) == CURLE_OK && refused(code)) return true;
    return curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && refused(code);
}

}  // namespace morvale
