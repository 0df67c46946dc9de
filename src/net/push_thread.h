#pragma once

// The push subscription: a long-lived GET of "/sub.php?id=op_" + channel id that the server answers
// when it has events, or that runs into its 60 s read time-out and is made again at once. A new channel
// id (a sign-in that got a new session id) drops the poll in progress and subscribes to the new
// channel at once, with fresh conditional headers; otherwise they are carried from one answer to the
// next request. The subscription sends and keeps no cookies.

#include <atomic>
#include <mutex>
#include <string>

#include "net/base_net_thread.h"
#include "net/net_queues.h"

namespace morvale {

class PushThread : public BaseNetThread {
  public:
    PushThread();
    ~PushThread() override;

    void SetOutput(InQueue* out) { out_ = out; }
    // Safe from any thread; a different id moves a running subscription over to it.
    void SetChannel(std::string id);
    std::string Channel() const;

  protected:
    void Execute() override;
    bool AbandonTransfer() const override;

  private:
    InQueue* out_ = nullptr;
    mutable std::mutex mutex_;
    std::string channel_;
    // Counts channel changes; the poll in progress belongs to polledGeneration_.
    std::atomic<unsigned> generation_{0};
    std::atomic<unsigned> polledGeneration_{0};
};

}  // namespace morvale
