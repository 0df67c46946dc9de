/*
 * Keeps a wanted re-sort in one pending flag while the pointer is over the list or within
 * kAfterClick of the last click. TakeDue releases it once that hold ends.
 */
#include "ui/workbench/resort_hold.h"

namespace morvale::ui {

bool ResortHold::Held() const { return inside_ || (lastClick_ && now_() - *lastClick_ < kAfterClick); }

bool ResortHold::Request() {
    if (!Held()) return true;
    pending_ = true;
    return false;
}

bool ResortHold::TakeDue() {
    if (!pending_ || Held()) return false;
    pending_ = false;
    return true;
}

std::optional<std::chrono::milliseconds> ResortHold::WakeIn() const {
    if (!pending_ || inside_) return std::nullopt;
    // With no click ever made, nothing else holds it, so it is due at once.
    if (!lastClick_) return std::chrono::milliseconds(0);
    const auto left =
        kAfterClick - std::chrono::duration_cast<std::chrono::milliseconds>(now_() - *lastClick_);
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace morvale::ui
