/*
 * Chooses how global keys reach the workbench from the Qt platform name, and words that route for
 * the log and for the note on the options page. "xcb" gets X11 grabs, any name starting with
 * "wayland" gets the portal, and every other name gets none. The portal's state then decides
 * between the portal's wording and the fallback of binding `morvale --action` in the desktop's own
 * settings.
 */
#include "ui/workbench/hot_key_route.h"

#include <QStringList>

namespace morvale::ui {
namespace {

const QString kBindYourself =
    QStringLiteral(u"可在桌面的快捷键设置中绑定命令 morvale --action next-message（或 show、replies、accept）。");

}  // namespace

HotKeyRoute HotKeyRouteFor(const QString& platformName) {
    if (platformName == QLatin1String("xcb")) return HotKeyRoute::X11;
    if (platformName.startsWith(QLatin1String("wayland"))) return HotKeyRoute::Portal;
    return HotKeyRoute::None;
}

QString HotKeyRouteName(HotKeyRoute route, PortalGlobalShortcuts::State portalState) {
    switch (route) {
        case HotKeyRoute::X11:
            return QStringLiteral("X11 key grab");
        case HotKeyRoute::Portal:
            if (portalState == PortalGlobalShortcuts::State::Unavailable)
                return QStringLiteral("none (no GlobalShortcuts portal; morvale --action)");
            return QStringLiteral("xdg-desktop-portal GlobalShortcuts");
        case HotKeyRoute::None:
            break;
    }
    return QStringLiteral("none (morvale --action)");
}

QString GlobalKeyNote(HotKeyRoute route, PortalGlobalShortcuts::State portalState,
                      const std::vector<PortalShortcut>& granted) {
    if (route == HotKeyRoute::X11) return {};
    // An unavailable portal is worded the same as having no route at all.
    if (route == HotKeyRoute::None || portalState == PortalGlobalShortcuts::State::Unavailable)
        return QStringLiteral(u"此桌面不提供全局热键。") + kBindYourself;
    // While the request is pending, no granted keys are listed yet.
    if (portalState == PortalGlobalShortcuts::State::Asking)
        return QStringLiteral(u"正在向桌面申请全局热键…");
    QStringList keys;
    // Each granted shortcut lists as its description and trigger, or 未分配 when the desktop gave it
    // no trigger; two shortcuts a and b, where only a has trigger x, give "a：x；b：未分配".
    for (const PortalShortcut& s : granted)
        keys << s.description + QStringLiteral(u"：") + (s.trigger.isEmpty() ? QStringLiteral(u"未分配") : s.trigger);
    return QStringLiteral(u"全局热键由桌面分配（上面的设置仅作建议）。桌面已分配：") + keys.join(QStringLiteral(u"；")) +
           QStringLiteral(u"。") + kBindYourself;
}

}  // namespace morvale::ui
