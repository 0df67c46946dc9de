#include "ui/browser/web_page.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QNetworkProxy>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace morvale::ui {
namespace {

// Stands in for a window a page asked to open: its first navigation goes to the user's browser and
// the stand-in goes away without loading anything.
class ExternalWindowPage : public QWebEnginePage {
  public:
    ExternalWindowPage(const WebFaceServices& services, QObject* parent)
        : QWebEnginePage(SharedWebProfile(), parent), services_(services) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!done_) {
            done_ = true;
            const bool opened = services_.openInUserBrowser && services_.openInUserBrowser(url);
            if (!opened && services_.log) services_.log(QStringLiteral("refused to open window ") + url.toString());
            deleteLater();
        }
        return false;
    }

  private:
    const WebFaceServices& services_;
    bool done_ = false;
};

}  // namespace

QWebEngineProfile* SharedWebProfile() {
    // A profile without a storage name keeps nothing on disk; it lives as long as the application.
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QCoreApplication::instance());
        QWebEngineSettings* s = p->settings();
        s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        s->setAttribute(QWebEngineSettings::ErrorPageEnabled, true);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        return p;
    }();
    return profile;
}

WebPage::WebPage(const WebFaceServices& services, QObject* parent)
    : QWebEnginePage(SharedWebProfile(), parent), services_(services) {
    // Camera, microphone, location, notifications: a service page gets none of them.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
    // The engine takes only the proxy's address from Qt; the credentials are the program's proxy's. A
    // second question in a row means they were refused: the page then shows the engine's error
    // instead of asking forever.
    connect(this, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* authenticator, const QString& proxyHost) {
                const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
                if (proxyAuthAsked_ || proxy.user().isEmpty()) {
                    Log(QStringLiteral("proxy ") + proxyHost + QStringLiteral(" refused the user name or password"));
                    *authenticator = QAuthenticator();
                    return;
                }
                proxyAuthAsked_ = true;
                authenticator->setUser(proxy.user());
                authenticator->setPassword(proxy.password());
            });
    connect(this, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (ok) proxyAuthAsked_ = false;
    });
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                        int lineNumber, const QString& sourceId) {
    Log(QStringLiteral("console[%1] %2:%3 %4").arg(static_cast<int>(level)).arg(sourceId).arg(lineNumber).arg(message));
}

void WebPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
    Log(QStringLiteral("alert ") + securityOrigin.toString() + QStringLiteral(" ") + msg);
}

bool WebPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
    Log(QStringLiteral("confirm ") + securityOrigin.toString() + QStringLiteral(" ") + msg);
    return false;
}

bool WebPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString&, QString*) {
    Log(QStringLiteral("prompt ") + securityOrigin.toString() + QStringLiteral(" ") + msg);
    return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return new ExternalWindowPage(services_, this); }

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (beforeNavigate && !beforeNavigate(url)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

void WebPage::Log(const QString& text) const {
    if (services_.log) services_.log(text);
}

}  // namespace morvale::ui
