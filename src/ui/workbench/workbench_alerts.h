#pragma once

// How the workbench gets the operator's attention: the tray icon, balloons and sounds through the
// Notifier, the reminders of requests waiting, closing into the tray, and the global keys (grabbed
// on X, or through the desktop portal on Wayland) that ask the window for something.

#include <QObject>
#include <QString>
#include <memory>

#include "ui/workbench/system_tray.h"
#include "ui/workbench/workbench_actions.h"

class QMainWindow;
class QMenu;

namespace morvale {
class Client;
class TFileConfig;
}  // namespace morvale

namespace morvale::ui {

class ChatCommands;
class GlobalHotKey;
class Notifier;
class OperatorAttention;
class PortalGlobalShortcuts;
class RequestAlerts;

class WorkbenchAlerts : public QObject {
    Q_OBJECT
  public:
    // `menu` is the tray icon's menu; a click on the icon, a balloon or a notification's button is
    // carried out by `commands`.
    WorkbenchAlerts(Client& client, TFileConfig& config, OperatorAttention& attention,
                    NotificationPorts ports, QMainWindow& window, QMenu* menu, ChatCommands& commands);
    ~WorkbenchAlerts() override;

    // The notification settings, the reminder interval and the global keys of the settings.
    void ApplySettings();
    // The tray goes back to what is left to look at (requests, unseen chats) or to normal.
    void ResetRule();
    // The counters changed: the tray's message blink and hint follow the unseen chats.
    void UnseenChanged(int pendingCalls);
    // Away: nothing is notified, not even the reset; the note says why (away by itself).
    void SetAway(bool away);
    void SetAwayNote(const QString& note);
    // After the window has shown a callback: requests that came or went since.
    void SyncAfterReply();
    // The window closed: into the tray, or minimised where there is none.
    void CloseToTray();

    SystemTray& tray() const { return *tray_; }
    // How the global keys work on this desktop, and the note the options window shows about them.
    QString hotKeyRoute() const;
    QString GlobalKeyNoteText() const;

  signals:
    // A global key asks the window for something.
    void ActionRequested(WorkbenchAction action);
    // What the desktop granted of the global keys changed.
    void GlobalKeysChanged();

  private:
    void SetUpPortalKeys();
    void BindPortalKeys();

    Client& client_;
    TFileConfig& config_;
    OperatorAttention& attention_;
    QMainWindow& window_;
    std::unique_ptr<SoundPort> soundPort_;
    std::unique_ptr<WidgetWindowPort> windowPort_;
    std::unique_ptr<SystemTray> tray_;
    std::unique_ptr<Notifier> notifier_;
    RequestAlerts* requestAlerts_ = nullptr;
    std::unique_ptr<GlobalHotKey> hotKeyNewMsg_;
    PortalGlobalShortcuts* portalKeys_ = nullptr;
    int reportedHotKey_ = 0;
    bool toldNoTray_ = false;
};

}  // namespace morvale::ui
