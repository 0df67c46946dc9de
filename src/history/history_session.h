#pragma once

// The history of one sign-in, as the workbench and the command-line client keep it: the writer, a
// reader for the caller's thread and the recorder listening to the client. Opening it removes what
// is older than the days to keep.

#include <memory>

#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/history_writer.h"

namespace morvale {

class Client;

class HistorySession {
  public:
    // Null when nothing is to be kept (days <= 0; then no file is made). Throws HistoryError. The
    // client must have its signed-in operator.
    static std::unique_ptr<HistorySession> Open(Client& client, int days);
    ~HistorySession();
    HistorySession(const HistorySession&) = delete;
    HistorySession& operator=(const HistorySession&) = delete;

    HistoryWriter& writer() { return writer_; }
    HistoryStore& reader() { return reader_; }
    HistoryRecorder& recorder() { return recorder_; }

  private:
    HistorySession(Client& client, const std::string& path);

    Client& client_;
    HistoryWriter writer_;
    HistoryStore reader_;
    HistoryRecorder recorder_;
};

}  // namespace morvale
