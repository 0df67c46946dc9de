#pragma once

// Other programs' windows for the tests that type or paste into them: XTextTarget is a small text
// window that records the key events it receives and the text typed or pasted (Ctrl+V) into it;
// XClipboardOwner holds UTF-8 text (or a picture) on the CLIPBOARD as a program that copied it
// would; DropFilesOn drags files onto a window as a file manager does. Each is a
// separate X client (its own connection and event thread), so to the server it is another program.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morvale::test {

// UTF-8 text from a u8 literal (plain narrow literals are compiled as GBK here).
inline std::string Utf8(std::u8string_view text) { return std::string(text.begin(), text.end()); }

// Polls `condition` until it holds or `timeoutMs` passed (for tests without an event loop).
bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// Waits until the window manager on `display` manages new windows. Openbox announces itself before
// it is done starting, and a window mapped in between is never managed (nor can it be activated).
bool WaitForWindowManager(const std::string& display, int timeoutMs = 20000);

// The window manager's active window on `display`; 0 for none.
unsigned long ActiveWindowOn(const std::string& display);

// The window that owns the X selection `selection` (e.g. "_NET_SYSTEM_TRAY_S0", the tray host's)
// on `display`; 0 for none.
unsigned long SelectionOwnerOn(const std::string& display, const std::string& selection);

class XTextTarget {
  public:
    struct Options {
        std::string title = "XTextTarget";
        std::string wmClass = "XTextTarget";
        bool map = true;
    };
    XTextTarget(const std::string& display, const Options& options);
    explicit XTextTarget(const std::string& display) : XTextTarget(display, Options{}) {}
    ~XTextTarget();  // the window closes with the object
    XTextTarget(const XTextTarget&) = delete;
    XTextTarget& operator=(const XTextTarget&) = delete;

    // 0 when the display could not be opened.
    unsigned long window() const;
    // Key events in order: "+name" for a press, "-name" for a release (the key's unshifted keysym).
    std::vector<std::string> keys() const;
    // UTF-8: characters typed, text pasted with Ctrl+V, "\n" for Enter.
    std::string text() const;
    void Clear();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class XClipboardOwner {
  public:
    XClipboardOwner(const std::string& display, std::string utf8Text);
    // Holds bytes of another kind, offered under `target` (e.g. "image/png" for a screenshot tool's
    // picture); keep them small (no incremental transfer).
    XClipboardOwner(const std::string& display, std::string bytes, const std::string& target);
    ~XClipboardOwner();
    XClipboardOwner(const XClipboardOwner&) = delete;
    XClipboardOwner& operator=(const XClipboardOwner&) = delete;

    // True when it holds the clipboard.
    bool owning() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Drops local files on `window` of another program as a file manager would, through the XDND protocol
// from a client of its own: enter, position at (x, y) on the screen, drop, the list of files handed
// over as text/uri-list. True when the target accepted the drop and said it finished.
bool DropFilesOn(const std::string& display, unsigned long window, int x, int y,
                 const std::vector<std::string>& paths, int timeoutMs = 10000);

}  // namespace morvale::test
