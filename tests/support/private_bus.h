#pragma once

// A D-Bus session bus of the test's own: dbus-daemon on a socket in a temporary folder, without
// service activation, so nothing starts on it but what the test starts there (a keyring, a
// notification server) and no desktop service of the machine is reached. Ended with the object.

#include <memory>
#include <string>

#include "core/temp_dir.h"
#include "support/child_process.h"

namespace morvale::test {

class PrivateBus {
  public:
    PrivateBus() {
        const std::string socket = dir_ / "bus";
        WriteFile(dir_ / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      socket +
                      "</listen><auth>EXTERNAL</auth>"
                      "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        daemon_ = std::make_unique<ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--config-file=" + (dir_ / "bus.conf"), "--nofork", "--print-address"});
        if (!daemon_->WaitFor({"unix:path="}).empty()) address_ = "unix:path=" + socket;
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The address for DBUS_SESSION_BUS_ADDRESS; empty when the bus did not start.
    const std::string& address() const { return address_; }
    std::string err() { return daemon_->ErrText(); }

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

}  // namespace morvale::test
