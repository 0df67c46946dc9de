/*
 * Waiters live in waiters_ by id, indexed by key and by deadline; Add, Wake and WakeAll change
 * them under mu_ and notify cv_. The one thread started in the constructor loops in Run: TakeDue
 * takes the due waiters out, TryDue attempts them under the state's lock and puts back those with
 * no answer yet, and the deliveries run after that lock is released. AttemptWoken lets a caller
 * already holding the state's lock run the woken attempts itself. The destructor sets stopping_,
 * after which every waiter is attempted with holdOver and the thread exits.
 */
#include "service/wait_queue.h"

#include <pthread.h>

#include <algorithm>

namespace morvale::service {

WaitQueue::WaitQueue(StateMutex& stateMu) : stateMu_(stateMu) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "mv-waits");
        Run();
    });
}

WaitQueue::~WaitQueue() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void WaitQueue::Add(const std::string& key, Clock::time_point deadline, Attempt attempt) {
    {
        std::lock_guard lock(mu_);
        // Ids grow from 1, so due ids sorted later come in the order their waiters were added.
        Insert(nextId_++, Waiter{key, deadline, std::move(attempt)});
    }
    cv_.notify_all();  // the thread may be sleeping until a later deadline
}

void WaitQueue::Wake(const std::string& key) {
    {
        std::lock_guard lock(mu_);
        auto [from, to] = byKey_.equal_range(key);
        if (from == to) return;
        // Only ids are noted; the waiters stay in the maps until TakeDue or AttemptWoken takes
        // them out.
        for (auto it = from; it != to; ++it) woken_.push_back(it->second);
    }
    cv_.notify_all();
}

void WaitQueue::WakeAll() {
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, waiter] : waiters_) woken_.push_back(id);
    }
    cv_.notify_all();
}

size_t WaitQueue::Size() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
}

// Each id is once in waiters_ and once in each index, so Remove finds its entries by the waiter's
// own key and deadline.
void WaitQueue::Insert(std::uint64_t id, Waiter waiter) {
    byKey_.emplace(waiter.key, id);
    byDeadline_.emplace(waiter.deadline, id);
    waiters_.emplace(id, std::move(waiter));
}

// The id must be in waiters_ (callers check count first); equal keys or deadlines share a range,
// so the loops match the id itself.
WaitQueue::Waiter WaitQueue::Remove(std::uint64_t id) {
    auto it = waiters_.find(id);
    Waiter waiter = std::move(it->second);
    waiters_.erase(it);
    auto [kFrom, kTo] = byKey_.equal_range(waiter.key);
    for (auto k = kFrom; k != kTo; ++k)
        if (k->second == id) {
            byKey_.erase(k);
            break;
        }
    auto [dFrom, dTo] = byDeadline_.equal_range(waiter.deadline);
    for (auto d = dFrom; d != dTo; ++d)
        if (d->second == id) {
            byDeadline_.erase(d);
            break;
        }
    return waiter;
}

std::vector<std::pair<std::uint64_t, WaitQueue::Waiter>> WaitQueue::TakeDue(
    std::unique_lock<std::mutex>& lock) {
    for (;;) {
        const auto now = Clock::now();
        std::vector<std::uint64_t> due;
        if (stopping_) {
            for (const auto& [id, waiter] : waiters_) due.push_back(id);
        } else {
            // Woken ids, then every waiter whose deadline has passed; byDeadline_ is ordered, so
            // the scan stops at the first later one.
            due = std::move(woken_);
            for (auto it = byDeadline_.begin(); it != byDeadline_.end() && it->first <= now; ++it)
                due.push_back(it->second);
        }
        woken_.clear();
        std::sort(due.begin(), due.end());
        // An id can be both woken and due, or woken twice; after sort and unique each is taken
        // once. An id no longer in waiters_ was already taken by AttemptWoken.
        due.erase(std::unique(due.begin(), due.end()), due.end());
        std::vector<std::pair<std::uint64_t, Waiter>> taken;
        for (std::uint64_t id : due)
            if (waiters_.count(id)) taken.emplace_back(id, Remove(id));
        if (!taken.empty() || stopping_) return taken;
        if (byDeadline_.empty()) {
            cv_.wait(lock);
        } else {
            // A copy: while this waits, another thread may take the waiter out (AttemptWoken).
            const Clock::time_point next = byDeadline_.begin()->first;
            cv_.wait_until(lock, next);
        }
    }
}

void WaitQueue::Run() {
    for (;;) {
        std::vector<std::pair<std::uint64_t, Waiter>> due;
        bool stopping;
        {
            std::unique_lock lock(mu_);
            due = TakeDue(lock);
            stopping = stopping_;
        }
        std::vector<Delivery> deliveries;
        {
            // When the state's lock throws, the waiters already taken go back, marked woken, and
            // are tried again after up to 200 ms or at the next notify.
            std::unique_lock state(stateMu_, std::defer_lock);
            try {
                state.lock();
            } catch (const std::exception&) {
                // A shared store out of reach: the waiters try again in a moment (or at its return).
                std::unique_lock lock(mu_);
                for (auto& [id, waiter] : due) {
                    Insert(id, std::move(waiter));
                    woken_.push_back(id);
                }
                cv_.wait_for(lock, std::chrono::milliseconds(200));
                continue;
            }
            deliveries = TryDue(due, stopping);
        }
        for (auto& delivery : deliveries) delivery();
        // The stopping pass attempted every waiter with holdOver, so none is left to wait for.
        if (stopping) return;
    }
}

std::vector<WaitQueue::Delivery> WaitQueue::TryDue(std::vector<std::pair<std::uint64_t, Waiter>>& due,
                                                    bool stopping) {
    std::vector<Delivery> deliveries;
    const auto now = Clock::now();
    for (auto& [id, waiter] : due) {
        // A waiter woken before its deadline may find nothing yet: its attempt returns an empty
        // delivery and it goes back under its own id and deadline.
        Delivery delivery = waiter.attempt(stopping || waiter.deadline <= now);
        if (delivery) {
            deliveries.push_back(std::move(delivery));
        } else {
            std::lock_guard lock(mu_);  // the state's lock first, as in Add and Wake
            Insert(id, std::move(waiter));
        }
    }
    return deliveries;
}

std::vector<WaitQueue::Delivery> WaitQueue::AttemptWoken() {
    std::vector<std::pair<std::uint64_t, Waiter>> due;
    {
        std::lock_guard lock(mu_);
        std::vector<std::uint64_t> woken = std::move(woken_);
        woken_.clear();
        std::sort(woken.begin(), woken.end());
        woken.erase(std::unique(woken.begin(), woken.end()), woken.end());
        for (std::uint64_t id : woken)
            if (waiters_.count(id)) due.emplace_back(id, Remove(id));
    }
    return TryDue(due, false);
}

bool WaitQueue::Waiting(const std::string& key) const {
    std::lock_guard lock(mu_);
    return byKey_.count(key) > 0;
}

}  // namespace morvale::service
