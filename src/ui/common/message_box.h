#pragma once

// Message boxes of the workbench: top-most, with the window's own caption, and shown without a nested
// event loop, so that a box raised inside a session callback never runs further callbacks under it.

#include <QMessageBox>
#include <functional>

namespace morvale::ui {

// Shows the box modal to `owner` and returns at once; `closed` runs after the user dismissed it.
QMessageBox* ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                         std::function<void()> closed = {});

}  // namespace morvale::ui
