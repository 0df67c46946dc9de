/*
 * Non-blocking message boxes, and an Esc shortcut for plain tool windows.
 */
#include "ui/common/message_box.h"

#include <QKeySequence>
#include <QShortcut>

namespace morvale::ui {

QMessageBox* ShowMessage(QWidget* owner, QMessageBox::Icon icon, const QString& title, const QString& text,
                         std::function<void()> closed) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner);
    // The box deletes itself on close, so the returned pointer must not be used after it is
    // dismissed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    // Without an owner, the box blocks the whole application instead of one window.
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAccessibleName(title);
    if (closed) QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] { closed(); });
    box->open();
    return box;
}

void HideOnEscape(QWidget* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    // Hides rather than closes; the shortcut is a child of window and is deleted with it.
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::hide);
}

}  // namespace morvale::ui
