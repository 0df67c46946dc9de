#pragma once

// One file fetched over HTTP for the updater, through the program's one HTTP transfer: no cookies,
// the program's proxy (or none), HTTP/1.1, the old browser's User-Agent the service expects, 60-second
// connect and read time-outs. Up to three attempts a second apart; a file that cannot be created is
// not retried.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/proxy_settings.h"
#include "net/http_transfer.h"

namespace morvale {

// Ends the owner's downloads from another thread at once: the transfer in progress and the pause
// between two attempts both wake.
class DownloadStop {
  public:
    void Stop();
    bool stopped() const;
    // Waits `pause`; false when stopped before or during it.
    bool Pause(std::chrono::milliseconds pause);
    HttpTransfer& transfer() { return transfer_; }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    HttpTransfer transfer_;
};

class HttpDownload {
  public:
    static constexpr int kAttempts = 3;
    // Nothing the updater fetches is larger: a longer answer is cut off as a failed attempt.
    static constexpr std::uint64_t kMaxBytes = 200ull * 1024 * 1024 + 1;

    HttpDownload(std::string url, std::string localPath, ProxySettings proxy);

    // Fetches the URL into the local file (created owner-only, or truncated); true on success. A
    // failed download leaves what was written on disk.
    bool Execute(DownloadStop& stop);

    const std::string& url() const { return url_; }
    const std::string& localPath() const { return localPath_; }
    // The message of the last failed attempt; empty after a success.
    const std::string& lastError() const { return lastError_; }

    std::chrono::milliseconds retryPause{1000};

  private:
    enum class Outcome { Ok, FileError, Failed };
    Outcome Attempt(DownloadStop& stop);

    std::string url_;
    std::string localPath_;
    ProxySettings proxy_;
    std::string lastError_;
};

}  // namespace morvale
