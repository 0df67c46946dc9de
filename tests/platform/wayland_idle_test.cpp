// The Wayland idle monitor against a compositor of the test's own: a small Wayland server (on its own
// thread) that offers a seat and ext-idle-notify-v1 and/or org_kde_kwin_idle, records what the client
// asks for and sends idle and return when the test says. The newer protocol wins where both are
// offered; a compositor without either (or without a seat) gives no monitor; a compositor that goes
// away leaves a lost monitor, not a crash.

#include "platform/wayland_idle.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <wayland-server.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/temp_dir.h"
#include "ext-idle-notify-v1-server-protocol.h"
#include "kde-idle-server-protocol.h"
#include "support/until.h"

namespace morvale::platform {
namespace {

using std::chrono::milliseconds;

class FakeCompositor {
  public:
    struct Offer {
        bool seat = true;
        bool ext = false;
        bool kde = false;
    };

    explicit FakeCompositor(Offer offer) {
        display_ = wl_display_create();
        socket_ = dir_ / "wayland-test";
        const int fd = wl_display_add_socket(display_, socket_.c_str());
        EXPECT_EQ(fd, 0) << "cannot listen on " << socket_;
        if (offer.seat) wl_global_create(display_, &wl_seat_interface, 1, this, BindPlain<&wl_seat_interface>);
        if (offer.ext) wl_global_create(display_, &ext_idle_notifier_v1_interface, 1, this, BindExt);
        if (offer.kde) wl_global_create(display_, &org_kde_kwin_idle_interface, 1, this, BindKde);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FakeCompositor() { Stop(); }

    // The socket's path (WAYLAND_DISPLAY takes an absolute path).
    const std::string& socket() const { return socket_; }

    // What clients asked for, in order ("ext watch 3000", "ext watch gone", "kde watch 3000", ...).
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Every live watch is told the seat went idle, or that input came.
    void SendIdle(bool idle) {
        std::lock_guard lock(mutex_);
        for (wl_resource* w : extWatches_)
            idle ? ext_idle_notification_v1_send_idled(w) : ext_idle_notification_v1_send_resumed(w);
        for (wl_resource* w : kdeWatches_)
            idle ? org_kde_kwin_idle_timeout_send_idle(w) : org_kde_kwin_idle_timeout_send_resumed(w);
        wl_display_flush_clients(display_);
    }
    // The compositor ends: its clients' connections close.
    void Stop() {
        if (!thread_.joinable()) return;
        running_ = false;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
    }

  private:
    void Serve() {
        wl_event_loop* loop = wl_display_get_event_loop(display_);
        pollfd p{wl_event_loop_get_fd(loop), POLLIN, 0};
        while (running_) {
            {
                std::lock_guard lock(mutex_);
                wl_event_loop_dispatch(loop, 0);
                wl_display_flush_clients(display_);
            }
            poll(&p, 1, 20);
        }
    }
    void Record(std::string what) { requests_.push_back(std::move(what)); }  // under the mutex

    template <const wl_interface* Interface>
    static void BindPlain(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
        wl_resource_create(client, Interface, static_cast<int>(version), id);
    }

    static FakeCompositor* Of(wl_resource* r) { return static_cast<FakeCompositor*>(wl_resource_get_user_data(r)); }
    static void Destroy(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

    // ext-idle-notify-v1
    static void BindExt(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        static const struct ext_idle_notifier_v1_interface impl{Destroy, GetExtWatch};
        wl_resource* r = wl_resource_create(client, &ext_idle_notifier_v1_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &impl, data, nullptr);
    }
    static void GetExtWatch(wl_client* client, wl_resource* notifier, std::uint32_t id, std::uint32_t timeout,
                            wl_resource*) {
        static const struct ext_idle_notification_v1_interface impl{Destroy};
        FakeCompositor* self = Of(notifier);
        wl_resource* w = wl_resource_create(client, &ext_idle_notification_v1_interface, 1, id);
        wl_resource_set_implementation(w, &impl, self, [](wl_resource* gone) {
            FakeCompositor* self = Of(gone);
            std::erase(self->extWatches_, gone);
            self->Record("ext watch gone");
        });
        self->extWatches_.push_back(w);
        self->Record("ext watch " + std::to_string(timeout));
    }

    // org_kde_kwin_idle
    static void BindKde(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        static const struct org_kde_kwin_idle_interface impl{GetKdeWatch};
        wl_resource* r = wl_resource_create(client, &org_kde_kwin_idle_interface, static_cast<int>(version), id);
        wl_resource_set_implementation(r, &impl, data, nullptr);
    }
    static void GetKdeWatch(wl_client* client, wl_resource* idle, std::uint32_t id, wl_resource*, std::uint32_t timeout) {
        static const struct org_kde_kwin_idle_timeout_interface impl{Destroy, [](wl_client*, wl_resource*) {}};
        FakeCompositor* self = Of(idle);
        wl_resource* w = wl_resource_create(client, &org_kde_kwin_idle_timeout_interface, 1, id);
        wl_resource_set_implementation(w, &impl, self, [](wl_resource* gone) {
            FakeCompositor* self = Of(gone);
            std::erase(self->kdeWatches_, gone);
            self->Record("kde watch gone");
        });
        self->kdeWatches_.push_back(w);
        self->Record("kde watch " + std::to_string(timeout));
    }

    test::TempDir dir_;
    std::string socket_;
    wl_display* display_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<wl_resource*> extWatches_;
    std::vector<wl_resource*> kdeWatches_;
};

// The monitor's events as the program's event loop would deliver them: the socket is waited on and
// Dispatch() called when it is readable.
struct Heard {
    std::vector<IdleMonitor::Event> events;
    explicit Heard(IdleMonitor& monitor) : monitor_(monitor) {
        monitor.SetListener([this](IdleMonitor::Event e) { events.push_back(e); });
    }
    bool UntilCount(std::size_t n) {
        return test::Until(
            [&] {
                pollfd p{monitor_.fd(), POLLIN, 0};
                if (poll(&p, 1, 20) > 0) monitor_.Dispatch();
                return events.size() >= n || monitor_.lost();
            },
            std::chrono::seconds(5)) &&
               events.size() == n;
    }

  private:
    IdleMonitor& monitor_;
};

using Requests = std::vector<std::string>;

TEST(WaylandIdleMonitor, TheNewerProtocolWhereBothAreOfferedTellsIdleAndReturn) {
    FakeCompositor compositor({.ext = true, .kde = true});
    auto monitor = WaylandIdleMonitor::Open(compositor.socket().c_str());
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->route(), "ext-idle-notify-v1");
    Heard heard(*monitor);

    monitor->Watch(milliseconds(3000));
    ASSERT_TRUE(test::Until([&] { return compositor.requests() == Requests{"ext watch 3000"}; }))
        << ::testing::PrintToString(compositor.requests());
    compositor.SendIdle(true);
    ASSERT_TRUE(heard.UntilCount(1));
    compositor.SendIdle(false);
    ASSERT_TRUE(heard.UntilCount(2));
    EXPECT_EQ(heard.events, (std::vector{IdleMonitor::Event::Idle, IdleMonitor::Event::Resumed}));

    // A new threshold replaces the watch; none ends it.
    monitor->Watch(milliseconds(7000));
    monitor->Watch(milliseconds(0));
    EXPECT_TRUE(test::Until([&] {
        return compositor.requests() == Requests{"ext watch 3000", "ext watch gone", "ext watch 7000", "ext watch gone"};
    })) << ::testing::PrintToString(compositor.requests());
}

TEST(WaylandIdleMonitor, KdesOlderProtocolWhereItIsTheOnlyOne) {
    FakeCompositor compositor({.kde = true});
    auto monitor = WaylandIdleMonitor::Open(compositor.socket().c_str());
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->route(), "org_kde_kwin_idle");
    Heard heard(*monitor);
    monitor->Watch(milliseconds(600000));
    ASSERT_TRUE(test::Until([&] { return compositor.requests() == Requests{"kde watch 600000"}; }))
        << ::testing::PrintToString(compositor.requests());
    compositor.SendIdle(true);
    compositor.SendIdle(false);
    ASSERT_TRUE(heard.UntilCount(2));
    EXPECT_EQ(heard.events, (std::vector{IdleMonitor::Event::Idle, IdleMonitor::Event::Resumed}));
    monitor->Watch(milliseconds(0));
    EXPECT_TRUE(test::Until([&] { return compositor.requests() == Requests{"kde watch 600000", "kde watch gone"}; }))
        << ::testing::PrintToString(compositor.requests());
}

TEST(WaylandIdleMonitor, NoMonitorWithoutAProtocolASeatOrACompositor) {
    {
        FakeCompositor compositor({});
        EXPECT_EQ(WaylandIdleMonitor::Open(compositor.socket().c_str()), nullptr);
    }
    {
        FakeCompositor compositor({.seat = false, .ext = true});
        EXPECT_EQ(WaylandIdleMonitor::Open(compositor.socket().c_str()), nullptr);
    }
    test::TempDir nowhere;
    EXPECT_EQ(WaylandIdleMonitor::Open((nowhere / "no-compositor").c_str()), nullptr);
}

TEST(WaylandIdleMonitor, ACompositorThatGoesAwayLeavesItLost) {
    FakeCompositor compositor({.ext = true});
    auto monitor = WaylandIdleMonitor::Open(compositor.socket().c_str());
    ASSERT_NE(monitor, nullptr);
    Heard heard(*monitor);
    monitor->Watch(milliseconds(1000));
    ASSERT_TRUE(test::Until([&] { return !compositor.requests().empty(); }));
    compositor.Stop();
    EXPECT_TRUE(test::Until([&] {
        pollfd p{monitor->fd(), POLLIN, 0};
        if (poll(&p, 1, 20) > 0) monitor->Dispatch();
        return monitor->lost();
    }));
    monitor->Watch(milliseconds(2000));  // nothing to talk to: no crash, still lost
    EXPECT_TRUE(monitor->lost());
    EXPECT_TRUE(heard.events.empty());
}

}  // namespace
}  // namespace morvale::platform
