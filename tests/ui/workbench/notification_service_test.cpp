// Balloons through a real desktop notification service: a private session bus (dbus-daemon) and a
// recording service, each a process of its own; the real notifier and tray send to it, and hear back
// from it when it presses a button or types a reply as a person would.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>
#include <functional>
#include <memory>
#include <set>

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

// A session bus of the test's own (dbus-daemon) and the application on it: the address is set before
// the application exists, since its first use of the session bus fixes it.
struct AppOnItsOwnBus {
    AppOnItsOwnBus() {
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = std::make_unique<QApplication>(argc, argv);
    }
    test::ChildProcess bus{"/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"}};
    const std::string address = bus.WaitFor({"unix:"});
    int argc = 1;
    char name[21] = "notification_test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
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
    AppOnItsOwnBus own;
    ASSERT_NE(own.address, "");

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
        EXPECT_EQ(Utf8(shown, "summary"), Utf8(u8"【kf01】访客1.2.3.4(美国 加州)"));
        EXPECT_EQ(Utf8(shown, "app_name"), Utf8(u8"MorVale在线客服"));
        EXPECT_EQ(Utf8(shown[QStringLiteral("hints")].toObject(), "desktop-entry"), "morvale");
        EXPECT_TRUE(shown[QStringLiteral("actions")].toArray().contains(QStringLiteral("default")));

        // Once nothing waits the balloon is taken back: the service is told which one.
        notifier.Notify(Notifier::kReset, nullptr);
        const QJsonObject closed = NextCall(service, "CloseNotification");
        EXPECT_EQ(closed[QStringLiteral("id")].toInteger(-1), shown[QStringLiteral("id")].toInteger(-2));
    }
}

// Each event is a notification of its own: the hint about the tray, one visitor's message and another
// visitor's request stand side by side; only a visitor's newer balloon (a reminder, the next message)
// takes the place of that visitor's earlier one. Taken back, every one of them is closed.
TEST(NotificationService, EachEventIsItsOwnBalloonAndOnlyTheSameVisitorsIsReplaced) {
    AppOnItsOwnBus own;
    ASSERT_NE(own.address, "");
    test::ChildProcess service(NOTIFICATION_RECORDER, {"actions", "body"});
    ASSERT_NE(service.WaitFor({"ready"}), "") << service.ErrText();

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
    ChatSession chatA, chatB;
    chatA.lastMsg = "hi";
    Visitor a, b;
    a.vid = "va";
    a.ip = "10.4.0.1";
    a.state = vsChatMine;
    a.chat = &chatA;
    b.vid = "vb";
    b.ip = "10.5.0.1";
    b.state = vsCalling;
    b.chat = &chatB;

    std::size_t expected = 0;
    const auto shown = [&](const std::function<void()>& send, std::int64_t replaces) {
        send();
        const QJsonObject call = NextCall(service, "Notify");
        EXPECT_EQ(call[QStringLiteral("replaces_id")].toInteger(-1), replaces) << Utf8(call, "summary");
        if (replaces == 0) ++expected;
        EXPECT_TRUE(test::WaitUntil([&] { return tray.servicesBalloons() == expected; }));
        return call[QStringLiteral("id")].toInteger();
    };
    shown([&] { tray.ShowBalloon(QStringLiteral(u"后台运行"), QStringLiteral(u"单击图标可显示"), 10000); }, 0);
    const auto message = shown([&] { notifier.Notify(Notifier::kMessage, &a, nullptr); }, 0);
    const auto request = shown([&] { notifier.Request(b, 0, 1); }, 0);
    shown([&] { notifier.Request(b, 30, 1); }, request);
    shown([&] { notifier.Notify(Notifier::kMessage, &a, nullptr); }, message);
    EXPECT_EQ(tray.servicesBalloons(), 3u);

    notifier.Notify(Notifier::kReset, nullptr);
    std::set<std::int64_t> closed;
    for (int i = 0; i < 3; ++i) closed.insert(NextCall(service, "CloseNotification")[QStringLiteral("id")].toInteger());
    EXPECT_EQ(closed.size(), 3u);
    EXPECT_TRUE(closed.count(message) && closed.count(request));
}

QStringList Actions(const QJsonObject& call) {
    QStringList out;
    for (const auto& a : call[QStringLiteral("actions")].toArray()) out << a.toString();
    return out;
}

std::string Id(const QJsonObject& call) { return std::to_string(call[QStringLiteral("id")].toInteger()); }

// A request's notification offers "接受" and a message's an inline "回复" where the service takes
// replies; what the service reports back names the visitor the notification was about. Signals about
// a notification that is no longer ours are ignored.
TEST(NotificationButtons, RequestAcceptAndInlineReplyReachTheirVisitor) {
    AppOnItsOwnBus own;
    ASSERT_NE(own.address, "");

    test::ChildProcess service(NOTIFICATION_RECORDER, {"actions", "body", "inline-reply"});
    ASSERT_NE(service.WaitFor({"ready"}), "") << service.ErrText();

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
    std::vector<std::string> heard;
    QObject::connect(&tray, &SystemTray::ActionChosen, [&](const BalloonSubject& s, const QString& action) {
        heard.push_back("action " + s.vid + " " + action.toStdString());
    });
    QObject::connect(&tray, &SystemTray::Replied, [&](const BalloonSubject& s, const QString& text) {
        heard.push_back("reply " + s.vid + " " + text.toStdString());
    });
    QObject::connect(&tray, &SystemTray::BalloonClicked, [&] { heard.push_back("clicked"); });

    ChatSession chat;
    chat.lastMsg = "hi";
    Visitor visitor;
    visitor.vid = "v7";
    visitor.ip = "1.2.3.4";
    visitor.state = vsCalling;
    visitor.chat = &chat;

    notifier.Request(visitor, 0, 1);
    const QJsonObject request = NextCall(service, "Notify");
    EXPECT_EQ(Actions(request), (QStringList{QStringLiteral("default"), QStringLiteral(u"查看"),
                                             QStringLiteral("accept"), QStringLiteral(u"接受")}));
    // The id reaches the tray asynchronously: a press before that is not known as ours yet.
    // A click's activation token goes just before it each time, as the server sends them.
    const auto press = [&](const std::string& line, const std::string& token = {}) {
        for (int i = 0; i < 20; ++i) {
            if (!token.empty()) service.Send(token);
            service.Send(line);
            if (test::WaitUntil([&] { return !heard.empty(); }, 500)) return true;
        }
        return false;
    };
    // The click's activation token comes first; the window raised for it takes it (Wayland).
    qunsetenv("XDG_ACTIVATION_TOKEN");
    service.Send("token 999 another-programs-token");
    ASSERT_TRUE(press("invoke " + Id(request) + " accept", "token " + Id(request) + " click-token-7"));
    EXPECT_EQ(heard.front(), "action v7 accept");
    EXPECT_EQ(qgetenv("XDG_ACTIVATION_TOKEN"), "click-token-7");
    qunsetenv("XDG_ACTIVATION_TOKEN");

    heard.clear();
    visitor.vid = "v8";
    visitor.state = vsChatMine;
    notifier.Notify(Notifier::kMessage, &visitor, nullptr);
    const QJsonObject message = NextCall(service, "Notify");
    EXPECT_EQ(Actions(message), (QStringList{QStringLiteral("default"), QStringLiteral(u"查看"),
                                             QStringLiteral("inline-reply"), QStringLiteral(u"回复")}));
    ASSERT_TRUE(press("reply " + Id(message) + " " + reinterpret_cast<const char*>(u8"好的 <b>马上</b>")));
    EXPECT_EQ(heard.front(), std::string("reply v8 ") + reinterpret_cast<const char*>(u8"好的 <b>马上</b>"));

    // Another program's notification (an id that is not ours): nothing happens.
    heard.clear();
    service.Send("invoke 999 default");
    service.Send("reply 999 x");
    service.Send("invoke " + Id(message) + " default");
    ASSERT_TRUE(test::WaitUntil([&] { return !heard.empty(); }));
    EXPECT_EQ(heard.back(), "action v8 default");
    for (const auto& h : heard) EXPECT_EQ(h.find(" x"), std::string::npos) << h;
}

}  // namespace
}  // namespace morvale::ui
