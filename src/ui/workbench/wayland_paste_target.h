#pragma once

// The floating reply window's target on a Wayland desktop, where no program may see which window of
// another program is in front: the target is "the program before this window" — another program
// when the workbench did not have the keyboard, else the workbench's chat input. A reply for another
// program is typed into whatever has the keyboard once the reply window made way, through the route
// the desktop offers (the virtual-keyboard protocol on wlroots); where none is offered it stays on
// the clipboard and the reply window says so.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "ui/replies/paste_target.h"

class QWindow;

namespace morvale::platform {
class WaylandVirtualKeyboard;
}

namespace morvale::ui {

class PortalRemoteDesktop;

class WaylandPasteTarget : public QObject, public PasteTarget {
    Q_OBJECT
  public:
    enum class Route { RemoteDesktop, VirtualKeyboard, Clipboard };

    // Chooses the route by what the desktop offers; the portal's answer comes later (RouteDecided).
    // `restoreToken` is the RemoteDesktop consent kept from an earlier run, `keepToken` keeps a new one.
    WaylandPasteTarget(QString restoreToken, std::function<void(const QString&)> keepToken);
    ~WaylandPasteTarget() override;

    Route route() const { return route_; }
    // For the log and the list of what the desktop gives.
    QString RouteName() const;

    // The reply window whose keyboard focus does not count as the workbench's.
    void SetReplyWindow(QWidget* replies) { replies_ = replies; }

    bool Track() override;
    PasteResult SendPaste(const std::string& text, bool send, bool activate) override;
    bool TypesIntoFocus() const override { return route_ != Route::Clipboard; }
    std::string Title() const override;
    bool IsMainWindow() const override { return !external_; }

  signals:
    // Once, when the route is known.
    void RouteDecided();

  private:
    void FocusChanged(QWindow* now);
    void PortalChanged();
    PasteResult TypeWithKeyboard(const std::string& text, bool send);

    Route route_ = Route::Clipboard;
    std::unique_ptr<platform::WaylandVirtualKeyboard> keyboard_;
    PortalRemoteDesktop* remote_ = nullptr;
    bool decided_ = false;
    QPointer<QWidget> replies_;
    bool external_ = false;  // the program before the reply window was another one
    bool tracked_ = false;   // external_ as the last Track() saw it
};

}  // namespace morvale::ui
