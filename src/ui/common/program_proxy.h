#pragma once

// The workbench's side of the one proxy decision: the protocol workers, Qt's application proxy (the
// document view's image fetches and the web engine follow it) and the updater (which asks for the
// current choice at each check) all take the same settings at the same moment.

#include "core/proxy_settings.h"

namespace morvale {
class Client;
}

namespace morvale::ui {

void UseProxy(const ProxySettings& proxy, Client& client);

// What UseProxy last set (off before the first call).
const ProxySettings& CurrentProxy();

}  // namespace morvale::ui
