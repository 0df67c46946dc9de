/*
 * Sets the answering flag from evidence and reports only real changes. A success clears the
 * reason. Every failure records its reason, even when the service was already marked as not
 * answering.
 */
#include "session/link_state.h"

namespace morvale {

bool LinkHealth::Answered() {
    reason_.clear();
    if (answering_) return false;
    answering_ = true;
    return true;
}

bool LinkHealth::Failed(std::string_view reason) {
    reason_ = reason;
    if (!answering_) return false;
    answering_ = false;
    return true;
}

bool LinkHealth::AttemptFailed(std::string_view reason) { return Failed(reason); }

bool LinkHealth::GivenUp(const OutPacket* request, std::string_view reason) {
    // When given up, only commands on CH_GET or CH_POST count; a null request stands for the push
    // subscription and always counts.
    if (request != nullptr && request->channel != CH_GET && request->channel != CH_POST) return false;
    return Failed(reason);
}

}  // namespace morvale
