#pragma once

// The header bar (pnlhead): the chat commands, the counters of requests, unseen chats and messages
// left, the name of the visitor on screen, the web-page buttons and the menu button. The request
// and unseen counters are also in the input bar (btnCallNum, btnMsgNum), placed there by the window.

#include <QString>
#include <QWidget>

class QMenu;
class QToolButton;

namespace morvale {
class ChatOnScreen;
}

namespace morvale::ui {

class ChatCommands;

class WorkbenchHeader : public QWidget {
    Q_OBJECT
  public:
    WorkbenchHeader(ChatOnScreen& screen, ChatCommands& commands, QWidget* parent);

    // The input bar's copies of the request and unseen counters.
    QToolButton* callCounter() const { return btnCallNum; }
    QToolButton* unreadCounter() const { return btnMsgNum; }
    // The menu btnMenu opens.
    void SetMenu(QMenu* menu);
    void ShowCounters(int calls, int unread, int leaveMsgs);
    // `acceptHint` names the key that accepts the longest waiting request (empty: none).
    void SetKeyHints(const QString& acceptHint);

  signals:
    // A web-page button: the service's page at `path`, logged with `logText`.
    void PageRequested(const char* path, const char* logText);

  private:
    QToolButton* Button(const char* name, const QString& caption, const QString& hint = {});
    void AddWebButtons();

    QToolButton* btnAccept;
    QToolButton* btnEndChat;
    QToolButton* btnInvite;
    QToolButton* btnInitialChat;
    QToolButton* btnCallNum;
    QToolButton* btnMsgNum;
    QToolButton* btnCallNum2;
    QToolButton* btnMsgNum2;
    QToolButton* btnLeavemsg2;
    QToolButton* btnMenu = nullptr;
};

}  // namespace morvale::ui
