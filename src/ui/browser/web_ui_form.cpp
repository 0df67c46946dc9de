/*
 * A top-level browser window that centres itself over its owner's window the first time the
 * program shows it and, on glibc, gives freed heap memory back to the system after each hide.
 */
#include "ui/browser/web_ui_form.h"

#include <QShowEvent>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvale::ui {

TWebUIForm::TWebUIForm(QWidget* parent) : TBrowserForm(parent) {
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setObjectName(QStringLiteral("TWebUIForm"));
    setWindowTitle(QStringLiteral(u"管理中心"));
    setAccessibleName(QStringLiteral(u"管理中心"));
    resize(990, 629);
    SetProgressBottomMargin(16);
    connect(this, &TBrowserForm::captionChanged, this, &QWidget::setWindowTitle);
}

void TWebUIForm::showEvent(QShowEvent* event) {
    // Spontaneous shows come from the window system, such as restoring from minimised; only the
    // first show made by the program places the window, so later shows keep where the user put it.
    if (!placed_ && !event->spontaneous()) {
        placed_ = true;
        if (QWidget* owner = parentWidget()) {
            const QRect area = owner->window()->frameGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    TBrowserForm::showEvent(event);
}

void TWebUIForm::hideEvent(QHideEvent* event) {
    TBrowserForm::hideEvent(event);
#if defined(__GLIBC__)
    // What the page left behind goes back to the system while the window is out of sight.
    malloc_trim(0);
#endif
}

}  // namespace morvale::ui
