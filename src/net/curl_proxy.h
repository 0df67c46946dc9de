#pragma once

// How a libcurl handle follows the program's proxy decision, shared by the protocol workers and the
// updater so that both go the same way: through the proxy (credentials offered when it asks) or
// direct, never through a proxy named only in the environment.

#include <curl/curl.h>

#include "core/proxy_settings.h"

namespace morvale {

void ApplyProxy(CURL* handle, const ProxySettings& proxy);

// True when the proxy refused the request (plain HTTP) or its tunnel (HTTPS) for want of the right
// credentials.
bool ProxyRefused(CURL* handle, const ProxySettings& proxy);

}  // namespace morvale
