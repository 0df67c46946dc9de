#include "platform/x11_idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace morvale::platform {

struct IdleClock::Impl {
    Display* display = nullptr;
    XScreenSaverInfo* info = nullptr;
};

IdleClock::IdleClock() : impl_(std::make_unique<Impl>()) {
    impl_->display = XOpenDisplay(nullptr);
    if (impl_->display == nullptr) return;
    int eventBase = 0;
    int errorBase = 0;
    if (!XScreenSaverQueryExtension(impl_->display, &eventBase, &errorBase)) return;
    impl_->info = XScreenSaverAllocInfo();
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

}  // namespace morvale::platform
