/*
 * Resolves one secret from exactly one source: a non-empty environment variable, the value flag,
 * or the file flag naming a file or "-" for standard input. Read gathers the sources, refuses none
 * or several, and hands the file flag to FromFile or FromInput. Both readers stop once more than
 * kLongest bytes are held and report problems through Fail. At a terminal, FromInput keeps a
 * HiddenTyping alive around its read; its destructor puts the terminal settings and signal
 * handlers back.
 */
#include "cli/secret_option.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace morvale::cli {
namespace {

// Far above any password; a file this long is the wrong file (or /dev/zero), and reading stops.
constexpr std::size_t kLongest = 4096;

// Set by the handler; FromInput checks it when a terminal read returns EINTR. It is reset when
// HiddenTyping installs its handlers.
volatile std::sig_atomic_t gPromptInterrupted = 0;

void OnPromptInterrupt(int) { gPromptInterrupted = 1; }

// Typing a password at a terminal: no echo while it is read, and Ctrl-C ends the read (the read
// returns EINTR) instead of the program, so the terminal gets its echo back in every case.
class HiddenTyping {
  public:
    explicit HiddenTyping(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so the cursor leaves the prompt line after Enter while
        // the typed characters stay hidden.
        quiet.c_lflag |= ECHONL;
        // The destructor restores the terminal only when this change actually took effect.
        hidden_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        gPromptInterrupted = 0;
        struct sigaction sa {};
        sa.sa_handler = OnPromptInterrupt;
        sigemptyset(&sa.sa_mask);  // no SA_RESTART: the blocked read must return
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~HiddenTyping() {
        if (hidden_) tcsetattr(fd_, TCSAFLUSH, &saved_);
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    HiddenTyping(const HiddenTyping&) = delete;
    HiddenTyping& operator=(const HiddenTyping&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool hidden_ = false;
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

SecretOption::Result SecretOption::Read(int inFd, std::FILE* prompt) const {
    std::vector<std::string> sources;
    const char* env = envName_.empty() ? nullptr : std::getenv(envName_.c_str());
    // An exported but empty variable names no password.
    if (env != nullptr && *env != '\0') sources.push_back(envName_);
    // Flags follow the variable in the order Take recorded them, which is the command-line order.
    for (const Given& g : given_) sources.push_back(g.flag);

    if (sources.empty()) {
        return {
            Status::Missing,
            {},
            "no " + what_ + ": set " + envName_ + ", or give " + fileFlag_ + " FILE (- for standard input)"};
    }
    if (sources.size() > 1) {
        std::string names;
        // With three sources the names read as "MORVALE_PASS, --pass and --pass-file"; with two
        // they read as "MORVALE_PASS and --pass".
        for (std::size_t i = 0; i < sources.size(); ++i) {
            names += (i == 0 ? "" : i + 1 == sources.size() ? " and " : ", ") + sources[i];
        }
        return Fail("the " + what_ + " is given more than once (" + names + "): give one source only");
    }
    // Only one source is left: either the variable, or the single entry in given_.
    if (env != nullptr && *env != '\0') return {Status::Ok, env, {}};
    const Given& given = given_.front();
    if (given.flag == valueFlag_) return {Status::Ok, given.value, {}};
    return given.value == "-" ? FromInput(inFd, prompt) : FromFile(given.value);
}

SecretOption::Result SecretOption::FromFile(const std::string& path) const {
    const std::string name = "the " + what_ + " file " + Quoted(path);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("cannot read " + name + ": " + std::strerror(errno));
    std::string data;
    char chunk[1024];
    // A file that goes past the limit stops after the chunk that crosses it. This holds even for
    // endless input, and the check below tells it apart from a file of exactly 4096 bytes.
    while (data.size() <= kLongest) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            return Fail("cannot read " + name + ": " + std::strerror(error));
        }
        if (n == 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
    }
    close(fd);
    if (data.size() > kLongest) {
        return Fail(name + " is longer than " + std::to_string(kLongest) + " bytes: not a password file");
    }
    // The line's end goes, and so do empty lines an editor may have left after it.
    while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
    if (data.empty()) return Fail(name + " is empty");
    // Trailing newlines are already gone, so any line break left separates two lines: "abc\ndef\n"
    // fails here.
    if (data.find_first_of("\r\n") != std::string::npos) return Fail(name + " holds more than one line");
    return {Status::Ok, data, {}};
}

SecretOption::Result SecretOption::FromInput(int inFd, std::FILE* prompt) const {
    std::string line;
    bool lineEnded = false;
    {
        const bool terminal = isatty(inFd) == 1;
        // The optional creates HiddenTyping only at a terminal. The enclosing block ends its life,
        // and so restores echo and the handlers, before the checks below, and on every early
        // return.
        std::optional<HiddenTyping> hidden;
        if (terminal) {
            hidden.emplace(inFd);
            std::fprintf(prompt, "%s: ", what_.c_str());
            std::fflush(prompt);
        }
        while (line.size() <= kLongest) {
            char c = 0;
            // The read takes one byte at a time, so nothing after the newline is consumed.
            const ssize_t n = read(inFd, &c, 1);
            if (n < 0 && errno == EINTR) {
                // Handlers are installed only at a terminal; elsewhere an EINTR simply retries the
                // read.
                if (terminal && gPromptInterrupted != 0) return {Status::Interrupted, {}, "interrupted"};
                continue;
            }
            if (n < 0)
                return Fail("cannot read the " + what_ + " from standard input: " + std::strerror(errno));
            if (n == 0) break;
            if (c == '\n') {
                lineEnded = true;
                break;
            }
            line += c;
        }
    }
    if (line.size() > kLongest) {
        return Fail("the " + what_ + " on standard input is longer than " + std::to_string(kLongest) +
                    " bytes");
    }
    // A line typed as "secret\r\n" yields "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        // lineEnded separates a bare Enter from input that ended without any bytes.
        return Fail(lineEnded ? "the " + what_ + " on standard input is empty"
                              : "no " + what_ + " on standard input");
    }
    return {Status::Ok, line, {}};
}

}  // namespace morvale::cli
