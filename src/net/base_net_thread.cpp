/*
 * Start, Pause and Stop change started_, paused_ and terminated_ under stateMutex_ and notify
 * stateCv_, which WaitWhilePaused and SleepMs wait on. Stop also wakes the transfer and, through
 * WakeToStop, any other wait. During a transfer HttpTransfer polls ShouldAbort, so a stop or an
 * abandoning pause ends it. Request runs the attempts of one GET or POST through RunAttempts, and
 * QueueNetThread's Execute feeds queued packets to Handle.
 */
#include "net/base_net_thread.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "core/log.h"
#include "core/thread_name.h"
#include "protocol/out_packet.h"

namespace morvale {

BaseNetThread::BaseNetThread(std::string_view name, std::string_view threadName)
    : name_(name), threadName_(threadName) {}

BaseNetThread::~BaseNetThread() { Stop(); }

void BaseNetThread::Start() {
    std::lock_guard lock(stateMutex_);
    if (terminated_) return;
    paused_ = false;
    if (!started_) {
        started_ = true;
        // The thread is created only on the first call. Later calls just clear paused_ and notify,
        // which releases WaitWhilePaused.
        thread_ = std::thread([this] { Run(); });
    }
    stateCv_.notify_all();
}

void BaseNetThread::Pause() {
    {
        std::lock_guard lock(stateMutex_);
        paused_ = true;
    }
    // Without abandonOnPause_ a running transfer is left to finish, so there is no need to wake it
    // to re-check ShouldAbort.
    if (abandonOnPause_) transfer_.Wake();
}

void BaseNetThread::Stop() {
    {
        std::lock_guard lock(stateMutex_);
        terminated_ = true;
        paused_ = false;
        stateCv_.notify_all();
    }
    transfer_.Wake();
    // WakeToStop reaches waits that stateCv_ does not, such as QueueNetThread's wait for queued
    // items.
    WakeToStop();
    // A second Stop, or a Stop before Start, finds no joinable thread and returns here.
    if (!thread_.joinable()) return;
    // Joining from the worker's own thread would throw, so a Stop called from inside Execute
    // detaches instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // stopped from its own body: it ends when that returns
    } else {
        thread_.join();
    }
}

bool BaseNetThread::Paused() const { return paused_.load(); }

bool BaseNetThread::Started() const {
    std::lock_guard lock(stateMutex_);
    return started_;
}

bool BaseNetThread::WaitWhilePaused() {
    std::unique_lock lock(stateMutex_);
    stateCv_.wait(lock, [this] { return !paused_ || terminated_; });
    return !terminated_;
}

bool BaseNetThread::SleepMs(int ms) {
    std::unique_lock lock(stateMutex_);
    // A negative duration becomes zero. Notifications from Start or Pause re-test the predicate
    // and keep sleeping, so only Stop or the timeout ends the wait.
    stateCv_.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)),
                      [this] { return terminated_.load(); });
    return !terminated_;
}

void BaseNetThread::Run() {
    NameThisThread(threadName_);
    try {
        Execute();
    } catch (const std::exception& e) {
        LogLine(name_, LogMsgType::Exception, std::string("worker ended: ") + e.what());
    } catch (...) {
        LogLine(name_, LogMsgType::Exception, "worker ended: Catch ... Exception");
    }
}

bool BaseNetThread::ShouldAbort() const {
    // Re-read on every wake of a transfer. The middle term lets Pause end a transfer only for
    // workers that set abandonOnPause_.
    return terminated_.load() || (abandonOnPause_ && paused_.load()) || AbandonTransfer();
}

void BaseNetThread::SetBaseUrl(std::string url) {
    std::lock_guard lock(settingsMutex_);
    baseUrl_ = std::move(url);
}

std::string BaseNetThread::BaseUrl() const {
    std::lock_guard lock(settingsMutex_);
    return baseUrl_;
}

void BaseNetThread::SetProxy(ProxySettings proxy) {
    std::lock_guard lock(settingsMutex_);
    settings_.proxy = std::move(proxy);
}

void BaseNetThread::SetConnectTimeout(int ms) {
    std::lock_guard lock(settingsMutex_);
    settings_.connectTimeoutMs = ms;
}

void BaseNetThread::SetReadTimeout(int ms) {
    std::lock_guard lock(settingsMutex_);
    settings_.readTimeoutMs = ms;
}

int BaseNetThread::ReadTimeout() const {
    std::lock_guard lock(settingsMutex_);
    return settings_.readTimeoutMs;
}

void BaseNetThread::SetCookieStore(CookieStore* store) {
    std::lock_guard lock(settingsMutex_);
    cookies_ = store;
}

void BaseNetThread::SetKeepProtocolVersion(bool keep) {
    std::lock_guard lock(settingsMutex_);
    settings_.keepProtocolVersion = keep;
}

HttpExchange BaseNetThread::Perform(HttpRequest request) {
    TransferSettings settings;
    CookieStore* cookies = nullptr;
    {
        std::lock_guard lock(settingsMutex_);
        // Copied under the lock, so a setter running on another thread changes only later
        // attempts, never one in flight.
        settings = settings_;
        cookies = cookies_;
    }
    request.headers.insert(request.headers.begin(), extraHeaders_.begin(), extraHeaders_.end());
    return transfer_.Perform(request, settings, cookies, [this] { return ShouldAbort(); });
}

// ---------------------------------------------------------------------------------------------------

namespace {

// The kind of log line for a failed attempt: transport trouble and error statuses warn, anything
// else is logged as an exception.
LogMsgType FailureKind(NetFailure failure) {
    return failure == NetFailure::Other ? LogMsgType::Exception : LogMsgType::Warning;
}

std::string Head(std::string_view mark, std::int64_t elapsed, int remaining, const std::string& url) {
    // For example, mark "▼▼G ", 120 ms elapsed and 2 attempts left give "▼▼G 120ms 2c - " followed
    // by the URL.
    return std::string(mark) + std::to_string(elapsed) + "ms " + std::to_string(remaining) + "c - " + url;
}

std::string FailureText(std::string head, const HttpExchange& ex) {
    head += "    ---------    \r\n";
    head += ex.message;
    // For an error status the reply body is added below the message.
    if (ex.failure == NetFailure::HttpStatus) {
        head += "\r\n";
        head += ex.body;
    }
    return head;
}

// Decodes a gzip body under the exact rule: Content-Encoding equal to "gzip", case-sensitive.
bool DecodeBody(HttpExchange& ex) {
    const auto encoding = ex.ReplyHeader("Content-Encoding");
    // Any other value, such as "GZIP" or "gzip, br", leaves the body as received.
    if (!encoding || *encoding != "gzip") return true;
    auto plain = Gunzip(ex.body);
    if (!plain) {
        // Turning the exchange into a failure makes Request log it and retry it like any other
        // failed attempt.
        ex.failure = NetFailure::Other;
        ex.message = "The gzip reply cannot be decompressed";
        ex.body.clear();
        return false;
    }
    ex.body = std::move(*plain);
    return true;
}

}  // namespace

int BaseNetThread::Request(const HttpRequest& request, int tries, ReplyLines& reply,
                           const std::function<std::string(const HttpExchange&, const ReplyLines&)>& shown) {
    int code = NET_OK;
    const bool finished = RunAttempts(
        tries, [this] { return !Terminated() && SleepMs(kRetryDelayMs); },
        [&](int remaining) {
            const std::int64_t start = TickMs();
            HttpExchange ex = Perform(request);
            // Copied before decoding and without its body, so LastExchange keeps headers and
            // status but not a possibly large reply.
            lastExchange_ = ex;
            lastExchange_.body.clear();
            if (ex.failure == NetFailure::Terminated) {
                code = NET_TERMINATED;
                return true;
            }
            // The result of DecodeBody is not needed here. A failed decode has already set
            // ex.failure, which the next check sees.
            if (ex.failure == NetFailure::None) DecodeBody(ex);
            // remaining in the head is the number of attempts still left after this one.
            const std::string head = Head(request.post ? "▼▼P " : "▼▼G ", TickMs() - start, remaining, request.url);
            if (ex.failure == NetFailure::None) {
                reply = SplitReplyLines(ex.body);
                LogLine("Net", LogMsgType::Information, head + shown(ex, reply));
                code = NET_OK;
                return true;
            }
            LogLine("Net", FailureKind(ex.failure), FailureText(head, ex));
            // A POST whose connection was closed gracefully counts as sent; the reply stays as it was.
            if (request.post && ex.failure == NetFailure::Closed) {
                code = NET_OK;
                return true;
            }
            // The connection of a failed attempt is not reused, so a retry starts on a fresh one.
            CloseConnection();
            code = NetCodeOf(ex.failure);
            // AttemptFailed runs only when another attempt follows. After the last attempt the
            // code is returned instead.
            if (remaining > 0) AttemptFailed(ex);
            return false;
        });
    return finished ? code : NET_TERMINATED;
}

int BaseNetThread::HttpGet(const std::string& url, ReplyLines& reply, int tries) {
    HttpRequest request;
    request.url = url;
    return Request(request, tries, reply, [](const HttpExchange& ex, const ReplyLines& lines) {
        return ">>>>\r\n" + ex.requestHeaders + "<<<<\r\n" + ex.replyHeaders + "\r\n" + JoinReplyLines(lines);
    });
}

int BaseNetThread::HttpPost(const std::string& url, const std::vector<std::string>& fields, ReplyLines& reply,
                            int tries) {
    HttpRequest request;
    request.post = true;
    request.url = url;
    request.body = FormBody(fields);
    request.contentType = "application/x-www-form-urlencoded";
    return Request(request, tries, reply, [&](const HttpExchange& ex, const ReplyLines& lines) {
        return "    ---------    \r\n" + ex.requestHeaders + "\r\n\r\n" + LinesText(fields) + "\r\n<<<<\r\n" +
               ex.replyHeaders + "\r\n" + JoinReplyLines(lines);
    });
}

// Stopping here, before the derived parts are destroyed, keeps the worker from calling Handle on
// an object being torn down. The base destructor's Stop then finds nothing to join.
QueueNetThread::~QueueNetThread() { Stop(); }

void QueueNetThread::Execute() {
    // A queued request goes out at once; with nothing queued the worker sleeps until something is
    // (or it is stopped). Requests queued while one is handled follow back to back, in order.
    while (WaitWhilePaused()) {
        in_->WaitForItems();
        // Pause or Stop may have arrived during the wait for items. A pause goes back to the top
        // and leaves the items queued.
        if (!WaitWhilePaused()) break;
        OutQueue::List batch = in_->TakeAll();
        for (auto& packet : batch) {
            if (Terminated()) break;
            Handle(std::move(packet));
        }
    }
}

void QueueNetThread::WakeToStop() {
    if (in_ != nullptr) in_->Wake();
}

}  // namespace morvale
