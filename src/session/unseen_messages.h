#pragma once

// The visitor messages the operator has not looked at yet, counted per chat: the one owner that the
// workbench's strip, counters and tray, and the command-line client read. Chats are kept by visitor
// id, so a full visitor list, which replaces every record, keeps them; they are listed in the order
// their first unseen message came. One rule clears a count: the chat is on screen, or it is no longer
// one of the operator's own open chats (ended, handed over, the visitor gone).

#include <string>
#include <string_view>
#include <vector>

#include "session/model.h"

namespace morvale {

class UnseenMessages {
  public:
    struct Chat {
        std::string vid;
        int count = 0;
    };

    // `count` visitor lines (or lines that want the operator's eye) arrived in the visitor's chat;
    // nothing is counted for the chat on screen.
    void Arrived(std::string_view vid, int count = 1);
    // The operator now looks at this chat (empty: at none). True when a count went.
    bool Viewing(std::string_view vid);
    const std::string& viewing() const { return viewing_; }
    // Applies the rule to what the records say now. True when a count went.
    bool Settle(const VisitorList& visitors, std::string_view opId);

    int Of(std::string_view vid) const;
    // How many chats have unseen messages.
    int ChatCount() const { return static_cast<int>(chats_.size()); }
    // Those chats, the one waiting longest first.
    const std::vector<Chat>& Chats() const { return chats_; }

  private:
    std::vector<Chat> chats_;
    std::string viewing_;
};

}  // namespace morvale
