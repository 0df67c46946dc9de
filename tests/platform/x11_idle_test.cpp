// The idle clock's wait for input on a private X display: raw events from fake input (as a person's
// keyboard and mouse send them) while watching, and nothing on the connection once the watch ends.

// clang-format off
// GoogleTest before the X headers: their None and Bool macros would break its templates.
#include <gtest/gtest.h>
// clang-format on

#include "platform/x11_idle.h"

#include "support/x_display.h"
#include "support/x_test_windows.h"

namespace morvale::platform {
namespace {

TEST(IdleClockInput, EventsOnlyWhileWatching) {
    test::XDisplay x;
    ASSERT_FALSE(x.name().empty()) << "Xvfb did not start (Debian package xvfb)";
    IdleClock clock(x.name().c_str());
    ASSERT_TRUE(clock.available());
    ASSERT_TRUE(clock.inputEventsAvailable());
    ASSERT_GE(clock.fd(), 0);

    // Before the watch input sends nothing.
    x.Run("xdotool mousemove_relative 10 10");
    ASSERT_TRUE(clock.IdleMilliseconds());  // a round trip: what the server sent before is here now
    EXPECT_FALSE(clock.TakeInput());

    for (const char* input : {"xdotool mousemove_relative 20 20", "xdotool key a", "xdotool click 1"}) {
        SCOPED_TRACE(input);
        clock.WatchInput(true);
        EXPECT_TRUE(clock.watching());
        x.Run(input);
        EXPECT_TRUE(test::WaitFor([&] { return clock.TakeInput(); }));
        clock.WatchInput(false);
        EXPECT_FALSE(clock.watching());
        // The operator working on: nothing reaches the program.
        x.Run("xdotool mousemove_relative 30 30 key b click 1");
        const auto idle = clock.IdleMilliseconds();
        ASSERT_TRUE(idle);
        EXPECT_LT(*idle, 10000u) << "the input reached the server";
        EXPECT_FALSE(clock.TakeInput());
    }
}

}  // namespace
}  // namespace morvale::platform
