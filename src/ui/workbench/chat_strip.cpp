/*
 * Keeps the strip's chats in start order and picks where the chat-switch keys go. Sync rebuilds
 * the list from the open chats each time, carrying each chat's first-seen number over by visitor
 * id, so chats with the same start time keep a stable order; Step, behind Next and Previous, reads
 * that order together with the session's unseen counts.
 */
#include "ui/workbench/chat_strip.h"

#include <algorithm>
#include <numeric>

namespace morvale::ui {

bool ChatStrip::Sync(const std::vector<Chat>& open) {
    std::vector<Chat> chats;
    std::vector<std::uint64_t> seen;
    for (const Chat& c : open) {
        // Chats without a visitor id, and repeats of an id already taken, are left out.
        if (c.vid.empty() ||
            std::any_of(chats.begin(), chats.end(), [&](const Chat& k) { return k.vid == c.vid; }))
            continue;
        const int old = IndexOf(c.vid);
        chats.push_back(c);
        // A chat already in the strip keeps its number; only a new one takes the next.
        seen.push_back(old >= 0 ? seenOrder_[old] : nextSeen_++);
    }
    std::vector<std::size_t> order(chats.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (chats[a].startTime != chats[b].startTime) return chats[a].startTime < chats[b].startTime;
        return seen[a] < seen[b];
    });
    std::vector<Chat> sorted;
    std::vector<std::uint64_t> sortedSeen;
    for (std::size_t i : order) {
        sorted.push_back(std::move(chats[i]));
        sortedSeen.push_back(seen[i]);
    }
    // Only ids and titles count as a change; unseen counts and start times do not.
    const bool changed =
        sorted.size() != chats_.size() ||
        !std::equal(sorted.begin(), sorted.end(), chats_.begin(),
                    [](const Chat& a, const Chat& b) { return a.vid == b.vid && a.title == b.title; });
    chats_ = std::move(sorted);
    seenOrder_ = std::move(sortedSeen);
    return changed;
}

int ChatStrip::IndexOf(const std::string& vid) const {
    for (std::size_t i = 0; i < chats_.size(); ++i)
        if (chats_[i].vid == vid) return static_cast<int>(i);
    return -1;
}

std::string ChatStrip::Next(const std::string& current) const { return Step(current, true); }

std::string ChatStrip::Previous(const std::string& current) const { return Step(current, false); }

std::string ChatStrip::Step(const std::string& current, bool forward) const {
    const int n = static_cast<int>(chats_.size());
    // Unseen messages wait for an answer: they come before any round through the chats.
    for (int k = 0; k < n; ++k) {
        // Forward scans from the earliest started, backward from the latest.
        const Chat& c = chats_[forward ? k : n - 1 - k];
        if (Unseen(c.vid) > 0 && c.vid != current) return c.vid;
    }
    const int at = IndexOf(current);
    // When current is not in the strip, go to the first (or last) chat, or nowhere if the strip is
    // empty.
    if (at < 0) return n > 0 ? chats_[forward ? 0 : n - 1].vid : std::string();
    if (n < 2) return {};
    // Adding n - 1 steps back without going negative: with n = 3 and at = 0, backward gives (0 +
    // 2) % 3 = 2, the last chat.
    return chats_[(at + (forward ? 1 : n - 1)) % n].vid;
}

}  // namespace morvale::ui
