/*
 * An event filter that claims drags carrying only local files and passes their paths to a
 * callback, leaving every other event to the watched widget.
 */
#include "ui/common/file_drop_target.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace morvale::ui {
QStringList LocalFilePaths(const QMimeData* mime) {
    QStringList paths;
    if (mime == nullptr || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls()) {
        // A single non-local entry empties the whole result, so a mixed drop of files and links is
        // left to the widget.
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

FileDropTarget::FileDropTarget(QObject* parent, std::function<void(const QStringList&)> onFiles)
    : QObject(parent), onFiles_(std::move(onFiles)) {}

void FileDropTarget::Attach(QWidget* widget) {
    if (widget == nullptr) return;
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // DragEnter's event type derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (LocalFilePaths(drag->mimeData()).isEmpty()) break;
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            // Returning true keeps the widget's own drag handling from seeing a file drag; break
            // passes other drags through.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = LocalFilePaths(drop->mimeData());
            if (paths.isEmpty()) break;
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The drop is accepted before the callback runs, so a target built without a callback
            // still swallows file drops.
            if (onFiles_) onFiles_(paths);
            return true;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace morvale::ui
