#pragma once

// The chat on screen: the one visitor whose chat the workbench shows. Everything that names "the
// chat in view" follows it instead of keeping its own copy: the header's commands, the transcript,
// where typed text goes, the detail panel, the history pane and the list's selection. The visitor is
// kept by id, so after a full visitor list, which replaces every record, the same visitor's new
// record is on screen. Putting a chat on screen is what ends its unseen messages.

#include <functional>
#include <string>
#include <vector>

#include "session/model.h"

namespace morvale {

class Client;

class ChatOnScreen {
  public:
    // Told the visitor now on screen (null: none), in the order the followers came.
    using Follower = std::function<void(Visitor* visitor)>;

    explicit ChatOnScreen(Client& client) : client_(client) {}
    ChatOnScreen(const ChatOnScreen&) = delete;
    ChatOnScreen& operator=(const ChatOnScreen&) = delete;

    // The visitor on screen in the records as they are now; null when none (or no longer listed).
    Visitor* visitor() const;
    const std::string& vid() const { return vid_; }
    bool Shows(const Visitor* visitor) const { return visitor != nullptr && visitor == this->visitor(); }

    // Puts the visitor's chat on screen (null: none). The followers are told when that is another
    // visitor than before; a change asked for while they are being told is told after them. True
    // when it changed.
    bool Show(const Visitor* visitor);
    // Tells the followers again what is on screen (its record was replaced by a full list).
    void Retell();
    void Follow(Follower follower) { followers_.push_back(std::move(follower)); }

  private:
    void Tell();

    Client& client_;
    std::string vid_;
    std::vector<Follower> followers_;
    bool telling_ = false;
    bool toldAgain_ = false;  // changed again while the followers were told
};

}  // namespace morvale
