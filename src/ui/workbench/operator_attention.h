#pragma once

// What waits for the operator, kept apart from the widgets that show it: the visitor notified last
// (whom a click on the tray opens), and which session callback calls for which notification; the
// chats with unseen messages and the requests waiting are read from the session. Visitors are kept by
// id, so a full visitor list, which replaces every record, changes nothing here but drops the ones
// gone. It listens to the session itself, before the window does, so that the operator is told
// before the window acts on the news; the window connects the signals to its counters and its
// notifier.

#include <QObject>
#include <string>

#include "session/callback.h"
#include "ui/workbench/notifier.h"

namespace morvale {
class ChatOnScreen;
class Client;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class OperatorAttention : public QObject, public ClientListener {
    Q_OBJECT
  public:
    // Listens to the client from now on; `screen` says whose chat the window shows.
    OperatorAttention(Client& client, const ChatOnScreen& screen, QObject* parent = nullptr);
    ~OperatorAttention() override;

    void OnClientCallback(const CallbackInfo& info) override;
    // The re-login state of the tray, on and off.
    void ReloginStarted();
    void ReloginEnded();

    // The chat whose unseen messages have waited longest; null when there is none.
    Visitor* NextUnread() const;
    // The visitor notified last, forgotten; null when there is none.
    Visitor* TakeNotified();
    bool hasNotified() const { return !notified_.empty(); }

    // The chats with unseen messages (the session's count).
    int unreadCount() const;
    // Visitors asking for a chat and transfers offered to this operator.
    int pendingCalls() const;

  signals:
    // The counts behind the counter buttons may have changed.
    void CountersChanged();
    // Tell the operator: `visitor` is valid only during the call (null for a reset and the re-login).
    void Notify(Notifier::Kind kind, const Visitor* visitor, const Visitor* current);

  private:
    void Notified(Notifier::Kind kind, const Visitor& visitor, const Visitor* current);
    Visitor* Find(const std::string& vid) const;

    Client& client_;
    const ChatOnScreen& screen_;
    std::string notified_;
};

}  // namespace morvale::ui
