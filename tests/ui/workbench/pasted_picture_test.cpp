/*
 * Checks that PastedPictureName builds a file name from the given time and a predicate saying
 * which names are taken, appending -2, -3 and so on while the plain name or a lower number is
 * taken.
 */
#include "ui/workbench/pasted_picture.h"

#include <set>

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

// The 600 milliseconds never reach the name, which only goes down to the second.
TEST(PastedPicture, NamedOnTheGivenClockWithANumberWhenTheSecondIsTaken) {
    // 2026-12-14 09:05:07 China time, the transcript's clock.
    const DateTime at = EncodeDateTime({2026, 12, 14, 9, 5, 7, 600});
    const struct {
        const char* name;
        std::set<std::string> taken;
        const char* expected;
    } cases[] = {
        {"free second", {}, "截图-20261214-090507.png"},
        {"second taken", {"截图-20261214-090507.png"}, "截图-20261214-090507-2.png"},
        {"two taken",
         {"截图-20261214-090507.png", "截图-20261214-090507-2.png"},
         "截图-20261214-090507-3.png"},
        {"other second taken", {"截图-20261214-090506.png"}, "截图-20261214-090507.png"},
    };
    // A taken name from another second leaves the plain name free.
    for (const auto& c : cases)
        EXPECT_EQ(PastedPictureName(at, [&](const std::string& n) { return c.taken.count(n) > 0; }),
                  c.expected)
            << c.name;
}

}  // namespace
}  // namespace morvale::ui
