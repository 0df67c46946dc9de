#include "platform/x11_hot_keys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace morvale::platform {
namespace {

// Errors of a grab arrive asynchronously; they are collected while a grab is made and synced.
int grabError = 0;
int CollectError(Display*, XErrorEvent* event) {
    grabError = event->error_code;
    return 0;
}

class ErrorTrap {
  public:
    ErrorTrap() : previous_(XSetErrorHandler(CollectError)) { grabError = 0; }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    int Sync(Display* d) {
        XSync(d, False);
        return grabError;
    }

  private:
    XErrorHandler previous_;
};

constexpr unsigned kRelevant = ShiftMask | ControlMask | Mod1Mask;

}  // namespace

X11HotKeys::X11HotKeys(const std::string& display) {
    display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (display_ != nullptr) root_ = DefaultRootWindow(display_);
}

X11HotKeys::~X11HotKeys() {
    if (display_ == nullptr) return;
    for (const auto& [id, grab] : grabs_) Ungrab(grab);
    XCloseDisplay(display_);
}

int X11HotKeys::fd() const { return display_ ? ConnectionNumber(display_) : -1; }

std::vector<unsigned> X11HotKeys::LockVariants() const {
    // NumLock sits on whichever modifier the keyboard map gives it (Mod2 almost always).
    unsigned numLock = Mod2Mask;
    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
        const KeyCode numCode = XKeysymToKeycode(display_, XK_Num_Lock);
        for (int mod = 0; mod < 8 && numCode != 0; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numCode) numLock = 1u << mod;
            }
        }
        XFreeModifiermap(map);
    }
    return {0, LockMask, numLock, LockMask | numLock};
}

X11HotKeys::Result X11HotKeys::Register(int id, unsigned long keysym, unsigned modifiers) {
    Unregister(id);
    if (display_ == nullptr) return Result::NoDisplay;
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0) return Result::BadKey;
    Grab grab{code, 0};
    if (modifiers & kHotKeyShift) grab.modifiers |= ShiftMask;
    if (modifiers & kHotKeyCtrl) grab.modifiers |= ControlMask;
    if (modifiers & kHotKeyAlt) grab.modifiers |= Mod1Mask;
    ErrorTrap trap;
    for (unsigned lock : LockVariants())
        XGrabKey(display_, code, grab.modifiers | lock, root_, False, GrabModeAsync, GrabModeAsync);
    if (trap.Sync(display_) != 0) {
        // A part may have been grabbed before the refusal: give all of it back.
        Ungrab(grab);
        trap.Sync(display_);
        return Result::Taken;
    }
    grabs_[id] = grab;
    return Result::Ok;
}

void X11HotKeys::Unregister(int id) {
    const auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    Ungrab(it->second);
    grabs_.erase(it);
    XFlush(display_);
}

void X11HotKeys::Ungrab(const Grab& grab) {
    for (unsigned lock : LockVariants()) XUngrabKey(display_, grab.keycode, grab.modifiers | lock, root_);
}

std::vector<int> X11HotKeys::TakePressed() {
    if (display_ == nullptr) return {};
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress) continue;
        for (const auto& [id, grab] : grabs_) {
            if (event.xkey.keycode == grab.keycode && (event.xkey.state & kRelevant) == grab.modifiers)
                pressed_.push_back(id);
        }
    }
    std::vector<int> out;
    out.swap(pressed_);
    return out;
}

}  // namespace morvale::platform
