// Balloons through a real desktop notification service: a private session bus (dbus-daemon) and a
// recording service, each a process of its own; the real notifier and tray send to it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include "session/model.h"
#include "support/child_process.h"
#include "support/qt_wait.h"
#include "ui/workbench/notifier.h"
#include "ui/workbench/system_tray.h"

namespace morvale::ui {
namespace {

using namespace std::chrono_literals;

struct NoSound : SoundPort {
    void PlayBuiltIn(std::string_view) override {}
    bool PlayFile(const QString&) override { return true; }
    void StopAll() override {}
};

// The next call of that kind the service received, once it has arrived.
QJsonObject NextCall(test::ChildProcess& service, const std::string& call) {
    std::string line;
    test::WaitUntil([&] {
        line = service.WaitFor({"\"call\":\"" + call + "\""}, 0ms);
        return !line.empty();
    });
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// Texts compared as UTF-8, so that a failure shows them.
std::string Utf8(const QJsonObject& call, const char* member) {
    return call[QLatin1String(member)].toString().toStdString();
}
std::string Utf8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

// A visitor's message is stored as HTML. The balloon shows its text: entities decoded once, escaped
// once more only for a service that reads the body as markup; and it carries the program's name and
// menu entry. The service is asked what it can do again when another one has taken over the name.
TEST(NotificationService, MessageBalloonsArePlainTextUnderTheProgramsName) {
    test::ChildProcess bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
    const std::string address = bus.WaitFor({"unix:"});
    ASSERT_NE(address, "");
    // Set before the application exists: its first use of the session bus fixes the address.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "notification_service_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    QWidget window;
    NoSound sound;
    WidgetWindowPort windowPort(&window);
    SystemTray tray;
    Notifier notifier(tray, sound, windowPort);
    User user{"demo", "kf01", "pw"};
    notifier.SetUser(&user);
    NotifySettings settings;
    settings.popupNewMsg = true;
    notifier.SetSettings(settings);
    ChatSession chat;
    chat.lastMsg = "价格&lt;100元 &amp; <b>包邮</b>";  // GBK, as the model holds it
    Visitor visitor;
    visitor.ip = "1.2.3.4";
    visitor.area = "美国 加州";
    visitor.chat = &chat;

    const struct {
        const char* name;
        std::vector<std::string> capabilities;
        QString body;
    } cases[] = {
        {"markup", {"actions", "body", "body-markup"}, QStringLiteral(u"价格&lt;100元 &amp; 包邮")},
        {"no markup", {"actions", "body"}, QStringLiteral(u"价格<100元 & 包邮")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ChildProcess service(NOTIFICATION_RECORDER, c.capabilities);
        ASSERT_NE(service.WaitFor({"ready"}), "") << service.ErrText();

        notifier.Notify(Notifier::kMessage, &visitor);
        const QJsonObject shown = NextCall(service, "Notify");
        EXPECT_EQ(Utf8(shown, "body"), c.body.toStdString());
        EXPECT_EQ(Utf8(shown, "summary"), Utf8(u8"【kf01】访客(美国 加州)"));
        EXPECT_EQ(Utf8(shown, "app_name"), Utf8(u8"MorVale在线客服"));
        EXPECT_EQ(Utf8(shown[QStringLiteral("hints")].toObject(), "desktop-entry"), "morvale");
        EXPECT_TRUE(shown[QStringLiteral("actions")].toArray().contains(QStringLiteral("default")));

        // Once nothing waits the balloon is taken back: the service is told which one.
        notifier.Notify(Notifier::kReset, nullptr);
        const QJsonObject closed = NextCall(service, "CloseNotification");
        EXPECT_EQ(closed[QStringLiteral("id")].toInteger(-1), shown[QStringLiteral("id")].toInteger(-2));
    }
}

}  // namespace
}  // namespace morvale::ui
