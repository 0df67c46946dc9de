#pragma once

// The operator's own open chats as the strip above the chat pane shows them: which chats, in the
// order they started, how many visitor messages each holds that the operator has not looked at (read
// from the session's count), and which chat the next-chat and previous-chat keys go to. Chats are
// kept by visitor id, so a full visitor list, which replaces every record, keeps their order. No
// widgets here.

#include <cstdint>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "session/unseen_messages.h"

namespace morvale::ui {

class ChatStrip {
  public:
    struct Chat {
        std::string vid;
        std::string title;  // what the strip shows for the chat (GBK)
        DateTime startTime = 0;
    };

    explicit ChatStrip(const UnseenMessages& unseen) : unseen_(unseen) {}

    // The chats that are open now (any order). Chats no longer open go; new ones join in the order
    // they started (the same start time: the order they were first seen). True when anything shown
    // changed.
    bool Sync(const std::vector<Chat>& open);

    // The chat's messages the operator has not looked at.
    int Unseen(const std::string& vid) const { return unseen_.Of(vid); }

    const std::vector<Chat>& Chats() const { return chats_; }
    int IndexOf(const std::string& vid) const;

    // Where the next-chat key goes from `current` (which may be no chat of the strip): a chat with
    // unseen messages first, the earliest started of them; otherwise the chat started after the
    // current one, round to the first. Empty when there is nowhere else to go.
    std::string Next(const std::string& current) const;
    // The same backwards: an unseen chat first (the latest started of them), else the chat started
    // before the current one, round to the last.
    std::string Previous(const std::string& current) const;

  private:
    std::string Step(const std::string& current, bool forward) const;

    const UnseenMessages& unseen_;
    std::vector<Chat> chats_;
    std::vector<std::uint64_t> seenOrder_;  // beside chats_: when each was first seen
    std::uint64_t nextSeen_ = 0;
};

}  // namespace morvale::ui
