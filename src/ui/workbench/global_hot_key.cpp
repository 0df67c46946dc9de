/*
 * Turns a shortcut value from the settings into an X keysym and modifier bits, and holds that key
 * as a grab on its own X connection. XHotKeyOf maps the Qt key through KeysymOf, switches digits
 * to their keypad keysyms when the keypad modifier is set, and refuses keys with no keysym.
 * GlobalHotKey owns the platform connection and, when that connection is up, a socket notifier on
 * its descriptor. Set replaces the grab kept under id 0, and Read takes the pressed keys, emitting
 * Pressed once for each read that found any.
 */
#include "ui/workbench/global_hot_key.h"

#include <X11/keysym.h>

#include <QTimer>

#include "ui/common/shortcut_value.h"

namespace morvale::ui {
namespace {

// Zero means no keysym. Letters map to lowercase keysyms: Qt::Key_C is 2 past Key_A, so it gives
// XK_a + 2, which is XK_c. Key_Enter is the keypad's Enter and Key_Return the main one.
unsigned long KeysymOf(int key) {
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return XK_F1 + static_cast<unsigned long>(key - Qt::Key_F1);
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return XK_a + static_cast<unsigned long>(key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return XK_0 + static_cast<unsigned long>(key - Qt::Key_0);
    switch (key) {
        case Qt::Key_Space: return XK_space;
        case Qt::Key_Tab: return XK_Tab;
        case Qt::Key_Return: return XK_Return;
        case Qt::Key_Enter: return XK_KP_Enter;
        case Qt::Key_Escape: return XK_Escape;
        case Qt::Key_Backspace: return XK_BackSpace;
        case Qt::Key_Insert: return XK_Insert;
        case Qt::Key_Delete: return XK_Delete;
        case Qt::Key_Home: return XK_Home;
        case Qt::Key_End: return XK_End;
        case Qt::Key_PageUp: return XK_Page_Up;
        case Qt::Key_PageDown: return XK_Page_Down;
        case Qt::Key_Left: return XK_Left;
        case Qt::Key_Right: return XK_Right;
        case Qt::Key_Up: return XK_Up;
        case Qt::Key_Down: return XK_Down;
        case Qt::Key_Pause: return XK_Pause;
        case Qt::Key_Print: return XK_Print;
        case Qt::Key_Minus: return XK_minus;
        case Qt::Key_Equal: return XK_equal;
        case Qt::Key_BracketLeft: return XK_bracketleft;
        case Qt::Key_BracketRight: return XK_bracketright;
        case Qt::Key_Semicolon: return XK_semicolon;
        case Qt::Key_Apostrophe: return XK_apostrophe;
        case Qt::Key_Comma: return XK_comma;
        case Qt::Key_Period: return XK_period;
        case Qt::Key_Slash: return XK_slash;
        case Qt::Key_Backslash: return XK_backslash;
        case Qt::Key_QuoteLeft: return XK_grave;
        default: return 0;
    }
}

}  // namespace

std::optional<XHotKey> XHotKeyOf(int shortcutValue) {
    const std::optional<QKeyCombination> keys = ShortcutKeys(shortcutValue);
    if (!keys) return std::nullopt;
    unsigned long keysym = KeysymOf(keys->key());
    // The keypad modifier changes only digits: keypad 5 becomes XK_KP_0 + 5, while other keypad
    // keys keep the keysym found above.
    if (keys->keyboardModifiers() & Qt::KeypadModifier) {
        const int k = keys->key();
        if (k >= Qt::Key_0 && k <= Qt::Key_9) keysym = XK_KP_0 + static_cast<unsigned long>(k - Qt::Key_0);
    }
    if (keysym == 0) return std::nullopt;
    // Only Shift, Ctrl and Alt are carried over; any other modifier in the shortcut is dropped, so
    // the key is grabbed without it.
    unsigned modifiers = 0;
    if (keys->keyboardModifiers() & Qt::ShiftModifier) modifiers |= platform::kHotKeyShift;
    if (keys->keyboardModifiers() & Qt::ControlModifier) modifiers |= platform::kHotKeyCtrl;
    if (keys->keyboardModifiers() & Qt::AltModifier) modifiers |= platform::kHotKeyAlt;
    return XHotKey{keysym, modifiers};
}

GlobalHotKey::GlobalHotKey(const std::string& display, QObject* parent)
    : QObject(parent), keys_(std::make_unique<platform::X11HotKeys>(display)) {
    // Without an X connection no notifier is made, so nothing watches the connection for presses.
    if (keys_->connected()) {
        notifier_ = std::make_unique<QSocketNotifier>(keys_->fd(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &GlobalHotKey::Read);
    }
}

GlobalHotKey::~GlobalHotKey() {
    // The notifier goes first, before the connection whose descriptor it watches is closed.
    notifier_.reset();
    keys_.reset();  // releases the grab
}

bool GlobalHotKey::Set(int value) {
    value_ = value;
    held_ = false;
    // The old grab is released before the new value is checked, so 0 or an unmappable value leaves
    // no key held, with held_ already false.
    keys_->Unregister(0);
    if (value == 0) return true;
    const std::optional<XHotKey> key = XHotKeyOf(value);
    if (!key) return false;
    held_ = keys_->Register(0, key->keysym, key->modifiers) == platform::X11HotKeys::Result::Ok;
    // The grab's round trip may have queued events the socket will not announce again.
    QTimer::singleShot(0, this, &GlobalHotKey::Read);
    return held_;
}

void GlobalHotKey::Read() {
    if (!keys_->TakePressed().empty()) emit Pressed();
}

}  // namespace morvale::ui
