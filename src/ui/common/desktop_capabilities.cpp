/*
 * Builds a list of named capability rows by probing the session bus, Qt's platform name and the
 * environment, with one helper per row. Each helper tries its routes in a fixed order and returns
 * the first one found, or a 无 text naming the fallback. D-Bus method calls go through one blocking
 * helper with a short timeout. The two formatting functions only join the list, so one probe can
 * be both logged and shown.
 */
#include "ui/common/desktop_capabilities.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QStringList>
#include <QSystemTrayIcon>
#include <cstdlib>

#include "platform/desktop_session.h"
#include "platform/wayland_virtual_keyboard.h"
#include "ui/common/idle_source.h"

namespace morvale::ui {
namespace {

// Upper bound for each method call made through Call. The call blocks the caller, so
// DesktopCapabilities can wait up to this long per call.
constexpr int kCallTimeoutMs = 500;

QString Env(const char* name) { return QString::fromLocal8Bit(std::getenv(name)); }

bool HasName(const QDBusConnection& bus, const QString& name) {
    // False without a connected bus or its interface, so a session with no bus reports every bus
    // route as missing.
    return bus.isConnected() && bus.interface() != nullptr && bus.interface()->isServiceRegistered(name).value();
}

QDBusMessage Call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& iface,
                  const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, iface, method);
    call.setArguments(args);
    // A timeout or error comes back as an error message, and every caller tells it apart by
    // checking for ReplyMessage.
    return bus.call(call, QDBus::Block, kCallTimeoutMs);
}

QString Platform() {
    QString value = QGuiApplication::platformName();
    const QString type = Env("XDG_SESSION_TYPE");
    const QString desktop = Env("XDG_CURRENT_DESKTOP");
    QStringList session;
    if (!type.isEmpty()) session << type;
    if (!desktop.isEmpty()) session << desktop;
    // With XDG_SESSION_TYPE=wayland and XDG_CURRENT_DESKTOP=KDE this gives, for example,
    // "wayland（会话：wayland, KDE）"; with neither set, it is just Qt's platform name.
    if (!session.isEmpty()) value += QStringLiteral(u"（会话：%1）").arg(session.join(QStringLiteral(", ")));
    return value;
}

QString TrayHost(const QDBusConnection& bus) {
    // A StatusNotifierItem watcher is preferred over the X11 tray selection.
    if (HasName(bus, QStringLiteral("org.kde.StatusNotifierWatcher")))
        return QStringLiteral("StatusNotifierItem (org.kde.StatusNotifierWatcher)");
    if (QSystemTrayIcon::isSystemTrayAvailable()) return QStringLiteral(u"X11 系统托盘 (_NET_SYSTEM_TRAY_S0)");
    return QStringLiteral(u"无（关闭主窗口时最小化而不是隐藏）");
}

QString Notifications(const QDBusConnection& bus) {
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    if (!HasName(bus, service)) return QStringLiteral(u"无（托盘气泡）");
    const QDBusMessage info = Call(bus, service, path, service, QStringLiteral("GetServerInformation"));
    QString value = QStringLiteral(u"有");
    // Needs at least three reply values and then shows the first and third; otherwise the row says
    // plain 有.
    if (info.type() == QDBusMessage::ReplyMessage && info.arguments().size() >= 3)
        value = info.arguments().at(0).toString() + QLatin1Char(' ') + info.arguments().at(2).toString();
    const QDBusMessage caps = Call(bus, service, path, service, QStringLiteral("GetCapabilities"));
    if (caps.type() == QDBusMessage::ReplyMessage && !caps.arguments().isEmpty())
        value += QStringLiteral(u"（%1）").arg(caps.arguments().at(0).toStringList().join(QStringLiteral(", ")));
    return value;
}

QString Idle() {
    const std::string& route = SessionIdleRoute();
    // SessionIdleRoute is computed once per process, so this row repeats the start-up choice
    // rather than probing again.
    return route.empty() ? QStringLiteral(u"无（无操作自动离开不可用，锁屏后仍会自动离开）") : QString::fromStdString(route);
}

bool X11Session() {
    // Both conditions must hold: a Wayland session running Qt on xcb is not counted as X11.
    return !platform::IsWaylandSession(platform::SessionVariables::FromEnvironment()) &&
           QGuiApplication::platformName() == QLatin1String("xcb");
}

// Hot keys and pasting: the X server's on X11; on Wayland what the desktop offers (the same choice
// the workbench makes at start).
QString HotKeys(const QDBusConnection& bus) {
    if (X11Session()) return QStringLiteral("X11 (XGrabKey)");
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return QStringLiteral(u"无（可在桌面的快捷键设置中绑定 morvale --action）");
    const QDBusMessage version = Call(bus, QStringLiteral("org.freedesktop.portal.Desktop"),
                                      QStringLiteral("/org/freedesktop/portal/desktop"),
                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                      {QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("version")});
    // Any reply to reading the portal interface's version property counts as available. An error
    // means there is no portal or no such interface.
    if (version.type() == QDBusMessage::ReplyMessage)
        return QStringLiteral(u"xdg-desktop-portal GlobalShortcuts（由桌面分配；也可绑定 morvale --action）");
    return QStringLiteral(u"无（可在桌面的快捷键设置中绑定 morvale --action）");
}

QString Paste(const QDBusConnection& bus) {
    if (X11Session()) return QStringLiteral("X11 (XTest)");
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return QStringLiteral(u"剪贴板（按 Ctrl+V 粘贴）");
    const QDBusMessage devices = Call(bus, QStringLiteral("org.freedesktop.portal.Desktop"),
                                      QStringLiteral("/org/freedesktop/portal/desktop"),
                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                      {QStringLiteral("org.freedesktop.portal.RemoteDesktop"),
                                       QStringLiteral("AvailableDeviceTypes")});
    // The property arrives wrapped in a QDBusVariant. This route is used only when the lowest bit
    // of the returned mask is set; otherwise the virtual keyboard and then the clipboard are
    // tried.
    if (devices.type() == QDBusMessage::ReplyMessage && !devices.arguments().isEmpty() &&
        (qvariant_cast<QDBusVariant>(devices.arguments().at(0)).variant().toUInt() & 1) != 0)
        return QStringLiteral(u"xdg-desktop-portal RemoteDesktop（首次粘贴时桌面询问一次）");
    if (platform::WaylandVirtualKeyboard().usable())
        return QStringLiteral(u"Wayland 虚拟键盘 (zwp_virtual_keyboard_v1)");
    return QStringLiteral(u"剪贴板（按 Ctrl+V 粘贴）");
}

QString Secrets(const QDBusConnection& bus) {
    if (HasName(bus, QStringLiteral("org.freedesktop.secrets"))) return QStringLiteral("Secret Service (org.freedesktop.secrets)");
    // kwalletd6 is asked before kwalletd5, and the first registered name is shown.
    for (const char* kwallet : {"org.kde.kwalletd6", "org.kde.kwalletd5"})
        if (HasName(bus, QString::fromLatin1(kwallet))) return QStringLiteral("KWallet (%1)").arg(QLatin1String(kwallet));
    return QStringLiteral(u"无（密码存于设置文件）");
}

}  // namespace

QList<DesktopCapability> DesktopCapabilities() {
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Rows are returned in this order, which is the order the text and the log line list them.
    return {
        {QStringLiteral(u"平台"), Platform()},
        {QStringLiteral(u"托盘"), TrayHost(bus)},
        {QStringLiteral(u"通知服务"), Notifications(bus)},
        {QStringLiteral(u"空闲来源"), Idle()},
        {QStringLiteral(u"热键"), HotKeys(bus)},
        {QStringLiteral(u"粘贴"), Paste(bus)},
        {QStringLiteral(u"密码存储"), Secrets(bus)},
    };
}

QString CapabilitiesText(const QList<DesktopCapability>& capabilities) {
    QString text;
    // Every row, including the last, ends in a newline.
    for (const auto& c : capabilities) text += c.name + QStringLiteral(": ") + c.value + QLatin1Char('\n');
    return text;
}

QString CapabilitiesLine(const QList<DesktopCapability>& capabilities) {
    QStringList parts;
    // For example "平台=xcb; 托盘=...", with no trailing separator.
    for (const auto& c : capabilities) parts << c.name + QLatin1Char('=') + c.value;
    return parts.join(QStringLiteral("; "));
}

}  // namespace morvale::ui
