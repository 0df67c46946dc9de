#pragma once

// A periodic tick that runs only while a window can be seen: it stops when the window is hidden
// (closed to the tray) or minimised, so that a program waiting in the tray wakes for nothing it
// shows, and ticks once at once when the window comes back, so that what it shows is current
// before the next period.

#include <QObject>
#include <QTimer>
#include <functional>

class QWidget;

namespace morvale::ui {

class VisibleTicker : public QObject {
    Q_OBJECT
  public:
    VisibleTicker(QWidget* window, int periodMs, std::function<void()> tick);

    bool running() const { return timer_.isActive(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Follow();

    QWidget* window_;
    QTimer timer_;
    std::function<void()> tick_;
};

}  // namespace morvale::ui
