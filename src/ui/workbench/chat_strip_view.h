#pragma once

// The strip of the operator's open chats above the chat pane: one entry per chat, in the order they
// started, with its unseen-message count; the chat on screen is marked. A click asks for that chat.
// It shows a ChatStrip and keeps no state of its own; it hides itself while there is no chat.

#include <QListWidget>
#include <string>

namespace morvale::ui {

class ChatStrip;

class ChatStripView : public QListWidget {
    Q_OBJECT

  public:
    explicit ChatStripView(QWidget* parent = nullptr);

    // Shows the strip's chats, `current` marked (none when it is not one of them).
    void Show(const ChatStrip& strip, const std::string& current);
    // The text of one entry: its title, and the unseen count in brackets when there is one.
    static QString EntryText(const QString& title, int unread);
    // The keys that change chats, named in the tooltips.
    void SetKeyHint(const QString& keys);

  signals:
    void ChatChosen(const std::string& vid);

  private:
    QString keyHint_;
};

}  // namespace morvale::ui
