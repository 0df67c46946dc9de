#pragma once

// A secret service of the test's own: a private D-Bus session bus (no service activation, so nothing
// else starts on it) with gnome-keyring-daemon serving an unlocked login keyring kept in a temporary
// folder. While it lives, the test process and the programs it starts use that bus; secret-tool
// shows what was stored. LockBehindPrompt turns it into a desktop whose keyring must ask first.
// NoSessionBus stands for a desktop without any session bus.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

        // The login keyring is made (or opened) with the password on standard input (all of it: a line
        // end would be part of the password), and unlocked.
        mkdir((dir_ / "run").c_str(), 0700);
        keyring_ = std::make_unique<ChildProcess>(
            "/usr/bin/gnome-keyring-daemon", std::vector<std::string>{"--foreground", "--unlock", "--components=secrets"},
            KeyringEnv());
        keyring_->Write(kKeyringPassword);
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

    ~SecretService() {
        // The prompter's loop ends its prompter before it goes.
        if (prompter_) {
            prompter_->Signal(SIGTERM);
            prompter_->Wait(std::chrono::seconds(10));
        }
    }

    // The login keyring's own password (what its prompt asks for).
    static constexpr const char* kKeyringPassword = "keyring-password";

    bool ready() const { return ready_; }

    // Locks the login keyring the way a desktop session without the log-in unlock has it: the daemon
    // starts again without the keyring's password, and a prompter on the X display asks for it
    // whenever a program reads an entry, until someone types kKeyringPassword there. False when that
    // could not be set up.
    bool LockBehindPrompt(const std::string& display) {
        if (!ready_ || access(kPrompter, X_OK) != 0) return false;
        keyring_.reset();
        keyring_ = std::make_unique<ChildProcess>(
            "/usr/bin/gnome-keyring-daemon", std::vector<std::string>{"--foreground", "--components=secrets"},
            KeyringEnv());
        keyring_->CloseInput();
        // gcr-prompter leaves after some idle seconds; the loop brings it back for the next prompt.
        ChildProcess::Options prompterEnv;
        prompterEnv.env = {{"DISPLAY", display}, {"NO_AT_BRIDGE", "1"}};
        prompter_ = std::make_unique<ChildProcess>(
            "/bin/sh",
            std::vector<std::string>{"-c", std::string("trap 'kill $p; wait $p; exit 0' TERM; while :; do ") + kPrompter +
                                               " & p=$!; wait $p; done"},
            prompterEnv);
        return Until([&] {
            const auto locked = CommandOutput(
                "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default "
                "org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked");
            return locked && locked->find("boolean true") != std::string::npos;
        });
    }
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
    static constexpr const char* kPrompter = "/usr/libexec/gcr-prompter";

    ChildProcess::Options KeyringEnv() const {
        ChildProcess::Options options;
        options.env = {{"XDG_DATA_HOME", dir_ / "data"}, {"XDG_RUNTIME_DIR", dir_ / "run"}, {"HOME", dir_.path()}};
        return options;
    }

    TempDir dir_;
    PrivateBus bus_;
    std::string address_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<ChildProcess> keyring_;
    std::unique_ptr<ChildProcess> prompter_;  // with LockBehindPrompt
    bool ready_ = false;
};

// A desktop without a session bus: the address names a socket nobody listens on (with none at all,
// D-Bus would start a bus of its own on an X display).
class NoSessionBus {
  public:
    NoSessionBus() : env_("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus")) {}

  private:
    static constexpr const char* kPrompter = "/usr/libexec/gcr-prompter";

    ChildProcess::Options KeyringEnv() const {
        ChildProcess::Options options;
        options.env = {{"XDG_DATA_HOME", dir_ / "data"}, {"XDG_RUNTIME_DIR", dir_ / "run"}, {"HOME", dir_.path()}};
        return options;
    }

    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace morvale::test
