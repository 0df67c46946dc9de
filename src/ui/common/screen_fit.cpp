#include "ui/common/screen_fit.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace morvale::ui {

QRect FitInside(QRect frame, const QRect& available) {
    frame.setWidth(std::min(frame.width(), available.width()));
    frame.setHeight(std::min(frame.height(), available.height()));
    const int x = std::clamp(frame.x(), available.left(), available.right() + 1 - frame.width());
    const int y = std::clamp(frame.y(), available.top(), available.bottom() + 1 - frame.height());
    frame.moveTo(x, y);
    return frame;
}

QRect FirstStartRect(const QRect& available, const QSize& minimum) {
    QSize size(available.width() * 4 / 5, available.height() * 4 / 5);
    size = size.expandedTo(minimum).boundedTo(available.size());
    QRect rect(QPoint(), size);
    rect.moveCenter(available.center());
    return rect;
}

namespace {

std::optional<QList<int>> ParseInts(const std::string& text) {
    QList<int> values;
    for (const QString& part : QString::fromStdString(text).split(QLatin1Char(','))) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        if (!ok) return std::nullopt;
        values.push_back(value);
    }
    return values;
}

std::string IntsText(const QList<int>& values) {
    QStringList parts;
    for (int v : values) parts << QString::number(v);
    return parts.join(QLatin1Char(',')).toStdString();
}

}  // namespace

std::optional<QRect> ParseRect(const std::string& text) {
    const auto values = ParseInts(text);
    if (!values || values->size() != 4 || (*values)[2] <= 0 || (*values)[3] <= 0) return std::nullopt;
    return QRect((*values)[0], (*values)[1], (*values)[2], (*values)[3]);
}

std::string RectText(const QRect& rect) { return IntsText({rect.x(), rect.y(), rect.width(), rect.height()}); }

std::optional<QList<int>> ParseSizes(const std::string& text) {
    auto values = ParseInts(text);
    if (!values || values->isEmpty()) return std::nullopt;
    for (int v : *values)
        if (v < 0) return std::nullopt;
    return values;
}

std::string SizesText(const QList<int>& sizes) { return IntsText(sizes); }

bool WindowsPlaceable() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void ScreenKeeper::SetAnchor(QWidget* anchor) { anchor_ = anchor; }

void ScreenKeeper::Keep(QWidget* window) const {
    if (!WindowsPlaceable()) return;
    QScreen* screen = anchor_ && anchor_ != window && anchor_->isVisible()
                          ? anchor_->screen()
                          : QGuiApplication::screenAt(window->geometry().center());
    if (screen == nullptr) screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    // The window manager's frame is known only once a window has been decorated; before that the
    // main window's frame stands in for it (the same window manager draws both), or a usual title
    // bar and border. Each side takes the larger: a few pixels to spare never put a window off screen.
    const auto marginsOf = [](const QWidget& w) {
        const QRect g = w.geometry();
        const QRect f = w.frameGeometry();
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    };
    QMargins estimate(8, 32, 8, 8);
    if (anchor_ && anchor_ != window && anchor_->isVisible()) estimate = marginsOf(*anchor_);
    const QMargins known = marginsOf(*window);
    const QMargins frame(std::max(known.left(), estimate.left()), std::max(known.top(), estimate.top()),
                         std::max(known.right(), estimate.right()), std::max(known.bottom(), estimate.bottom()));
    const QRect wanted = window->geometry() + frame;
    const QRect fitted = FitInside(wanted, screen->availableGeometry()) - frame;
    if (fitted != window->geometry()) window->setGeometry(fitted);
}

bool ScreenKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        const Qt::WindowType type = widget->windowType();
        // Windows the window manager does not place are left alone: the tray icon is one, and moving
        // it would move it inside the tray host.
        const bool unmanaged =
            (widget->windowFlags() & (Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint)) != 0;
        if (widget->isWindow() && !unmanaged && (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool) &&
            !(widget->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
            if (qobject_cast<QDialog*>(widget) != nullptr) {
                // A dialog centres itself on its owner in its own show handler, which runs after this
                // filter (and would not, were it moved here): it is kept on the screen just after.
                QTimer::singleShot(0, widget, [this, widget] { Keep(widget); });
            } else {
                Keep(widget);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

ScreenKeeper& AppScreenKeeper() {
    static ScreenKeeper* keeper = [] {
        auto* k = new ScreenKeeper(qApp);
        qApp->installEventFilter(k);
        return k;
    }();
    return *keeper;
}

}  // namespace morvale::ui
