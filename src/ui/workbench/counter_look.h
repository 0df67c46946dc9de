#pragma once

// The look of the three counter buttons (pending requests, chats with unseen messages, left
// messages): caption and width by value. A negative value leaves the button as it is.

#include <optional>
#include <string>

namespace morvale::ui {

struct CounterLook {
    std::string caption;
    int width = 26;
    // Only a counter with something to count can be clicked: an empty one, still under the pointer
    // after the click that emptied it, would show its hover frame as an empty box.
    bool clickable = false;
};

// Pending requests and unseen-message chats: widths 26 (empty), 32 (1-9), 38 (10 and more).
std::optional<CounterLook> CallCounterLook(int value);
// Left messages: as above, with 44 from 100 on.
std::optional<CounterLook> LeaveMsgCounterLook(int value);

}  // namespace morvale::ui
