#pragma once

// The program's own pictures, from the Qt resource file: "MAINICON" (green speech bubble) and the
// tray icons 1 (yellow pointer: a chat request), 2 (red bubble: a message), 3 (empty: the blink's
// off phase), 4 (grey bubble: signing in again), and the login window's banner.

#include <QIcon>
#include <QPixmap>

namespace morvale::ui {

QIcon MainIcon();
// Icon resource 1 to 4; an empty icon for any other number.
QIcon NumberedIcon(int number);
QPixmap LoginBanner(const QSize& size);

}  // namespace morvale::ui
