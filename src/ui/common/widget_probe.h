#pragma once

// What the program shows, written as text on request: with MORVALE_INSPECT naming a file, every
// SIGUSR1 writes a dump of the top-level windows and of the visible widgets of those on screen to
// that file (replaced whole: written beside it, then renamed). Test drivers outside the process read
// it to see what an operator sees: which windows are open, where each control is, what text it shows
// and what of that text is actually in view.
//
// One line per widget, in tree order, tab-separated key=value fields:
//   depth, class, name (objectName), access (accessibleName), visible (0/1), geo (global x,y,w,h)
//   top-levels also: title, state (normal/maximized/minimized/fullscreen/hidden), frame (x,y,w,h),
//                    active=1 for the active window
//   focus=1 on the application's focus widget
//   text     QLabel, QAbstractButton, QLineEdit, QComboBox: the text shown;
//            QTextEdit/QPlainTextEdit: the whole plain text
//   inview   QTextEdit/QPlainTextEdit: the lines whose middle lies inside the viewport now
//   rows, row.N, rowgeo.N, current   QAbstractItemView: number of shown rows; each shown row's
//            display texts (cells " | "), its global x,y,w,h; the current row
// Values escape backslash, tab, newline and carriage return as \\, \t, \n, \r.

#include <QString>

class QApplication;

namespace morvale::ui {

// Does nothing (and costs nothing) unless MORVALE_INSPECT is set; true when the probe is installed.
bool InstallWidgetProbe(QApplication& app);

// The dump as described above.
QString WidgetDump();

}  // namespace morvale::ui
