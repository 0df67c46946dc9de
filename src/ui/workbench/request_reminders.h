#pragma once

// When to remind the operator of requests nobody has answered: each request waiting (a visitor asking
// for a chat, a transfer offered to this operator) is announced once when it starts waiting and then
// again every interval until it stops waiting. No Qt and no clock of its own: the caller says what
// waits and what time it is, and arms one timer for NextDue() - only while something waits.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace morvale::ui {

class RequestReminders {
  public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    static constexpr std::chrono::seconds kDefaultInterval{30};

    // 0 (or less): no reminders, only the announcement when a request starts waiting. A changed
    // interval counts from each request's last announcement.
    void SetInterval(std::chrono::seconds interval);
    std::chrono::seconds interval() const { return interval_; }

    // The requests waiting now (visitor ids, any order). Returns those that started waiting, in the
    // order given; the ones no longer given are forgotten.
    std::vector<std::string> Update(const std::vector<std::string>& waiting, TimePoint now);
    // The requests whose reminder is due at `now`, longest waiting first; each is next due an
    // interval from now (a late timer does not make reminders pile up).
    std::vector<std::string> TakeDue(TimePoint now);
    // When the next reminder is due; nullopt when nothing waits or reminders are off.
    std::optional<TimePoint> NextDue() const;

    // How long the request has waited; zero for one not waiting.
    std::chrono::seconds Waited(const std::string& vid, TimePoint now) const;
    int waitingCount() const { return static_cast<int>(entries_.size()); }

  private:
    struct Entry {
        std::string vid;
        TimePoint since;
        TimePoint told;  // the last announcement or reminder
    };
    std::chrono::seconds interval_ = kDefaultInterval;
    std::vector<Entry> entries_;  // in the order they started waiting
};

}  // namespace morvale::ui
