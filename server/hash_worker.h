#pragma once

// One thread that runs queued jobs one at a time: where morvale-server hashes passwords (a hash takes
// a few tenths of a second and 64 MiB), never on a thread that serves requests. The queue is bounded,
// so that a flood is turned away at once instead of waiting for minutes.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace morvale::server {

class HashWorker {
  public:
    enum class Queued { Yes, Full, Stopped };

    HashWorker(const char* threadName, std::size_t maxWaiting) : maxWaiting_(maxWaiting) {
        worker_ = std::thread([this, threadName] {
            pthread_setname_np(pthread_self(), threadName);
            Work();
        });
    }
    ~HashWorker() { Stop(); }
    HashWorker(const HashWorker&) = delete;
    HashWorker& operator=(const HashWorker&) = delete;

    // Queues `job` (taking it only when Yes).
    Queued Post(std::function<void()>& job) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) return Queued::Stopped;
            if (waiting_.size() >= maxWaiting_) return Queued::Full;
            waiting_.push_back(std::move(job));
        }
        wake_.notify_one();
        return Queued::Yes;
    }

    // Runs the jobs queued, then ends the thread; later ones are refused.
    void Stop() {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        wake_.notify_all();
        std::lock_guard join(joinMu_);
        if (worker_.joinable()) worker_.join();
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock lock(mu_);
                wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
                if (waiting_.empty()) return;  // stopping, and every queued job done
                next = std::move(waiting_.front());
                waiting_.pop_front();
            }
            next();
        }
    }

    std::size_t maxWaiting_;
    std::mutex mu_, joinMu_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> waiting_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace morvale::server
