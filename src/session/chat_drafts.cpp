/*
 * Keeps one unsent draft of the shared input box per chat key, and tracks which visitor and key
 * are on screen. With that, Show can save the box under the chat being left and hand back the
 * draft of the chat arriving. Keep is the write path used while the window runs, and it calls
 * `changed` only when a draft is really added, altered or erased.
 */
#include "session/chat_drafts.h"

#include "session/model.h"

namespace morvale {

std::string ChatDrafts::KeyOf(const Visitor* visitor) {
    if (visitor == nullptr) return {};
    if (visitor->chat != nullptr) return ChatKey(*visitor, *visitor->chat);
    return "visitor:" + visitor->vid;
}

std::optional<std::string> ChatDrafts::Show(std::string_view vid, std::string_view key, std::string_view box) {
    // Same visitor and same key: nothing moved, and the box keeps its text as it is.
    if (key == shownKey_ && vid == shownVid_) return std::nullopt;
    if (!vid.empty() && vid == shownVid_) {
        // The same visitor: what is in the box was typed for this chat under its new key.
        if (!shownKey_.empty()) Keep(shownKey_, {});
        shownKey_ = key;
        if (!shownKey_.empty()) Keep(shownKey_, box);
        return std::nullopt;
    }
    // The box still holds what was typed for the chat being left, so it is saved before shownKey_
    // moves on.
    if (!shownKey_.empty()) Keep(shownKey_, box);
    shownVid_ = vid;
    shownKey_ = key;
    return Draft(key);
}

void ChatDrafts::Typed(std::string_view box) {
    if (!shownKey_.empty()) Keep(shownKey_, box);
}

void ChatDrafts::Restore(const std::string& key, const std::string& html) {
    if (key.empty() || html.empty()) return;
    // try_emplace leaves an entry kept earlier in this run untouched, and it never calls
    // `changed`.
    drafts_.try_emplace(key, html);
}

std::string ChatDrafts::Draft(std::string_view key) const {
    const auto it = drafts_.find(key);
    return it == drafts_.end() ? std::string() : it->second;
}

void ChatDrafts::Keep(const std::string& key, std::string_view html) {
    const auto it = drafts_.find(key);
    if (html.empty()) {
        if (it == drafts_.end()) return;
        drafts_.erase(it);
    } else if (it != drafts_.end()) {
        if (it->second == html) return;
        it->second = html;
    } else {
        drafts_.emplace(key, html);
    }
    // Reached only on a real change; the unchanged and absent-erase cases returned above.
    if (changed) changed(key, std::string(html));
}

}  // namespace morvale
