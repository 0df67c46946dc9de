#pragma once

// Base of the hub's HTTP workers: one HttpTransfer per worker, the server base URL, the loop
// interval, and the two request routines every worker uses (GET and form POST with bounded retries
// 1 s apart, gzip decoding by our own rule, failures classified into NET_* codes, one log line per
// attempt). The thread itself starts on the first Start(), can be paused and resumed, and stops
// promptly on Stop(), also in the middle of a transfer: every state change that may end a transfer
// wakes it, so a worker sleeps until there is something to do. QueueNetThread is the loop of the
// workers fed by a request queue.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/proxy_settings.h"
#include "net/cookie_store.h"
#include "net/http_transfer.h"
#include "net/net_queues.h"

namespace morvale {

class BaseNetThread {
  public:
    // `name` marks its log lines; `threadName` (at most 15 bytes) names the thread for top -H, perf
    // and crash reports.
    BaseNetThread(std::string_view name, std::string_view threadName);
    virtual ~BaseNetThread();
    BaseNetThread(const BaseNetThread&) = delete;
    BaseNetThread& operator=(const BaseNetThread&) = delete;

    // Starts the thread at the first call, resumes it after Pause() otherwise.
    void Start();
    // No new request until Start() again; the current one is finished (or abandoned by workers that
    // set abandonOnPause_).
    void Pause();
    // Asks the thread to end, wakes it, aborts a transfer in progress and waits for it. Idempotent.
    void Stop();
    bool Terminated() const { return terminated_.load(); }
    bool Paused() const;
    bool Started() const;

    // Settings; safe from any thread, copied at the start of each attempt.
    void SetBaseUrl(std::string url);
    std::string BaseUrl() const;
    void SetProxy(ProxySettings proxy);
    void SetConnectTimeout(int ms);
    void SetReadTimeout(int ms);
    int ReadTimeout() const;
    void SetInterval(int ms) { interval_.store(ms); }
    int Interval() const { return interval_.load(); }
    // The shared store, or none (no cookies sent or kept). Set before the thread starts.
    void SetCookieStore(CookieStore* store);
    // Without it, POSTs go out as HTTP/1.0 on a fresh connection.
    void SetKeepProtocolVersion(bool keep);

    // `url` is the full URL; `reply` receives the body's lines; at most `tries` attempts (one when
    // tries <= 1), kRetryDelayMs apart. Only the owning thread calls these.
    virtual int HttpGet(const std::string& url, ReplyLines& reply, int tries);
    virtual int HttpPost(const std::string& url, const std::vector<std::string>& fields, ReplyLines& reply,
                         int tries);

  protected:
    virtual void Execute() = 0;
    // HttpGet/HttpPost: the attempts of one request, a log line each; `shown` gives a successful
    // attempt's log text after its head.
    int Request(const HttpRequest& request, int tries, ReplyLines& reply,
                const std::function<std::string(const HttpExchange&, const ReplyLines&)>& shown);
    // Asked during a transfer whenever it wakes: true drops it (HttpGet/HttpPost then return
    // NET_TERMINATED). Whoever changes what it answers calls WakeTransfer().
    virtual bool AbandonTransfer() const { return false; }
    void WakeTransfer() { transfer_.Wake(); }
    // Called by Stop() once the end is asked for: a worker that waits on something other than
    // SleepMs wakes there.
    virtual void WakeToStop() {}
    // An attempt of HttpGet/HttpPost failed and another one follows (on the owning thread).
    virtual void AttemptFailed(const HttpExchange&) {}

    // Blocks while paused; false once asked to terminate.
    bool WaitWhilePaused();
    // Sleeps, waking early only to terminate; false once asked to terminate.
    bool SleepMs(int ms);

    // One attempt (no retry, no log line) with this worker's settings, cookies and extra headers.
    HttpExchange Perform(HttpRequest request);
    // Drops the connection, so that the next attempt starts on a fresh one.
    void CloseConnection() { transfer_.CloseConnection(); }

  public:
    // The last attempt of HttpGet/HttpPost (its body is not kept here). Only the owning thread reads it.
    const HttpExchange& LastExchange() const { return lastExchange_; }

  protected:
    // The last attempt of HttpGet/HttpPost (its body is not kept here).
    HttpExchange lastExchange_;
    // Extra request header lines ("Name: value") sent with every request of this worker.
    std::vector<std::string> extraHeaders_;
    // Abandon a transfer in progress when paused (the long-poll subscription).
    bool abandonOnPause_ = false;
    std::string name_;

  private:
    void Run();
    bool ShouldAbort() const;

    std::string threadName_;
    mutable std::mutex settingsMutex_;
    std::string baseUrl_;
    TransferSettings settings_;
    CookieStore* cookies_ = nullptr;
    std::atomic<int> interval_{1000};

    mutable std::mutex stateMutex_;
    std::condition_variable stateCv_;
    std::thread thread_;
    bool started_ = false;
    std::atomic<bool> paused_{false};
    std::atomic<bool> terminated_{false};
    HttpTransfer transfer_;
};

// A worker fed by a request queue (commands, uploads, downloads): it sleeps until requests are queued
// or it is stopped, then handles them one by one in queue order; what comes of them goes to the
// incoming queue. A request still queued when the worker stops is dropped.
class QueueNetThread : public BaseNetThread {
  public:
    using BaseNetThread::BaseNetThread;
    ~QueueNetThread() override;

    void SetQueues(OutQueue* in, InQueue* out) {
        in_ = in;
        out_ = out;
    }

  protected:
    // One request taken off the queue, on the worker's thread.
    virtual void Handle(std::unique_ptr<OutPacket> packet) = 0;

    InQueue* out_ = nullptr;

  private:
    void Execute() final;
    void WakeToStop() final;

    OutQueue* in_ = nullptr;
};

}  // namespace morvale
