/*
 * Turns a counter value into its button look: none when negative, the empty default at zero,
 * otherwise the number with its width.
 */
#include "ui/workbench/counter_look.h"

namespace morvale::ui {

std::optional<CounterLook> CallCounterLook(int value) {
    if (value < 0) return std::nullopt;
    if (value == 0) return CounterLook{};
    return CounterLook{std::to_string(value), value <= 9 ? 32 : 38, true};
}

std::optional<CounterLook> LeaveMsgCounterLook(int value) {
    // Values below 100 take the same looks as the request counter.
    if (value < 100) return CallCounterLook(value);
    return CounterLook{std::to_string(value), 44, true};
}

}  // namespace morvale::ui
