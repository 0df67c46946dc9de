#pragma once

// The operator's workbench window: it lays out the header, the visitor list, the chat pane with the
// detail panel and the reply windows, the status bar and the menu, and wires these parts together.
// The parts own their state and follow the session and the chat on screen themselves; the window
// keeps its own: its layout and place, coming up, and closing.

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <vector>

#include "session/callback.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/window_layout.h"
#include "ui/workbench/workbench_actions.h"

class QSplitter;

namespace morvale {
class ChatOnScreen;
class Client;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class ChatCommands;
class ChatPane;
class DetailPanel;
class ExitFlow;
class OperatorAttention;
class ReplyWindows;
class SecretStore;
class SessionUpkeep;
class TFAQForm;
class TWebUIForm;
class UpdateNotice;
class VisitorListView;
class WebPages;
class WorkbenchAlerts;
class WorkbenchHeader;
class WorkbenchHistory;
class WorkbenchKeys;
class WorkbenchMenu;
class WorkbenchStatusBar;

class TCustomerForm : public QMainWindow, public ClientListener {
    Q_OBJECT
  public:
    // secrets: the settings and the store of their passwords; ports: where notifications go.
    TCustomerForm(Client& client, SecretStore& secrets, NotificationPorts ports, bool firstStart,
                  QWidget* parent = nullptr);
    ~TCustomerForm() override;

    void OnClientCallback(const CallbackInfo& info) override;

    // Accepts the focused visitor's request or transfer (double-click, counter buttons).
    void AcceptFocused();
    // "退出": with chats of mine still open asks first (and ends them); then ends the program in
    // order: offline status, windows hidden, then closed a second later.
    void TrayExitMnuClick();

    // The visitor whose chat is on screen.
    Visitor* currentVisitor() const;
    ChatPane* chatPane() const { return chatPane_; }
    WorkbenchHistory* history() const { return history_.get(); }
    VisitorListView* visitorList() const { return vstVisitor; }
    TWebUIForm* webWindow() const;

    // What a global key (or `morvale --action`) asks for; `activationToken` lets the window come to
    // the front on Wayland when the caller had one.
    void RunAction(WorkbenchAction action, const QByteArray& activationToken = {});

    // How replies reach other programs and how the global keys work on this desktop (for the list
    // of what the desktop gives); empty where there is no desktop.
    const QString& pasteRoute() const;
    QString hotKeyRoute() const;

    // tmrAutoUpdate on or off (the debug switch).
    void SetAutoUpdateActive(bool active);

    // The two reply windows: docked beside the chat, or floating.
    TFAQForm* dockedReplies() const;
    TFAQForm* floatingReplies() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The parts of the window, made in this order by the constructor.
    DetailPanel* BuildLayout();
    void BuildParts(NotificationPorts ports, DetailPanel& detail);
    void ConnectParts();
    void ApplySettings();
    void UpdateCounters();
    // The status bar's connection panel and the bar above the input: connected, signing in again, away.
    void UpdateConnectionState();
    // Shows, raises and activates the window; with an xdg-activation token the compositor may
    // give it the focus (Qt's Wayland platform takes it from XDG_ACTIVATION_TOKEN once).
    void BringUp(const QByteArray& activationToken = {});
    // Offline status given: the windows go away, what the list showed goes to the log.
    void PutAway();
    // Closes the sub-windows and lets the window close, which ends the program.
    void CloseForGood();
    // The splitters whose places the settings keep, with the first start's proportions.
    std::vector<SavedSplitter> Splitters();

    Client& client_;
    SecretStore& secrets_;
    // The one owner of the chat on screen; the parts that show it follow it.
    std::unique_ptr<ChatOnScreen> screen_;
    // Unseen chats, the last notified visitor and which callback calls for which notification.
    OperatorAttention* attention_;
    WorkbenchHeader* pnlhead = nullptr;
    QSplitter* splvisitors = nullptr;
    VisitorListView* vstVisitor = nullptr;
    ChatPane* chatPane_ = nullptr;
    QSplitter* spldm = nullptr;  // replies | chat pane | detail panel
    ReplyWindows* replies_ = nullptr;
    WebPages* web_ = nullptr;
    WorkbenchStatusBar* statusBar_ = nullptr;
    WorkbenchMenu* menu_ = nullptr;
    ChatCommands* commands_ = nullptr;
    WorkbenchKeys* keys_ = nullptr;
    WorkbenchAlerts* alerts_ = nullptr;
    ExitFlow* exit_ = nullptr;
    SessionUpkeep* upkeep_ = nullptr;
    std::unique_ptr<UpdateNotice> updateNotice_;
    std::unique_ptr<WorkbenchHistory> history_;
    QTimer tmrmem;
};

}  // namespace morvale::ui
