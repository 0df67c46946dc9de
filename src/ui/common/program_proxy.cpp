#include "ui/common/program_proxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>

#include "core/log.h"
#include "session/client.h"
#include "ui/common/qt_text.h"
#include "ui/common/secret_store.h"

namespace morvale::ui {
namespace {

ProxySettings& Current() {
    static ProxySettings proxy;
    return proxy;
}

}  // namespace

void UseProxy(const ProxySettings& proxy, Client& client) {
    Current() = proxy;
    client.SetProxy(proxy);
    // Without an explicit choice Qt and the web engine take http_proxy from the environment: "off"
    // must be a direct connection for them too. The web engine takes host and port from here and asks
    // for the credentials (the page answers from this same proxy).
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    if (proxy.on()) {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, ToQ(proxy.host),
                                                         static_cast<quint16>(proxy.port), ToQ(proxy.user),
                                                         ToQ(proxy.password)));
        LogLine("Form", 0, "proxy " + proxy.host + ":" + std::to_string(proxy.port) +
                               (proxy.user.empty() ? std::string() : " user " + proxy.user));
    } else {
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    }
}

void UseSettingsProxy(SecretStore& secrets, Client& client, QObject* context) {
    const ProxySettings proxy = ReadProxySettings(secrets.settings());
    UseProxy(proxy, client);
    if (!proxy.on() || proxy.user.empty()) return;
    secrets.ReadProxyPassword(context, [&secrets, &client, proxy](const std::string& password) {
        ProxySettings now = ReadProxySettings(secrets.settings());
        now.password = proxy.password;
        if (now != proxy) return;  // changed since: a newer call reads its own password
        now.password = password;
        UseProxy(now, client);
    });
}

const ProxySettings& CurrentProxy() { return Current(); }

}  // namespace morvale::ui
