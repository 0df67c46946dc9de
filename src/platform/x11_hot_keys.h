#pragma once

// System-wide hot keys on an X display: a key grab on the root window, so that the key reaches this
// program whichever window has the focus. The grab is made for every state of NumLock and CapsLock,
// which X counts as modifiers. The object keeps its own connection to the display; the caller
// watches fd() and calls TakePressed() when it becomes readable. Grabs end with the object.

#include <map>
#include <string>
#include <vector>

struct _XDisplay;

namespace morvale::platform {

enum HotKeyModifier : unsigned { kHotKeyShift = 1, kHotKeyCtrl = 2, kHotKeyAlt = 4 };

class X11HotKeys {
  public:
    enum class Result { Ok, Taken, NoDisplay, BadKey };

    // `display` as in $DISPLAY; empty for $DISPLAY itself.
    explicit X11HotKeys(const std::string& display = {});
    ~X11HotKeys();
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The connection's socket, -1 without a display.
    int fd() const;

    // Grabs `keysym` with `modifiers` (HotKeyModifier bits) under `id`, releasing what `id` held before.
    // Taken: another program holds the key (nothing is grabbed then).
    Result Register(int id, unsigned long keysym, unsigned modifiers);
    void Unregister(int id);
    // Ids of the hot keys pressed since the last call (reads the connection's pending events).
    std::vector<int> TakePressed();

  private:
    struct Grab {
        unsigned keycode;
        unsigned modifiers;  // X modifier mask
    };
    void Ungrab(const Grab& grab);
    std::vector<unsigned> LockVariants() const;

    _XDisplay* display_ = nullptr;
    unsigned long root_ = 0;
    std::map<int, Grab> grabs_;
    std::vector<int> pressed_;
};

}  // namespace morvale::platform
