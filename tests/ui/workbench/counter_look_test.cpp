/*
 * Checks the call and leave-message counter looks: the caption is the number, blank at zero, and
 * the width grows 26, 32, 38 with the digits, stopping at 38 for calls but reaching 44 for leave
 * messages at three digits; only positive values are clickable.
 */
#include "ui/workbench/counter_look.h"

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

TEST(CounterLook, CaptionWidthAndClickFollowTheValue) {
    const struct {
        int value;
        bool leaveMsg;
        const char* caption;
        int width;
    } cases[] = {
        {0, false, "", 26},   {1, false, "1", 32},   {9, false, "9", 32},     {10, false, "10", 38},
        {12, false, "12", 38}, {150, false, "150", 38}, {99, true, "99", 38}, {100, true, "100", 44},
        {150, true, "150", 44},
    };
    for (const auto& c : cases) {
        const auto look = c.leaveMsg ? LeaveMsgCounterLook(c.value) : CallCounterLook(c.value);
        ASSERT_TRUE(look.has_value()) << c.value;
        EXPECT_EQ(look->caption, c.caption) << c.value;
        EXPECT_EQ(look->width, c.width) << c.value;
        EXPECT_EQ(look->clickable, c.value > 0) << c.value;
    }
    EXPECT_FALSE(CallCounterLook(-1).has_value()) << "a negative value leaves the button unchanged";
    EXPECT_FALSE(LeaveMsgCounterLook(-1).has_value());
}

}  // namespace
}  // namespace morvale::ui
