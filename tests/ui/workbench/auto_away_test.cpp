// Going away by itself: the rules on scripted idle readings, input events and lock changes, the
// threshold read from the settings, the watcher's own reaction to the desktop's lock signal, and the
// watcher on an X display of the test's own waiting for the first input without a timer, and the
// watcher told idle and return by GNOME's idle monitor (python-dbusmock on a private session bus).

#include "ui/workbench/auto_away.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QSignalSpy>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "core/file_config.h"
#include "platform/mutter_idle.h"
#include "platform/x11_idle.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/qt_wait.h"
#include "support/until.h"
#include "support/x_display.h"
#include "ui/workbench/auto_away_watcher.h"

namespace morvale::ui {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using Step = AutoAway::Step;

// One event fed to the rules: an idle reading (seconds), a lock change or the operator's choice.
struct Event {
    enum Kind { Idle, Input, Lock, Unlock, ChooseOnline, ChooseAway } kind;
    int idleSeconds = 0;
    Step expected = Step::None;
};

struct Scenario {
    const char* name;
    int thresholdSeconds;
    std::vector<Event> events;
    AutoAway::Status finalStatus;
};

class AutoAwayRules : public testing::TestWithParam<Scenario> {};

TEST_P(AutoAwayRules, StepsAndFinalStatus) {
    const Scenario& s = GetParam();
    AutoAway rules;
    rules.SetThreshold(seconds(s.thresholdSeconds));
    for (size_t i = 0; i < s.events.size(); ++i) {
        const Event& e = s.events[i];
        Step step = Step::None;
        switch (e.kind) {
            case Event::Idle:
                step = rules.Idle(seconds(e.idleSeconds));
                break;
            case Event::Input:
                step = rules.Input();
                break;
            case Event::Lock:
                step = rules.Locked(true);
                break;
            case Event::Unlock:
                step = rules.Locked(false);
                break;
            case Event::ChooseOnline:
                rules.Chose(true);
                break;
            case Event::ChooseAway:
                rules.Chose(false);
                break;
        }
        EXPECT_EQ(static_cast<int>(step), static_cast<int>(e.expected)) << "event " << i;
    }
    EXPECT_EQ(static_cast<int>(rules.status()), static_cast<int>(s.finalStatus));
}

constexpr auto kOnline = AutoAway::Status::Online;
constexpr auto kAuto = AutoAway::Status::AutoAway;
constexpr auto kChosen = AutoAway::Status::Chosen;

INSTANTIATE_TEST_SUITE_P(
    Table, AutoAwayRules,
    testing::Values(
        Scenario{"below_threshold_stays", 600, {{Event::Idle, 599}}, kOnline},
        Scenario{"idle_reaches_threshold_goes_away", 600, {{Event::Idle, 600, Step::GoAway}}, kAuto},
        Scenario{"still_idle_stays_away", 600, {{Event::Idle, 600, Step::GoAway}, {Event::Idle, 602}}, kAuto},
        Scenario{"input_brings_back",
                 600,
                 {{Event::Idle, 600, Step::GoAway}, {Event::Idle, 601}, {Event::Idle, 0, Step::GoOnline}},
                 kOnline},
        Scenario{"off_never_goes_away", 0, {{Event::Idle, 100000}, {Event::Lock}}, kOnline},
        Scenario{"chosen_away_stays_after_input",
                 600,
                 {{Event::ChooseAway}, {Event::Idle, 900}, {Event::Idle, 0}, {Event::Lock}, {Event::Unlock}},
                 kChosen},
        Scenario{"chosen_while_auto_away_stays",
                 600,
                 {{Event::Idle, 700, Step::GoAway}, {Event::ChooseAway}, {Event::Idle, 0}},
                 kChosen},
        Scenario{"lock_goes_away_unlock_back",
                 600,
                 {{Event::Lock, 0, Step::GoAway}, {Event::Unlock, 0, Step::GoOnline}},
                 kOnline},
        Scenario{"input_while_locked_waits_for_unlock",
                 600,
                 {{Event::Idle, 600, Step::GoAway},
                  {Event::Lock},
                  {Event::Idle, 2},
                  {Event::Unlock, 0, Step::GoOnline}},
                 kOnline},
        Scenario{"repeated_lock_signal_is_one_change",
                 600,
                 {{Event::Lock, 0, Step::GoAway},
                  {Event::Lock},
                  {Event::Unlock, 0, Step::GoOnline},
                  {Event::Unlock}},
                 kOnline},
        Scenario{"input_event_brings_back",
                 600,
                 {{Event::Input},
                  {Event::Idle, 600, Step::GoAway},
                  {Event::Input, 0, Step::GoOnline},
                  {Event::Input}},
                 kOnline},
        Scenario{"input_event_while_locked_waits_for_unlock",
                 600,
                 {{Event::Idle, 600, Step::GoAway},
                  {Event::Lock},
                  {Event::Input},
                  {Event::Unlock, 0, Step::GoOnline}},
                 kOnline},
        Scenario{"input_event_keeps_chosen_away",
                 600,
                 {{Event::Idle, 600, Step::GoAway}, {Event::ChooseAway}, {Event::Input}},
                 kChosen},
        Scenario{"chosen_online_again_goes_away_again",
                 600,
                 {{Event::ChooseAway}, {Event::ChooseOnline}, {Event::Idle, 650, Step::GoAway}},
                 kAuto}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(AutoAwayReadings, OneReadingAtTheThresholdThenPollingOnlyWhileAwayByItselfWithoutEvents) {
    for (const bool events : {false, true}) {
        SCOPED_TRACE(events ? "input events" : "no input events");
        AutoAway rules;
        rules.SetInputEvents(events);
        EXPECT_FALSE(rules.NextReading(milliseconds(0)));  // off: no timer at all
        rules.SetThreshold(minutes(10));
        EXPECT_EQ(rules.NextReading(minutes(4)), minutes(6));  // once, when the threshold could be reached
        EXPECT_FALSE(rules.WaitsForInput());
        ASSERT_EQ(rules.Idle(minutes(10)), Step::GoAway);
        EXPECT_TRUE(rules.WaitsForInput());
        // With events the first input decides, and nothing is read meanwhile.
        EXPECT_EQ(rules.NextReading(minutes(10)),
                  events ? std::nullopt : std::optional(AutoAway::kReturnPoll));
        rules.Locked(true);
        EXPECT_FALSE(rules.WaitsForInput());
        EXPECT_FALSE(rules.NextReading(minutes(10)));  // the unlock brings the operator back
        rules.Locked(false);
        EXPECT_EQ(rules.NextReading(milliseconds(0)), minutes(10));
        rules.Chose(false);
        EXPECT_FALSE(rules.NextReading(milliseconds(0)));
        EXPECT_FALSE(rules.WaitsForInput());
    }
}

TEST(AutoAwayThreshold, FromTheSettings) {
    unsetenv("MORVALE_AUTO_AWAY_SECONDS");
    struct Row {
        const char* value;  // nullptr: not in the file
        milliseconds expected;
    };
    const Row rows[] = {{nullptr, minutes(10)},
                        {"", minutes(10)},
                        {"0", milliseconds(0)},
                        {"3", minutes(3)},
                        {"-5", milliseconds(0)}};
    for (const Row& row : rows) {
        TFileConfig config;
        if (row.value != nullptr) config.SetString("workbench/AutoAwayMinutes", row.value);
        EXPECT_EQ(AutoAwayWatcher::Threshold(config), row.expected) << (row.value ? row.value : "(none)");
    }
    // The seconds of the environment replace a threshold, but do not turn on one switched off.
    setenv("MORVALE_AUTO_AWAY_SECONDS", "4", 1);
    TFileConfig on;
    EXPECT_EQ(AutoAwayWatcher::Threshold(on), seconds(4));
    TFileConfig off;
    off.SetInt("workbench/AutoAwayMinutes", 0);
    EXPECT_EQ(AutoAwayWatcher::Threshold(off), milliseconds(0));
    unsetenv("MORVALE_AUTO_AWAY_SECONDS");
}

TEST(AutoAwayWatcherLock, SaysWhyAndComesBackOnlyFromItsOwnAway) {
    AutoAwayWatcher watcher;
    watcher.SetThreshold(minutes(10));
    QSignalSpy away(&watcher, &AutoAwayWatcher::WentAway);
    QSignalSpy back(&watcher, &AutoAwayWatcher::CameBack);
    watcher.ScreenSaverActiveChanged(true);
    ASSERT_EQ(away.count(), 1);
    EXPECT_EQ(away.at(0).at(0).toString(), QStringLiteral(u"屏幕已锁定，已自动离开"));
    EXPECT_EQ(watcher.note(), QStringLiteral(u"屏幕已锁定，已自动离开"));
    watcher.ScreenSaverActiveChanged(false);
    EXPECT_EQ(back.count(), 1);
    EXPECT_TRUE(watcher.note().isEmpty());

    watcher.Chose(false);  // the operator's own "离开"
    watcher.ScreenSaverActiveChanged(true);
    watcher.ScreenSaverActiveChanged(false);
    EXPECT_EQ(away.count(), 1);
    EXPECT_EQ(back.count(), 1);
}

// A real X server's idle time and input: away by itself after the threshold with no timer armed and the
// server asked for input; the first fake input (xdotool, as in the end-to-end tests) brings the operator
// back and ends the wait; a lock while away stops the wait, and the unlock decides.
TEST(AutoAwayWatcherOnDisplay, WaitsForTheFirstInputWithoutPolling) {
    test::XDisplay x;
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start (Debian package xvfb)";
    auto clock = std::make_unique<platform::IdleClock>(x.name().c_str());
    ASSERT_TRUE(clock->available());
    ASSERT_TRUE(clock->inputEventsAvailable()) << "Xvfb without XInput2";
    AutoAwayWatcher watcher(std::move(clock), nullptr);
    QSignalSpy away(&watcher, &AutoAwayWatcher::WentAway);
    QSignalSpy back(&watcher, &AutoAwayWatcher::CameBack);
    watcher.SetThreshold(seconds(1));

    const char* inputs[] = {"xdotool mousemove_relative 20 20", "xdotool key shift", "xdotool click 1"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(inputs[i]);
        ASSERT_TRUE(test::WaitUntil([&] { return away.count() == i + 1; }));
        EXPECT_EQ(away.last().at(0).toString(), QStringLiteral(u"1秒无操作，已自动离开"));
        EXPECT_TRUE(watcher.waitingForInput());
        EXPECT_FALSE(watcher.polling());
        x.Run(inputs[i]);
        ASSERT_TRUE(test::WaitUntil([&] { return back.count() == i + 1; }));
        EXPECT_FALSE(watcher.waitingForInput());
        EXPECT_TRUE(watcher.polling());  // the one reading when the threshold can be reached again
    }

    ASSERT_TRUE(test::WaitUntil([&] { return away.count() == 4; }));
    watcher.ScreenSaverActiveChanged(true);
    EXPECT_FALSE(watcher.waitingForInput());
    EXPECT_FALSE(watcher.polling());
    watcher.ScreenSaverActiveChanged(false);
    EXPECT_EQ(back.count(), 4);

    // The operator's own "离开": no input is waited for, none brings anyone back.
    ASSERT_TRUE(test::WaitUntil([&] { return away.count() == 5; }));
    watcher.Chose(false);
    EXPECT_FALSE(watcher.waitingForInput());
    EXPECT_FALSE(watcher.polling());
}

// GNOME's idle monitor stood in by python-dbusmock: the watcher asks for an idle watch of the
// threshold and, once it fired, for the user's next activity; nothing is read or polled.
class MutterMock {
  public:
    static constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";

    explicit MutterMock(const test::PrivateBus& bus)
        : mock_("/usr/bin/python3",
                {"-m", "dbusmock", "--session", "-l", log_ / "calls.log", platform::MutterIdleMonitor::kService, kPath,
                 "org.gnome.Mutter.IdleMonitor"},
                test::ChildProcess::Options{.env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}}),
          bus_(QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("mutter-mock"))) {}
    ~MutterMock() { QDBusConnection::disconnectFromBus(QStringLiteral("mutter-mock")); }

    bool Ready() {
        return test::WaitUntil([&] {
            return bus_.interface()->isServiceRegistered(QString::fromLatin1(platform::MutterIdleMonitor::kService)).value();
        });
    }
    // The mock's method `name` answers `code` (Python; `ret` is the answer).
    void AddMethod(const char* name, const char* in, const char* out, const char* code) {
        Call("AddMethod", {QString(), QString::fromLatin1(name), QString::fromLatin1(in), QString::fromLatin1(out),
                           QString::fromLatin1(code)});
    }
    void Fire(uint id) {
        Call("EmitSignal", {QStringLiteral("org.gnome.Mutter.IdleMonitor"), QStringLiteral("WatchFired"),
                            QStringLiteral("u"), QVariant(QVariantList{QVariant::fromValue(id)})});
    }
    // The methods called so far, one per line ("AddIdleWatch 3000").
    std::string Calls() const { return test::ReadFile(log_ / "calls.log"); }
    QDBusConnection& bus() { return bus_; }

  private:
    void Call(const char* method, const QVariantList& args) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(platform::MutterIdleMonitor::kService),
                                                           QString::fromLatin1(kPath),
                                                           QStringLiteral("org.freedesktop.DBus.Mock"),
                                                           QString::fromLatin1(method));
        call.setArguments(args);
        const QDBusMessage answer = bus_.call(call);
        EXPECT_NE(answer.type(), QDBusMessage::ErrorMessage) << method << ": " << answer.errorMessage().toStdString();
    }

    test::TempDir log_;
    test::ChildProcess mock_;
    QDBusConnection bus_;
};

TEST(AutoAwayWatcherOnMutter, TheDesktopTellsIdleAndTheReturn) {
    test::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    MutterMock mutter(bus);
    ASSERT_TRUE(mutter.Ready()) << "python3-dbusmock did not take the monitor's name";
    mutter.AddMethod("AddIdleWatch", "t", "u", "ret = 7");
    mutter.AddMethod("AddUserActiveWatch", "", "u", "ret = 8");
    mutter.AddMethod("RemoveWatch", "u", "", "");

    // The program's own connection to the bus, as the desktop's session bus is.
    QDBusConnection own = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), QStringLiteral("workbench"));
    IdleSource source;
    source.monitor = platform::MutterIdleMonitor::Open(own);
    ASSERT_NE(source.monitor, nullptr);
    AutoAwayWatcher watcher(std::move(source), nullptr);
    EXPECT_EQ(watcher.idleRoute(), "org.gnome.Mutter.IdleMonitor");
    QSignalSpy away(&watcher, &AutoAwayWatcher::WentAway);
    QSignalSpy back(&watcher, &AutoAwayWatcher::CameBack);
    watcher.SetThreshold(seconds(3));
    ASSERT_TRUE(test::WaitUntil([&] { return mutter.Calls().find("AddIdleWatch 3000") != std::string::npos; }))
        << mutter.Calls();

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        mutter.Fire(99);  // somebody else's watch
        mutter.Fire(7);
        ASSERT_TRUE(test::WaitUntil([&] { return away.count() == round; }));
        EXPECT_EQ(away.last().at(0).toString(), QStringLiteral(u"3秒无操作，已自动离开"));
        EXPECT_FALSE(watcher.polling());
        ASSERT_TRUE(test::WaitUntil(
            [&] { return test::Count(mutter.Calls(), "AddUserActiveWatch") == static_cast<std::size_t>(round); }))
            << mutter.Calls();
        mutter.Fire(8);
        ASSERT_TRUE(test::WaitUntil([&] { return back.count() == round; }));
        EXPECT_FALSE(watcher.polling());
    }
    EXPECT_EQ(away.count(), 2);

    // The operator's own "离开": the monitor's idle changes nothing.
    watcher.Chose(false);
    mutter.Fire(7);
    ASSERT_TRUE(test::WaitUntil([&] { return test::Count(mutter.Calls(), "AddUserActiveWatch") == 3; }));
    mutter.Fire(8);
    // Online chosen again, the next idle sends the operator away: the signals before it came first.
    watcher.Chose(true);
    mutter.Fire(7);
    ASSERT_TRUE(test::WaitUntil([&] { return away.count() == 3; }));
    EXPECT_EQ(back.count(), 2);

    // Never away: the watch goes.
    watcher.SetThreshold(seconds(0));
    EXPECT_TRUE(test::WaitUntil([&] { return mutter.Calls().find("RemoveWatch 7") != std::string::npos; }))
        << mutter.Calls();
    QDBusConnection::disconnectFromBus(QStringLiteral("workbench"));
}

}  // namespace
}  // namespace morvale::ui
