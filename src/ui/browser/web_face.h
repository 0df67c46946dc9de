#pragma once

// The web face of a browser view, seen without any browser-engine type. The engine is large (tens of
// megabytes mapped and relocated) and most sessions never show a web page, so it lives in a module of
// its own that is loaded the first time a face is made; the program itself does not link it.

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QWidget;

namespace morvale::ui {

class WebFace {
  public:
    struct Hooks {
        // Asked before every navigation of the page's frames; false cancels it.
        std::function<bool(const QUrl& url)> beforeNavigate;
        // A script of the page asked to close its window.
        std::function<void()> closeRequested;
        std::function<void(const QString& title)> titleChanged;
        std::function<void()> loadStarted;
        std::function<void(int percent)> loadProgress;
        std::function<void(bool ok)> loadFinished;
        std::function<void(bool canGoBack, bool canGoForward)> historyChanged;
        // Lets navigations to schemes the engine does not know reach beforeNavigate (a page's own
        // commands such as "me:://close"); otherwise the engine drops scripted ones silently.
        bool allowUnknownUrlSchemes = false;
    };

    virtual ~WebFace() = default;
    // The face's widget, a child of the parent it was made with; it goes away with this object.
    virtual QWidget* widget() const = 0;
    virtual void Load(const QUrl& url) = 0;
    virtual void Back() = 0;
    virtual void Forward() = 0;
    // Reloads past the cache.
    virtual void Reload() = 0;
};

// Makes a web face, loading the browser engine's module on first use. Null (with a log line) when
// the module cannot be loaded; a later call tries again. The module is looked for in this order, the
// first existing file winning: $MORVALE_WEB_MODULE alone when it is set, else the program's library
// folder once installed (<prefix>/lib/morvale), the program's own folder, and where the build put it.
std::unique_ptr<WebFace> MakeWebFace(QWidget* parent, WebFace::Hooks hooks);

}  // namespace morvale::ui
