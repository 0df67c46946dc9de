#include "ui/common/spoken_name.h"

#include <QWidget>

namespace morvale::ui {

void SetSpokenName(QWidget* widget, const QString& name) {
    // Qt tells assistive technology of every name set (NameChanged), also of the same name again: the
    // counters are refreshed after every event of the session, and must not be read out each time.
    if (widget->accessibleName() == name) return;
    widget->setAccessibleName(name);
}

}  // namespace morvale::ui
