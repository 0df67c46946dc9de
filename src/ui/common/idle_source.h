#pragma once

// Where the operator's idle time comes from in this session, chosen once at start by what the session
// offers, in order: the Wayland compositor's idle protocol (on a Wayland session, whichever platform
// Qt runs on), GNOME's idle monitor on the session bus, and on X11 the server's screen-saver
// extension. XWayland's idle time is never used: it sees no input given to native Wayland windows.

#include <memory>
#include <string>

namespace morvale::platform {
class IdleClock;
class IdleMonitor;
}  // namespace morvale::platform

namespace morvale::ui {

struct IdleSource {
    std::unique_ptr<platform::IdleMonitor> monitor;  // the desktop tells idle and return
    std::unique_ptr<platform::IdleClock> clock;      // X11: the server's idle time is read

    IdleSource();
    IdleSource(IdleSource&&) noexcept;
    IdleSource& operator=(IdleSource&&) noexcept;
    ~IdleSource();

    // The route's name ("ext-idle-notify-v1", "org_kde_kwin_idle", "org.gnome.Mutter.IdleMonitor",
    // "X11 MIT-SCREEN-SAVER"); empty for none.
    std::string route() const;
};

IdleSource ChooseIdleSource();

// The route ChooseIdleSource() gives in this session, found once per process (the options page asks).
const std::string& SessionIdleRoute();

}  // namespace morvale::ui
