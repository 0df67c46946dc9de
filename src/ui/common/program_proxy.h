#pragma once

// The workbench's side of the one proxy decision: the protocol workers, Qt's application proxy (the
// document view's image fetches and the web engine follow it) and the updater (which asks for the
// current choice at each check) all take the same settings at the same moment.

#include "core/proxy_settings.h"

class QObject;

namespace morvale {
class Client;
}

namespace morvale::ui {

class SecretStore;

void UseProxy(const ProxySettings& proxy, Client& client);

// The settings' proxy, its password from the secret store: applied at once (with the password the
// settings file still holds, if any) and again when the store answers, unless the proxy settings
// changed meanwhile or `context` is gone.
void UseSettingsProxy(SecretStore& secrets, Client& client, QObject* context);

// What UseProxy last set (off before the first call).
const ProxySettings& CurrentProxy();

}  // namespace morvale::ui
