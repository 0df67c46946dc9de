#include "ui/browser/web_page.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "core/log.h"
#include "ui/browser/browser_rules.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {
namespace {

void LogPage(const QString& text) { LogLine("Form", 0, ToGbk(text)); }

// Stands in for a window a page asked to open: its first navigation goes to the user's browser and
// the stand-in goes away without loading anything.
class TExternalWindowPage : public QWebEnginePage {
  public:
    explicit TExternalWindowPage(QObject* parent) : QWebEnginePage(SharedWebProfile(), parent) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        if (!done_) {
            done_ = true;
            if (!OpenInUserBrowser(url)) LogPage(QStringLiteral("refused to open window ") + url.toString());
            deleteLater();
        }
        return false;
    }

  private:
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

TWebPage::TWebPage(QObject* parent) : QWebEnginePage(SharedWebProfile(), parent) {
    // Camera, microphone, location, notifications: a service page gets none of them.
    connect(this, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl& origin, Feature feature) {
                setFeaturePermission(origin, feature, PermissionDeniedByUser);
            });
}

void TWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                        int lineNumber, const QString& sourceId) {
    LogPage(QStringLiteral("console[%1] %2:%3 %4").arg(static_cast<int>(level)).arg(sourceId).arg(lineNumber).arg(message));
}

void TWebPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg) {
    LogPage(QStringLiteral("alert ") + securityOrigin.toString() + QStringLiteral(" ") + msg);
}

bool TWebPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) {
    LogPage(QStringLiteral("confirm ") + securityOrigin.toString() + QStringLiteral(" ") + msg);
    return false;
}

bool TWebPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString&, QString*) {
    LogPage(QStringLiteral("prompt ") + securityOrigin.toString() + QStringLiteral(" ") + msg);
    return false;
}

QWebEnginePage* TWebPage::createWindow(WebWindowType) { return new TExternalWindowPage(this); }

bool TWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    if (beforeNavigate && !beforeNavigate(url)) return false;
    return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

}  // namespace morvale::ui
