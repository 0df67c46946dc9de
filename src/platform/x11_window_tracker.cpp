/*
 * Keeps a pair of windows on its own display connection: foregroundWnd_, the one in front, and
 * focusWnd_, the one to focus inside it. It acts on them only through the x11 helpers. Track fills
 * the pair; Activate and WaitForeground bring it back to the front. SendPaste releases held keys,
 * optionally activates, checks that the keyboard focus really lies in the pair, and only then
 * types through an XTest sink. GetTitle walks up from the front window. Track, Activate,
 * WaitForeground, SendPaste and GetTitle all give false or empty when the display could not be
 * opened.
 */
#include "platform/x11_window_tracker.h"

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

#include "platform/x11_send_keys.h"
#include "platform/x11_window_props.h"

namespace morvale::platform {
namespace {

// Byte cap for GetTitle; the cut there steps back to a UTF-8 lead byte so no character is split.
constexpr std::size_t kMaxTitleBytes = 100;
// GetTitle's depth runs from 0 to 101 inclusive, so at most 102 windows are asked for a title.
constexpr int kMaxAncestors = 101;
// Hold time per key in milliseconds, handed to SendKeys only after the focus check passes.
constexpr int kKeyHoldMs = 50;

}  // namespace

ExternalWindowTracker::ExternalWindowTracker(const std::string& display)
    : display_(XOpenDisplay(display.empty() ? nullptr : display.c_str())) {}

ExternalWindowTracker::~ExternalWindowTracker() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

bool ExternalWindowTracker::Excluded(unsigned long window) {
    const std::string className = x11::ClassName(display_, window);
    return className == "Shell_TrayWnd" || className == "TFAQForm" || x11::IsDock(display_, window);
}

bool ExternalWindowTracker::Track(unsigned long hint) {
    if (display_ == nullptr) return false;
    unsigned long front = x11::ActiveWindow(display_);
    // Each side stands in for the other: with no hint the active window is also the one to focus,
    // and with no active window the hint serves as both. When both are 0 the next check returns
    // false.
    if (hint == 0) hint = front;
    if (front == 0) front = hint;
    // Only the hint is compared, so polling while the same focus window is recorded leaves the
    // pair and isMainWindow_ untouched.
    if (hint == 0 || hint == focusWnd_ || !x11::WindowExists(display_, hint) ||
        !x11::WindowExists(display_, front))
        return false;
    if (Excluded(hint) || Excluded(front)) return false;
    isMainWindow_ = x11::ClassName(display_, front) == "TCustomerForm";
    focusWnd_ = hint;
    foregroundWnd_ = front;
    return true;
}

bool ExternalWindowTracker::Activate() {
    if (display_ == nullptr || !x11::WindowExists(display_, foregroundWnd_)) return false;
    x11::Activate(display_, foregroundWnd_, focusWnd_);
    return true;
}

bool ExternalWindowTracker::WaitForeground(unsigned long window, int ms) {
    if (display_ == nullptr) return false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The check comes before any sleep, so a window already active returns at once without
        // another Activate.
        if (x11::ActiveWindow(display_) == window) return true;
        // Example: WaitForeground(w, 25) checks, sleeps 100 ms, calls Activate, checks again, and
        // then gives up, since 25 ms have passed.
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Activate();
    }
}

bool ExternalWindowTracker::SendPaste(bool send, bool activate) {
    if (display_ == nullptr || !x11::WindowExists(display_, foregroundWnd_)) return false;
    XTestKeySink sink(display_);
    if (!sink.usable()) return false;
    SendKeysState state;
    state.processPending = processPending_;
    // Held keys are released before activating, so this happens even when the later focus check
    // refuses to type.
    ReleaseHeldKeys(sink, state);
    if (activate) {
        Activate();
        // The program's pending input is handled after asking for activation and before waiting
        // for it.
        if (processPending_) processPending_();
        WaitForeground(foregroundWnd_, 25);
    } else if (processPending_) {
        processPending_();
    }
    // Keys go wherever the focus is: when it did not land in the recorded window (the window closed
    // meanwhile, or the window manager refused), typing would paste into some other program.
    const unsigned long focus = x11::FocusWindow(display_);
    if (!x11::IsInside(display_, focus, foregroundWnd_) && !x11::IsInside(display_, focus, focusWnd_))
        return false;
    state.keyHoldDelay = kKeyHoldMs;
    return SendKeys(sink, state, send ? "^V~" : "^V", true);
}

std::string ExternalWindowTracker::GetTitle() {
    if (display_ == nullptr) return {};
    std::string title;
    unsigned long window = foregroundWnd_;
    for (int depth = 0; window != 0 && depth <= kMaxAncestors; ++depth) {
        title = x11::Title(display_, window);
        if (!title.empty()) break;
        window = x11::Parent(display_, window);
    }
    if (title.size() > kMaxTitleBytes) {
        std::size_t cut = kMaxTitleBytes;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
        title.resize(cut);
    }
    return title;
}

}  // namespace morvale::platform
