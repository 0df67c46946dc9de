/*
 * Downloads one URL into one local file with retries, and provides the stop signal that cancels
 * both the pauses between attempts and a transfer in progress. Execute runs up to kAttempts
 * attempts with a retryPause between them. Each Attempt recreates the file, streams the response
 * into it and maps the exchange result to Ok, FileError or Failed. A file error ends the attempts
 * at once, while a network or HTTP failure is retried unless a stop was asked for.
 */
#include "update/http_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/log.h"

namespace morvale {
namespace {

struct FileCloser {
    // Used through release() below, where the return value of fclose is also checked.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void DownloadStop::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
    // Wakes the shared transfer so that a Perform blocked on the network notices the stop.
    transfer_.Wake();
}

bool DownloadStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool DownloadStop::Pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    // The predicate form returns true when stopped, so Pause returns true only if the whole pause
    // passed without a stop.
    return !cv_.wait_for(lock, pause, [this] { return stopped_; });
}

HttpDownload::HttpDownload(std::string url, std::string localPath, ProxySettings proxy)
    : url_(std::move(url)), localPath_(std::move(localPath)), proxy_(std::move(proxy)) {}

bool HttpDownload::Execute(DownloadStop& stop) {
    if (stop.stopped()) return false;
    bool ok = false;
    // Only an Ok outcome sets ok, so a run that ends in failures or in a stop returns false.
    RunAttempts(
        kAttempts, [&] { return !stop.stopped() && stop.Pause(retryPause); },
        [&](int) {
            LogLine("Update", 0, "[HttpDownload::Execute]url=" + url_ + "\r\nlocalFilePath=" + localPath_);
            switch (Attempt(stop)) {
                case Outcome::Ok:
                    lastError_.clear();
                    ok = true;
                    return true;
                case Outcome::FileError:
                    LogLine("Update", LogMsgType::Warning, "[HttpDownload::Execute]e=" + lastError_);
                    return true;
                case Outcome::Failed:
                    LogLine("Update", LogMsgType::Exception,
                            "[HttpDownload::Execute]e=" + lastError_ + "\r\nurl=" + url_ + "\r\nlocalFilePath=" +
                                localPath_);
                    // Reports whether a stop was asked for; a failure caused by a stop is still
                    // logged.
                    return stop.stopped();
            }
            return true;
        });
    return ok;
}

HttpDownload::Outcome HttpDownload::Attempt(DownloadStop& stop) {
    // Owner-only from the start: the file may become a program that runs.
    const int fd = ::open(localPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lastError_ = "cannot create " + localPath_ + ": " + std::strerror(errno);
        return Outcome::FileError;
    }
    ::fchmod(fd, 0600);
    std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
    if (!file) {
        ::close(fd);
        lastError_ = "cannot write " + localPath_ + ": " + std::strerror(errno);
        return Outcome::FileError;
    }
    HttpRequest request;
    request.url = url_;
    request.sink = file.get();
    request.headers = {"Accept: */*", "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1 )"};
    request.maxBytes = kMaxBytes;
    request.maxHeaderLine = 8192;
    TransferSettings settings;
    settings.proxy = proxy_;
    settings.connectTimeoutMs = 60000;
    settings.readTimeoutMs = 60000;
    // The last callback lets Perform abort as soon as a stop is asked for.
    HttpExchange ex = stop.transfer().Perform(request, settings, nullptr, [&] { return stop.stopped(); });
    // Closing flushes buffered data before the result is judged, so a failed flush shows up as a
    // write error.
    const bool closed = std::fclose(file.release()) == 0;
    // After a failed exchange the connection is dropped, so the next attempt opens a fresh one.
    if (ex.failure != NetFailure::None) stop.transfer().CloseConnection();

    // A failed close counts only when the transfer itself succeeded, so a network failure keeps
    // its own message.
    if (ex.fileError || (ex.failure == NetFailure::None && !closed)) {
        lastError_ = "cannot write " + localPath_ + ": " + std::strerror(errno);
        return Outcome::FileError;
    }
    if (ex.tooLarge) {
        lastError_ = "answer larger than " + std::to_string(kMaxBytes - 1) + " bytes";
        return Outcome::Failed;
    }
    if (ex.lineTooLong) {
        lastError_ = "header line too long";
        return Outcome::Failed;
    }
    // Any status but 200 fails; a 404, for example, is logged as "HTTP/1.1 404".
    if (ex.failure == NetFailure::HttpStatus || (ex.failure == NetFailure::None && ex.status != 200)) {
        lastError_ = "HTTP/1.1 " + std::to_string(ex.status);
        return Outcome::Failed;
    }
    if (ex.failure != NetFailure::None) {
        lastError_ = ex.message;
        return Outcome::Failed;
    }
    return Outcome::Ok;
}

}  // namespace morvale
