/*
 * Runs one thread that repeatedly takes everything from incoming_ and passes it to the current
 * callback. mutex_ guards callback_ and the flags. Stop notifies cv_ and wakes incoming_, so
 * whichever wait the thread is in returns.
 */
#include "net/event_thread.h"

#include <chrono>
#include <exception>

#include "core/log.h"
#include "core/thread_name.h"

namespace morvale {

EventThread::EventThread(InQueue* incoming) : incoming_(incoming) {}

EventThread::~EventThread() { Stop(); }

void EventThread::SetCallback(BatchCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void EventThread::Start() {
    std::lock_guard lock(mutex_);
    if (started_ || terminated_) return;
    started_ = true;
    thread_ = std::thread([this] { Run(); });
}

void EventThread::Stop() {
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    cv_.notify_all();
    incoming_->Wake();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // stopped from its own body: it ends when that returns
    } else {
        thread_.join();
    }
}

void EventThread::Run() {
    NameThisThread("mv-event");
    std::unique_lock lock(mutex_);
    while (!terminated_) {
        BatchCallback callback = callback_;
        // The callback runs without the lock, so it may call SetCallback or Stop without blocking
        // on mutex_.
        lock.unlock();
        InPacketList batch = incoming_->TakeAll();
        const bool idle = batch.empty();
        if (!batch.empty() && callback) {
            try {
                callback(std::move(batch));
            } catch (const std::exception& e) {
                LogLine("Net", LogMsgType::Exception, std::string("event callback: ") + e.what());
            } catch (...) {
                LogLine("Net", LogMsgType::Exception, "event callback: Catch ... Exception");
            }
        }
        batch.clear();
        if (idle) {
            // With nothing taken, the thread blocks until items arrive, then loops straight to
            // TakeAll without the 5 ms wait.
            incoming_->WaitForItems();
            lock.lock();
            continue;
        }
        lock.lock();
        // Ends early only on stop. Other notifications re-test the predicate and keep waiting.
        cv_.wait_for(lock, std::chrono::milliseconds(kPollMs), [this] { return terminated_; });
    }
}

}  // namespace morvale
