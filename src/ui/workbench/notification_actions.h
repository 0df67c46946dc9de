#pragma once

// What a desktop notification is about and what its buttons do. A request's notification offers
// "接受" and "查看", a message's "回复" (typed into the notification itself where the service can take
// a reply there); a click on the notification does what "查看" does. Notifications about nothing in
// particular keep the plain click. Kept apart from D-Bus, so that the routing is checked on its own.

#include <QString>
#include <QStringList>
#include <string>

namespace morvale::ui {

struct BalloonSubject {
    enum Kind { kNone, kRequest, kMessage };
    Kind kind = kNone;
    std::string vid;  // the visitor it is about

    bool operator==(const BalloonSubject&) const = default;
};

// What the notification service can do (from its GetCapabilities answer).
struct ServiceCapabilities {
    bool actions = false;
    bool inlineReply = false;

    static ServiceCapabilities From(const QStringList& capabilities);
};

enum class NotificationCommand {
    kClick,   // the plain click of a notification about nothing in particular
    kAccept,  // accept the visitor's request (as a double-click on its row does)
    kView,    // bring the window up with the visitor selected
    kReply,   // bring the window up in the visitor's chat, the keyboard in the input
    kNone,    // an action this program never offered
};

// The action list of the Notify call: identifiers and labels in turn.
QStringList ActionsFor(const BalloonSubject& subject, const ServiceCapabilities& service);
// What an invoked action (its identifier) asks for.
NotificationCommand CommandFor(const BalloonSubject& subject, const QString& action);

// The identifier of the action a service with inline replies shows as a reply field.
inline const QString kInlineReplyAction = QStringLiteral("inline-reply");

}  // namespace morvale::ui
