#pragma once

// One HTTP exchange on libcurl, the only one in the program: the protocol workers, uploads, downloads
// and the updater all run their requests through HttpTransfer::Perform and their attempts through
// RunAttempts. A transfer in progress sleeps in the kernel until data moves, its read time-out is
// due or Wake() is called from another thread; it never polls on a short timer.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proxy_settings.h"
#include "net/cookie_store.h"

typedef void CURL;
typedef void CURLM;

namespace morvale {

// Results of the requests and of the worker routines built on them.
inline constexpr int NET_OK = 0;
inline constexpr int NET_CONNECT_TIMEOUT = 1;
inline constexpr int NET_CONNECT_FAILED = 2;
inline constexpr int NET_CLOSED = 3;
inline constexpr int NET_READ_TIMEOUT = 4;
inline constexpr int NET_DNS_FAILED = 5;
inline constexpr int NET_ERROR = 6;
inline constexpr int NET_TERMINATED = 8;

// A reply body larger than this is a failure (NET_ERROR), not an unbounded allocation; the limit also
// holds for decompressed bodies and downloaded files unless a request sets its own.
inline constexpr std::size_t kMaxReplyBytes = 64u * 1024u * 1024u;

// Pause between two attempts of one request.
inline constexpr int kRetryDelayMs = 1000;

// A reply body as a list of text lines.
using ReplyLines = std::vector<std::string>;

// Splits a body into lines at CR LF, a lone CR and a lone LF; a final line break adds no empty line.
ReplyLines SplitReplyLines(std::string_view body);
// The lines joined again, each followed by CR LF (the reply text the workers log and parse).
std::string JoinReplyLines(const ReplyLines& lines);
// The lines each followed by CR LF; empty for no lines.
std::string LinesText(const std::vector<std::string>& lines);

// Decompresses a gzip container (every member); nullopt when it is not valid gzip or would exceed
// `limit` bytes.
std::optional<std::string> Gunzip(std::string_view data, std::size_t limit = kMaxReplyBytes);

// Milliseconds of a monotonic clock (the "tick count" of elapsed times in log lines).
std::int64_t TickMs();

// How one attempt failed; decides the result code and the kind of log line.
enum class NetFailure {
    None,
    Closed,
    ConnectTimeout,
    ReadTimeout,
    ConnectFailed,
    Dns,
    HttpStatus,
    ProxyRefused,
    ProxyUnreachable,
    Other,
    Terminated
};

// Maps a failure kind to its NET_* code (NET_OK for None).
int NetCodeOf(NetFailure failure);

// One HTTP exchange as performed by HttpTransfer::Perform.
struct HttpExchange {
    NetFailure failure = NetFailure::None;
    long status = 0;
    bool gotReply = false;       // a status line arrived
    std::string statusLine;      // e.g. "HTTP/1.1 500 Internal Server Error"
    std::string requestHeaders;  // header lines as sent, each ending in CR LF (no request line)
    std::string replyHeaders;    // header lines as received, each ending in CR LF (no status line)
    std::string body;            // reply body (an error reply's body too); empty when written to a file
    std::string message;         // what went wrong
    int osErrno = 0;             // the system's error number of a failed connect, if any
    bool fileError = false;      // writing the body to the file failed
    bool tooLarge = false;       // the reply ran over the request's limit
    bool lineTooLong = false;    // a reply header line ran over the request's limit

    // Value of the first reply header of that name (case-insensitive), if any.
    std::optional<std::string> ReplyHeader(std::string_view name) const;
};

// Why an exchange failed, in plain words for a person ("connection refused", "no answer in time",
// the status line of an error status); empty when it did not fail.
std::string FailureWords(const HttpExchange& ex);

// A request body read piece by piece while it is sent, so that it need not be held in memory.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual std::uint64_t Size() const = 0;
    // Up to n bytes from the current position on; 0 at the end; nullopt when the body cannot be read
    // further (Error says why), which aborts the request.
    virtual std::optional<std::size_t> Read(char* buffer, std::size_t n) = 0;
    virtual std::string Error() const = 0;
};

// What to send in one attempt.
struct HttpRequest {
    bool post = false;
    std::string url;
    std::string body;              // POST only
    BodySource* source = nullptr;  // POST only: when set, the body comes from here instead of `body`
    std::string contentType;       // POST only
    std::FILE* sink = nullptr;     // when set, a successful reply's body is written here instead of `body`
    // Extra header lines ("Name: value"). Without one of its own, a request carries no Accept header.
    std::vector<std::string> headers;
    std::uint64_t maxBytes = kMaxReplyBytes;  // of the reply body
    std::size_t maxHeaderLine = 16384;        // a longer reply header line fails the attempt
};

// How to reach the server; copied by the caller for each attempt.
struct TransferSettings {
    ProxySettings proxy;
    int connectTimeoutMs = 10000;
    int readTimeoutMs = 10000;  // no data either way for this long ends an attempt; 0 = no limit
    bool keepProtocolVersion = true;  // false: POSTs go out as HTTP/1.0 on a fresh connection
};

class HttpTransfer {
  public:
    HttpTransfer();
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // One attempt, no retry and no log line. With `cookies`, their lines are sent and the reply's
    // are merged back. `abandon` is asked when the transfer starts and after every wake-up: true drops
    // it (failure Terminated). Only one thread calls Perform and CloseConnection.
    HttpExchange Perform(const HttpRequest& request, const TransferSettings& settings,
                         CookieStore* cookies = nullptr, const std::function<bool()>& abandon = {});
    // Any thread: a Perform in progress (or the next one) wakes at once and asks `abandon`.
    void Wake();
    // Drops the connection, so that the next attempt starts on a fresh one.
    void CloseConnection();

  private:
    struct EasyDeleter {
        void operator()(CURL* easy) const;
    };
    struct MultiDeleter {
        void operator()(CURLM* multi) const;
    };
    CURLM* Multi();

    std::unique_ptr<CURL, EasyDeleter> easy_;
    bool cookieEngineOn_ = false;
    std::mutex multiMutex_;  // Wake() from other threads against the owner's re-creation
    std::unique_ptr<CURLM, MultiDeleter> multi_;
};

// Runs `attempt` at most `tries` times (at least once) until it returns true, calling `pause` between
// two attempts; `attempt` is given the number of attempts left after it (below zero for tries < 1). False when `pause` returned
// false (the caller was asked to stop), true otherwise.
bool RunAttempts(int tries, const std::function<bool()>& pause, const std::function<bool(int remaining)>& attempt);

}  // namespace morvale
