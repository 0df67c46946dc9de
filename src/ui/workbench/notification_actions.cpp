#include "ui/workbench/notification_actions.h"

namespace morvale::ui {
namespace {

const QString kDefault = QStringLiteral("default");
const QString kAccept = QStringLiteral("accept");
const QString kReply = QStringLiteral("reply");

}  // namespace

ServiceCapabilities ServiceCapabilities::From(const QStringList& capabilities) {
    ServiceCapabilities s;
    s.actions = capabilities.contains(QStringLiteral("actions"));
    s.inlineReply = s.actions && capabilities.contains(QStringLiteral("inline-reply"));
    return s;
}

QStringList ActionsFor(const BalloonSubject& subject, const ServiceCapabilities& service) {
    // The default action is the click on the notification; services without buttons still report it.
    QStringList actions{kDefault, QStringLiteral(u"查看")};
    if (!service.actions) return actions;
    switch (subject.kind) {
        case BalloonSubject::kRequest:
            actions << kAccept << QStringLiteral(u"接受");
            break;
        case BalloonSubject::kMessage:
            // Where the reply can be typed into the notification, that is what "回复" offers.
            actions << (service.inlineReply ? kInlineReplyAction : kReply) << QStringLiteral(u"回复");
            break;
        case BalloonSubject::kNone:
            break;
    }
    return actions;
}

NotificationCommand CommandFor(const BalloonSubject& subject, const QString& action) {
    if (subject.kind == BalloonSubject::kNone || subject.vid.empty())
        return action == kDefault ? NotificationCommand::kClick : NotificationCommand::kNone;
    if (action == kDefault) return NotificationCommand::kView;
    if (subject.kind == BalloonSubject::kRequest && action == kAccept) return NotificationCommand::kAccept;
    // A service that shows the inline reply as a button first may invoke it as an action.
    if (subject.kind == BalloonSubject::kMessage && (action == kReply || action == kInlineReplyAction))
        return NotificationCommand::kReply;
    return NotificationCommand::kNone;
}

}  // namespace morvale::ui
