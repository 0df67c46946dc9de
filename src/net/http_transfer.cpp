/*
 * Runs one HTTP attempt over libcurl through a multi handle, so that another thread can wake it
 * and the attempt can be abandoned. Perform prepares the reused easy handle (URL and target
 * rewriting, header list, options, cookies). It then loops curl_multi_perform and curl_multi_poll
 * while the callbacks record headers, body, upload progress and activity into a Transfer that
 * points at the HttpExchange being filled. A finished attempt is classified into a NetFailure by
 * Classify, while an abandoned or read-timed-out one closes the connection. Free helpers split and
 * join reply lines, gunzip, map failures to words and NET_* codes, and run bounded retries.
 */
#include "net/http_transfer.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "core/text_utils.h"
#include "net/curl_global.h"
#include "net/curl_proxy.h"

namespace morvale {
namespace {

// The longest sleep of a transfer that has no read time-out: it still ends when curl's own timers
// (the connect time-out) or a wake-up say so.
constexpr int kLongestWaitMs = 3600 * 1000;

std::string StripLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return std::string(line);
}

// The request target exactly as the caller wrote it: libcurl would drop an empty query ("a.php?").
std::string OriginForm(const std::string& url) {
    const size_t scheme = url.find("://");
    const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t slash = url.find_first_of("/?", from);
    if (slash == std::string::npos) return "/";
    std::string target = url.substr(slash);
    if (target[0] == '?') target.insert(target.begin(), '/');
    const size_t hash = target.find('#');
    if (hash != std::string::npos) target.resize(hash);
    return target;
}

// libcurl refuses a URL holding a blank, a control byte or DEL (and 8-bit bytes are not URL bytes
// either), which UrlEncode and server-given paths may carry; they go out percent-encoded, which the
// server decodes to the same bytes.
std::string WireUrl(const std::string& url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (const char ch : url) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes up to and including the blank, and from DEL upwards, become %XX: 0x20 gives "%20"
        // and 0xE4 gives "%E4". '%' itself passes through, so existing escapes stay as they are.
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

// Header lines of a request block, without the request line and the closing empty line.
std::string HeaderLinesOf(std::string_view block) {
    std::string out;
    // The first line is the request line and is skipped. Empty lines, such as the block's closing
    // one, are not copied.
    size_t pos = block.find('\n');
    if (pos == std::string_view::npos) return out;
    ++pos;
    while (pos < block.size()) {
        size_t end = block.find('\n', pos);
        if (end == std::string_view::npos) end = block.size();
        std::string line = StripLineEnd(block.substr(pos, end - pos));
        if (!line.empty()) {
            out += line;
            out += "\r\n";
        }
        pos = end + 1;
    }
    return out;
}

// Per-attempt state shared with the libcurl callbacks through their user pointer; it lives on
// Perform's stack. lastActivity is the time of the last byte or connection event, which Perform
// measures the read time-out from. connected tells a read time-out from a connect time-out.
struct Transfer {
    HttpExchange* ex = nullptr;
    const HttpRequest* req = nullptr;
    std::int64_t lastActivity = 0;
    bool connected = false;
    curl_off_t lastUp = 0;
    std::uint64_t received = 0;
    bool sourceFailed = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastActivity = TickMs();
    // Returning fewer bytes than given makes libcurl abort the transfer with a write error, which
    // Classify then explains as an overlong line.
    if (n > t->req->maxHeaderLine) {
        t->ex->lineTooLong = true;
        return 0;
    }
    const std::string line = StripLineEnd(std::string_view(data, n));
    // Each status line starts a new header set, so only the headers of the last reply received
    // remain.
    if (line.rfind("HTTP/", 0) == 0) {
        t->ex->statusLine = line;
        t->ex->replyHeaders.clear();
        t->ex->gotReply = true;
        const size_t sp = line.find(' ');
        // For "HTTP/1.1 404 Not Found", the text after the first space parses to 404. A line
        // without a space gives 0.
        t->ex->status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
    } else if (!line.empty()) {
        t->ex->replyHeaders += line;
        t->ex->replyHeaders += "\r\n";
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastActivity = TickMs();
    // With maxBytes 1000 and 990 bytes received, a 20-byte chunk gives 1010 and aborts the
    // transfer.
    if (t->received + n > t->req->maxBytes) {
        t->ex->tooLarge = true;
        return 0;
    }
    t->received += n;
    // Only replies below status 400 are written to the sink. An error reply's body is kept in
    // ex.body instead.
    if (t->req->sink != nullptr && t->ex->status < 400) {
        if (std::fwrite(data, 1, n, t->req->sink) != n) {
            t->ex->fileError = true;
            return 0;
        }
        return n;
    }
    t->ex->body.append(data, n);
    return n;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->lastActivity = TickMs();
    const std::optional<std::size_t> n = t->req->source->Read(buffer, size * count);
    // A failed read aborts the upload, and Classify takes the message from the source's Error().
    if (!n) {
        t->sourceFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return *n;
}

// Bytes of a body given whole (not through the read callback) leave no trace in a callback: the
// upload counter tells whether any went out since the last look.
void NoteUpload(CURL* easy, Transfer& t) {
    curl_off_t up = 0;
    if (curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK && up != t.lastUp) {
        t.lastUp = up;
        t.lastActivity = TickMs();
    }
}

// Installed as libcurl's pre-request callback, which runs once a connection is ready and before
// the request is sent. From then on a time-out counts as a read time-out.
int OnConnected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->lastActivity = TickMs();
    return CURL_PREREQFUNC_OK;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    // Only outgoing headers are kept. libcurl calls this only because SetRequestOptions turns
    // verbose mode on.
    if (type == CURLINFO_HEADER_OUT) {
        static_cast<Transfer*>(user)->ex->requestHeaders = HeaderLinesOf(std::string_view(data, size));
    }
    return 0;
}

std::vector<std::string> CookieLinesOf(CURL* easy) {
    std::vector<std::string> lines;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
        for (curl_slist* it = list; it != nullptr; it = it->next) lines.emplace_back(it->data);
        curl_slist_free_all(list);
    }
    return lines;
}

}  // namespace

ReplyLines SplitReplyLines(std::string_view body) {
    ReplyLines lines;
    size_t pos = 0;
    while (pos < body.size()) {
        // CR, LF and CRLF each end a line: "a\r\nb\n\nc" gives "a", "b", "", "c". A final line
        // ending adds no empty line, and an empty body gives no lines.
        size_t end = body.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = body.size();
        lines.emplace_back(body.substr(pos, end - pos));
        if (end < body.size() && body[end] == '\r') ++end;
        if (end < body.size() && body[end] == '\n') ++end;
        pos = end;
    }
    return lines;
}

std::string JoinReplyLines(const ReplyLines& lines) { return LinesText(lines); }

std::string LinesText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::optional<std::string> Gunzip(std::string_view data, std::size_t limit) {
    if (data.empty()) return std::nullopt;
    z_stream zs{};
    // Window bits 15 + 16 accept gzip-wrapped data only.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
    std::string out;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    char buf[65536];
    int rc = Z_OK;
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const size_t produced = sizeof buf - zs.avail_out;
        // Output beyond limit fails the whole decode. Z_MEM_ERROR only marks the result as
        // something other than Z_STREAM_END.
        if (out.size() + produced > limit) {
            rc = Z_MEM_ERROR;
            break;
        }
        out.append(buf, produced);
        // Concatenated gzip members are decoded one after another into the same output. Bytes
        // after a member that do not start another gzip member make inflate fail the whole decode.
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) break;
            // Another gzip member follows.
            if (inflateReset(&zs) != Z_OK) break;
            continue;
        }
        if (zs.avail_in == 0 && produced == 0) {
            rc = Z_DATA_ERROR;  // truncated
            break;
        }
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

std::int64_t TickMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string FailureWords(const HttpExchange& ex) {
    switch (ex.failure) {
        case NetFailure::None:
            return {};
        case NetFailure::Closed:
            return "the connection was closed without a reply";
        case NetFailure::ConnectTimeout:
            return "connection timed out";
        case NetFailure::ReadTimeout:
            return "no answer in time";
        case NetFailure::ConnectFailed: {
            if (ex.osErrno == 0) return "cannot connect";
            std::string words = std::strerror(ex.osErrno);  // "Connection refused"
            if (!words.empty())
                words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
            return words;
        }
        case NetFailure::Dns:
            return "host name not found";
        case NetFailure::HttpStatus:
            return ex.statusLine;
        case NetFailure::ProxyRefused:
            return std::string(kProxyRefusedWords);
        case NetFailure::ProxyUnreachable:
            return std::string(kProxyUnreachableWords);
        case NetFailure::Terminated:
            return "stopped";
        case NetFailure::Other:
            break;
    }
    return ex.message;
}

int NetCodeOf(NetFailure failure) {
    switch (failure) {
        case NetFailure::None:
            return NET_OK;
        case NetFailure::Closed:
            return NET_CLOSED;
        case NetFailure::ConnectTimeout:
            return NET_CONNECT_TIMEOUT;
        case NetFailure::ReadTimeout:
            return NET_READ_TIMEOUT;
        case NetFailure::ConnectFailed:
        // An unreachable proxy shares the code of a failed connection, and a refused proxy shares
        // that of an error status.
        case NetFailure::ProxyUnreachable:
            return NET_CONNECT_FAILED;
        case NetFailure::Dns:
            return NET_DNS_FAILED;
        case NetFailure::HttpStatus:
        case NetFailure::ProxyRefused:
            return NET_ERROR;
        case NetFailure::Other:
            return NET_ERROR;
        case NetFailure::Terminated:
            return NET_TERMINATED;
    }
    return NET_ERROR;
}

std::optional<std::string> HttpExchange::ReplyHeader(std::string_view name) const {
    size_t pos = 0;
    while (pos < replyHeaders.size()) {
        size_t end = replyHeaders.find("\r\n", pos);
        if (end == std::string::npos) end = replyHeaders.size();
        std::string_view line(replyHeaders.data() + pos, end - pos);
        const size_t colon = line.find(':');
        // Names compare case-insensitively and the first matching line wins. The value is trimmed,
        // so a header present with an empty value gives an empty string rather than nullopt.
        if (colon != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, colon)), name)) {
            return Trim(line.substr(colon + 1));
        }
        pos = end + 2;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------

namespace {

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

HeaderList RequestHeaders(const HttpRequest& request) {
    curl_slist* list = nullptr;
    const auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    // A caller's line matches only when the name, compared case-insensitively, is followed
    // directly by a colon.
    const auto has = [&](std::string_view name) {
        return std::any_of(request.headers.begin(), request.headers.end(), [&](const std::string& line) {
            return line.size() > name.size() && line[name.size()] == ':' &&
                   EqualsNoCase(std::string_view(line).substr(0, name.size()), name);
        });
    };
    // libcurl would add "Accept: */*" and, for larger bodies, "Expect: 100-continue".
    if (!has("Accept")) add("Accept:");
    // A header with nothing after the colon makes libcurl leave its own out. Expect is removed
    // whatever the caller sends, Accept only when the caller gave none.
    add("Expect:");
    for (const auto& line : request.headers) add(line);
    if (request.post) add("Content-Type: " + request.contentType);
    return HeaderList(list);
}

void SetRequestOptions(CURL* h, const HttpRequest& request, const TransferSettings& settings, Transfer& t,
                       const std::string& url, const std::string& target, curl_slist* headers, char* errbuf) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The target is sent exactly as Perform computed it, instead of libcurl's own normalisation of
    // the URL.
    curl_easy_setopt(h, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stops libcurl from using signals for its time-outs, since signals do not mix with a
    // multi-threaded program.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // A setting of 0 or below becomes 1 ms, because 0 would select libcurl's default connect
    // time-out.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(1, settings.connectTimeoutMs)));
    ApplyProxy(h, settings.proxy);

    // A POST with keepProtocolVersion false goes out as HTTP/1.0 on a new connection. A GET always
    // uses HTTP/1.1 and may reuse one.
    const bool http10 = request.post && !settings.keepProtocolVersion;
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, http10 ? 1L : 0L);
    if (request.post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        if (request.source != nullptr) {
            // Without POSTFIELDS libcurl asks the read callback for the body.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.source->Size()));
            curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
        } else {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            // libcurl reads POSTFIELDS in place without copying, so the body must stay alive and
            // unchanged for the whole transfer.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    } else {
        // Needed because the reused handle may still be set up for a POST from an earlier request.
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
    // Verbose mode is what makes libcurl call OnDebug, which captures the sent headers.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &t);
}

// Nothing in the handle may point into Perform's frame once it returns.
void ClearRequestOptions(CURL* h) {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
}

// The outcome of a finished (not abandoned) attempt from libcurl's result.
void Classify(CURL* h, CURLcode rc, const char* errbuf, const HttpRequest& request, const TransferSettings& settings,
              const Transfer& t, HttpExchange& ex) {
    // libcurl's error buffer holds a specific message when it wrote one; otherwise the generic
    // text for the code is used.
    const std::string curlMessage = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    // Checked first, since a proxy refusal can come as a normal reply with status 407 as well as a
    // failed tunnel.
    if (ProxyRefused(h, settings.proxy)) {
        ex.failure = NetFailure::ProxyRefused;
        ex.message = std::string(kProxyRefusedWords);
        return;
    }
    // Through a proxy the only connection made is the one to the proxy: failing to make it is the
    // proxy's fault, not the service's.
    const bool proxyUnreachable =
        settings.proxy.on() && (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_PROXY ||
                                (rc == CURLE_OPERATION_TIMEDOUT && !t.connected));
    // With a proxy set, CURLE_COULDNT_CONNECT becomes ProxyUnreachable, as does a time-out before
    // OnConnected ever ran.
    if (proxyUnreachable) {
        ex.failure = NetFailure::ProxyUnreachable;
        ex.message = std::string(kProxyUnreachableWords) + " (" + settings.proxy.host + ":" +
                     std::to_string(settings.proxy.port) + "): " + curlMessage;
        return;
    }
    switch (rc) {
        case CURLE_OK:
            // A completed transfer counts as failed only for status 400 or above. Other replies
            // are returned as they are.
            if (ex.status >= 400) {
                ex.failure = NetFailure::HttpStatus;
                ex.message = ex.statusLine;
            }
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            ex.failure = NetFailure::Closed;
            ex.message = "Connection Closed Gracefully.";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // A time-out after OnConnected ran is a read time-out; before it, a connect time-out.
            ex.failure = t.connected ? NetFailure::ReadTimeout : NetFailure::ConnectTimeout;
            ex.message = curlMessage;
            break;
        case CURLE_COULDNT_CONNECT: {
            ex.failure = NetFailure::ConnectFailed;
            ex.message = curlMessage;
            long osErrno = 0;
            if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK) ex.osErrno = static_cast<int>(osErrno);
            break;
        }
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            ex.failure = NetFailure::Dns;
            ex.message = curlMessage;
            break;
        default:
            ex.failure = NetFailure::Other;
            if (t.sourceFailed) {
                ex.message = request.source->Error();
            } else if (ex.lineTooLong) {
                ex.message = "Max line length exceeded.";
            } else if (ex.tooLarge) {
                ex.message = "Reply larger than " + std::to_string(request.maxBytes) + " bytes";
            } else if (ex.fileError) {
                ex.message = "Cannot write the file";
            } else {
                ex.message = curlMessage;
            }
            break;
    }
}

}  // namespace

void HttpTransfer::EasyDeleter::operator()(CURL* easy) const { curl_easy_cleanup(easy); }
void HttpTransfer::MultiDeleter::operator()(CURLM* multi) const { curl_multi_cleanup(multi); }

HttpTransfer::HttpTransfer() { EnsureCurlGlobalInit(); }

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::Wake() {
    std::lock_guard lock(multiMutex_);
    // The mutex keeps CloseConnection from destroying multi_ while another thread wakes it. With
    // no multi handle there is nothing to wake.
    if (multi_) curl_multi_wakeup(multi_.get());
}

void HttpTransfer::CloseConnection() {
    std::lock_guard lock(multiMutex_);
    // Destroying the multi handle also closes the connections it keeps for reuse. Multi creates a
    // new one on next use.
    multi_.reset();
}

CURLM* HttpTransfer::Multi() {
    std::lock_guard lock(multiMutex_);
    if (!multi_) multi_.reset(curl_multi_init());
    return multi_.get();
}

HttpExchange HttpTransfer::Perform(const HttpRequest& request, const TransferSettings& settings,
                                   CookieStore* cookies, const std::function<bool()>& abandon) {
    HttpExchange ex;
    if (!easy_) easy_.reset(curl_easy_init());
    CURLM* multi = Multi();
    if (!easy_ || multi == nullptr) {
        ex.failure = NetFailure::Other;
        ex.message = "cannot create an HTTP client";
        return ex;
    }
    // The handle is not reset between attempts (libcurl 7.88 leaks the cookie-file list on a reset);
    // every option that differs between requests is set each time instead.
    CURL* h = easy_.get();
    Transfer t;
    t.ex = &ex;
    t.req = &request;
    t.lastActivity = TickMs();
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string url = WireUrl(request.url);
    // Through a proxy the request line carries the full URL; direct requests carry only the origin
    // form.
    const std::string target = settings.proxy.on() ? url : OriginForm(url);
    const HeaderList headers = RequestHeaders(request);
    SetRequestOptions(h, request, settings, t, url, target, headers.get(), errbuf);

    CookieStore::Snapshot before;
    if (cookies != nullptr && !cookieEngineOn_) {
        curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");  // turns the handle's cookie engine on
        cookieEngineOn_ = true;
    }
    // The handle's cookies are wiped before each attempt, so only the shared store's current
    // cookies go out, or none when there is no store.
    curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    if (cookies != nullptr) {
        // Kept as the starting point passed to Merge together with the handle's cookies after the
        // attempt.
        before = cookies->Take();
        for (const auto& [key, line] : before) curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
    }

    curl_multi_add_handle(multi, h);
    bool aborted = false;
    for (;;) {
        int running = 0;
        // An error from curl_multi_perform, or no running transfer, ends the loop. The result is
        // then read from the message queue.
        if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
        NoteUpload(h, t);
        // abandon is asked after every wake-up, which is why Wake lets Pause and Stop take effect
        // during a transfer.
        if (abandon && abandon()) {
            ex.failure = NetFailure::Terminated;
            ex.message = "Terminated";
            aborted = true;
            break;
        }
        // Sleep until data moves, curl's own timers (connect time-out) are due, the read time-out
        // runs out or another thread wakes us.
        int waitMs = kLongestWaitMs;
        // The read time-out counts from the last activity, and only after connecting. Before that,
        // libcurl's connect time-out applies.
        if (t.connected && settings.readTimeoutMs > 0) {
            // With a read time-out of 30000 ms and last activity 12000 ms ago, left is 18000 and
            // the poll waits at most that long.
            const std::int64_t left = t.lastActivity + settings.readTimeoutMs - TickMs();
            if (left <= 0) {
                ex.failure = NetFailure::ReadTimeout;
                ex.message = "Read timed out.";
                aborted = true;
                break;
            }
            waitMs = static_cast<int>(std::min<std::int64_t>(left, kLongestWaitMs));
        }
        // curl_multi_poll returns early when sockets are ready, when libcurl's own timers are due,
        // or when curl_multi_wakeup is called.
        curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
    }
    CURLcode rc = CURLE_OK;
    if (!aborted) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            // This easy handle is the only one ever added to the multi handle, so the DONE message
            // carries this attempt's result.
            if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        }
    }
    curl_multi_remove_handle(multi, h);
    if (cookies != nullptr) cookies->Merge(before, CookieLinesOf(h));
    ClearRequestOptions(h);
    if (aborted) {
        // An abandoned or timed-out attempt leaves its connection in the middle of an exchange, so
        // the connection is closed instead of reused.
        CloseConnection();
        return ex;
    }
    Classify(h, rc, errbuf, request, settings, t, ex);
    return ex;
}

bool RunAttempts(int tries, const std::function<bool()>& pause, const std::function<bool(int remaining)>& attempt) {
    int remaining = tries;  // one attempt even for tries <= 0, which then counts below zero
    for (;;) {
        --remaining;
        // With tries 3 this runs attempt(2), attempt(1) and attempt(0), with a pause between them,
        // unless one returns true. A true result means no stop interrupted the attempts, not that
        // one succeeded; the attempt reports its own outcome.
        if (attempt(remaining) || remaining <= 0) return true;
        if (!pause()) return false;
    }
}

}  // namespace morvale
