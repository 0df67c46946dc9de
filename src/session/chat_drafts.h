#pragma once

// What the operator has typed and not sent, one draft per chat. All chats share one input box: the
// window tells this book which chat is on screen and what the box holds, and puts back what the book
// answers, so that text typed for one visitor never goes to another. Drafts are GBK HTML as the input
// gives them; `changed` hears of every draft kept or dropped, to store it across restarts.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace morvale {

struct ChatSession;
struct Visitor;

class ChatDrafts {
  public:
    // The key a chat's draft is kept under: the chat's own key when the visitor has a chat (the same
    // key the history stores it under), else one of the visitor's, empty without a visitor.
    static std::string KeyOf(const Visitor* visitor);

    // The chat on screen is now `key` of visitor `vid` (both empty: none) and the box holds `box`.
    // When another chat came on screen, the box's text is kept with the chat it was typed for and the
    // answer is what the box is to show now (empty when that chat has no draft). When the same visitor
    // stays on screen and only its chat's key changed (a request became a chat), the text stays in the
    // box and moves to the new key: no answer.
    std::optional<std::string> Show(std::string_view vid, std::string_view key, std::string_view box);

    // The box's text changed: kept as the draft of the chat on screen (dropped when empty).
    void Typed(std::string_view box);

    // Drafts found in the store at start; a draft already kept in this run wins.
    void Restore(const std::string& key, const std::string& html);

    // The draft kept for `key`; empty when none.
    std::string Draft(std::string_view key) const;
    const std::string& shownKey() const { return shownKey_; }

    // A draft kept (html not empty) or dropped (html empty).
    std::function<void(const std::string& key, const std::string& html)> changed;

  private:
    void Keep(const std::string& key, std::string_view html);

    std::map<std::string, std::string, std::less<>> drafts_;
    std::string shownVid_;
    std::string shownKey_;
};

}  // namespace morvale
