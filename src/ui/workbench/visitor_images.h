#pragma once

// vstVisitorImageList: the visitor list's fifteen 16x16 images, by index: 0 browsing, 1 calling,
// 2 chat with me, 3 chat with another operator, 4 transfer, 5 left, 6 returning guest, 7 my chat and
// 8 another's chat (operator column), 9 page, 10 referring link, 11 keyword, 12 to 14 the search
// sources (B, G and S in a coloured circle).

#include <QIcon>

namespace morvale::ui {

// A null icon outside 0..14.
QIcon VisitorImage(int index);

}  // namespace morvale::ui
