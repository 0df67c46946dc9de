#pragma once

// Applies the session's event batches on the Qt UI thread: the event thread posts each batch, the
// UI thread's event loop runs it in posting order. Nothing waits on either side.

#include <QObject>

#include "session/executor.h"

namespace morvale::ui {

class QtExecutor final : public QObject, public Executor {
    Q_OBJECT
  public:
    // The executor's tasks run on the thread that owns this object (create it on the UI thread).
    explicit QtExecutor(QObject* parent = nullptr);
    void Post(std::function<void()> task) override;
};

}  // namespace morvale::ui
