#include "ui/workbench/system_tray.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QMenu>
#include <QWidget>
#include <utility>

#include "core/app_config.h"
#include "ui/common/icons.h"
#include "ui/common/qt_text.h"
#include "ui/common/sounds.h"

namespace morvale::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QIcon IconOf(int number) { return number == kTrayMainIcon ? MainIcon() : NumberedIcon(number); }

QString Lines(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

// How long the service may take to say what it can do; a balloon waits for that answer.
constexpr int kCapabilitiesMsecs = 5000;

}  // namespace

SystemTray::SystemTray(QObject* parent) : QObject(parent) {
    icon_.setIcon(Icon(kTrayMainIcon));
    blink_.setInterval(500);
    connect(&blink_, &QTimer::timeout, this, &SystemTray::Cycle);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit Clicked();
    });
    // The tray's own balloon has no buttons: a click on it does what the notification's click does.
    connect(&icon_, &QSystemTrayIcon::messageClicked, this, [this] {
        if (traySubject_.kind == BalloonSubject::kNone) {
            emit BalloonClicked();
        } else {
            emit ActionChosen(traySubject_, QStringLiteral("default"));
        }
    });
}

SystemTray::~SystemTray() { HideBalloon(); }

bool SystemTray::HostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTray::SetMenu(QMenu* menu) { icon_.setContextMenu(menu); }

void SystemTray::Show() { icon_.show(); }

void SystemTray::Hide() {
    HideBalloon();
    icon_.hide();
}

void SystemTray::ShowBalloon(const QString& title, const QString& text, int msecs) {
    ShowBalloonAbout(title, text, msecs, {});
}

void SystemTray::ShowBalloonAbout(const QString& title, const QString& text, int msecs,
                                  const BalloonSubject& subject) {
    if (NotifyThroughService({title, text, msecs, subject})) return;
    traySubject_ = subject;
    icon_.showMessage(title, Lines(text), QSystemTrayIcon::Information, msecs);
}

bool SystemTray::NotifyThroughService(const Balloon& balloon) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return false;
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(kService);
    if (!owner.isValid()) return false;  // no notification service runs
    if (!serviceConnected_) {
        serviceConnected_ = bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                                        SLOT(ActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationReplied"), this,
                    SLOT(NotificationReplied(uint, QString)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
        bus.connect(kService, kPath, kService, QStringLiteral("ActivationToken"), this,
                    SLOT(ActivationToken(uint, QString)));
    }
    if (owner.value() != knownService_) shown_.clear();  // ids of another service process mean nothing
    waiting_.push_back(balloon);
    if (owner.value() == knownService_) {
        SendWaitingBalloons();
        return true;
    }
    if (askedService_ == owner.value()) return true;  // the answer is on its way
    askedService_ = owner.value();
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(ask, kCapabilitiesMsecs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, asked = owner.value()](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<QStringList> reply = *w;
                w->deleteLater();
                if (asked != askedService_) return;  // another service has been asked since
                // A service that cannot say gets the text as it is: shown raw, plain text is still right.
                bodyMarkup_ = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
                capabilities_ = ServiceCapabilities::From(reply.isError() ? QStringList() : reply.value());
                knownService_ = asked;
                askedService_.clear();
                SendWaitingBalloons();
            });
    return true;
}

void SystemTray::SendWaitingBalloons() {
    const std::vector<Balloon> balloons = std::exchange(waiting_, {});
    for (const Balloon& balloon : balloons) Send(balloon);
}

uint SystemTray::ShownAbout(const std::string& vid) const {
    if (vid.empty()) return 0;
    for (const auto& [id, subject] : shown_)
        if (subject.vid == vid) return id;
    return 0;
}

void SystemTray::Send(const Balloon& balloon) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The summary is never markup; the body is when the service says so, and then the plain text's
    // "<", ">" and "&" are escaped, once.
    const QString body = bodyMarkup_ ? Lines(balloon.text).toHtmlEscaped() : Lines(balloon.text);
    // The program's name and its menu entry (installed as AppName().desktop), so that the desktop
    // groups the balloons under the program and shows its icon.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), ToQ(AppName())}};
    const uint replaces = ShownAbout(balloon.subject.vid);
    call << ToQ(AppTitle()) << replaces << QStringLiteral("dialog-information") << Lines(balloon.title)
         << body << ActionsFor(balloon.subject, capabilities_) << hints << balloon.msecs;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, hides = hides_, replaces, subject = balloon.subject](QDBusPendingCallWatcher* w) {
                const QDBusPendingReply<uint> reply = *w;
                w->deleteLater();
                if (reply.isError()) return;
                // Hidden before the service answered: it goes at once.
                if (hides != hides_) {
                    CloseServiceBalloon(reply.value());
                    return;
                }
                if (replaces != 0 && replaces != reply.value()) shown_.erase(replaces);
                shown_[reply.value()] = subject;
            });
}

void SystemTray::CloseServiceBalloon(uint id) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    call << id;
    QDBusConnection::sessionBus().asyncCall(call);
}

void SystemTray::ActionInvoked(uint id, const QString& action) {
    const auto it = shown_.find(id);
    if (it == shown_.end()) return;  // another program's notification
    const BalloonSubject subject = it->second;
    if (subject.kind == BalloonSubject::kNone) {
        emit BalloonClicked();
    } else {
        emit ActionChosen(subject, action);
    }
}

void SystemTray::NotificationReplied(uint id, const QString& text) {
    const auto it = shown_.find(id);
    if (it == shown_.end() || it->second.kind != BalloonSubject::kMessage) return;
    const BalloonSubject subject = it->second;  // what the reply does may take the balloons back
    emit Replied(subject, text);
}

void SystemTray::NotificationClosed(uint id, uint reason) {
    (void)reason;
    shown_.erase(id);
}

void SystemTray::ActivationToken(uint id, const QString& token) {
    if (token.isEmpty() || shown_.find(id) == shown_.end()) return;  // another program's notification
    // Where Qt's Wayland platform takes it, once, when the window asks to be activated (as it does
    // for the tray icon's own click); a window that is not raised leaves it unused.
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

void SystemTray::HideBalloon() {
    ++hides_;
    waiting_.clear();
    for (const auto& shown : shown_) CloseServiceBalloon(shown.first);
    shown_.clear();
    traySubject_ = {};
    // The tray's own balloon has no hide call; an empty message replaces it.
    if (icon_.isVisible()) icon_.showMessage(QString(), QString(), QIcon(), 1);
}

void SystemTray::SetIconList(const std::vector<int>& icons) {
    icons_ = icons;
    phase_ = 0;
    if (icons_.empty()) {
        blink_.stop();
        icon_.setIcon(Icon(kTrayMainIcon));
        return;
    }
    icon_.setIcon(Icon(icons_.front()));
    blink_.start();
}

void SystemTray::Cycle() {
    if (icons_.empty()) return;
    phase_ = (phase_ + 1) % icons_.size();
    icon_.setIcon(Icon(icons_[phase_]));
}

const QIcon& SystemTray::Icon(int number) {
    auto made = madeIcons_.find(number);
    if (made == madeIcons_.end()) made = madeIcons_.emplace(number, IconOf(number)).first;
    return made->second;
}

void SystemTray::SetHint(const QString& hint) { icon_.setToolTip(Lines(hint)); }

void QtSoundPort::PlayBuiltIn(std::string_view name) { Sounds::PlayBuiltIn(name); }

bool QtSoundPort::PlayFile(const QString& path) { return Sounds::PlayFile(path); }

void QtSoundPort::StopAll() { Sounds::StopAll(); }

bool WidgetWindowPort::IsMinimized() const { return window_->isMinimized(); }

bool WidgetWindowPort::IsForeground() const { return window_->isVisible() && window_->isActiveWindow(); }

void WidgetWindowPort::MakeForeground() {
    // A window hidden in the tray stays there: the blinking icon calls the operator.
    if (!window_->isVisible() || window_->isMinimized()) return;
    window_->raise();
    window_->activateWindow();
}

NotificationPorts NotificationPorts::Desktop() {
    return {std::make_unique<SystemTray>(), std::make_unique<QtSoundPort>()};
}

}  // namespace morvale::ui
