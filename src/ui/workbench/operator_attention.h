#pragma once

// What waits for the operator, kept apart from the widgets that show it: the chats with messages not
// yet seen (oldest first), the visitor notified last (whom a click on the tray opens), the number of
// requests waiting, and which session callback calls for which notification. Visitors are kept by id,
// so a full visitor list, which replaces every record, changes nothing here but drops the ones gone.
// The window connects the signals to its counters and its notifier.

#include <QObject>
#include <string>
#include <vector>

#include "ui/workbench/notifier.h"

namespace morvale {
class Client;
struct CallbackInfo;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class OperatorAttention : public QObject {
    Q_OBJECT
  public:
    explicit OperatorAttention(const Client& client, QObject* parent = nullptr);

    // Takes a session callback; `current` is the visitor whose chat the window shows.
    void OnCallback(const CallbackInfo& info, const Visitor* current);
    // The re-login state of the tray, on and off.
    void ReloginStarted();
    void ReloginEnded();

    // The operator looked at this visitor's chat: it is no longer unseen.
    void Seen(const Visitor& visitor);
    // The oldest unseen chat, taken off the queue; null when there is none.
    Visitor* TakeNextUnread();
    // The visitor notified last, forgotten and taken off the queue; null when there is none.
    Visitor* TakeNotified();
    bool hasNotified() const { return !notified_.empty(); }

    int unreadCount() const { return static_cast<int>(unread_.size()); }
    // Visitors asking for a chat and transfers offered to this operator.
    int pendingCalls() const;

  signals:
    // The counts behind the counter buttons may have changed.
    void CountersChanged();
    // Tell the operator: `visitor` is valid only during the call (null for a reset and the re-login).
    void Notify(Notifier::Kind kind, const Visitor* visitor, const Visitor* current);

  private:
    void Notified(Notifier::Kind kind, const Visitor& visitor, const Visitor* current);
    void AddUnread(const Visitor& visitor, const Visitor* current);
    void ForgetUnread(const std::string& vid);
    // After a full list: the ids whose visitors are no longer in the records go.
    void DropGone();
    Visitor* Find(const std::string& vid) const;

    const Client& client_;
    std::vector<std::string> unread_;
    std::string notified_;
};

}  // namespace morvale::ui
