#include "ui/common/qt_executor.h"

#include <QMetaObject>

namespace morvale::ui {

QtExecutor::QtExecutor(QObject* parent) : QObject(parent) {}

void QtExecutor::Post(std::function<void()> task) {
    // A queued call on one receiver keeps the posting order; it is dropped with the receiver.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

}  // namespace morvale::ui
