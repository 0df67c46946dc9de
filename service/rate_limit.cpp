/*
 * Keeps a token bucket per key, all under one mutex. An unseen key starts with a full bucket. Take
 * refills a bucket by the time elapsed, up to burst, and spends one token per accepted request.
 * When the table is full, buckets that would be full by now are dropped first.
 */
#include "service/rate_limit.h"

#include <algorithm>

namespace morvale::service {

RateLimiter::RateLimiter(double burst, double perSecond, std::size_t maxKeys)
    : burst_(burst), perSecond_(perSecond), maxKeys_(maxKeys) {}

bool RateLimiter::Take(const std::string& key, Clock::time_point now) {
    std::lock_guard lock(mu_);
    auto it = buckets_.find(key);
    if (it == buckets_.end()) {
        // A table full of busy keys refuses new ones rather than grow without bound.
        if (buckets_.size() >= maxKeys_) Prune(now);
        if (buckets_.size() >= maxKeys_) return false;
        it = buckets_.emplace(key, Bucket{burst_, now}).first;
    }
    Bucket& b = it->second;
    // For example, with burst 5 and perSecond 2, a bucket holding 1 token and last seen 1.5 s ago
    // earns 3 and now holds 4. A now earlier than at earns nothing and leaves at unchanged.
    const double earned = std::chrono::duration<double>(now - b.at).count() * perSecond_;
    if (earned > 0) {
        b.tokens = std::min(burst_, b.tokens + earned);
        b.at = now;
    }
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

std::size_t RateLimiter::Keys() const {
    std::lock_guard lock(mu_);
    return buckets_.size();
}

void RateLimiter::Prune(Clock::time_point now) {
    std::erase_if(buckets_, [&](const auto& entry) {
        const Bucket& b = entry.second;
        return b.tokens + std::chrono::duration<double>(now - b.at).count() * perSecond_ >= burst_;
    });
}

}  // namespace morvale::service
