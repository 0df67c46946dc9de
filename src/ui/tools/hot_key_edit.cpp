/*
 * Turns key presses into a shortcut value. keyPressEvent shows a modifier prefix while only
 * modifiers are held, and clears the value on a bare Backspace or Delete. Otherwise it encodes the
 * combination and passes it to Take. Take asks the optional check, then either stores the value or
 * restores the old text and emits Refused. event() claims shortcut overrides, so the window's
 * shortcuts stay silent while the field has focus.
 */
#include "ui/tools/hot_key_edit.h"

#include <QKeyEvent>

#include "ui/common/shortcut_value.h"

namespace morvale::ui {

namespace {

bool IsModifierKey(int key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr;
}

// "Ctrl + Alt + " while only modifiers are held.
QString ModifierPrefix(Qt::KeyboardModifiers mods) {
    QString text;
    if (mods.testFlag(Qt::ControlModifier)) text += QStringLiteral("Ctrl + ");
    if (mods.testFlag(Qt::ShiftModifier)) text += QStringLiteral("Shift + ");
    if (mods.testFlag(Qt::AltModifier)) text += QStringLiteral("Alt + ");
    return text;
}

}  // namespace

// No context menu, so paste or cut cannot put free text in the field.
HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent) {
    setContextMenuPolicy(Qt::NoContextMenu);
    setText(ShortcutText(value_));
}

void HotKeyEdit::SetValue(int value) {
    // Compared before assigning, so ValueChanged fires only on a real change, while the text is
    // refreshed every time.
    const bool changed = value != value_;
    value_ = value;
    setText(ShortcutText(value_));
    if (changed) emit ValueChanged(value_);
}

bool HotKeyEdit::event(QEvent* event) {
    // Every combination is for this field, not for a shortcut or button of the window; Tab still moves on.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void HotKeyEdit::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Dropping KeypadModifier lets a keypad key pass the NoModifier test below like its plain
    // twin.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (IsModifierKey(key)) {
        // Some platforms report a modifier's own press without its flag.
        Qt::KeyboardModifiers held = mods;
        if (key == Qt::Key_Control) held |= Qt::ControlModifier;
        if (key == Qt::Key_Shift) held |= Qt::ShiftModifier;
        if (key == Qt::Key_Alt) held |= Qt::AltModifier;
        setText(ModifierPrefix(held));
        return;
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && mods == Qt::NoModifier) {
        // Clearing also goes through Take, so the check may refuse 0 as well.
        Take(0);
        return;
    }
    const int value = ShortcutValue(event->keyCombination());
    // A combination that gives no value leaves the stored one shown and unchanged.
    if (value == 0) {
        setText(ShortcutText(value_));
        return;
    }
    Take(WithRequiredModifier(value));
}

void HotKeyEdit::Take(int value) {
    // An unchanged value skips the check, so pressing the current combination again never raises
    // Refused.
    const QString refused = check_ && value != value_ ? check_(value) : QString();
    if (refused.isEmpty()) {
        SetValue(value);
        return;
    }
    setText(ShortcutText(value_));
    emit Refused(refused);
}

void HotKeyEdit::keyReleaseEvent(QKeyEvent* event) {
    // Modifiers let go without a key: back to the value held.
    if (event->modifiers() == Qt::NoModifier || IsModifierKey(event->key())) setText(ShortcutText(value_));
}

}  // namespace morvale::ui
