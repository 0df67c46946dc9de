/*
 * Input keeps min(its height, max(minimum, 40% of pane)): 500, 300, 120 gives 200.
 */
#include "ui/workbench/chat_split.h"

#include <algorithm>

namespace morvale::ui {

int InputPartHeight(int total, int input, int minimum) {
    return std::min(input, std::max(minimum, total * kInputSharePercent / 100));
}

}  // namespace morvale::ui
