#pragma once

// The command sender: takes the send queue's packets in order and performs one HTTP exchange per
// packet (GET for channel 0, form POST for channel 1) with the packet's own number of attempts.
// A reply's events go to the incoming queue in one step, after a DOWN_REQUEST_ANSWERED report; a
// failed or empty reply becomes an InTimeoutPacket that owns the failed request. Each failed attempt
// that another follows is reported at once (DOWN_REQUEST_RETRY): a command tried ten times would
// otherwise say nothing for well over a minute.

#include "net/base_net_thread.h"

namespace morvale {

class SendThread : public QueueNetThread {
  public:
    SendThread();
    ~SendThread() override;

  protected:
    void Handle(std::unique_ptr<OutPacket> packet) override;
    void AttemptFailed(const HttpExchange& ex) override;

  private:
    const OutPacket* sending_ = nullptr;  // the request of the attempts in progress
};

}  // namespace morvale
