#pragma once

// The program the operator was typing in before picking a reply in the floating reply window. The
// reply window only asks through this port; the X11 window tracker and key sender stand behind it in
// the program, a recording version in the tests, and the null version wherever nothing is tracked.

#include <string>

namespace morvale::ui {

class PasteTarget {
  public:
    virtual ~PasteTarget() = default;
    // Records the current foreground window unless it is one of ours; false when nothing was recorded.
    virtual bool Track() = 0;
    // Brings the recorded window to the front (when `activate`) and types the paste keystroke, with
    // Enter after it when `send`. False when the window is gone or nothing could be typed.
    virtual bool SendPaste(bool send, bool activate) = 0;
    // The recorded window's title, UTF-8; empty when none is recorded.
    virtual std::string Title() const = 0;
    // The recorded window is the workbench itself: the reply then goes to the chat input.
    virtual bool IsMainWindow() const = 0;
};

// Nothing is tracked: every reply goes to the workbench's own chat input.
class NullPasteTarget : public PasteTarget {
  public:
    bool Track() override { return false; }
    bool SendPaste(bool, bool) override { return false; }
    std::string Title() const override { return {}; }
    bool IsMainWindow() const override { return true; }
};

}  // namespace morvale::ui
