// The web face on Qt WebEngine, built into the module that the program loads the first time it shows
// a web page.

#include <QAction>
#include <QPointer>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "ui/browser/web_face_module.h"
#include "ui/browser/web_page.h"

namespace morvale::ui {
namespace {

// Forwards the view's and the page's signals to the hooks, each lambda checking that its hook is
// set, so a Hooks with empty members is accepted. The view is held through a guarded pointer,
// because the parent may delete it before this object.
class WebEngineFace : public WebFace {
  public:
    WebEngineFace(QWidget* parent, Hooks hooks, const WebFaceServices& services)
        : hooks_(std::move(hooks)), view_(new QWebEngineView(parent)) {
        // The page is parented to the view and goes away with it; it keeps `services` by
        // reference, which the loader's process-long object satisfies.
        auto* page = new WebPage(services, view_);
        // With no beforeNavigate hook every navigation is allowed; otherwise the hook's answer
        // decides.
        page->beforeNavigate = [this](const QUrl& url) { return !hooks_.beforeNavigate || hooks_.beforeNavigate(url); };
        // Set on this page's settings, not the shared profile's, so other pages keep the default
        // scheme policy.
        if (hooks_.allowUnknownUrlSchemes)
            page->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowAllUnknownUrlSchemes);
        view_->setPage(page);
        view_->setAccessibleName(QStringLiteral(u"网页"));

        // The view is the context of every connection: nothing reaches the hooks once it is gone.
        QWebEngineView* view = view_;
        // Window closing is a signal of the page, while the load and title signals are taken from
        // the view.
        QObject::connect(page, &QWebEnginePage::windowCloseRequested, view, [this] {
            if (hooks_.closeRequested) hooks_.closeRequested();
        });
        QObject::connect(view, &QWebEngineView::titleChanged, view, [this](const QString& title) {
            if (hooks_.titleChanged) hooks_.titleChanged(title);
        });
        QObject::connect(view, &QWebEngineView::loadStarted, view, [this] {
            if (hooks_.loadStarted) hooks_.loadStarted();
        });
        QObject::connect(view, &QWebEngineView::loadProgress, view, [this](int progress) {
            if (hooks_.loadProgress) hooks_.loadProgress(progress);
        });
        QObject::connect(view, &QWebEngineView::loadFinished, view, [this](bool ok) {
            if (hooks_.loadFinished) hooks_.loadFinished(ok);
        });
        QAction* back = page->action(QWebEnginePage::Back);
        QAction* forward = page->action(QWebEnginePage::Forward);
        // Both actions' changed signals run this one lambda, which reports both enabled states
        // together; the hook can therefore be called with values that did not change.
        auto history = [this, back, forward] {
            if (hooks_.historyChanged) hooks_.historyChanged(back->isEnabled(), forward->isEnabled());
        };
        QObject::connect(back, &QAction::changed, view, history);
        QObject::connect(forward, &QAction::changed, view, history);
    }

    // QPointer reads null once the parent has deleted the view, and deleting null does nothing;
    // deleting the view also deletes its page.
    ~WebEngineFace() override { delete view_.data(); }

    QWidget* widget() const override { return view_; }
    // This and the other actions do nothing once the view is gone.
    void Load(const QUrl& url) override {
        if (view_) view_->load(url);
    }
    void Back() override {
        if (view_) view_->back();
    }
    void Forward() override {
        if (view_) view_->forward();
    }
    void Reload() override {
        if (view_) view_->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
    }

  private:
    Hooks hooks_;
    // Its parent may delete it first (when the parent goes away before this object).
    QPointer<QWebEngineView> view_;
};

}  // namespace
}  // namespace morvale::ui

// Unmangled so the loader can resolve it by name. hooks and services must be non-null; the Hooks
// are moved out of the caller's object, and the caller owns the returned face.
extern "C" Q_DECL_EXPORT morvale::ui::WebFace* morvale_make_web_face_v1(QWidget* parent, morvale::ui::WebFace::Hooks* hooks,
                                                                         const morvale::ui::WebFaceServices* services) {
    return new morvale::ui::WebEngineFace(parent, std::move(*hooks), *services);
}

// The loader compares this text with its own before it calls the make entry.
extern "C" Q_DECL_EXPORT const char* morvale_web_face_version() { return MORVALE_VERSION_TEXT; }
