// A desktop notification service for tests: owns org.freedesktop.Notifications on the session bus,
// says it can do what its arguments name (GetCapabilities), and writes every call it receives to
// standard output as one JSON object per line. "ready" is the first line, once the name is its own.
// Lines on standard input act as a person at the notifications would:
//   invoke ID ACTION     the button ACTION of notification ID was pressed (signal ActionInvoked)
//   reply ID TEXT...     TEXT was typed into notification ID's reply field (signal NotificationReplied)
//   token ID TOKEN       the activation token for the click on notification ID (signal ActivationToken,
//                        sent before ActionInvoked, as version 1.2 of the notification protocol has it)
//
//   notification_recorder [CAPABILITY...]     e.g. notification_recorder body body-markup actions

#include <QCoreApplication>
#include <QDBusMessage>
#include <QSocketNotifier>
#include <unistd.h>
#include <QDBusConnection>
#include <QDBusError>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

namespace {

class Recorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    explicit Recorder(QStringList capabilities) : capabilities_(std::move(capabilities)) {}

  public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() {
        Write({{QStringLiteral("call"), QStringLiteral("GetCapabilities")}});
        return capabilities_;
    }

    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                             const QString& summary, const QString& body, const QStringList& actions,
                             const QVariantMap& hints, int expireTimeout) {
        const uint id = replacesId != 0 ? replacesId : ++lastId_;
        Write({{QStringLiteral("call"), QStringLiteral("Notify")},
               {QStringLiteral("id"), static_cast<qint64>(id)},
               {QStringLiteral("app_name"), appName},
               {QStringLiteral("replaces_id"), static_cast<qint64>(replacesId)},
               {QStringLiteral("app_icon"), appIcon},
               {QStringLiteral("summary"), summary},
               {QStringLiteral("body"), body},
               {QStringLiteral("actions"), QJsonValue::fromVariant(actions)},
               {QStringLiteral("hints"), QJsonObject::fromVariantMap(hints)},
               {QStringLiteral("expire_timeout"), expireTimeout}});
        return id;
    }

    Q_SCRIPTABLE void CloseNotification(uint id) {
        Write({{QStringLiteral("call"), QStringLiteral("CloseNotification")},
               {QStringLiteral("id"), static_cast<qint64>(id)}});
    }

    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("notification_recorder");
    }

  private:
    static void Write(const QJsonObject& call) {
        std::fputs(QJsonDocument(call).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    QStringList capabilities_;
    uint lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList capabilities = QCoreApplication::arguments();
    capabilities.removeFirst();
    Recorder recorder(capabilities);
    QDBusConnection bus = QDBusConnection::sessionBus();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[1024];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buf, n);
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            const QString command = line.section(QLatin1Char(' '), 0, 0);
            const uint id = line.section(QLatin1Char(' '), 1, 1).toUInt();
            const QString rest = line.section(QLatin1Char(' '), 2);
            const char* member = command == QLatin1String("invoke") ? "ActionInvoked"
                                 : command == QLatin1String("reply") ? "NotificationReplied"
                                 : command == QLatin1String("token") ? "ActivationToken"
                                                                     : nullptr;
            if (member == nullptr) continue;
            QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                             QStringLiteral("org.freedesktop.Notifications"),
                                                             QLatin1String(member));
            signal << id << rest;
            bus.send(signal);
        }
    });
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "notification_recorder: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "notification_recorder.moc"
