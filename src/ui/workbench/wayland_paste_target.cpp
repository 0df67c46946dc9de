#include "ui/workbench/wayland_paste_target.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "platform/wayland_virtual_keyboard.h"
#include "ui/workbench/portal_remote_desktop.h"

namespace morvale::ui {
namespace {

// How long the compositor may take to give the keyboard back to the program before the reply window.
constexpr int kFocusBackMsecs = 1500;
// How long the desktop's question for the consent may stay open.
constexpr int kConsentMsecs = 120000;

}  // namespace

WaylandPasteTarget::WaylandPasteTarget(QString restoreToken, std::function<void(const QString&)> keepToken)
    : keyboard_(std::make_unique<platform::WaylandVirtualKeyboard>()) {
    if (keyboard_->usable()) {
        route_ = Route::VirtualKeyboard;
    } else {
        keyboard_.reset();
    }
    remote_ = new PortalRemoteDesktop(std::move(restoreToken), std::move(keepToken), this);
    connect(remote_, &PortalRemoteDesktop::Changed, this, &WaylandPasteTarget::PortalChanged);
    external_ = QGuiApplication::applicationState() != Qt::ApplicationActive;
    tracked_ = external_;
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &WaylandPasteTarget::FocusChanged);
}

WaylandPasteTarget::~WaylandPasteTarget() = default;

QString WaylandPasteTarget::RouteName() const {
    switch (route_) {
        case Route::RemoteDesktop:
            return QStringLiteral("xdg-desktop-portal RemoteDesktop");
        case Route::VirtualKeyboard:
            return QStringLiteral("Wayland virtual keyboard (zwp_virtual_keyboard_v1)");
        case Route::Clipboard:
            break;
    }
    return QStringLiteral("clipboard only (Ctrl+V by the operator)");
}

void WaylandPasteTarget::PortalChanged() {
    if (decided_) return;
    const PortalRemoteDesktop::State state = remote_->state();
    if (state == PortalRemoteDesktop::State::Checking) return;
    decided_ = true;
    if (state == PortalRemoteDesktop::State::Offered) route_ = Route::RemoteDesktop;
    emit RouteDecided();
}

void WaylandPasteTarget::FocusChanged(QWindow* now) {
    // The reply window taking the keyboard says nothing about where the operator was before it.
    if (now != nullptr && replies_ != nullptr && now == replies_->windowHandle()) return;
    external_ = now == nullptr;
}

bool WaylandPasteTarget::Track() {
    const bool changed = tracked_ != external_;
    tracked_ = external_;
    return changed;
}

std::string WaylandPasteTarget::Title() const {
    return reinterpret_cast<const char*>(u8"上一个窗口");
}

PasteResult WaylandPasteTarget::SendPaste(const std::string& text, bool send, bool) {
    if (route_ == Route::Clipboard) return PasteResult::OnClipboard;
    if (route_ == Route::RemoteDesktop && !remote_->EnsureStarted(kConsentMsecs)) {
        // Refused by the user (or the portal failed): the next route, said from now on.
        route_ = keyboard_ ? Route::VirtualKeyboard : Route::Clipboard;
        if (route_ == Route::Clipboard) return PasteResult::OnClipboard;
    }
    // Keys go to whatever has the keyboard: never into this program's own windows.
    const QDeadlineTimer deadline(kFocusBackMsecs);
    while (QGuiApplication::applicationState() == Qt::ApplicationActive && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) return PasteResult::OnClipboard;
    const bool typed = route_ == Route::RemoteDesktop ? remote_->Type(text, send) : keyboard_->Type(text, send);
    return typed ? PasteResult::Pasted : PasteResult::OnClipboard;
}

}  // namespace morvale::ui
