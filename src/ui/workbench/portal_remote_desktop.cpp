/*
 * Drives a keyboard-only RemoteDesktop portal session over the session bus and types text into it
 * as keysyms. The constructor reads the portal's AvailableDeviceTypes property and settles in
 * Offered or NotOffered. Start then chains CreateSession, SelectDevices and Start. Each is a
 * Request whose answer arrives as a Response signal on one of the three private slots, and any
 * error ends in Refused through Fail. Changed is emitted only when a step settles in Offered,
 * Started or a failure state, which lets EnsureStarted block on a local event loop until the chain
 * ends. Type works only once Started.
 */
#include "ui/workbench/portal_remote_desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <utility>

#include "platform/wayland_virtual_keyboard.h"

namespace morvale::ui {
namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemote = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
// Used as a bit mask: this bit in AvailableDeviceTypes, and in the devices the started session
// reports, means a keyboard, and SelectDevices asks for this bit alone.
constexpr uint kKeyboard = 1;      // device type
constexpr uint kPersistKept = 2;   // persist_mode: until revoked
// Bounds only each method call's direct reply; the Response signals, which may wait on the user,
// are not bound by it.
constexpr int kCallMsecs = 5000;

}  // namespace

PortalRemoteDesktop::PortalRemoteDesktop(QString restoreToken, std::function<void(const QString&)> keepToken,
                                         QObject* parent)
    : QObject(parent), restoreToken_(std::move(restoreToken)), keepToken_(std::move(keepToken)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a bus the object stays NotOffered, and EnsureStarted never starts it, since it
        // starts only from Offered.
        Fail(State::NotOffered, QStringLiteral("no session bus"));
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(kPortal, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask << kRemote << QStringLiteral("AvailableDeviceTypes");
    // The watcher is parented to this, so an unanswered call goes with the object; once answered,
    // the lambda frees it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kCallMsecs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) {
            Fail(State::NotOffered, reply.error().message());
        } else if ((reply.value().variant().toUInt() & kKeyboard) == 0) {
            Fail(State::NotOffered, QStringLiteral("the portal offers no keyboard"));
        } else {
            state_ = State::Offered;
            emit Changed();
        }
    });
}

PortalRemoteDesktop::~PortalRemoteDesktop() {
    // Only a created session has a path to close, and the Close call is not awaited because the
    // object is going away.
    if (session_.isEmpty()) return;
    QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
        kPortal, session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Close")));
}

void PortalRemoteDesktop::Fail(State state, const QString& why) {
    state_ = state;
    failure_ = why;
    emit Changed();
}

bool PortalRemoteDesktop::Request(const QString& method, const QVariantList& args, QVariantMap options,
                                  const char* slot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Each request gets a fresh handle_token, so answers cannot be confused: with unique name
    // ":1.42" and the third token, the watched path is
    // "/org/freedesktop/portal/desktop/request/1_42/morvale_rd_3".
    const QString token = QStringLiteral("morvale_rd_%1").arg(++tokens_);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    // Subscribes to Response on the predicted request path before the method is called, so an
    // immediate answer is not lost; if subscribing fails, the method is never called.
    if (!bus.connect(kPortal, path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), this,
                     slot))
        return false;
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemote, method);
    QVariantList all = args;
    all << options;
    call.setArguments(all);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallMsecs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // The outcome itself comes through the Response slot; this only catches a call the portal
        // rejected outright, which would otherwise leave the state at Starting.
        if (reply.isError()) Fail(State::Refused, reply.error().message());
    });
    return true;
}

void PortalRemoteDesktop::Start() {
    // Starting is set first, so a synchronous Fail below overwrites it and EnsureStarted sees the
    // result without waiting.
    state_ = State::Starting;
    if (!Request(QStringLiteral("CreateSession"), {},
                 {{QStringLiteral("session_handle_token"), QStringLiteral("morvale_paste")}},
                 SLOT(SessionCreated(uint, QVariantMap))))
        Fail(State::Refused, QStringLiteral("cannot listen for the portal's answer"));
}

void PortalRemoteDesktop::SessionCreated(uint response, const QVariantMap& results) {
    // session_ is stored before the check, so an empty handle leaves it empty and the destructor
    // closes nothing.
    session_ = results.value(QStringLiteral("session_handle")).toString();
    if (response != 0 || session_.isEmpty()) {
        Fail(State::Refused, QStringLiteral("no session (response %1)").arg(response));
        return;
    }
    QVariantMap options{{QStringLiteral("types"), kKeyboard}, {QStringLiteral("persist_mode"), kPersistKept}};
    // With no kept token the option is left out, and the desktop asks the user afresh.
    if (!restoreToken_.isEmpty()) options.insert(QStringLiteral("restore_token"), restoreToken_);
    Request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session_))}, options,
            SLOT(DevicesSelected(uint, QVariantMap)));
}

void PortalRemoteDesktop::DevicesSelected(uint response, const QVariantMap&) {
    if (response != 0) {
        Fail(State::Refused, QStringLiteral("no keyboard (response %1)").arg(response));
        return;
    }
    // The desktop asks the user here, unless the kept consent still holds.
    Request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {},
            SLOT(SessionStarted(uint, QVariantMap)));
}

void PortalRemoteDesktop::SessionStarted(uint response, const QVariantMap& results) {
    // Success needs response 0 and the keyboard bit among the granted devices; a session without
    // the keyboard counts as refused.
    if (response != 0 || (results.value(QStringLiteral("devices")).toUInt() & kKeyboard) == 0) {
        Fail(State::Refused, QStringLiteral("refused (response %1)").arg(response));
        return;
    }
    const QString token = results.value(QStringLiteral("restore_token")).toString();
    // keepToken_ runs only for a token that differs from the one held, so unchanged consent does
    // not rewrite the stored value.
    if (!token.isEmpty() && token != restoreToken_) {
        restoreToken_ = token;
        if (keepToken_) keepToken_(token);
    }
    state_ = State::Started;
    emit Changed();
}

bool PortalRemoteDesktop::EnsureStarted(int waitMsecs) {
    if (state_ == State::Offered) Start();
    // From Checking, NotOffered, Refused or Started there is no wait; a Start that failed
    // synchronously has already set Refused.
    if (state_ != State::Starting) return state_ == State::Started;
    QEventLoop loop;
    // While Starting, any Changed marks the end of the chain, so the loop quits on the first one;
    // on timeout state_ is still Starting and the result is false.
    const auto connection = connect(this, &PortalRemoteDesktop::Changed, &loop, &QEventLoop::quit);
    QTimer::singleShot(waitMsecs, &loop, &QEventLoop::quit);
    loop.exec();
    disconnect(connection);
    return state_ == State::Started;
}

void PortalRemoteDesktop::Key(int keysym) {
    // Each keysym is sent as a press (1) followed by a release (0).
    for (const uint pressed : {1u, 0u}) {
        QDBusMessage call = QDBusMessage::createMethodCall(kPortal, kPortalPath, kRemote,
                                                           QStringLiteral("NotifyKeyboardKeysym"));
        call << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap() << keysym << pressed;
        QDBusConnection::sessionBus().asyncCall(call);  // in order on the bus
    }
}

bool PortalRemoteDesktop::Type(const std::string& utf8, bool enter) {
    if (state_ != State::Started) return false;
    const std::optional<std::u32string> text = platform::DecodeUtf8(utf8);
    if (!text) return false;
    for (const char32_t c : *text) {
        const unsigned keysym = platform::KeysymOfCharacter(c);
        // A character without a keysym stops typing with false; the characters before it have
        // already been sent.
        if (keysym == 0) return false;
        Key(static_cast<int>(keysym));
    }
    if (enter) Key(static_cast<int>(platform::KeysymOfCharacter(U'\n')));
    return true;
}

}  // namespace morvale::ui
