/*
 * Turns the client's list of requests waiting for this operator into Alert signals through a
 * RequestReminders schedule. Sync passes the current waiting ids and the injectable clock's time
 * to Update and alerts about the first newly started request. Remind takes whatever is due when
 * the single-shot timer fires. Both end in Arm, which points the timer at the next due time.
 */
#include "ui/workbench/request_alerts.h"

#include <algorithm>

#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"

namespace morvale::ui {

RequestAlerts::RequestAlerts(const Client& client, QObject* parent, Now now)
    : QObject(parent),
      client_(client),
      now_(now ? std::move(now) : [] { return RequestReminders::Clock::now(); }) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &RequestAlerts::Remind);
}

void RequestAlerts::SetInterval(int seconds) {
    // A negative interval counts as zero.
    reminders_.SetInterval(std::chrono::seconds(std::max(0, seconds)));
    Arm();
}

std::vector<std::string> RequestAlerts::Waiting(const Client& client) {
    std::vector<std::string> vids;
    for (const Visitor* v : WaitingRequests(client.visitors(), OwnOpId(client))) vids.push_back(v->vid);
    return vids;
}

void RequestAlerts::Sync() {
    const int before = reminders_.waitingCount();
    const std::vector<std::string> started = reminders_.Update(Waiting(client_), now_());
    // Several at once (a full list after signing in): one alert, for the one waiting longest.
    if (!started.empty()) Tell(started.front());
    // AllAnswered fires only on the step from some waiting to none, not on every Sync with an
    // empty list.
    if (before > 0 && reminders_.waitingCount() == 0) emit AllAnswered();
    Arm();
}

void RequestAlerts::SyncAfterReply() {
    // Replies that arrive while a sync is queued share that one Sync.
    if (syncQueued_) return;
    syncQueued_ = true;
    // The session dispatches a reply's packets in one task of the event loop: this runs after it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            syncQueued_ = false;
            Sync();
        },
        Qt::QueuedConnection);
}

void RequestAlerts::Remind() {
    const std::vector<std::string> due = reminders_.TakeDue(now_());
    if (!due.empty()) Tell(due.front());
    Arm();
}

void RequestAlerts::Tell(const std::string& vid) {
    const Visitor* visitor = FindVisitor(client_.visitors(), vid);
    if (visitor == nullptr) return;
    const auto waited = reminders_.Waited(vid, now_());
    emit Alert(visitor, static_cast<int>(waited.count()), reminders_.waitingCount());
}

void RequestAlerts::Arm() {
    const auto due = reminders_.NextDue();
    if (!due) {
        timer_.stop();
        return;
    }
    // Rounded up so the timer never fires before the reminder is due: 1.2 ms left waits 2 ms, and
    // an overdue time starts the timer at 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now_());
    timer_.start(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
}

}  // namespace morvale::ui
