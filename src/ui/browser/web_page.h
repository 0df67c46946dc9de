#pragma once

// The web face's page: service pages run their scripts, but nothing of the workbench is exposed to
// them, their console and dialogs go to the log instead of the screen, and windows they open go to the
// user's browser. All pages share one off-the-record profile, so at most one renderer process runs.

#include <QWebEnginePage>
#include <functional>

#include "ui/browser/web_face_module.h"

class QWebEngineProfile;

namespace morvale::ui {

QWebEngineProfile* SharedWebProfile();

class WebPage : public QWebEnginePage {
    Q_OBJECT
  public:
    // `services` must outlive the page.
    WebPage(const WebFaceServices& services, QObject* parent);

    // Asked before every navigation of this page's frames; false cancels it.
    std::function<bool(const QUrl& url)> beforeNavigate;

  protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceId) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    void Log(const QString& text) const;

    const WebFaceServices& services_;
    bool proxyAuthAsked_ = false;  // since the last page that loaded
};

}  // namespace morvale::ui
