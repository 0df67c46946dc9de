/*
 * Keeps the on-screen visitor by id and tells each follower about it. A Show or Retell made from
 * inside a follower only sets toldAgain_. The outer loop then starts again from the first follower
 * with the newest visitor.
 */
#include "session/chat_on_screen.h"

#include "session/client.h"

namespace morvale {

Visitor* ChatOnScreen::visitor() const {
    return vid_.empty() ? nullptr : FindVisitor(client_.visitors(), vid_);
}

bool ChatOnScreen::Show(const Visitor* visitor) {
    const std::string vid = visitor != nullptr ? visitor->vid : std::string();
    if (vid == vid_) return false;
    vid_ = vid;
    client_.unseen().Viewing(vid_);
    Tell();
    return true;
}

void ChatOnScreen::Retell() { Tell(); }

void ChatOnScreen::Tell() {
    if (telling_) {
        toldAgain_ = true;
        return;
    }
    telling_ = true;
    do {
        toldAgain_ = false;
        for (const Follower& follow : followers_) {
            // visitor() is looked up again on each call, so a follower always gets the record in
            // the list as it is now.
            follow(visitor());
            if (toldAgain_) break;  // the rest hear of the newer one
        }
    } while (toldAgain_);
    telling_ = false;
}

}  // namespace morvale
