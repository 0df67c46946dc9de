#pragma once

// A secret service of the test's own: a private D-Bus session bus (no service activation, so nothing
// else starts on it) with gnome-keyring-daemon serving an unlocked login keyring kept in a temporary
// folder. While it lives, the test process and the programs it starts use that bus; secret-tool
// shows what was stored. NoSessionBus stands for a desktop without any session bus.

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "core/temp_dir.h"
#include "support/child_process.h"
#include "support/private_bus.h"
#include "support/until.h"

namespace morvale::test {

// Runs a shell command line; its standard output, or nullopt when it ends with another status than 0.
inline std::optional<std::string> CommandOutput(const std::string& line) {
    FILE* p = popen((line + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return std::nullopt;
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) return std::nullopt;
    return out;
}

class SecretService {
  public:
    SecretService() {
        if (bus_.address().empty()) return;
        address_ = bus_.address();
        env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);

        // The login keyring is made (or opened) with the password on standard input, and unlocked.
        const std::string runtime = dir_ / "run";
        mkdir(runtime.c_str(), 0700);
        ChildProcess::Options keyringEnv;
        keyringEnv.env = {{"XDG_DATA_HOME", dir_ / "data"}, {"XDG_RUNTIME_DIR", runtime}, {"HOME", dir_.path()}};
        keyring_ = std::make_unique<ChildProcess>(
            "/usr/bin/gnome-keyring-daemon", std::vector<std::string>{"--foreground", "--unlock", "--components=secrets"},
            keyringEnv);
        keyring_->Send("keyring-password");
        keyring_->CloseInput();
        // Ready once the default collection answers to its alias (the login keyring, unlocked).
        ready_ = Until([&] {
            const auto alias = CommandOutput(
                "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                "org.freedesktop.Secret.Service.ReadAlias string:default");
            return alias && alias->find("/org/freedesktop/secrets/collection/") != std::string::npos;
        });
    }
    SecretService(const SecretService&) = delete;
    SecretService& operator=(const SecretService&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // Stops the keyring daemon where it stands: requests reach it and are never answered.
    void Freeze() { keyring_->Signal(SIGSTOP); }
    void Thaw() { keyring_->Signal(SIGCONT); }

    // What the store keeps for the account of the service "morvale"; nullopt when nothing.
    static std::optional<std::string> Lookup(const std::string& account) {
        return CommandOutput("secret-tool lookup server morvale user '" + account + "'");
    }
    // Puts a password there the way another run of the program would have.
    static bool Store(const std::string& account, const std::string& password) {
        return CommandOutput("printf %s '" + password + "' | secret-tool store --label=test server morvale user '" +
                             account + "' type plaintext xdg:schema org.qt.keychain")
            .has_value();
    }

  private:
    TempDir dir_;
    PrivateBus bus_;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<ChildProcess> keyring_;
    bool ready_ = false;
};

// A desktop without a session bus: the address names a socket nobody listens on (with none at all,
// D-Bus would start a bus of its own on an X display).
class NoSessionBus {
  public:
    NoSessionBus() : env_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus")) {}

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace morvale::test
