// What the hot-key page says about the global keys on each route, and the triggers the portal is
// asked for.

#include "ui/workbench/hot_key_route.h"

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

TEST(PortalTrigger, WritesTheSettingsKeysAsXdgShortcutTriggers) {
    EXPECT_EQ(PortalGlobalShortcuts::PreferredTrigger(0x8071).toStdString(), "ALT+F2");  // Alt+F2
    EXPECT_EQ(PortalGlobalShortcuts::PreferredTrigger(0x71).toStdString(), "F2");
    EXPECT_EQ(PortalGlobalShortcuts::PreferredTrigger(0x4000 | 0x2000 | 'Z').toStdString(), "CTRL+SHIFT+z");
    EXPECT_TRUE(PortalGlobalShortcuts::PreferredTrigger(0).isEmpty());
}

TEST(GlobalKeyNote, SaysWhatTheDesktopGaveOnEachRoute) {
    using State = PortalGlobalShortcuts::State;
    EXPECT_EQ(HotKeyRouteFor(QStringLiteral("xcb")), HotKeyRoute::X11);
    EXPECT_EQ(HotKeyRouteFor(QStringLiteral("wayland")), HotKeyRoute::Portal);
    EXPECT_EQ(HotKeyRouteFor(QStringLiteral("offscreen")), HotKeyRoute::None);

    // X11: the keys work as set, nothing to say.
    EXPECT_TRUE(GlobalKeyNote(HotKeyRoute::X11, State::Unavailable, {}).isEmpty());
    // No portal: said, with the way round it.
    for (const auto& note : {GlobalKeyNote(HotKeyRoute::Portal, State::Unavailable, {}),
                             GlobalKeyNote(HotKeyRoute::None, State::Asking, {})}) {
        EXPECT_TRUE(note.startsWith(QStringLiteral(u"此桌面不提供全局热键"))) << note.toStdString();
        EXPECT_TRUE(note.contains(QStringLiteral("morvale --action next-message"))) << note.toStdString();
    }
    EXPECT_EQ(GlobalKeyNote(HotKeyRoute::Portal, State::Asking, {}), QStringLiteral(u"正在向桌面申请全局热键…"));
    // Granted: each key with the desktop's trigger, or "未分配".
    const std::vector<PortalShortcut> granted = {
        {QStringLiteral("next-message"), QStringLiteral(u"提取新消息"), QStringLiteral("ALT+F2"), QStringLiteral("Alt+F2")},
        {QStringLiteral("replies"), QStringLiteral(u"显示快捷回复"), QStringLiteral("F2"), QString()},
    };
    const QString note = GlobalKeyNote(HotKeyRoute::Portal, State::Bound, granted);
    EXPECT_TRUE(note.contains(QStringLiteral(u"提取新消息：Alt+F2；显示快捷回复：未分配"))) << note.toStdString();
    EXPECT_EQ(HotKeyRouteName(HotKeyRoute::Portal, State::Bound).toStdString(), "xdg-desktop-portal GlobalShortcuts");
}

}  // namespace
}  // namespace morvale::ui
