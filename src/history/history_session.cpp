/*
 * Opens the history file of the client's signed-in operator and queues the removal of
 * conversations older than the kept days. It then registers the recorder as a listener on the
 * client; the destructor unregisters it.
 */
#include "history/history_session.h"

#include "history/history_location.h"
#include "session/client.h"

namespace morvale {

std::unique_ptr<HistorySession> HistorySession::Open(Client& client, int days) {
    const User* user = client.user();
    if (days <= 0 || user == nullptr) return nullptr;
    std::unique_ptr<HistorySession> session(
        new HistorySession(client, HistoryFilePath(user->site, user->loginName)));
    const DateTime cutoff = HistoryCutoff(days, ServiceNow());
    session->writer_.Post([cutoff](HistoryStore& store) { store.RemoveBefore(cutoff); });
    client.RegisterWindow(&session->recorder_);
    return session;
}

HistorySession::HistorySession(Client& client, const std::string& path)
    : client_(client), writer_(path), reader_(path), recorder_(client, writer_, reader_) {}

// Unregistering in the body runs before any member is destroyed, so no callback reaches a recorder
// being torn down.
HistorySession::~HistorySession() { client_.UnregisterWindow(&recorder_); }

}  // namespace morvale
