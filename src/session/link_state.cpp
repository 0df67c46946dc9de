#include "session/link_state.h"

#include <algorithm>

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
    if (request != nullptr && request->channel != CH_GET && request->channel != CH_POST) return false;
    return Failed(reason);
}

void PendingSends::Add(std::uint64_t serial, std::string vid, std::string line) {
    sends_.push_back({serial, std::move(vid), std::move(line)});
}

bool PendingSends::Settle(std::uint64_t serial) {
    const auto it =
        std::find_if(sends_.begin(), sends_.end(), [&](const Send& s) { return s.serial == serial; });
    if (it == sends_.end()) return false;
    sends_.erase(it);
    return true;
}

std::vector<std::string> PendingSends::Lines(std::string_view vid) const {
    std::vector<std::string> lines;
    for (const Send& s : sends_)
        if (s.vid == vid) lines.push_back(s.line);
    return lines;
}

}  // namespace morvale
