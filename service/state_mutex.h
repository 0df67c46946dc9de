#pragma once

// The lock around the service's state. On its own it is a plain mutex. When several service processes
// share one store, taking it also takes the store's turn (one process at a time, across all of them)
// and brings the state up to date with what the others changed; releasing it keeps what its holder
// changed for the others and ends the turn.
//
// A section that only reads the state takes it with std::shared_lock: within the process it is as
// exclusive as the other way, but it takes no store turn; it only brings the state up to date.

#include <mutex>
#include <shared_mutex>  // std::shared_lock, for the sections that only read

namespace morvale::service {

class StateTurns {
  public:
    virtual ~StateTurns() = default;
    // May throw (the store cannot be reached): the lock is then not taken.
    virtual void BeginTurn() = 0;
    virtual void EndTurn() noexcept = 0;
    // The same for a section that changes nothing the others need at once.
    virtual void BeginReading() = 0;
    virtual void EndReading() noexcept = 0;
};

class StateMutex {
  public:
    void lock() {
        mu_.lock();
        if (!turns_) return;
        try {
            turns_->BeginTurn();
        } catch (...) {
            mu_.unlock();
            throw;
        }
    }
    void unlock() {
        if (turns_) turns_->EndTurn();
        mu_.unlock();
    }
    void lock_shared() {
        mu_.lock();
        if (!turns_) return;
        try {
            turns_->BeginReading();
        } catch (...) {
            mu_.unlock();
            throw;
        }
    }
    void unlock_shared() {
        if (turns_) turns_->EndReading();
        mu_.unlock();
    }
    void SetTurns(StateTurns* turns) {
        std::lock_guard lock(mu_);
        turns_ = turns;
    }

  private:
    std::mutex mu_;
    StateTurns* turns_ = nullptr;  // guarded by mu_
};

}  // namespace morvale::service
