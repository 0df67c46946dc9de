#pragma once

// "快捷键": a small window listing the workbench's keys with their current values (F1). Escape or the
// close button closes it; it is filled afresh each time it is shown, so changed keys show at once.

#include <QDialog>

#include "ui/workbench/chat_keys.h"

class QTableWidget;

namespace morvale::ui {

class KeyListWindow : public QDialog {
    Q_OBJECT

  public:
    explicit KeyListWindow(QWidget* parent = nullptr);

    void ShowKeys(const ChatKeys& keys);

  private:
    QTableWidget* table_;
};

}  // namespace morvale::ui
