#include "platform/wayland_idle.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"

namespace morvale::platform {

struct WaylandIdleMonitor::Globals {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    ext_idle_notifier_v1* ext = nullptr;
    org_kde_kwin_idle* kde = nullptr;
    ext_idle_notification_v1* extWatch = nullptr;
    org_kde_kwin_idle_timeout* kdeWatch = nullptr;
    WaylandIdleMonitor* owner = nullptr;
    bool lost = false;

    ~Globals() {
        if (extWatch != nullptr) ext_idle_notification_v1_destroy(extWatch);
        if (kdeWatch != nullptr) org_kde_kwin_idle_timeout_release(kdeWatch);
        if (ext != nullptr) ext_idle_notifier_v1_destroy(ext);
        if (kde != nullptr) org_kde_kwin_idle_destroy(kde);
        if (seat != nullptr) wl_seat_destroy(seat);
        if (registry != nullptr) wl_registry_destroy(registry);
        if (display != nullptr) wl_display_disconnect(display);
    }
};

namespace {

using Globals = WaylandIdleMonitor::Globals;

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* g = static_cast<Globals*>(data);
    // The first seat: the one the person at the desk uses (headless and single-seat desktops have one).
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && g->seat == nullptr) {
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 && g->ext == nullptr) {
        g->ext = static_cast<ext_idle_notifier_v1*>(wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 && g->kde == nullptr) {
        g->kde = static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
    }
}

void GlobalRemoved(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener{Global, GlobalRemoved};

}  // namespace

// The protocols' events reach the monitor through these (friends by being members' helpers).
struct IdleEvents {
    static void Idle(void* data) { static_cast<Globals*>(data)->owner->Tell(IdleMonitor::Event::Idle); }
    static void Resumed(void* data) { static_cast<Globals*>(data)->owner->Tell(IdleMonitor::Event::Resumed); }
    static void ExtIdled(void* data, ext_idle_notification_v1*) { Idle(data); }
    static void ExtResumed(void* data, ext_idle_notification_v1*) { Resumed(data); }
    static void KdeIdle(void* data, org_kde_kwin_idle_timeout*) { Idle(data); }
    static void KdeResumed(void* data, org_kde_kwin_idle_timeout*) { Resumed(data); }
};

namespace {
const ext_idle_notification_v1_listener kExtListener{IdleEvents::ExtIdled, IdleEvents::ExtResumed};
const org_kde_kwin_idle_timeout_listener kKdeListener{IdleEvents::KdeIdle, IdleEvents::KdeResumed};
}  // namespace

std::unique_ptr<WaylandIdleMonitor> WaylandIdleMonitor::Open(const char* display) {
    auto g = std::make_unique<Globals>();
    g->display = wl_display_connect(display);
    if (g->display == nullptr) return nullptr;
    g->registry = wl_display_get_registry(g->display);
    wl_registry_add_listener(g->registry, &kRegistryListener, g.get());
    if (wl_display_roundtrip(g->display) < 0) return nullptr;
    if (g->seat == nullptr || (g->ext == nullptr && g->kde == nullptr)) return nullptr;
    // The newer protocol where both are offered: the older one goes.
    if (g->ext != nullptr && g->kde != nullptr) {
        org_kde_kwin_idle_destroy(g->kde);
        g->kde = nullptr;
    }
    return std::unique_ptr<WaylandIdleMonitor>(new WaylandIdleMonitor(std::move(g)));
}

WaylandIdleMonitor::WaylandIdleMonitor(std::unique_ptr<Globals> globals) : g_(std::move(globals)) {
    g_->owner = this;
}

WaylandIdleMonitor::~WaylandIdleMonitor() = default;

std::string WaylandIdleMonitor::route() const { return g_->ext != nullptr ? "ext-idle-notify-v1" : "org_kde_kwin_idle"; }

void WaylandIdleMonitor::StopWatch() {
    if (g_->extWatch != nullptr) ext_idle_notification_v1_destroy(g_->extWatch);
    if (g_->kdeWatch != nullptr) org_kde_kwin_idle_timeout_release(g_->kdeWatch);
    g_->extWatch = nullptr;
    g_->kdeWatch = nullptr;
}

void WaylandIdleMonitor::Watch(std::chrono::milliseconds threshold) {
    StopWatch();
    if (threshold.count() > 0 && !g_->lost) {
        const auto ms = static_cast<std::uint32_t>(std::min<long long>(threshold.count(), UINT32_MAX));
        if (g_->ext != nullptr) {
            g_->extWatch = ext_idle_notifier_v1_get_idle_notification(g_->ext, ms, g_->seat);
            ext_idle_notification_v1_add_listener(g_->extWatch, &kExtListener, g_.get());
        } else {
            g_->kdeWatch = org_kde_kwin_idle_get_idle_timeout(g_->kde, g_->seat, ms);
            org_kde_kwin_idle_timeout_add_listener(g_->kdeWatch, &kKdeListener, g_.get());
        }
    }
    Flush();
}

int WaylandIdleMonitor::fd() const { return wl_display_get_fd(g_->display); }

void WaylandIdleMonitor::Dispatch() {
    if (g_->lost) return;
    // Called when the socket is readable: read what came (without blocking), then hand it out.
    if (wl_display_prepare_read(g_->display) == 0 && wl_display_read_events(g_->display) < 0) g_->lost = true;
    if (!g_->lost && wl_display_dispatch_pending(g_->display) < 0) g_->lost = true;
    Flush();
}

void WaylandIdleMonitor::Flush() {
    if (!g_->lost && wl_display_flush(g_->display) < 0 && errno != EAGAIN) g_->lost = true;
    if (wl_display_get_error(g_->display) != 0) g_->lost = true;
}

bool WaylandIdleMonitor::lost() const { return g_->lost; }

}  // namespace morvale::platform
