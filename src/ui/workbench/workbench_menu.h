#pragma once

// The main menu (pmMainmenu, also the tray icon's): the status (NMStatusOnline, NMStatusAway, with
// going away by itself when the operator leaves the desk), the show-left switch, the options, the
// web pages, the options window and the exit. Only a status the program set itself is set back to online by
// it.

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace morvale {
class Client;
class TFileConfig;
}  // namespace morvale

namespace morvale::ui {

class AutoAwayWatcher;
class SecretStore;
class TConfigForm;

class WorkbenchMenu : public QObject {
    Q_OBJECT
  public:
    WorkbenchMenu(Client& client, SecretStore& secrets, QWidget* window);

    QMenu* menu() const { return pmMainmenu; }
    bool away() const;
    // Why the status is away when the program set it (empty otherwise).
    QString awayNote() const;
    bool showLeft() const;
    // The show-left switch and the idle time before going away, from the settings.
    void ApplySettings();
    // While the program is on its way out, nothing may set the status again.
    std::function<bool()> leaving = [] { return false; };
    // The options window applies its settings through `applySettings` and shows `globalKeyNote`.
    std::function<void()> applySettings = [] {};
    std::function<QString()> globalKeyNote = [] { return QString(); };
    void OpenOptions();
    // What the desktop granted of the global keys changed: an open options window says so.
    void GlobalKeysChanged();
    void CloseOptions();

  signals:
    // The status shown changed (chosen, or set by itself); `note` is said before the status changes.
    void AwayNoteChanged(const QString& note);
    void StatusChanged();
    void ShowLeftChanged(bool show);
    void PageRequested(const char* path, const char* logText);
    void ExitRequested();

  private:
    void Show(bool online);
    void SetUpAutoAway();

    Client& client_;
    SecretStore& secrets_;
    TFileConfig& config_;
    QMenu* pmMainmenu;
    QAction* NMStatusOnline;
    QAction* NMStatusAway;
    QAction* NMShowLeftVisitor;
    AutoAwayWatcher* autoAway_;
    QWidget* window_;
    TConfigForm* optionsWindow_ = nullptr;  // made when first asked for
};

}  // namespace morvale::ui
