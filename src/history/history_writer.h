#pragma once

// Writes to the history on a thread of its own, so that recording costs the UI thread a queue push.
// Whatever is queued is written in one transaction as soon as the thread gets to it: under load the
// transactions grow, and a crash loses only what was still waiting in memory (well under a second).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "history/history_store.h"

namespace morvale {

class HistoryWriter {
  public:
    using Job = std::function<void(HistoryStore&)>;

    // Opens the store on the calling thread, so that a file that cannot be opened is reported at
    // once (HistoryError), then starts the thread.
    explicit HistoryWriter(const std::string& path);
    // Writes what is queued, then stops.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    const std::string& path() const { return path_; }

    void Post(Job job);
    // Returns once everything posted before the call is committed (or has failed).
    void Flush();
    // The most recent failure (a full disk, a removed folder); empty when all went well.
    std::string lastError() const;

  private:
    void Loop();

    std::string path_;
    std::unique_ptr<HistoryStore> store_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t written_ = 0;
    bool stop_ = false;
    std::string lastError_;
    std::thread thread_;
};

}  // namespace morvale
