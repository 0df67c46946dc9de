/*
 * Drives a QTimer from what the watched window shows: an event filter on the window calls Follow
 * on every show, hide and window-state change, and Follow starts or stops the timer so that it
 * runs exactly while the window is visible and not minimised.
 */
#include "ui/common/visible_ticker.h"

#include <QEvent>
#include <QWidget>

namespace morvale::ui {

VisibleTicker::VisibleTicker(QWidget* window, int periodMs, std::function<void()> tick)
    : QObject(window), window_(window), tick_(std::move(tick)) {
    timer_.setInterval(periodMs);
    connect(&timer_, &QTimer::timeout, this, [this] { tick_(); });
    window_->installEventFilter(this);
    // The timer is matched to the window's state at once, so a window already on screen ticks
    // right away.
    Follow();
}

bool VisibleTicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::WindowStateChange:
                Follow();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void VisibleTicker::Follow() {
    const bool seen = window_->isVisible() && !window_->isMinimized();
    // Repeated events in the same state change nothing, so a second Show does not fire an extra
    // tick.
    if (seen == timer_.isActive()) return;
    if (seen) {
        tick_();  // catch up with the time spent away
        timer_.start();
    } else {
        timer_.stop();
    }
}

}  // namespace morvale::ui
