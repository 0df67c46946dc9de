#pragma once

// Tells the operator about requests waiting for an answer (a visitor asking for a chat, a transfer
// offered to this operator): once when one starts waiting, then again every reminder interval until
// it is accepted, taken by someone else or given up. The rules are RequestReminders'; this drives
// its one timer, armed only while a request waits, so that an idle workbench has nothing ticking.

#include <QObject>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "ui/workbench/request_reminders.h"

namespace morvale {
class Client;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class RequestAlerts : public QObject {
    Q_OBJECT
  public:
    using Now = std::function<RequestReminders::TimePoint()>;

    // `now` stands in for the clock in tests.
    explicit RequestAlerts(const Client& client, QObject* parent = nullptr, Now now = {});

    // Seconds between reminders; 0 or less: never reminded.
    void SetInterval(int seconds);
    // Looks at what waits after a change of the session's records.
    void Sync();
    // Sync() once the session has applied the whole reply being dispatched: within one reply a
    // request may vanish for a moment (the full list after a sign-in again names the visitor as
    // browsing, and the request follows), and must not be taken for a new one.
    void SyncAfterReply();

    // The requests waiting for this operator, longest waiting first.
    static std::vector<std::string> Waiting(const Client& client);

    bool timerActive() const { return timer_.isActive(); }
    int waitingCount() const { return reminders_.waitingCount(); }

  signals:
    // Tell the operator about `visitor` (valid only during the call): `waitedSeconds` is 0 for a
    // request that has just come; `waiting` is how many wait in all.
    void Alert(const morvale::Visitor* visitor, int waitedSeconds, int waiting);
    // The last request waiting was answered or went away.
    void AllAnswered();

  private:
    void Remind();
    void Tell(const std::string& vid);
    void Arm();

    const Client& client_;
    Now now_;
    RequestReminders reminders_;
    QTimer timer_;
    bool syncQueued_ = false;
};

}  // namespace morvale::ui
