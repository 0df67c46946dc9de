#pragma once

// Remembers the last window of another program that was in front, so that the floating reply window
// can paste into it: polled while that window is shown, it skips docks and taskbars and the
// workbench's own reply windows (recognised by WM_CLASS), brings the recorded window back to the
// front and types the paste shortcut into it. It keeps its own connection to the X display.

#include <functional>
#include <string>
#include <utility>

struct _XDisplay;

namespace morvale::platform {

class ExternalWindowTracker {
  public:
    // `display` as in $DISPLAY; empty for $DISPLAY itself.
    explicit ExternalWindowTracker(const std::string& display = {});
    ~ExternalWindowTracker();
    ExternalWindowTracker(const ExternalWindowTracker&) = delete;
    ExternalWindowTracker& operator=(const ExternalWindowTracker&) = delete;

    bool connected() const { return display_ != nullptr; }

    // Records the window in front (with `hint` as the window to focus in it, when given). False, with
    // nothing changed, when there is none, it is gone, it is already recorded, or it is a dock, the
    // taskbar or a reply window.
    bool Track(unsigned long hint = 0);
    // Brings the recorded window to the front and focuses it; false when none is recorded or it is gone.
    bool Activate();
    // True as soon as `window` is the active window; retries Activate every 100 ms until `ms` passed.
    bool WaitForeground(unsigned long window, int ms);
    // Types the paste shortcut, then Enter when `send`, into the recorded window (brought to the front
    // first when `activate`). False, with nothing typed anywhere, when that window is gone or the
    // keyboard focus could not be put into it.
    bool SendPaste(bool send, bool activate);
    // The recorded window's title as UTF-8, at most 100 bytes; an untitled window reports its nearest
    // titled ancestor's title.
    std::string GetTitle();

    unsigned long foregroundWnd() const { return foregroundWnd_; }
    bool isMainWindow() const { return isMainWindow_; }

    // Handles the program's own queued input between key events (set by the UI side).
    void SetProcessPending(std::function<void()> processPending) {
        processPending_ = std::move(processPending);
    }

  private:
    bool Excluded(unsigned long window);

    _XDisplay* display_ = nullptr;
    unsigned long foregroundWnd_ = 0;
    unsigned long focusWnd_ = 0;
    bool isMainWindow_ = false;
    std::function<void()> processPending_;
};

}  // namespace morvale::platform
