/*
 * Writes timestamped log lines to a file shared by all threads. LogLine picks a level or kind
 * label, and Emit builds "<stamp> [tag] kind text" with password values masked. The single Sink
 * writes each line under a mutex and echoes it to a stream when one is set. It opens the file
 * lazily and, after a failure, retries at most once a second. RotateLog moves a file past 2097152
 * bytes aside to "<path>.2", closing it first when it is the one open.
 */
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/app_config.h"

namespace morvale {

namespace {

// A log at or below this many bytes is not rotated.
constexpr off_t kRotateSize = 2097152;

// The one-second retry wait is measured on this clock, so changes to the wall clock do not affect
// it.
double MonotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class Sink {
  public:
    void Write(const std::string& line) {
        std::lock_guard lock(mutex_);
        if (echo_ != nullptr) {
            std::fwrite(line.data(), 1, line.size(), echo_);
            std::fflush(echo_);
        }
        if (!EnsureOpen()) return;
        const char* p = line.data();
        size_t left = line.size();
        // write may take only part of the line; the loop resumes from where it stopped, and EINTR
        // retries the same call.
        while (left > 0) {
            const ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A full disk or a vanished file: drop the line and try a fresh open later.
                CloseLocked();
                lastFailure_ = MonotonicSeconds();
                return;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    void SetPath(std::string path) {
        std::lock_guard lock(mutex_);
        CloseLocked();
        path_ = std::move(path);
        lastFailure_.reset();
    }

    void SetEcho(std::FILE* stream) {
        std::lock_guard lock(mutex_);
        echo_ = stream;
    }

    bool Rotate(const std::string& path) {
        std::lock_guard lock(mutex_);
        struct stat st {};
        // A missing file, or one of at most 2097152 bytes, is left as it is; otherwise the
        // previous ".2" copy is discarded.
        if (::stat(path.c_str(), &st) != 0 || st.st_size <= kRotateSize) return false;
        // Closing the open file makes the next Write reopen under the path and start a new file,
        // rather than go on writing into the renamed one.
        if (fd_ >= 0 && openedPath_ == path) CloseLocked();
        const std::string aside = path + ".2";
        ::unlink(aside.c_str());
        return ::rename(path.c_str(), aside.c_str()) == 0;
    }

  private:
    bool EnsureOpen() {
        if (fd_ >= 0) return true;
        const double now = MonotonicSeconds();
        // After a failed open or write, lines that come within the next second are dropped without
        // touching the disk.
        if (lastFailure_ && now - *lastFailure_ < 1.0) return false;
        // Without a SetLogFilePath call, the path is looked up afresh at each open.
        const std::string path = path_ ? *path_ : LogFilePath();
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ < 0) {
            lastFailure_ = now;
            return false;
        }
        // A log made by an older version (or by hand) may be readable by others: it becomes the
        // owner's alone before anything more is written to it.
        struct stat st {};
        // Only a regular file owned by this user is changed: group and other bits are cleared, so
        // 0640 becomes 0600.
        if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0) {
            ::fchmod(fd_, st.st_mode & 0700);
        }
        openedPath_ = path;
        lastFailure_.reset();
        return true;
    }

    void CloseLocked() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        openedPath_.clear();
    }

    std::mutex mutex_;
    std::optional<std::string> path_;
    std::string openedPath_;
    int fd_ = -1;
    std::FILE* echo_ = nullptr;
    std::optional<double> lastFailure_;
};

// Never destroyed, so that lines logged from other static destructors still find it.
Sink& TheSink() {
    static Sink* sink = new Sink;
    return *sink;
}

std::string Stamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ts.tv_nsec / 1000000));
    return buf;
}

bool IsNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string MaskSecrets(std::string_view text) {
    static constexpr std::string_view kName = "pass=";
    static constexpr std::string_view kValueEnd = "&; \t\r\n\"'#";
    std::string out;
    std::size_t from = 0;
    // A "pass=" preceded by a letter, digit or underscore belongs to another name (such as
    // "mypass=") and is kept. Otherwise its value, up to the next delimiter, becomes "***":
    // "user=a&pass=xy&b=1" gives "user=a&pass=***&b=1".
    for (std::size_t at = text.find(kName); at != std::string_view::npos; at = text.find(kName, at + 1)) {
        if (at > 0 && IsNameByte(text[at - 1])) continue;  // another name ending in "pass"
        const std::size_t value = at + kName.size();
        std::size_t end = text.find_first_of(kValueEnd, value);
        if (end == std::string_view::npos) end = text.size();
        out.append(text, from, value - from);
        out += "***";
        from = end;
        // The search resumes at the delimiter, so "pass=pass=x" is masked once: the second "pass="
        // lies inside the masked value.
        at = end - 1;
    }
    // from stays 0 only when nothing was masked, because each match moves it past "pass="; the
    // text is then returned unchanged.
    if (from == 0) return std::string(text);
    out.append(text, from, std::string_view::npos);
    return out;
}

namespace {

void Emit(std::string_view tag, std::string_view kind, std::string_view text) {
    std::string line = Stamp();
    line.reserve(line.size() + tag.size() + kind.size() + text.size() + 6);
    line += " [";
    line += tag;
    line += "] ";
    line += kind;
    line += ' ';
    // Most lines hold no password: they are not copied once more (a reply may be many megabytes).
    if (text.find("pass=") == std::string_view::npos) {
        line += text;
    } else {
        line += MaskSecrets(text);
    }
    line += '\n';
    TheSink().Write(line);
}

}  // namespace

void LogLine(std::string_view tag, int level, std::string_view text) {
    static constexpr std::string_view kLevels[] = {"L0", "L1", "L2"};
    // Levels are clamped: -1 logs as "L0", and 7 as "L2".
    Emit(tag, kLevels[level < 0 ? 0 : level > 2 ? 2 : level], text);
}

void LogLine(std::string_view tag, LogMsgType type, std::string_view text) {
    std::string_view kind = "Information";
    switch (type) {
        case LogMsgType::Information:
            kind = "Information";
            break;
        case LogMsgType::Warning:
            kind = "Warning";
            break;
        case LogMsgType::Error:
            kind = "Error";
            break;
        case LogMsgType::Exception:
            kind = "Exception";
            break;
    }
    Emit(tag, kind, text);
}

void SetLogFilePath(std::string path) { TheSink().SetPath(std::move(path)); }

void SetLogEcho(std::FILE* stream) { TheSink().SetEcho(stream); }

bool RotateLog(const std::string& path) { return TheSink().Rotate(path); }

void DebugOutput(std::string_view text) {
    std::string line(text);
    line += '\n';
    // Goes straight to stderr, without the log file or its masking.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace morvale
