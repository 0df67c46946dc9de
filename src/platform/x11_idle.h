#pragma once

// How long the person at the X display has not touched keyboard or mouse, from the server's
// screen-saver extension (the server counts it for every input device, including fake input). One
// connection to $DISPLAY for the clock's lifetime: reading it is one round trip to the server.
//
// Where the server has XInput2, the same connection can instead wait for the next input: raw key,
// button and motion events of every device, asked for on the root window only while someone waits
// for them, so a program that is not waiting gets no stream of motion while the person works.

#include <cstdint>
#include <memory>
#include <optional>

namespace morvale::platform {

class IdleClock {
  public:
    // The display by name (":1"); the default is $DISPLAY.
    explicit IdleClock(const char* display = nullptr);
    ~IdleClock();
    IdleClock(const IdleClock&) = delete;
    IdleClock& operator=(const IdleClock&) = delete;

    // False without a display or without the extension: the idle time cannot be known.
    bool available() const;
    // Milliseconds since the last input; none when not available.
    std::optional<std::uint64_t> IdleMilliseconds();

    // The server has XInput2: the next input can be waited for with WatchInput and fd().
    bool inputEventsAvailable() const;
    // The connection's socket: readable when the server sent something. -1 without a display.
    int fd() const;
    // Asks the server for the raw input events (on) or for none (off). Turning it on forgets what
    // came before; when it returns, the server sends every later input.
    void WatchInput(bool on);
    bool watching() const;
    // Takes everything the server sent (call when fd() is readable, and after any other request while
    // watching: Xlib may have read events off the socket then). True when an input event was among it.
    bool TakeInput();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvale::platform
