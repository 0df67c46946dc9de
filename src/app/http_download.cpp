/*
 * Downloads one URL to a local file with libcurl. A failed transfer is retried after a pause until
 * the attempts run out or cancel is set. Each attempt truncates the file and streams the body into
 * it through OnBody, with a size cap. It also refuses oversized header lines and polls the cancel
 * flag from the progress callback. Attempt sorts the result into Ok, FileError (which Execute does
 * not retry) and Failed (which it does), leaving the reason in lastError_.
 */
#include "app/http_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/log.h"
#include "net/curl_global.h"
#include "net/curl_proxy.h"

namespace morvale {
namespace {

// A header line longer than this is refused: the answer is not what the updater talks to.
constexpr size_t kMaxHeaderLine = 8192;

// Shared by the three callbacks of one attempt; its flags tell Attempt why libcurl stopped.
struct Transfer {
    int fd = -1;
    std::uint64_t written = 0;
    bool writeFailed = false;
    bool tooLarge = false;
    bool headerTooLong = false;
    const std::atomic<bool>* cancel = nullptr;
};

// Returning anything but n makes libcurl end the transfer with a write error; the flags then say
// which cause it was.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The cap counts the whole body. With written already at kMaxBytes - 10, a 16-byte block is
    // refused before any of it reaches the file.
    if (t->written + n > HttpDownload::kMaxBytes) {
        t->tooLarge = true;
        return 0;
    }
    size_t done = 0;
    // write may take only part of a block, for example 16384 bytes written as 10000 and then 6384.
    // EINTR retries the same remainder.
    while (done < n) {
        const ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            t->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    t->written += n;
    return n;
}

size_t OnHeader(char*, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n > kMaxHeaderLine) {
        t->headerTooLong = true;
        return 0;
    }
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero return makes libcurl abort the transfer. This only runs because Attempt turns
    // NOPROGRESS off.
    return static_cast<Transfer*>(user)->cancel->load() ? 1 : 0;
}

}  // namespace

HttpDownload::HttpDownload(std::string url, std::string localPath, ProxySettings proxy)
    : url_(std::move(url)), localPath_(std::move(localPath)), proxy_(std::move(proxy)) {
    EnsureCurlGlobalInit();
}

bool HttpDownload::Execute(const std::atomic<bool>& cancel) {
    // cancel is checked before the first attempt and between attempts, so a set flag starts no new
    // one.
    for (int attempt = 1; attempt <= kAttempts && !cancel; ++attempt) {
        if (attempt > 1) {
            // The pause is cut short when the owner goes away.
            const auto until = std::chrono::steady_clock::now() + retryPause;
            while (!cancel && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (cancel) break;
        }
        LogLine("Update", 0, "[HttpDownload::Execute]url=" + url_ + "\r\nlocalFilePath=" + localPath_);
        // Failed is retried after the pause; FileError returns at once, since another attempt
        // would hit the same local file.
        switch (Attempt(cancel)) {
            case Outcome::Ok:
                lastError_.clear();
                return true;
            case Outcome::FileError:
                LogLine("Update", LogMsgType::Warning, "[HttpDownload::Execute]e=" + lastError_);
                return false;
            case Outcome::Failed:
                LogLine("Update", LogMsgType::Exception,
                        "[HttpDownload::Execute]e=" + lastError_ + "\r\nurl=" + url_ + "\r\nlocalFilePath=" + localPath_);
                break;
        }
    }
    return false;
}

HttpDownload::Outcome HttpDownload::Attempt(const std::atomic<bool>& cancel) {
    // Owner-only from the start: the file may become a program that runs.
    const int fd = ::open(localPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lastError_ = "cannot create " + localPath_ + ": " + std::strerror(errno);
        return Outcome::FileError;
    }
    ::fchmod(fd, 0600);
    Transfer t;
    t.fd = fd;
    t.cancel = &cancel;

    CURL* curl = curl_easy_init();
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headers = curl_slist_append(nullptr, "Accept: */*");
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1 )");
    ApplyProxy(curl, proxy_);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
    // Redirects are not followed, so a 3xx answer ends as a failed status below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 60000L);
    // Read time-out: less than one byte in 60 seconds ends the attempt.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    // The progress callback runs only with NOPROGRESS off, and cancelling depends on it.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool proxyRefused = ProxyRefused(curl, proxy_);
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    // Closing can report a deferred write error, so its result counts when the transfer itself
    // succeeded.
    const bool closed = ::close(fd) == 0;

    // The checks run in a fixed order, and the first cause found is the one recorded. Local write
    // problems come first (no retry), then the callback refusals, a proxy refusal, libcurl's own
    // error, and the HTTP status last.
    if (t.writeFailed || (rc == CURLE_OK && !closed)) {
        lastError_ = "cannot write " + localPath_ + ": " + std::strerror(errno);
        return Outcome::FileError;
    }
    if (t.tooLarge) {
        lastError_ = "answer larger than " + std::to_string(kMaxBytes - 1) + " bytes";
        return Outcome::Failed;
    }
    if (t.headerTooLong) {
        lastError_ = "header line too long";
        return Outcome::Failed;
    }
    if (proxyRefused) {
        lastError_ = std::string(kProxyRefusedWords);
        return Outcome::Failed;
    }
    if (rc != CURLE_OK) {
        // The error buffer is more specific than the generic text for the code; it stays empty
        // when libcurl wrote nothing to it.
        lastError_ = errorText[0] != '\0' ? std::string(errorText) : std::string(curl_easy_strerror(rc));
        return Outcome::Failed;
    }
    // Only 200 counts: a 206, 301 or 404 is recorded as "HTTP/1.1 <status>" and retried.
    if (status != 200) {
        lastError_ = "HTTP/1.1 " + std::to_string(status);
        return Outcome::Failed;
    }
    return Outcome::Ok;
}

}  // namespace morvale
