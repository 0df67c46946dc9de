/*
 * Keeps per-chat unseen counts in first-arrival order, plus the chat on screen; Arrived only adds,
 * while Viewing and Settle erase whole entries and never lower a count in part.
 */
#include "session/unseen_messages.h"

#include <algorithm>

#include "session/chat_rules.h"

namespace morvale {

void UnseenMessages::Arrived(std::string_view vid, int count) {
    // An empty id, a zero or negative count and the chat on screen are skipped, so that chat never
    // gets an entry.
    if (vid.empty() || count <= 0 || vid == viewing_) return;
    const auto it = std::find_if(chats_.begin(), chats_.end(), [&](const Chat& c) { return c.vid == vid; });
    if (it != chats_.end()) {
        it->count += count;
    } else {
        chats_.push_back({std::string(vid), count});
    }
}

bool UnseenMessages::Viewing(std::string_view vid) {
    viewing_ = std::string(vid);
    return std::erase_if(chats_, [&](const Chat& c) { return c.vid == viewing_; }) > 0;
}

bool UnseenMessages::Settle(const VisitorList& visitors, std::string_view opId) {
    return std::erase_if(chats_, [&](const Chat& c) {
               return c.vid == viewing_ || FindMyOpenChat(visitors, c.vid, opId) == nullptr;
           }) > 0;
}

int UnseenMessages::Of(std::string_view vid) const {
    const auto it = std::find_if(chats_.begin(), chats_.end(), [&](const Chat& c) { return c.vid == vid; });
    return it != chats_.end() ? it->count : 0;
}

}  // namespace morvale
