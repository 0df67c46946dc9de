#include "ui/workbench/auto_away.h"

#include <algorithm>

namespace morvale::ui {

void AutoAway::SetThreshold(Ms threshold) { threshold_ = std::max(threshold, Ms{0}); }

void AutoAway::Chose(bool online) {
    status_ = online ? Status::Online : Status::Chosen;
    reason_ = Reason::None;
}

AutoAway::Step AutoAway::Idle(Ms idle) {
    switch (status_) {
        case Status::Online:
            if (!enabled() || idle < threshold_) return Step::None;
            status_ = Status::AutoAway;
            reason_ = Reason::Idle;
            lastIdle_ = idle;
            return Step::GoAway;
        case Status::AutoAway: {
            // The server's counter starts again at every input: a reading below the one before means
            // someone touched keyboard or mouse. While the screen is locked that is someone typing
            // the password; the unlock decides.
            const bool input = idle < lastIdle_;
            lastIdle_ = idle;
            if (!input || locked_) return Step::None;
            status_ = Status::Online;
            reason_ = Reason::None;
            return Step::GoOnline;
        }
        case Status::Chosen:
            return Step::None;
    }
    return Step::None;
}

AutoAway::Step AutoAway::Input() {
    if (!WaitsForInput()) return Step::None;
    status_ = Status::Online;
    reason_ = Reason::None;
    lastIdle_ = Ms{0};
    return Step::GoOnline;
}

AutoAway::Step AutoAway::Locked(bool locked) {
    const bool was = locked_;
    locked_ = locked;
    if (locked == was) return Step::None;
    if (locked) {
        if (status_ != Status::Online || !enabled()) return Step::None;
        status_ = Status::AutoAway;
        reason_ = Reason::Locked;
        lastIdle_ = Ms{0};
        return Step::GoAway;
    }
    if (status_ != Status::AutoAway) return Step::None;
    // Unlocking takes input: the operator is back, whatever first sent the status away.
    status_ = Status::Online;
    reason_ = Reason::None;
    return Step::GoOnline;
}

std::optional<AutoAway::Ms> AutoAway::NextReading(Ms idle) const {
    switch (status_) {
        case Status::Online:
            // Nothing can happen before the threshold is reached: one reading then.
            if (!enabled() || locked_) return std::nullopt;
            return std::max(threshold_ - idle, Ms{100});
        case Status::AutoAway:
            // Away for the lock: the unlock brings the operator back, not a reading.
            if (reason_ == Reason::Locked || locked_) return std::nullopt;
            // Away for idle time: the first input event brings the operator back, or a reading does.
            if (inputEvents_) return std::nullopt;
            return kReturnPoll;
        case Status::Chosen:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace morvale::ui
