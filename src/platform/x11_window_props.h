#pragma once

// Reading other programs' windows over an Xlib connection (internal to the platform layer). Any of
// those windows may vanish at any moment; every call here survives that (the X error is caught and
// the call reports "none") instead of Xlib's default of ending the process.

#include <string>
#include <vector>

struct _XDisplay;

namespace morvale::platform::x11 {

// Catches the X errors raised on `display` while it lives; Sync() waits for the server's answers.
class ErrorTrap {
  public:
    explicit ErrorTrap(_XDisplay* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // True when an error came (after syncing).
    bool Failed();

  private:
    _XDisplay* display_;
    void* previous_;
    int start_;
};

bool WindowExists(_XDisplay* d, unsigned long w);
bool WindowViewable(_XDisplay* d, unsigned long w);
// The window manager's active window (_NET_ACTIVE_WINDOW of the root); 0 when none.
unsigned long ActiveWindow(_XDisplay* d);
// The class part of WM_CLASS; empty when missing.
std::string ClassName(_XDisplay* d, unsigned long w);
// _NET_WM_NAME, else WM_NAME converted to UTF-8; empty when missing.
std::string Title(_XDisplay* d, unsigned long w);
bool IsDock(_XDisplay* d, unsigned long w);
// The parent window, 0 for the root or a vanished window.
unsigned long Parent(_XDisplay* d, unsigned long w);
// The managed top-level windows in the window manager's order, else the root's children.
std::vector<unsigned long> TopLevels(_XDisplay* d);
// Asks the window manager to raise and activate `w` (as a pager would, so it is not refused as a
// focus theft), then sets the input focus on `focus` when that window is viewable.
void Activate(_XDisplay* d, unsigned long w, unsigned long focus);
// The window holding the keyboard focus; 0 for none or PointerRoot.
unsigned long FocusWindow(_XDisplay* d);
// True when `w` is `ancestor` or lies inside it.
bool IsInside(_XDisplay* d, unsigned long w, unsigned long ancestor);

}  // namespace morvale::platform::x11
