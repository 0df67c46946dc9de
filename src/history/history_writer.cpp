/*
 * Runs history writes on a worker thread that the constructor starts. Post queues a job and counts
 * it in posted_. Loop takes the whole queue, runs it inside one Begin/Commit, then adds the batch
 * to written_ and signals done_, which Flush waits on. After stop_ is set, Loop still drains the
 * queue before it returns.
 */
#include "history/history_writer.h"

#include <vector>

#include "core/log.h"

namespace morvale {

HistoryWriter::HistoryWriter(const std::string& path)
    : path_(path), store_(std::make_unique<HistoryStore>(path)), thread_([this] { Loop(); }) {}

HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HistoryWriter::Post(Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        ++posted_;
    }
    wake_.notify_one();
}

void HistoryWriter::Flush() {
    std::unique_lock lock(mutex_);
    // Only jobs posted before this point are awaited. With posted_ 7 and written_ 5, the call
    // returns once jobs 6 and 7 are processed, whatever arrives later.
    const std::uint64_t target = posted_;
    done_.wait(lock, [&] { return written_ >= target; });
}

std::string HistoryWriter::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

void HistoryWriter::Loop() {
    std::deque<Job> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left
            batch.swap(queue_);
        }
        std::string error;
        try {
            store_->Begin();
            for (Job& job : batch) {
                try {
                    job(*store_);
                } catch (const HistoryError& e) {
                    // One bad record does not cost the others theirs.
                    error = e.what();
                }
            }
            store_->Commit();
        } catch (const HistoryError& e) {
            error = e.what();
            store_->Rollback();
        }
        if (!error.empty()) LogLine("History", 1, error);
        // written_ advances even for a rolled-back batch, so Flush also returns on failure. The
        // error stays in lastError_ until a later one replaces it.
        const std::size_t count = batch.size();
        batch.clear();
        {
            std::lock_guard lock(mutex_);
            written_ += count;
            if (!error.empty()) lastError_ = error;
        }
        done_.notify_all();
    }
}

}  // namespace morvale
