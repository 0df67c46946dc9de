/*
 * Checks InputPartHeight: the input keeps its height up to two fifths of the total (a total of 260
 * gives 104), is raised to its minimum when that share falls short, and a height already under the
 * minimum is kept.
 */
#include "ui/workbench/chat_split.h"

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

TEST(ChatSplit, TheInputGivesUpHeightDownToItsShareButNotBelowWhatItNeeds) {
    const struct {
        const char* name;
        int total, input, minimum, expected;
    } cases[] = {
        {"within its share", 600, 160, 120, 160},
        {"at its share", 500, 200, 120, 200},
        {"above its share: cut to it", 260, 175, 90, 104},
        {"share below its need: its need", 240, 175, 140, 140},
        {"already below its need: left to the splitter", 240, 100, 140, 100},
        {"empty pane", 0, 0, 120, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(InputPartHeight(c.total, c.input, c.minimum), c.expected) << c.name;
}

}  // namespace
}  // namespace morvale::ui
