/*
 * Binds the program's shortcuts through the desktop portal's GlobalShortcuts interface and reports
 * what the desktop granted and which shortcut was pressed. On first use, Bind starts a chain: a
 * Properties.Get of the interface version, a Registry.Register of the application id, then
 * CreateSession, and on its Response SendBind, whose Response fills each shortcut's trigger.
 * creating_ keeps a second Bind from starting another chain, and bindWaiting_ makes SessionCreated
 * send the latest list. Once a session exists, Bind sends at once. ShortcutEntry carries one
 * (sa{sv}) entry in both directions, and Fail ends everything in Unavailable.
 */
#include "ui/workbench/portal_shortcuts.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QKeySequence>
#include <utility>

#include "ui/common/shortcut_value.h"

namespace {

// One shortcut as the portal carries it: (sa{sv}).
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

}  // namespace

// Declared at global scope so QVariant and the D-Bus type system can carry the entry and lists of
// it, as SendBind and TakeGranted need.
Q_DECLARE_METATYPE(ShortcutEntry)

namespace {

// Fields go in id-then-properties order to match (sa{sv}); the reading operator below must keep
// the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const ShortcutEntry& entry) {
    arg.beginStructure();
    arg << entry.id << entry.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ShortcutEntry& entry) {
    arg.beginStructure();
    arg >> entry.id >> entry.properties;
    arg.endStructure();
    return arg;
}

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
constexpr int kCallMsecs = 5000;

QDBusMessage PortalCall(const QString& member) {
    return QDBusMessage::createMethodCall(kPortal, kPortalPath, kShortcuts, member);
}

}  // namespace

namespace morvale::ui {

PortalGlobalShortcuts::PortalGlobalShortcuts(QObject* parent) : QObject(parent) {
    // Both the struct and its list are registered before any session exists, since SendBind
    // marshals QList<ShortcutEntry> and TakeGranted demarshals it.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
    if (session_.isEmpty()) return;
    QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        kPortal, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
}

// Builds the portal's trigger text: Ctrl+Shift+A gives "CTRL+SHIFT+a", Alt+F2 gives "ALT+F2", and
// a value ShortcutKeys cannot read gives an empty string.
QString PortalGlobalShortcuts::PreferredTrigger(int shortcutValue) {
    const std::optional<QKeyCombination> keys = ShortcutKeys(shortcutValue);
    if (!keys) return {};
    QString text;
    const Qt::KeyboardModifiers mods = keys->keyboardModifiers();
    // Modifiers always appear in the order CTRL, ALT, SHIFT, LOGO.
    if (mods & Qt::ControlModifier) text += QStringLiteral("CTRL+");
    if (mods & Qt::AltModifier) text += QStringLiteral("ALT+");
    if (mods & Qt::ShiftModifier) text += QStringLiteral("SHIFT+");
    if (mods & Qt::MetaModifier) text += QStringLiteral("LOGO+");
    const QString key = QKeySequence(keys->key()).toString(QKeySequence::PortableText);
    // A key with no portable name gives no trigger at all, rather than modifiers alone.
    if (key.isEmpty()) return {};
    // Letters are keysym names, which are lower case.
    return text + (key.size() == 1 ? key.toLower() : key);
}

void PortalGlobalShortcuts::Bind(std::vector<PortalShortcut> shortcuts) {
    shortcuts_ = std::move(shortcuts);
    // The list is kept even when the portal is unavailable, so shortcuts() still returns it, but
    // no request is made and nothing retries.
    if (state_ == State::Unavailable) return;
    if (!session_.isEmpty()) {
        // With a session in hand, each later Bind rebinds the whole list at once.
        SendBind();
        return;
    }
    bindWaiting_ = true;
    // A chain already under way picks up the newest list through bindWaiting_ when its session
    // arrives.
    if (creating_) return;
    creating_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Fail(QStringLiteral("no session bus"));
        return;
    }
    // Is the interface there at all? Asked without waiting; a portal that is not running yet is
    // started by the bus.
    QDBusMessage ask = QDBusMessage::createMethodCall(kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << kShortcuts << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kCallMsecs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QVariant> reply = *w;
        if (reply.isError()) {
            Fail(reply.error().message());
            return;
        }
        // Portals from 1.19 on know a host program by what it registers; older ones ask nobody.
        QDBusMessage reg = QDBusMessage::createMethodCall(kPortal, kPortalPath,
                                                          QStringLiteral("org.freedesktop.host.portal.Registry"),
                                                          QStringLiteral("Register"));
        // Registers under the desktop file name, falling back to "morvale" when none is set.
        const QString appId = QGuiApplication::desktopFileName().isEmpty() ? QStringLiteral("morvale")
                                                                           : QGuiApplication::desktopFileName();
        reg << appId << QVariantMap();
        auto* registered = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(reg, kCallMsecs), this);
        connect(registered, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* r) {
            r->deleteLater();
            // The session is asked for whether Register succeeded or failed.
            CreateSession();
        });
    });
}

bool PortalGlobalShortcuts::ExpectResponse(const QString& token, const char* slot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    return bus.connect(kPortal, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                       slot);
}

void PortalGlobalShortcuts::CreateSession() {
    const QString token = QStringLiteral("morvale_%1").arg(++tokens_);
    if (!ExpectResponse(token, SLOT(SessionCreated(uint, QVariantMap)))) {
        Fail(QStringLiteral("cannot listen for the portal's answer"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // These subscriptions are on the portal object, not the session, so both slots filter by
    // session_ themselves.
    bus.connect(kPortal, kPortalPath, kShortcuts, QStringLiteral("Activated"), this,
                SLOT(ShortcutActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus.connect(kPortal, kPortalPath, kShortcuts, QStringLiteral("ShortcutsChanged"), this,
                SLOT(ShortcutsChanged(QDBusMessage)));
    QDBusMessage call = PortalCall(QStringLiteral("CreateSession"));
    call << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("session_handle_token"), QStringLiteral("morvale_keys")}};
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallMsecs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // A rejected call fails the whole chain; otherwise the answer comes through
        // SessionCreated.
        if (reply.isError()) Fail(reply.error().message());
    });
}

void PortalGlobalShortcuts::SessionCreated(uint response, const QVariantMap& results) {
    // creating_ is cleared on every answer, good or bad, so a later Bind can tell the chain has
    // ended.
    creating_ = false;
    session_ = results.value(QStringLiteral("session_handle")).toString();
    // The handle may arrive as a string or as an object path; this second reading covers the
    // object path.
    if (session_.isEmpty()) session_ = qvariant_cast<QDBusObjectPath>(results.value(QStringLiteral("session_handle"))).path();
    if (response != 0 || session_.isEmpty()) {
        Fail(QStringLiteral("the portal gave no session (response %1)").arg(response));
        return;
    }
    if (bindWaiting_) SendBind();
}

void PortalGlobalShortcuts::SendBind() {
    // Cleared first so that a failure below leaves no bind pending.
    bindWaiting_ = false;
    const QString token = QStringLiteral("morvale_%1").arg(++tokens_);
    if (!ExpectResponse(token, SLOT(ShortcutsBound(uint, QVariantMap)))) {
        Fail(QStringLiteral("cannot listen for the portal's answer"));
        return;
    }
    QList<ShortcutEntry> entries;
    for (const PortalShortcut& s : shortcuts_) {
        QVariantMap properties{{QStringLiteral("description"), s.description}};
        // Without a preferred trigger, the entry carries only its description, and the desktop
        // picks a trigger or asks.
        if (!s.preferredTrigger.isEmpty()) properties.insert(QStringLiteral("preferred_trigger"), s.preferredTrigger);
        entries.push_back({s.id, properties});
    }
    QDBusMessage call = PortalCall(QStringLiteral("BindShortcuts"));
    // The empty string is the parent window handle; the request's handle_token goes in the final
    // options map.
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(entries) << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}};
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kCallMsecs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) Fail(reply.error().message());
    });
}

void PortalGlobalShortcuts::ShortcutsBound(uint response, const QVariantMap& results) {
    if (response != 0) {
        // Refused or cancelled by the user: bound is nothing, said as such.
        for (PortalShortcut& s : shortcuts_) s.trigger.clear();
    } else {
        TakeGranted(results.value(QStringLiteral("shortcuts")));
    }
    // Bound is set even after a refusal, so Bound with every trigger empty means nothing was
    // granted.
    state_ = State::Bound;
    emit Changed();
}

void PortalGlobalShortcuts::TakeGranted(const QVariant& shortcuts) {
    QList<ShortcutEntry> entries;
    // A value that is not a D-Bus argument leaves entries empty, so every trigger ends up cleared.
    if (shortcuts.canConvert<QDBusArgument>()) qvariant_cast<QDBusArgument>(shortcuts) >> entries;
    for (PortalShortcut& s : shortcuts_) {
        // Each trigger is cleared first; a shortcut the desktop did not list stays empty, and if
        // an id appears twice the last entry wins.
        s.trigger.clear();
        for (const ShortcutEntry& e : entries)
            if (e.id == s.id) s.trigger = e.properties.value(QStringLiteral("trigger_description")).toString();
    }
}

void PortalGlobalShortcuts::ShortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> args = message.arguments();
    // The signal is taken as a raw message; signals for other sessions, or with fewer than two
    // arguments, are ignored.
    if (args.size() < 2 || qvariant_cast<QDBusObjectPath>(args[0]).path() != session_) return;
    TakeGranted(args[1]);
    emit Changed();
}

void PortalGlobalShortcuts::ShortcutActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                              const QVariantMap& options) {
    // Activations for other sessions are ignored; the timestamp is not used.
    if (session.path() != session_) return;
    // A desktop that hands out an activation token with the key press lets the window come forward.
    const QString token = options.value(QStringLiteral("activation_token")).toString();
    // The token is put into the process environment before Activated is emitted, so it is there
    // when the handlers run.
    if (!token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    emit Activated(id);
}

void PortalGlobalShortcuts::Fail(const QString& why) {
    // creating_ is cleared as well, but once Unavailable, Bind returns early and nothing retries.
    creating_ = false;
    state_ = State::Unavailable;
    failure_ = why;
    emit Changed();
}

}  // namespace morvale::ui
