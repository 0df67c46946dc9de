#pragma once

// Keeps the history of a sign-in: listens to the session's callbacks as a window does and queues
// every new transcript line of the chats this operator serves or follows for the writer. The
// operator's own messages raise no callback; whoever sends one calls Sync for its visitor.
//
// When a chat of this operator is first seen and the store already holds it (the program ended in
// the middle of it), its stored lines are put back in front of the transcript, marked as restored.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "history/history_store.h"
#include "history/history_writer.h"
#include "session/callback.h"
#include "session/model.h"

namespace morvale {

class Client;

class HistoryRecorder : public ClientListener {
  public:
    // reader: a connection of the caller's thread, used to bring back restored text. The client gives
    // the visitor list and the signed-in operator.
    HistoryRecorder(const Client& client, HistoryWriter& writer, HistoryStore& reader);

    void OnClientCallback(const CallbackInfo& info) override;

    // Records what is new in the visitor's current chat, when it is one to keep.
    void Sync(Visitor& visitor);

    // The key a chat is stored under: the service's record id, or one made from the visitor and
    // the chat's time when the service gave none.
    static std::string ChatKey(const Visitor& visitor, const ChatSession& chat);

  private:
    struct Tracked {
        std::string key;
        std::unordered_set<std::size_t> lines;  // hashes of the lines already queued
        std::string opName;
        std::string guestName;  // noted by an operator during the chat, it is stored then
        bool ended = false;
    };

    void Track(Visitor& visitor, bool following);
    void Restore(ChatSession& chat, Tracked& tracked);

    const Client& client_;
    HistoryWriter& writer_;
    HistoryStore& reader_;
    std::unordered_map<std::string, Tracked> chats_;  // by key
};

}  // namespace morvale
