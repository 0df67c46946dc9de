#include "ui/workbench/system_tray.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMenu>
#include <QWidget>

#include "ui/common/icons.h"
#include "ui/common/sounds.h"

namespace morvale::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QIcon IconOf(int number) { return number == kTrayMainIcon ? MainIcon() : NumberedIcon(number); }

QString Lines(QString text) { return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); }

bool ServiceRuns() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

}  // namespace

SystemTray::SystemTray(QObject* parent) : QObject(parent) {
    icon_.setIcon(Icon(kTrayMainIcon));
    blink_.setInterval(500);
    connect(&blink_, &QTimer::timeout, this, &SystemTray::Cycle);
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit Clicked();
    });
    connect(&icon_, &QSystemTrayIcon::messageClicked, this, &SystemTray::BalloonClicked);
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
    if (NotifyThroughService(title, text, msecs)) return;
    icon_.showMessage(title, Lines(text), QSystemTrayIcon::Information, msecs);
}

bool SystemTray::NotifyThroughService(const QString& title, const QString& text, int msecs) {
    if (!ServiceRuns()) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!serviceConnected_) {
        serviceConnected_ = bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                                        SLOT(ActionInvoked(uint, QString)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // The body may be read as markup: visitor texts (titles, messages) are escaped.
    call << QApplication::applicationDisplayName() << serviceBalloon_ << QStringLiteral("dialog-information")
         << Lines(title) << Lines(text).toHtmlEscaped()
         << QStringList{QStringLiteral("default"), QStringLiteral(u"查看")} << QVariantMap() << msecs;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        if (!reply.isError()) serviceBalloon_ = reply.value();
        w->deleteLater();
    });
    return true;
}

void SystemTray::ActionInvoked(uint id, const QString& action) {
    Q_UNUSED(action);
    if (id != 0 && id == serviceBalloon_) emit BalloonClicked();
}

void SystemTray::HideBalloon() {
    if (serviceBalloon_ != 0) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
        call << serviceBalloon_;
        QDBusConnection::sessionBus().asyncCall(call);
        serviceBalloon_ = 0;
    }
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

}  // namespace morvale::ui
