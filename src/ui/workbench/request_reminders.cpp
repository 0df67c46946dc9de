/*
 * Keeps one entry per waiting request, in the order each started waiting. Update reconciles that
 * list with what waits now and reports the newcomers. TakeDue collects and restamps the entries
 * whose interval has run out, and NextDue gives the earliest of those deadlines for the caller's
 * single timer.
 */
#include "ui/workbench/request_reminders.h"

#include <algorithm>

namespace morvale::ui {

void RequestReminders::SetInterval(std::chrono::seconds interval) {
    interval_ = std::max(interval, std::chrono::seconds::zero());
}

std::vector<std::string> RequestReminders::Update(const std::vector<std::string>& waiting, TimePoint now) {
    // Forgetting comes first, so a request that stopped waiting and later waits again counts as
    // new, with a fresh start time.
    std::erase_if(entries_, [&](const Entry& e) {
        return std::find(waiting.begin(), waiting.end(), e.vid) == waiting.end();
    });
    std::vector<std::string> started;
    for (const std::string& vid : waiting) {
        if (vid.empty()) continue;
        const bool known =
            std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.vid == vid; });
        if (known) continue;
        // The start and the last announcement are both set to now, so the first reminder falls one
        // interval after arrival.
        entries_.push_back({vid, now, now});
        started.push_back(vid);
    }
    return started;
}

std::vector<std::string> RequestReminders::TakeDue(TimePoint now) {
    std::vector<std::string> due;
    if (interval_ <= std::chrono::seconds::zero()) return due;
    for (Entry& e : entries_) {
        // With a 30 s interval and the last announcement at 100 s, 129 s is not due and 130 s is.
        // The new stamp is now, not the old stamp plus the interval, so a late timer gives one
        // reminder.
        if (e.told + interval_ > now) continue;
        e.told = now;
        due.push_back(e.vid);
    }
    return due;
}

std::optional<RequestReminders::TimePoint> RequestReminders::NextDue() const {
    if (interval_ <= std::chrono::seconds::zero() || entries_.empty()) return std::nullopt;
    TimePoint next = TimePoint::max();
    for (const Entry& e : entries_) next = std::min(next, e.told + interval_);
    return next;
}

std::chrono::seconds RequestReminders::Waited(const std::string& vid, TimePoint now) const {
    for (const Entry& e : entries_)
        if (e.vid == vid) return std::chrono::duration_cast<std::chrono::seconds>(now - e.since);
    return std::chrono::seconds::zero();
}

}  // namespace morvale::ui
