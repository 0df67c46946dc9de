#include "platform/mutter_idle.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace morvale::platform {
namespace {

const QString kPath = QStringLiteral("/org/gnome/Mutter/IdleMonitor/Core");
const QString kInterface = QStringLiteral("org.gnome.Mutter.IdleMonitor");

}  // namespace

std::unique_ptr<MutterIdleMonitor> MutterIdleMonitor::Open(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr ||
        !bus.interface()->isServiceRegistered(QString::fromLatin1(kService)).value())
        return nullptr;
    return std::unique_ptr<MutterIdleMonitor>(new MutterIdleMonitor(bus));
}

MutterIdleMonitor::MutterIdleMonitor(const QDBusConnection& bus) : bus_(bus) {
    bus_.connect(QString::fromLatin1(kService), kPath, kInterface, QStringLiteral("WatchFired"), this,
                 SLOT(WatchFired(uint)));
    owner_ = new QDBusServiceWatcher(QString::fromLatin1(kService), bus_,
                                     QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) {
                // The old owner's watches went with it.
                idleWatch_ = 0;
                activeWatch_ = 0;
                if (!newOwner.isEmpty()) Watch(threshold_);
            });
}

MutterIdleMonitor::~MutterIdleMonitor() { Reset(); }

void MutterIdleMonitor::Reset() {
    ++generation_;
    pending_ = 0;
    early_.clear();
    Remove(&idleWatch_);
    Remove(&activeWatch_);
    idle_ = false;
}

void MutterIdleMonitor::Watch(std::chrono::milliseconds threshold) {
    Reset();
    threshold_ = threshold;
    if (threshold.count() > 0)
        Add("AddIdleWatch", {QVariant::fromValue(static_cast<qulonglong>(threshold.count()))}, &idleWatch_);
}

void MutterIdleMonitor::Add(const char* method, const QList<QVariant>& args, uint* slot) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath, kInterface, QString::fromLatin1(method));
    call.setArguments(args);
    auto* answer = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    const unsigned generation = generation_;
    ++pending_;
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, slot, generation] {
        answer->deleteLater();
        const QDBusPendingReply<uint> reply = *answer;
        if (generation != generation_) {
            // Asked for by a watch since replaced.
            uint stale = reply.isError() ? 0 : reply.value();
            Remove(&stale);
            return;
        }
        if (--pending_ == 0 && reply.isError()) early_.clear();
        if (reply.isError()) return;
        *slot = reply.value();
        if (early_.removeOne(*slot)) WatchFired(*slot);
        if (pending_ == 0) early_.clear();
    });
}

void MutterIdleMonitor::Remove(uint* id) {
    if (*id == 0) return;
    bus_.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath, kInterface,
                                                  QStringLiteral("RemoveWatch"))
                   << *id);
    *id = 0;
}

void MutterIdleMonitor::WatchFired(uint id) {
    if (id == 0) return;
    // The signal may overtake the answer that names its watch.
    if (pending_ > 0 && id != idleWatch_ && id != activeWatch_) {
        if (early_.size() < 16) early_.append(id);
        return;
    }
    if (id == idleWatch_ && !idle_) {
        idle_ = true;
        // The next activity, once: the user-active watch goes by itself when it fires.
        Add("AddUserActiveWatch", {}, &activeWatch_);
        Tell(Event::Idle);
    } else if (id == activeWatch_ && idle_) {
        activeWatch_ = 0;
        idle_ = false;
        Tell(Event::Resumed);
    }
}

}  // namespace morvale::platform
