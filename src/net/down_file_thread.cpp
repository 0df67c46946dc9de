/*
 * Handle takes each download-channel packet, and Download writes the reply body straight into the
 * local file through request.sink inside RunAttempts. The outcome goes to out_ as an
 * InDownFilePacket. Every attempt reopens the file with truncation, so a failed attempt leaves no
 * partial content for the next. A gzip-encoded reply is then replaced by its decompressed form
 * with GunzipFileInPlace.
 */
#include "net/down_file_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "net/upload_file.h"

namespace morvale {

namespace {

// Downloads land in the private temporary directory; a link planted at the file's name is refused
// rather than followed, so a download can never overwrite a file elsewhere.
std::FILE* CreateForWriting(const std::string& path) {
    // O_TRUNC empties a file left by an earlier attempt, 0600 keeps it private to the user, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    // When fdopen fails the descriptor is closed here, since no FILE owns it yet.
    if (file == nullptr) ::close(fd);
    return file;
}

}  // namespace

std::optional<std::string> GunzipFileInPlace(const std::string& path) {
    const std::string gz = path + ".gz";
    // The compressed download moves aside first so the decompressed result can take its name. If
    // the rename fails, the file is left as it was.
    if (std::rename(path.c_str(), gz.c_str()) != 0) {
        return "Cannot rename \"" + path + "\": " + std::strerror(errno);
    }
    // The download is bounded by kMaxReplyBytes, so the compressed file fits in memory.
    std::string data;
    std::FILE* in = std::fopen(gz.c_str(), "rb");
    if (in != nullptr) {
        char buf[65536];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) data.append(buf, n);
        std::fclose(in);
    }
    // The .gz copy is removed before decompression, so nothing of it remains even when it is
    // damaged. An unreadable copy yields empty data, which Gunzip rejects.
    std::remove(gz.c_str());
    const std::optional<std::string> plain = Gunzip(data);
    std::FILE* out = CreateForWriting(path);
    if (out == nullptr) return "Cannot create file \"" + path + "\". " + std::strerror(errno);
    bool ok = true;
    if (plain && !plain->empty()) ok = std::fwrite(plain->data(), 1, plain->size(), out) == plain->size();
    ok = std::fclose(out) == 0 && ok;
    // A damaged gzip is reported ahead of a write error and leaves an empty file at path.
    if (!plain) return std::string("The gzip file is damaged");
    if (!ok) return "Cannot write \"" + path + "\"";
    return std::nullopt;
}

DownFileThread::DownFileThread() : QueueNetThread("NetDF", "mv-download") {
    SetKeepProtocolVersion(false);
    extraHeaders_ = {"Accept-Encoding: gzip,deflate"};
}

DownFileThread::~DownFileThread() { Stop(); }

void DownFileThread::Handle(std::unique_ptr<OutPacket> packet) {
    if (packet->channel != CH_DOWNLOAD) return;
    const int result = Download(*packet);
    const std::string head = "----" + packet->GetUrl() + "  --------  \r\n" + WirePath(packet->localFile);
    if (result == NET_OK) {
        LogLine("NetDF", 2, head);
    } else {
        LogLine("NetDF", 2, head + "<<<<<网络异常");
    }
    // The request packet travels back inside the reply, so the receiver sees which file the result
    // concerns.
    out_->Push(std::make_unique<InDownFilePacket>(result == NET_OK, std::move(packet)));
}

int DownFileThread::Download(const OutPacket& packet) {
    const std::string url = BaseUrl() + packet.GetUrl();
    const std::string& localFile = packet.localFile;
    const std::string shownFile = WirePath(localFile);  // the log is GBK; the local name is UTF-8
    int code = NET_OK;
    const auto attempt = [&](int remaining) {
        auto head = [&](std::int64_t elapsed) {
            return "▼▼DF <-- " + std::to_string(elapsed) + "ms " + std::to_string(remaining) + "c - " + url +
                   "    ---------    \r\n";
        };
        auto fail = [&](LogMsgType kind, std::int64_t elapsed, const std::string& message, int result) {
            LogLine("NetDF", kind, head(elapsed) + shownFile + "    ---------    \r\n" + message);
            code = result;
            return false;
        };
        const std::int64_t start = TickMs();
        std::FILE* file = CreateForWriting(localFile);
        if (file == nullptr)
            return fail(LogMsgType::Warning, 0, "Cannot create file \"" + shownFile + "\". " + std::strerror(errno),
                        NET_ERROR);
        LogLine("NetDF", LogMsgType::Information, "▼▼DF --> " + url + "    ---------    \r\n" + shownFile);
        HttpRequest request;
        request.url = url;
        // With a sink, OnBody writes replies below status 400 to the file. An error reply's body
        // stays in ex.body, where the log can show it.
        request.sink = file;
        HttpExchange ex = Perform(request);
        const std::int64_t elapsed = TickMs() - start;
        // A failed close is recorded only when the transfer itself succeeded, so an earlier
        // failure keeps its own cause.
        if (std::fclose(file) != 0 && ex.failure == NetFailure::None) {
            ex.failure = NetFailure::Other;
            ex.fileError = true;
            ex.message = "Cannot write the file";
        }
        if (ex.failure == NetFailure::Terminated) {
            code = NET_TERMINATED;
            return true;
        }
        if (ex.failure != NetFailure::None) CloseConnection();
        // File errors are checked before success because OnBody's write failure also ends the
        // transfer as Other. They are logged with an elapsed time of 0.
        if (ex.fileError) return fail(LogMsgType::Warning, 0, ex.message + " \"" + shownFile + "\"", NET_ERROR);
        if (ex.failure == NetFailure::None) {
            const auto encoding = ex.ReplyHeader("Content-Encoding");
            // Any value containing "gzip" counts here, a looser test than the exact match used for
            // replies kept in memory.
            if (encoding && encoding->find("gzip") != std::string::npos) {
                if (auto error = GunzipFileInPlace(localFile)) return fail(LogMsgType::Exception, elapsed, *error, NET_ERROR);
            }
            LogLine("NetDF", LogMsgType::Information,
                    head(elapsed) + ex.requestHeaders + "\r\n<<<<\r\n" + ex.replyHeaders + "\r\n" + shownFile);
            code = NET_OK;
            return true;
        }
        // libcurl ends a body delimited by the connection's close without error; a close here means
        // the reply was cut short (or never came), and a cut-off file is no download.
        if (ex.failure == NetFailure::Closed) return fail(LogMsgType::Warning, elapsed, ex.message, NET_CLOSED);
        // HttpStatus and Other are logged as exceptions, every other failure as a warning.
        const bool transport = ex.failure != NetFailure::HttpStatus && ex.failure != NetFailure::Other;
        return fail(transport ? LogMsgType::Warning : LogMsgType::Exception, elapsed, ex.message,
                    NetCodeOf(ex.failure));
    };
    // A false result means SleepMs saw a stop between attempts.
    if (!RunAttempts(kAttempts, [this] { return SleepMs(kRetryDelayMs); }, attempt)) return NET_TERMINATED;
    return code;
}

}  // namespace morvale
