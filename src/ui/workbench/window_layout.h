#pragma once

// The workbench window's place, size, maximised state and splitters, kept in the settings'
// [workbench] section.

#include <QList>
#include <vector>

class QMainWindow;
class QSplitter;

namespace morvale {
class TFileConfig;
}

namespace morvale::ui {

struct SavedSplitter {
    QSplitter* splitter;
    const char* key;
    QList<int> firstPercent;  // the first start's proportions, in percent of the window's height
};

void RestoreWindowLayout(QMainWindow& window, const TFileConfig& config,
                         const std::vector<SavedSplitter>& splits);
void SaveWindowLayout(const QMainWindow& window, TFileConfig& config,
                      const std::vector<SavedSplitter>& splits);

}  // namespace morvale::ui
