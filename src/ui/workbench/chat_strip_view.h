#pragma once

// The strip of the operator's open chats above the chat pane: one entry per chat, in the order they
// started, with its unseen-message count; the chat on screen is marked. A click asks for that chat.
// It shows a ChatStrip; following a session, it keeps that strip itself, from the session's
// callbacks and the chat on screen. It hides itself while there is no chat.

#include <QListWidget>
#include <memory>
#include <string>

#include "session/callback.h"

namespace morvale {
class ChatOnScreen;
class Client;
}  // namespace morvale

namespace morvale::ui {

class ChatStrip;

class ChatStripView : public QListWidget, public ClientListener {
    Q_OBJECT

  public:
    explicit ChatStripView(QWidget* parent = nullptr);
    ~ChatStripView() override;

    // From now on the strip shows the operator's open chats of `client`, the one on screen marked.
    void Follow(Client& client, ChatOnScreen& screen);
    void OnClientCallback(const CallbackInfo& info) override;
    // The strip followed; null before Follow.
    const ChatStrip* strip() const { return strip_.get(); }

    // Shows the strip's chats, `current` marked (none when it is not one of them).
    void Show(const ChatStrip& strip, const std::string& current);
    // The text of one entry: its title, and the unseen count in brackets when there is one.
    static QString EntryText(const QString& title, int unread);
    // The keys that change chats, named in the tooltips.
    void SetKeyHint(const QString& keys);

  signals:
    void ChatChosen(const std::string& vid);

  private:
    void Refresh();

    QString keyHint_;
    Client* client_ = nullptr;
    ChatOnScreen* screen_ = nullptr;
    std::unique_ptr<ChatStrip> strip_;
};

}  // namespace morvale::ui
