#pragma once

// Gives a control the object name of its design and its caption as accessible name, so that tests and
// screen readers find it by either.

#include <QLatin1String>
#include <QString>

namespace morvale::ui {

template <class W>
W* Named(W* widget, const char* name, const QString& accessible) {
    widget->setObjectName(QLatin1String(name));
    widget->setAccessibleName(accessible);
    return widget;
}

}  // namespace morvale::ui
