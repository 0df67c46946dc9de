#pragma once

// What the session knows of the service's answering, from the fate of its own requests. A plain
// record, changed on the owner thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/out_packet.h"

namespace morvale {

// Evidence, request by request. A command or keep-alive whose attempt failed (a time-out, a refused
// connection, an error status, an empty reply), one given up, or a push subscription that could not
// connect says the service does not answer; any command answered says it does. Uploads and downloads
// say nothing: they fail for reasons of their own (a file too large, a library kept elsewhere), and a
// long-poll that runs into its read time-out is the ordinary end of a quiet subscription.
class LinkHealth {
  public:
    // Each returns true when it changed whether the service answers.
    bool Answered();
    bool AttemptFailed(std::string_view reason);
    // A request given up (the worker's time-out event); null: the push subscription failed.
    bool GivenUp(const OutPacket* request, std::string_view reason);

    bool answering() const { return answering_; }
    // Why the latest failing request failed, in plain words, while the service does not answer.
    const std::string& reason() const { return reason_; }

  private:
    bool Failed(std::string_view reason);

    bool answering_ = true;
    std::string reason_;
};

}  // namespace morvale
