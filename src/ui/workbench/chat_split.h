#pragma once

// How the chat pane's height is shared between the transcript (above) and what the operator writes
// (below: preview, buttons, input). The transcript is what the operator reads all day: when the
// window gets smaller, the input gives up its height down to a share of the pane, never below what
// it needs, instead of leaving the transcript two lines.

namespace morvale::ui {

// The largest share of the pane the input keeps when the pane is resized, in percent.
inline constexpr int kInputSharePercent = 40;

// The input part's height in a pane of `total` whose input part is `input` high and needs `minimum`.
int InputPartHeight(int total, int input, int minimum);

}  // namespace morvale::ui
