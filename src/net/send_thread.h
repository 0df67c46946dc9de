#pragma once

// The command sender: takes the send queue's packets in order and performs one HTTP exchange per
// packet (GET for channel 0, form POST for channel 1) with the packet's own number of attempts.
// A reply's events go to the incoming queue in one step, after a DOWN_REQUEST_ANSWERED report; a
// failed or empty reply becomes an InTimeoutPacket that owns the failed request. Each failed attempt
// that another follows is reported at once (DOWN_REQUEST_RETRY): a command tried ten times would
// otherwise say nothing for well over a minute.

#include "net/base_net_thread.h"
#include "net/net_queues.h"

namespace morvale {

class SendThread : public BaseNetThread {
  public:
    SendThread();
    ~SendThread() override;

    void SetQueues(OutQueue* in, InQueue* out) {
        in_ = in;
        out_ = out;
    }

  protected:
    void Execute() override;
    void WakeToStop() override;
    void AttemptFailed(const HttpExchange& ex) override;

  private:
    void Send(std::unique_ptr<OutPacket> packet, ReplyLines& reply);

    OutQueue* in_ = nullptr;
    InQueue* out_ = nullptr;
    const OutPacket* sending_ = nullptr;  // the request of the attempts in progress
};

}  // namespace morvale
