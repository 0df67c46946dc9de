#pragma once

// Message boxes of the workbench: top-most, with the window's own caption, and shown without a nested
// event loop, so that a box raised inside a session callback never runs further callbacks under it.
// Also what the program's small dialog windows share.

#include <QMessageBox>
#include <functional>

namespace morvale::ui {

// Shows the box modal to `owner` and returns at once; `closed` runs after the user dismissed it.
QMessageBox* ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                         std::function<void()> closed = {});

// Esc hides `window` without acting, as it closes every dialog of the program (QDialog does this by
// itself; small tool windows built on QWidget get it here).
void HideOnEscape(QWidget* window);

}  // namespace morvale::ui
