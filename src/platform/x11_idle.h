#pragma once

// How long the person at the X display has not touched keyboard or mouse, from the server's
// screen-saver extension (the server counts it for every input device, including fake input). One
// connection to $DISPLAY for the clock's lifetime: reading it is one round trip to the server.

#include <cstdint>
#include <memory>
#include <optional>

namespace morvale::platform {

class IdleClock {
  public:
    IdleClock();
    ~IdleClock();
    IdleClock(const IdleClock&) = delete;
    IdleClock& operator=(const IdleClock&) = delete;

    // False without a display or without the extension: the idle time cannot be known.
    bool available() const;
    // Milliseconds since the last input; none when not available.
    std::optional<std::uint64_t> IdleMilliseconds();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvale::platform
