#pragma once

// Takes drops of local files on a widget (and, for a scroll area, its viewport) before the widget's
// own drop handling sees them, and hands their paths over in order. Other drops (text, links) go on to
// the widget as before.

#include <QObject>
#include <QStringList>
#include <functional>

class QMimeData;
class QWidget;

namespace morvale::ui {

// The local paths of a drop or paste of files, in their order; empty when any entry is not a local
// file (a link from a browser stays a link).
QStringList LocalFilePaths(const QMimeData* mime);

class FileDropTarget : public QObject {
    Q_OBJECT
  public:
    FileDropTarget(QObject* parent, std::function<void(const QStringList&)> onFiles);

    // Makes widget accept drops and watches its drag events; the target outlives none of them.
    void Attach(QWidget* widget);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void(const QStringList&)> onFiles_;
};

}  // namespace morvale::ui
