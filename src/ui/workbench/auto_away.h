#pragma once

// The rules of going away by itself: an online operator who has not touched keyboard or mouse for the
// threshold, or whose screen locks, goes away; the first input (or the unlock) brings back only what
// the program set itself. A status the operator chose stays as chosen. No clock and no widgets here:
// the caller feeds idle-time samples and lock changes and carries out the steps returned, and asks
// when the idle time is worth reading next, so nothing polls while nothing can happen. Where input can
// be waited for as an event, away by itself asks for no reading at all: the first input decides.

#include <chrono>
#include <optional>

namespace morvale::ui {

class AutoAway {
  public:
    using Ms = std::chrono::milliseconds;
    enum class Status { Online, AutoAway, Chosen };
    enum class Reason { None, Idle, Locked };
    enum class Step { None, GoAway, GoOnline };
    // How often the idle time is read while away by itself and input cannot be waited for as an event:
    // a returning operator is seen that soon.
    static constexpr Ms kReturnPoll{1500};

    // 0 (or less): never away by itself, neither idle nor locked.
    void SetThreshold(Ms threshold);
    Ms threshold() const { return threshold_; }
    bool enabled() const { return threshold_.count() > 0; }

    // The operator's own choice in the status menu: online, or anything else (away, hidden, ...).
    void Chose(bool online);

    // A reading of the idle time.
    Step Idle(Ms idle);
    // The screen locked (true) or unlocked (false).
    Step Locked(bool locked);

    // Keyboard and mouse input can be waited for as an event (or not: the idle time is polled).
    void SetInputEvents(bool available) { inputEvents_ = available; }
    // Away by itself and the screen not locked: the first keyboard or mouse input brings the operator back.
    bool WaitsForInput() const { return status_ == Status::AutoAway && !locked_; }
    // Keyboard or mouse input, seen as an event.
    Step Input();

    // When to read the idle time next, given the last reading; none: not until something changes.
    std::optional<Ms> NextReading(Ms idle) const;

    Status status() const { return status_; }
    Reason reason() const { return reason_; }
    bool locked() const { return locked_; }

  private:
    Ms threshold_{0};
    Status status_ = Status::Online;
    Reason reason_ = Reason::None;
    bool locked_ = false;
    bool inputEvents_ = false;
    Ms lastIdle_{0};  // the reading when away by itself, then the latest one
};

}  // namespace morvale::ui
