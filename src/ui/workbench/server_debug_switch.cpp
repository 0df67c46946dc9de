#include "ui/workbench/server_debug_switch.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>

#include "session/client.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

// Parented to the target, so the switch is deleted with it.
ServerDebugSwitch::ServerDebugSwitch(Client& client, QObject* target, QLabel* mark)
    : QObject(target), client_(client), mark_(mark) {
    target->installEventFilter(this);
}

bool ServerDebugSwitch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress) return QObject::eventFilter(watched, event);
    const auto* press = static_cast<QMouseEvent*>(event);
    // A press without Alt goes on to the target untouched. With Alt, a button other than left or
    // right does nothing.
    if (!(press->modifiers() & Qt::AltModifier)) return false;
    if (press->button() == Qt::RightButton) {
        // The clipboard text is trimmed and converted to GBK before it is sent.
        client_.RequestUrl(ToGbk(QGuiApplication::clipboard()->text().trimmed()));
        mark_->setText(QStringLiteral(u"调试模式"));
        // Only called when a hook was set with SetUpdateCheck.
        if (updateCheck_) updateCheck_(false);
    } else if (press->button() == Qt::LeftButton) {
        client_.SetDebugCookie();
        mark_->setText(QString());
        if (updateCheck_) updateCheck_(true);
    }
    // The press still selects a tab, as without Alt.
    return false;
}

}  // namespace morvale::ui
