#pragma once

// Which way the workbench's global keys take on this desktop, and what the options' hot-key page
// says about it: X11 key grabs, the desktop portal's global shortcuts (the desktop decides the
// keys), or none, where the desktop's own shortcut settings can run `morvale --action`.

#include <QString>
#include <vector>

#include "ui/workbench/portal_shortcuts.h"

namespace morvale::ui {

enum class HotKeyRoute { X11, Portal, None };

// The route for a Qt platform ("xcb", "wayland", ...).
HotKeyRoute HotKeyRouteFor(const QString& platformName);

// The route's name for the log and the list of what the desktop gives.
QString HotKeyRouteName(HotKeyRoute route, PortalGlobalShortcuts::State portalState);

// The note under the global keys of the options' hot-key page; empty where the keys work as set.
QString GlobalKeyNote(HotKeyRoute route, PortalGlobalShortcuts::State portalState,
                      const std::vector<PortalShortcut>& granted);

}  // namespace morvale::ui
