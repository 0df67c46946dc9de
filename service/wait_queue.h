#pragma once

// Long requests waiting for something to happen (a push subscription for its session's next event,
// a visitor's inbox poll for its next entry) without a thread each: a waiter is an attempt to answer,
// registered under a key with a deadline. Wake(key) has the key's waiters try again; at its deadline a
// waiter must answer. One thread ("mv-waits") makes the attempts and the deliveries for all of them.
//
// The queue shares the state's lock: Add and Wake are called with it held (so no event can slip in
// between a waiter's last look at the state and its registration), attempts run with it held, and
// deliveries (which call a request's Respond) run without it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/state_mutex.h"

namespace morvale::service {

class WaitQueue {
  public:
    using Clock = std::chrono::steady_clock;
    using Delivery = std::function<void()>;
    // Under the state's lock: the delivery of the answer when there is one now, else empty. When
    // holdOver is true (deadline passed, or the queue is stopping) it must answer.
    using Attempt = std::function<Delivery(bool holdOver)>;

    explicit WaitQueue(StateMutex& stateMu);
    ~WaitQueue();  // answers every waiter left (holdOver) and ends the thread
    WaitQueue(const WaitQueue&) = delete;
    WaitQueue& operator=(const WaitQueue&) = delete;

    // With the state's lock held.
    void Add(const std::string& key, Clock::time_point deadline, Attempt attempt);
    void Wake(const std::string& key);
    void WakeAll();
    size_t Size() const;
    // With the state's lock held: makes the attempts of the waiters woken so far now, in the
    // caller's hold of the lock; the deliveries are the caller's to make after releasing it.
    std::vector<Delivery> AttemptWoken();
    // Whether anyone waits under the key (any lock).
    bool Waiting(const std::string& key) const;

  private:
    struct Waiter {
        std::string key;
        Clock::time_point deadline;
        Attempt attempt;
    };
    void Run();
    // The waiters due now (woken or past their deadline, or all when stopping), taken out of the queue.
    std::vector<std::pair<std::uint64_t, Waiter>> TakeDue(std::unique_lock<std::mutex>& lock);
    std::vector<Delivery> TryDue(std::vector<std::pair<std::uint64_t, Waiter>>& due, bool stopping);
    void Insert(std::uint64_t id, Waiter waiter);
    Waiter Remove(std::uint64_t id);

    StateMutex& stateMu_;
    mutable std::mutex mu_;  // guards what follows
    std::condition_variable cv_;
    std::map<std::uint64_t, Waiter> waiters_;
    std::multimap<std::string, std::uint64_t> byKey_;
    std::multimap<Clock::time_point, std::uint64_t> byDeadline_;
    std::vector<std::uint64_t> woken_;
    std::uint64_t nextId_ = 1;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace morvale::service
