#pragma once

// Token buckets by key (a visitor, an address, a site): each key may spend `burst` requests at once
// and earns `perSecond` back over time. Keys whose bucket is full again are forgotten, so the table
// stays as large as the keys active lately. Thread-safe.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace morvale::service {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(double burst, double perSecond, std::size_t maxKeys = 100000);

    // Takes one request from key's bucket; false when it is empty (the request is refused).
    bool Take(const std::string& key, Clock::time_point now = Clock::now());

    std::size_t Keys() const;

  private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point at;
    };
    void Prune(Clock::time_point now);

    const double burst_, perSecond_;
    const std::size_t maxKeys_;
    mutable std::mutex mu_;
    std::map<std::string, Bucket> buckets_;
};

}  // namespace morvale::service
