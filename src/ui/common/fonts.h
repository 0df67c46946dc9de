#pragma once

// The windows are designed for the Windows Chinese fonts "宋体" and "新宋体"; on this desktop they map
// to the installed CJK font (Noto CJK), so captions keep their size and never fall back to boxes.

namespace morvale::ui {

void MapChineseFonts();

}  // namespace morvale::ui
