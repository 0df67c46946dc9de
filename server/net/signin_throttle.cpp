/*
 * Counts failed sign-ins in two Tables, one by account and one by address, under one mutex:
 * RetryAfter gives the longer of their waits, Failed counts against both, and Succeeded clears the
 * account only. Each Table pairs a hash map with a list ordered by last failure, and each entry
 * keeps its list iterator, so moving or removing a key takes constant time.
 */
#include "signin_throttle.h"

#include <algorithm>

namespace morvale::server {

using std::chrono::seconds;

SignInThrottle::SignInThrottle(Options options)
    : accounts_(options.account, options.maxEntries), addresses_(options.address, options.maxEntries) {}

std::chrono::seconds SignInThrottle::RetryAfter(std::string_view account, std::string_view address,
                                                Clock::time_point now) {
    std::lock_guard lock(mu_);
    return std::max(accounts_.Wait(account, now), addresses_.Wait(address, now));
}

void SignInThrottle::Failed(std::string_view account, std::string_view address, Clock::time_point now) {
    std::lock_guard lock(mu_);
    accounts_.Fail(account, now);
    addresses_.Fail(address, now);
}

void SignInThrottle::Succeeded(std::string_view account) {
    std::lock_guard lock(mu_);
    accounts_.Clear(account);
}

// firstWait from the freeFailures-th failure on, doubled for each one beyond, up to maxWait.
std::chrono::seconds SignInThrottle::Table::WaitAfter(int failures) const {
    // With the account rule (5 free, 30 s first, 15 min max): 4 failures wait 0, 5 wait 30 s, 7
    // wait 120 s, and from 10 on the doubling passes 900 s and is capped there; stopping the loop
    // at maxWait keeps wait from doubling further.
    const int over = failures - rule_.freeFailures;
    if (over < 0) return seconds(0);
    seconds wait = rule_.firstWait;
    for (int i = 0; i < over && wait < rule_.maxWait; ++i) wait *= 2;
    return std::min(wait, rule_.maxWait);
}

// The quiet window starts when the wait ends: sitting out the longest wait must not wipe the count.
bool SignInThrottle::Table::Forgotten(const Entry& entry, Clock::time_point now) const {
    return now - entry.last >= WaitAfter(entry.failures) + rule_.window;
}

std::chrono::seconds SignInThrottle::Table::Wait(std::string_view key, Clock::time_point now) {
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return seconds(0);
    // A forgotten entry is dropped when read, so stale keys also leave the table on lookup.
    if (Forgotten(it->second, now)) {
        Clear(key);
        return seconds(0);
    }
    const auto left = it->second.last + WaitAfter(it->second.failures) - now;
    if (left <= Clock::duration::zero()) return seconds(0);
    // Rounded up, so 2.3 s left reports 3 s and a client waiting that long is never early.
    return std::chrono::ceil<seconds>(left);
}

void SignInThrottle::Table::Fail(std::string_view key, Clock::time_point now) {
    auto it = entries_.find(std::string(key));
    // A forgotten count restarts from one instead of continuing.
    if (it != entries_.end() && Forgotten(it->second, now)) {
        Clear(key);
        it = entries_.end();
    }
    if (it == entries_.end()) {
        // At capacity the least recently failed key is evicted before the new one is added.
        if (entries_.size() >= maxEntries_ && !order_.empty()) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
        order_.emplace_back(key);
        it = entries_.emplace(std::string(key), Entry{0, now, std::prev(order_.end())}).first;
    } else {
        // splice moves the node to the back without invalidating the iterator the entry stores.
        order_.splice(order_.end(), order_, it->second.order);
    }
    ++it->second.failures;
    it->second.last = now;
}

void SignInThrottle::Table::Clear(std::string_view key) {
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return;
    order_.erase(it->second.order);
    entries_.erase(it);
}

}  // namespace morvale::server
