#include "platform/x11_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>

namespace morvale::platform {

struct IdleClock::Impl {
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
    int xiOpcode = -1;  // -1: no XInput2 on the server
    bool watching = false;
};

IdleClock::IdleClock(const char* display) : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(display);
    if (impl_->display == nullptr) return;
    int eventBase = 0;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(impl_->display, &eventBase, &errorBase))
        impl_->info = XScreenSaverAllocInfo();
    int opcode = 0;
    if (XQueryExtension(impl_->display, "XInputExtension", &opcode, &eventBase, &errorBase)) {
        // 2.1 or later: raw events reach a client that selected them even while another client holds
        // a grab (a menu open in some program, a screen locker).
        int major = 2;
        int minor = 2;
        if (XIQueryVersion(impl_->display, &major, &minor) == Success && (major > 2 || minor >= 1))
            impl_->xiOpcode = opcode;
    }
}

IdleClock::~IdleClock() {
    if (impl_->info != nullptr) XFree(impl_->info);
    if (impl_->display != nullptr) XCloseDisplay(impl_->display);
}

bool IdleClock::available() const { return impl_->display != nullptr && impl_->info != nullptr; }

std::optional<std::uint64_t> IdleClock::IdleMilliseconds() {
    if (!available()) return std::nullopt;
    if (XScreenSaverQueryInfo(impl_->display, DefaultRootWindow(impl_->display), impl_->info) == 0)
        return std::nullopt;
    return impl_->info->idle;
}

bool IdleClock::inputEventsAvailable() const { return impl_->display != nullptr && impl_->xiOpcode >= 0; }

int IdleClock::fd() const { return impl_->display != nullptr ? ConnectionNumber(impl_->display) : -1; }

bool IdleClock::watching() const { return impl_->watching; }

void IdleClock::WatchInput(bool on) {
    if (!inputEventsAvailable()) return;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawMotion);
    }
    XIEventMask mask{};
    mask.deviceid = XIAllDevices;
    mask.mask_len = on ? static_cast<int>(sizeof bits) : 0;
    mask.mask = bits;
    if (on) {
        // Events of an earlier watch still queued or on their way would count as input now.
        XSync(impl_->display, True);
    }
    XISelectEvents(impl_->display, DefaultRootWindow(impl_->display), &mask, 1);
    // Off: what was sent before the server saw the change is thrown away, so the socket goes quiet.
    // On: once the server has the selection, any later input is on its way.
    XSync(impl_->display, on ? False : True);
    impl_->watching = on;
}

bool IdleClock::TakeInput() {
    if (impl_->display == nullptr) return false;
    bool input = false;
    // XPending reads what the socket holds without blocking.
    while (XPending(impl_->display) > 0) {
        XEvent event;
        XNextEvent(impl_->display, &event);
        const XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type == GenericEvent && cookie.extension == impl_->xiOpcode &&
            (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawButtonPress ||
             cookie.evtype == XI_RawMotion))
            input = true;
    }
    return input;
}

}  // namespace morvale::platform
