#pragma once

// The program the operator was typing in before picking a reply in the floating reply window. The
// reply window only asks through this port; the X11 window tracker and key sender stand behind it in
// the program, a recording version in the tests, and the null version wherever nothing is tracked.

#include <string>

namespace morvale::ui {

// What became of a reply meant for another program.
enum class PasteResult {
    Pasted,       // typed into it
    TargetGone,   // the window is gone: nothing was typed anywhere
    OnClipboard,  // this desktop lets no program type into another: the operator pastes it
};

class PasteTarget {
  public:
    virtual ~PasteTarget() = default;
    // Records the current foreground window unless it is one of ours; false when nothing was recorded.
    virtual bool Track() = 0;
    // Brings the recorded window to the front (when `activate`) and types the reply into it (the
    // paste keystroke, or `text` itself where keys are typed one by one), with Enter after it when
    // `send`. The reply is on the clipboard already.
    virtual PasteResult SendPaste(const std::string& text, bool send, bool activate) = 0;
    // Keys go to whatever has the keyboard (Wayland): the reply window gives it up before a paste.
    virtual bool TypesIntoFocus() const { return false; }
    // The recorded window's title, UTF-8; empty when none is recorded.
    virtual std::string Title() const = 0;
    // The recorded window is the workbench itself: the reply then goes to the chat input.
    virtual bool IsMainWindow() const = 0;
};

// Nothing is tracked: every reply goes to the workbench's own chat input.
class NullPasteTarget : public PasteTarget {
  public:
    bool Track() override { return false; }
    PasteResult SendPaste(const std::string&, bool, bool) override { return PasteResult::TargetGone; }
    std::string Title() const override { return {}; }
    bool IsMainWindow() const override { return true; }
};

}  // namespace morvale::ui
