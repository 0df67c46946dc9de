/*
 * Reads and writes the workbench window's place, size, maximised state and splitter sizes in the
 * settings. RestoreWindowLayout uses the saved rectangle, or else a first-start rectangle on the
 * primary screen. It then applies each splitter's saved sizes or its percent defaults.
 * SaveWindowLayout stores the unmaximised geometry, the maximised flag and every splitter's sizes
 * under its own key, then saves the file.
 */
#include "ui/workbench/window_layout.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>

#include "core/file_config.h"
#include "ui/common/screen_fit.h"

namespace morvale::ui {

void RestoreWindowLayout(QMainWindow& window, const TFileConfig& config,
                         const std::vector<SavedSplitter>& splits) {
    const auto saved = ParseRect(config.GetString("workbench/WindowGeometry"));
    QScreen* screen = QGuiApplication::primaryScreen();
    // With no saved rectangle and no primary screen, `place` stays empty and the window keeps the
    // place and size it already has.
    std::optional<QRect> place = saved;
    if (!place && screen != nullptr)
        place = FirstStartRect(screen->availableGeometry(), window.minimumSize());
    if (place && WindowsPlaceable()) {
        window.setGeometry(*place);
        // A screen may have gone since: the window comes back onto one that is there, with its frame.
        AppScreenKeeper().Keep(&window);
    } else if (place) {
        // Wayland: the compositor places the window; its size is the operator's.
        window.resize(place->size());
    }
    if (config.GetInt("workbench/WindowMaximized") != 0)
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    // Percent defaults are taken of this height; for example, 800 px with {25, 75} gives 200 and
    // 600.
    const int height = window.geometry().height();
    for (const SavedSplitter& split : splits) {
        const auto sizes = ParseSizes(config.GetString(split.key));
        // Saved sizes count only when there is one per pane; otherwise the percent defaults apply,
        // and with none the splitter is left as it is.
        if (sizes && sizes->size() == split.splitter->count()) {
            split.splitter->setSizes(*sizes);
        } else if (!split.firstPercent.isEmpty()) {
            QList<int> first;
            for (int percent : split.firstPercent) first << height * percent / 100;
            split.splitter->setSizes(first);
        }
    }
}

void SaveWindowLayout(const QMainWindow& window, TFileConfig& config,
                      const std::vector<SavedSplitter>& splits) {
    // The normal geometry is saved so that a maximised window comes back at its former unmaximised
    // size; geometry() is used when that is not valid.
    config.SetString(
        "workbench/WindowGeometry",
        RectText(window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry()));
    config.SetInt("workbench/WindowMaximized", window.isMaximized() ? 1 : 0);
    for (const SavedSplitter& split : splits) config.SetString(split.key, SizesText(split.splitter->sizes()));
    config.Save();
}

}  // namespace morvale::ui
