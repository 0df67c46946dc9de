#pragma once

// The desktop's own word on whether the person at it is there: told once no keyboard or mouse input
// came for a threshold, then at the first input after that. One adapter per route a desktop offers
// (the Wayland compositor's idle protocol, GNOME's idle monitor on D-Bus); the caller picks the first
// the session offers. Events arrive from the program's event loop: through fd() and Dispatch() for a
// route on a socket of its own, by themselves for the others.

#include <chrono>
#include <functional>
#include <string>

namespace morvale::platform {

class IdleMonitor {
  public:
    enum class Event { Idle, Resumed };
    using Listener = std::function<void(Event)>;

    virtual ~IdleMonitor() = default;

    // The route, as the log and the capabilities list name it ("ext-idle-notify-v1", ...).
    virtual std::string route() const = 0;
    // Watches for `threshold` without input, replacing an earlier watch; 0 (or less) stops watching.
    // Idle comes once the threshold is reached, Resumed at the first input after it.
    virtual void Watch(std::chrono::milliseconds threshold) = 0;
    // A socket to wait on: readable when Dispatch() has events to deliver; -1 where events come by
    // themselves.
    virtual int fd() const { return -1; }
    virtual void Dispatch() {}
    // The desktop went away (the compositor's connection broke): no event comes any more.
    virtual bool lost() const { return false; }

    void SetListener(Listener listener) { listener_ = std::move(listener); }

  protected:
    void Tell(Event event) {
        if (listener_) listener_(event);
    }

  private:
    Listener listener_;
};

}  // namespace morvale::platform
