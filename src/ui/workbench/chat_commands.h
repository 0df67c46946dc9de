#pragma once

// What the operator does to chats, from whichever place asks: the header's buttons, the counters,
// the list (double-click, Enter), the keys, the tray and the notifications' buttons. Each acts on
// the chat on screen, or puts a chat there first.

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace morvale {
class ChatOnScreen;
class Client;
struct ActionCheck;
struct CallbackInfo;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class ChatPane;
class OperatorAttention;
class VisitorDialogs;
class VisitorListView;
struct BalloonSubject;

class ChatCommands : public QObject {
    Q_OBJECT
  public:
    ChatCommands(Client& client, ChatOnScreen& screen, OperatorAttention& attention, VisitorListView& list,
                 ChatPane& chatPane, QWidget* window);

    // What the window does for the commands: the tray goes back to what is left to look at, the
    // window comes to the front, the status bar says something for a while.
    std::function<void()> seen = [] {};
    std::function<void()> bringUp = [] {};
    std::function<void(const QString& text, int msecs)> say = [](const QString&, int) {};

    void SetEndChatConfirm(bool confirm) { endChatConfirm_ = confirm; }
    void SetPopupOnRequest(bool popup) { popupOnRequest_ = popup; }
    VisitorDialogs& dialogs() const { return *dialogs_; }

    // Puts the visitor's chat on screen (the list's selection follows); nothing for null.
    void Focus(Visitor* visitor);
    // Puts one of my open chats on screen.
    void FocusChat(const std::string& vid);
    // Accepts the request or transfer on screen (double-click, Enter, counters).
    void AcceptFocused();
    // The header's commands on the chat on screen.
    void AcceptRequest();
    void EndChat();
    void Invite();
    void Force();
    // The counters: the next request, the next chat with unseen messages.
    void NextRequest();
    void NextUnread();
    void AcceptLongestWaiting();
    // Switches to one of my open chats, to answer it.
    void SwitchTo(const std::string& vid);
    // The tray or a balloon was clicked: what was notified goes on screen.
    void OpenNotified();
    void NotificationAction(const BalloonSubject& subject, const QString& action);
    void NotificationReply(const BalloonSubject& subject, const QString& text);
    // Requests and chats may bring the window forward once the operator has been told.
    void AfterCallback(const CallbackInfo& info);

  private:
    // Tells the operator why an action is refused, when it is refused for a reason.
    void WarnIfForbidden(const ActionCheck& check);

    Client& client_;
    ChatOnScreen& screen_;
    OperatorAttention& attention_;
    VisitorListView& list_;
    ChatPane& chatPane_;
    QWidget* window_;
    VisitorDialogs* dialogs_;
    bool endChatConfirm_ = false;
    bool popupOnRequest_ = false;
};

}  // namespace morvale::ui
