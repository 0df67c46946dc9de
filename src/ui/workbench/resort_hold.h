#pragma once

// When the visitor list may re-sort. Rows that jump while the operator aims at one make him click the
// wrong visitor: while the pointer is over the list, and for a while after a click in it, a re-sort
// waits, and all the waiting ones then happen as one. The list feeds the pointer's comings and goings
// and the clicks, and asks the rule when to look again; nothing waits, nothing needs waking.

#include <chrono>
#include <functional>
#include <optional>

namespace morvale::ui {

class ResortHold {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kAfterClick{1000};

    explicit ResortHold(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    void SetClock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

    void PointerEntered() { inside_ = true; }
    void PointerLeft() { inside_ = false; }
    void Clicked() { lastClick_ = now_(); }

    // A re-sort is wanted: true when it may happen now; otherwise it is kept for later.
    bool Request();
    // A kept re-sort that may happen now, taken (true once per kept re-sort).
    bool TakeDue();
    // How long until a kept re-sort may be due: none when nothing waits, or when it waits for the
    // pointer to leave (which is an event of its own).
    std::optional<std::chrono::milliseconds> WakeIn() const;
    bool pending() const { return pending_; }

  private:
    bool Held() const;

    std::function<Clock::time_point()> now_;
    bool inside_ = false;
    std::optional<Clock::time_point> lastClick_;
    bool pending_ = false;
};

}  // namespace morvale::ui
