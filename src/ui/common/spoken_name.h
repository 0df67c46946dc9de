#pragma once

// What a screen reader says for a control that shows a changing value (a counter, a status): its name
// carries the value, "对话请求：3", not only what the control is. A change is announced to assistive
// technology, so the reader can say the new value without the operator going to the control.

#include <QString>

class QWidget;

namespace morvale::ui {

// Sets the accessible name when it differs, which tells assistive technology of the change.
void SetSpokenName(QWidget* widget, const QString& name);

}  // namespace morvale::ui
