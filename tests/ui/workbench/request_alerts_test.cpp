// Requests waiting for the operator: when they are announced and reminded (on a clock of the test's
// own), that the timer runs only while one waits, and what the notifications' buttons do.

#include "ui/workbench/request_alerts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "session/session_fixture.h"
#include "support/qt_wait.h"
#include "ui/workbench/notification_actions.h"
#include "ui/workbench/request_reminders.h"

namespace morvale::ui {
namespace {

using namespace std::chrono_literals;
using morvale::test::Frame;
using Strings = std::vector<std::string>;

const RequestReminders::TimePoint kStart{};

TEST(RequestReminders, AnnouncedOnceThenRemindedEveryIntervalUntilAnswered) {
    RequestReminders r;
    r.SetInterval(30s);
    EXPECT_EQ(r.NextDue(), std::nullopt);  // nothing waits: nothing to wake up for

    EXPECT_EQ(r.Update({"v1"}, kStart), Strings{"v1"});
    EXPECT_EQ(r.Update({"v1"}, kStart + 5s), Strings{});  // still the same request
    EXPECT_EQ(r.NextDue(), kStart + 30s);
    EXPECT_EQ(r.TakeDue(kStart + 29s), Strings{});
    EXPECT_EQ(r.Update({"v1", "v2"}, kStart + 10s), Strings{"v2"});
    EXPECT_EQ(r.TakeDue(kStart + 30s), Strings{"v1"});
    EXPECT_EQ(r.NextDue(), kStart + 40s);
    EXPECT_EQ(r.TakeDue(kStart + 40s), Strings{"v2"});
    EXPECT_EQ(r.Waited("v1", kStart + 75s), 75s);

    // A timer that fires late reminds once and counts the next interval from then.
    EXPECT_EQ(r.TakeDue(kStart + 200s), (Strings{"v1", "v2"}));
    EXPECT_EQ(r.NextDue(), kStart + 230s);

    // Accepted (or given up): no longer reminded, and coming back later it is a new request.
    EXPECT_EQ(r.Update({"v2"}, kStart + 210s), Strings{});
    EXPECT_EQ(r.Waited("v1", kStart + 210s), 0s);
    EXPECT_EQ(r.Update({}, kStart + 220s), Strings{});
    EXPECT_EQ(r.NextDue(), std::nullopt);
    EXPECT_EQ(r.Update({"v1"}, kStart + 300s), Strings{"v1"});
    EXPECT_EQ(r.Waited("v1", kStart + 310s), 10s);
}

TEST(RequestReminders, ZeroIntervalAnnouncesButNeverReminds) {
    RequestReminders r;
    r.SetInterval(0s);
    EXPECT_EQ(r.Update({"v1"}, kStart), Strings{"v1"});
    EXPECT_EQ(r.NextDue(), std::nullopt);
    EXPECT_EQ(r.TakeDue(kStart + 3600s), Strings{});
    // Switched on again: due an interval after its announcement, at once when that is past.
    r.SetInterval(60s);
    EXPECT_EQ(r.NextDue(), kStart + 60s);
    r.SetInterval(-5s);
    EXPECT_EQ(r.NextDue(), std::nullopt);
}

// The alerts behind a signed-in client (operator op1), on a clock the test moves.
class RequestAlertsTest : public morvale::test::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        alerts = std::make_unique<RequestAlerts>(*client, nullptr, [this] { return now; });
        QObject::connect(
            alerts.get(), &RequestAlerts::Alert, [this](const Visitor* v, int waited, int waiting) {
                told.push_back(v->vid + "/" + std::to_string(waited) + "/" + std::to_string(waiting));
            });
        QObject::connect(alerts.get(), &RequestAlerts::AllAnswered, [this] { ++allAnswered; });
        alerts->SetInterval(30);
    }
    // What the window does after every callback.
    void FeedAndSync(const std::string& frame) {
        Feed(frame);
        alerts->Sync();
    }

    RequestReminders::TimePoint now = kStart;
    std::unique_ptr<RequestAlerts> alerts;
    Strings told;
    int allAnswered = 0;
};

std::string Add(const std::string& vid) {
    return Frame(106, {vid, "1.2.3.4", "1700000000", "", "", "x", "T", "http://site/p1", "", "", ""});
}
std::string Call(const std::string& vid, const std::string& callId, const std::string& time = "1700000300") {
    return Frame(108, {"1", "x", vid, callId, "g1", "r1", time, "", "question"});
}
std::string Offer(const std::string& vid, const std::string& toOpId) {
    return Frame(108, {"2", "x", vid, "c9", "r2", "1700000300", toOpId, "Bob"});
}
std::string EndCall(const std::string& vid, const std::string& callId) {
    return Frame(131, {vid, callId, "1700000400"});
}
std::string Chat(const std::string& vid) {
    return Frame(109, {vid, "1700000500", "r1", "op2", "l", "N", "", "", ""});
}

TEST_F(RequestAlertsTest, ARequestIsToldAtOnceAndRemindedUntilSomeoneTakesIt) {
    FeedAndSync(Add("v1"));
    EXPECT_FALSE(alerts->timerActive()) << "a visitor browsing keeps no timer running";
    FeedAndSync(Call("v1", "c1"));
    EXPECT_EQ(told, Strings{"v1/0/1"});
    EXPECT_TRUE(alerts->timerActive());

    // 30 s later on the test's clock; looked at again (any callback), the timer is due at once.
    now += 30s;
    alerts->Sync();
    EXPECT_EQ(told.size(), 1u) << "the reminder comes from the timer, not from the callback";
    ASSERT_TRUE(test::WaitUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told.back(), "v1/30/1");
    EXPECT_TRUE(alerts->timerActive());

    // Another operator took it: no more reminders, and the tray is told nothing waits.
    FeedAndSync(Chat("v1"));
    EXPECT_EQ(allAnswered, 1);
    EXPECT_FALSE(alerts->timerActive());
    now += 60s;
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 2u);
}

// The window looks once the whole reply is applied: a request that is gone for a moment within it
// (the full list after signing in again names the visitor as browsing, then the request follows) is
// the same request, neither told again nor waiting anew.
TEST_F(RequestAlertsTest, ARequestGoneAndBackWithinOneReplyIsNotToldAgain) {
    FeedAndSync(Add("v1"));
    FeedAndSync(Call("v1", "c1"));
    ASSERT_EQ(told, Strings{"v1/0/1"});
    now += 20s;
    for (const std::string& frame : {EndCall("v1", "c1"), Call("v1", "c1")}) {
        Feed(frame);
        alerts->SyncAfterReply();
    }
    ASSERT_TRUE(test::WaitUntil([&] { return alerts->waitingCount() == 1 && alerts->timerActive(); }));
    now += 10s;
    ASSERT_TRUE(test::WaitUntil([&] { return told.size() == 2; }));
    EXPECT_EQ(told.back(), "v1/30/1") << "the reminder counts from the first request";
    EXPECT_EQ(allAnswered, 0);
}

TEST_F(RequestAlertsTest, TransfersCountOnlyWhenOfferedToMeAndAGivenUpRequestEndsTheReminders) {
    FeedAndSync(Add("v1") + Add("v2"));
    FeedAndSync(Frame(109, {"v1", "1700000100", "r1", "op2", "l", "N", "", "", ""}));
    FeedAndSync(Offer("v1", "op3"));
    EXPECT_EQ(told, Strings{}) << "a transfer to someone else";
    FeedAndSync(Add("v3") + Frame(109, {"v3", "1700000100", "r3", "op2", "l", "N", "", "", ""}));
    FeedAndSync(Offer("v3", "op1"));
    EXPECT_EQ(told, Strings{"v3/0/1"});

    FeedAndSync(Call("v2", "c2"));
    EXPECT_EQ(told.back(), "v2/0/2");
    EXPECT_EQ(alerts->waitingCount(), 2);
    FeedAndSync(EndCall("v2", "c2"));  // the visitor gave up
    EXPECT_EQ(alerts->waitingCount(), 1);
    EXPECT_EQ(allAnswered, 0);
    EXPECT_TRUE(alerts->timerActive());
}

TEST_F(RequestAlertsTest, ZeroSecondsNeverRemindsAndKeepsNoTimer) {
    alerts->SetInterval(0);
    FeedAndSync(Add("v1") + Call("v1", "c1"));
    EXPECT_EQ(told, Strings{"v1/0/1"});
    EXPECT_FALSE(alerts->timerActive());
    alerts->SetInterval(10);
    EXPECT_TRUE(alerts->timerActive());
}

// Several requests found at once (the full list after signing in): one alert, for the longest waiting.
TEST_F(RequestAlertsTest, SeveralAtOnceGiveOneAlertForTheLongestWaiting) {
    Feed(Add("v1") + Add("v2") + Call("v1", "c1", "1700000500") + Call("v2", "c2", "1700000100"));
    alerts->Sync();
    EXPECT_EQ(told, Strings{"v2/0/2"});
}

TEST(NotificationActions, OfferedAndRouted) {
    const ServiceCapabilities none = ServiceCapabilities::From({QStringLiteral("body")});
    const ServiceCapabilities buttons = ServiceCapabilities::From({QStringLiteral("actions")});
    const ServiceCapabilities inlineReply =
        ServiceCapabilities::From({QStringLiteral("actions"), QStringLiteral("inline-reply")});
    const BalloonSubject request{BalloonSubject::kRequest, "v1"};
    const BalloonSubject message{BalloonSubject::kMessage, "v2"};
    const BalloonSubject plain{};

    const QStringList clickOnly{QStringLiteral("default"), QStringLiteral(u"查看")};
    EXPECT_EQ(ActionsFor(request, none), clickOnly);
    EXPECT_EQ(ActionsFor(message, none), clickOnly);
    EXPECT_EQ(ActionsFor(plain, buttons), clickOnly);
    const auto with = [&](const char* id, const QString& label) {
        return clickOnly + QStringList{QString::fromLatin1(id), label};
    };
    EXPECT_EQ(ActionsFor(request, buttons), with("accept", QStringLiteral(u"接受")));
    EXPECT_EQ(ActionsFor(message, buttons), with("reply", QStringLiteral(u"回复")));
    EXPECT_EQ(ActionsFor(message, inlineReply), with("inline-reply", QStringLiteral(u"回复")));
    EXPECT_FALSE(ServiceCapabilities::From({QStringLiteral("inline-reply")}).inlineReply);

    const struct {
        BalloonSubject subject;
        const char* action;
        NotificationCommand command;
    } routes[] = {
        {request, "default", NotificationCommand::kView},
        {request, "accept", NotificationCommand::kAccept},
        {request, "reply", NotificationCommand::kNone},
        {message, "default", NotificationCommand::kView},
        {message, "reply", NotificationCommand::kReply},
        {message, "inline-reply", NotificationCommand::kReply},
        {message, "accept", NotificationCommand::kNone},
        {plain, "default", NotificationCommand::kClick},
        {plain, "accept", NotificationCommand::kNone},
        {BalloonSubject{BalloonSubject::kRequest, ""}, "accept", NotificationCommand::kNone},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(std::string(r.subject.vid) + " " + r.action);
        EXPECT_EQ(CommandFor(r.subject, QString::fromLatin1(r.action)), r.command);
    }
}

}  // namespace
}  // namespace morvale::ui
