#pragma once

// One system-wide hot key of the workbench, given as a shortcut value of the settings (see
// shortcut_value.h). It watches its own X connection with a socket notifier rather than filtering
// Qt's xcb events: the grab's key presses arrive only on the connection that grabbed, the platform
// code stays free of Qt, and it works under any Qt platform plugin as long as there is an X display.

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <optional>
#include <string>

#include "platform/x11_hot_keys.h"

namespace morvale::ui {

// The X keysym and HotKeyModifier bits of a shortcut value; none for 0 or a key without a keysym.
struct XHotKey {
    unsigned long keysym;
    unsigned modifiers;
};
std::optional<XHotKey> XHotKeyOf(int shortcutValue);

class GlobalHotKey : public QObject {
    Q_OBJECT
  public:
    // `display` as in $DISPLAY, empty for $DISPLAY.
    explicit GlobalHotKey(const std::string& display = {}, QObject* parent = nullptr);
    ~GlobalHotKey() override;

    // Takes `value` as the hot key, releasing the key held so far; 0 releases only. False when the
    // key could not be taken (another program holds it, or there is no X display).
    bool Set(int value);
    int value() const { return value_; }
    bool held() const { return held_; }

  signals:
    void Pressed();

  private:
    void Read();

    std::unique_ptr<platform::X11HotKeys> keys_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int value_ = 0;
    bool held_ = false;
};

}  // namespace morvale::ui
