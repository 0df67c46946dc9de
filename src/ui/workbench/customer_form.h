#pragma once

// The operator's workbench window: header bar with the chat commands and the web-page buttons, the
// live visitor list, the chat pane, the status bar and the status menu. It is a listener of the
// session controller and turns each callback into view updates; the list and the chat pane are
// classes of their own.

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "session/callback.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/workbench_actions.h"

class QAction;
class QLabel;
class QShortcut;
class QMenu;
class QSplitter;
class QToolButton;

namespace morvale {
struct ActionCheck;
class ChatOnScreen;
class Client;
class TFileConfig;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

class AutoAwayWatcher;
class ChatPane;
class ChatStrip;
class ChatStripView;
class KeyListWindow;
class GlobalHotKey;
class PortalGlobalShortcuts;
class Notifier;
class OperatorAttention;
class RequestAlerts;
struct BalloonSubject;
class SoundPort;
class SecretStore;
class SystemTray;
class ServerDebugSwitch;
class SessionUpkeep;
class VisitorDialogs;
class VisibleTicker;
class TConfigForm;
class TFAQForm;
class DetailPanel;
class WidgetWindowPort;
class TWebUIForm;
class UpdateNotice;
class WorkbenchHistory;
class VisitorListModel;
class VisitorListView;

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
    TWebUIForm* webWindow() const { return webWindow_; }

    // What a global key (or `morvale --action`) asks for; `activationToken` lets the window come to
    // the front on Wayland when the caller had one.
    void RunAction(WorkbenchAction action, const QByteArray& activationToken = {});

    // How replies reach other programs and how the global keys work on this desktop (for the list
    // of what the desktop gives); empty where there is no desktop.
    const QString& pasteRoute() const { return pasteRoute_; }
    QString hotKeyRoute() const;

    // tmrAutoUpdate on or off (the debug switch).
    void SetAutoUpdateActive(bool active);

    // The two reply windows (customer_form_replies.cpp): docked beside the chat, or floating.
    TFAQForm* dockedReplies() const { return dockedReplies_; }
    TFAQForm* floatingReplies() const { return floatingReplies_.get(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void ApplySettings();
    void UpdateCounterButtons();
    void SetReplyDock(bool docked);
    // The parts of the window, made in this order by the constructor.
    void BuildLayout();
    void BuildCounters();
    void ConnectCommands();
    void StartTimers();
    void SetUpUpkeep();
    void SetUpUpdates();
    void SetUpHistory();
    // Away by itself when the operator leaves the desk (customer_form_away.cpp).
    void SetUpAutoAway();
    void ApplyAutoAwaySettings();
    // A callback's effect on the list and the detail panel (the attention state, listening before
    // the window, has notified already; the chat pane shows its part itself), and what follows.
    void ShowCallback(const CallbackInfo& info);
    void AfterNotified(const CallbackInfo& info);
    // Writes what the list and the counters show to the log (at exit).
    void LogListAtExit();
    void BuildHeader();
    void BuildStatusBar();
    // Passwords kept in the settings file: said in the tip panel, where it hides none of the state.
    void ShowSecretNotice(const QString& text);
    void BuildMenu();
    QToolButton* HeaderButton(const char* name, const QString& caption, const QString& hint = {});
    void OpenWebPage(const char* path, const char* logText);
    // Puts the visitor's chat on screen (the list's selection follows); nothing for null.
    void FocusVisitor(Visitor* visitor);
    // What follows the chat on screen in the window besides the chat pane, which follows it itself.
    void SetUpChatOnScreen();
    void ChatOnScreenChanged();
    // Shows, raises and activates the window; with an xdg-activation token the compositor may
    // give it the focus (Qt's Wayland platform takes it from XDG_ACTIVATION_TOKEN once).
    void BringUp(const QByteArray& activationToken = {});
    // The status bar's connection panel and the bar above the input: connected, signing in again, away.
    void UpdateConnectionState();
    // The window's place, size, maximised state and splitters, in the settings' [workbench] section.
    void RestoreLayout();
    void SaveLayout();
    // Exit without asking again: offline status, windows hidden, then closed a second later.
    void ExitNow();
    void btnAcceptClick();
    void btnEndChatClick();
    void btnInviteClick();
    void btnInitialChatClick();
    // Tells the operator why an action is refused, when it is refused for a reason.
    void WarnIfForbidden(const ActionCheck& check);
    void btnMsgNumClick();
    void NMShowLeftVisitorClick();
    void NMConfigClick();
    // Closes the sub-windows and lets the window close, which ends the program.
    void CloseForGood();
    // Notifications, the tray icon and the global hot key (customer_form_notify.cpp).
    void SetUpNotifications(NotificationPorts ports);
    void TrayResetRule();
    void TrayIconClick();
    void TrayIconBalloonHintClick();
    void ApplyNotifySettings();
    // The global keys through the desktop portal (Wayland), bound with the keys of the settings.
    void SetUpPortalKeys();
    void BindPortalKeys();
    QString GlobalKeyNoteText() const;
    void CloseToTray();
    void OpenNotified();
    // Requests waiting and what the notifications' buttons ask for (customer_form_alerts.cpp).
    void SetUpRequestAlerts();
    void NotificationAction(const BalloonSubject& subject, const QString& action);
    void NotificationReply(const BalloonSubject& subject, const QString& text);
    void SetUpReplies();
    void ApplyReplySettings();
    void ReloadReplies();
    // The strip of my chats and the window's keys (customer_form_keys.cpp).
    void SetUpChatKeys();
    void ApplyChatKeys();
    void SwitchChat(bool forward);
    void AcceptLongestWaiting();
    void ShowKeyList();

    Client& client_;
    SecretStore& secrets_;
    TFileConfig& config_;
    // The one owner of the chat on screen; the chat pane, the header, the detail panel, the history
    // pane and the list's selection follow it.
    std::unique_ptr<ChatOnScreen> screen_;
    // Unseen chats, the last notified visitor and which callback calls for which notification.
    OperatorAttention* attention_ = nullptr;
    bool exiting_ = false;
    QWidget* exitQuestion_ = nullptr;
    bool showGuide_ = false;
    bool popupChatForm_ = false;
    bool endChatConfirm_ = false;

    QWidget* pnlhead = nullptr;
    QToolButton* btnAccept = nullptr;
    QToolButton* btnEndChat = nullptr;
    QToolButton* btnInvite = nullptr;
    QToolButton* btnInitialChat = nullptr;
    QToolButton* btnCallNum = nullptr;
    QToolButton* btnMsgNum = nullptr;
    QToolButton* btnCallNum2 = nullptr;
    QToolButton* btnMsgNum2 = nullptr;
    QToolButton* btnLeavemsg2 = nullptr;
    QToolButton* btnMenu = nullptr;
    QSplitter* splvisitors = nullptr;
    VisitorListView* vstVisitor = nullptr;
    ChatPane* chatPane_ = nullptr;
    QSplitter* spldm = nullptr;  // chat pane | detail panel
    DetailPanel* detailPanel_ = nullptr;
    SessionUpkeep* upkeep_ = nullptr;
    VisitorDialogs* dialogs_ = nullptr;
    std::vector<QLabel*> statusPanels_;
    QMenu* pmMainmenu = nullptr;
    QAction* NMStatusOnline = nullptr;
    QAction* NMStatusAway = nullptr;
    QAction* NMShowLeftVisitor = nullptr;
    TWebUIForm* webWindow_ = nullptr;
    TConfigForm* optionsWindow_ = nullptr;
    QTimer tmrmem;
    QTimer tmr_showguide;
    ServerDebugSwitch* serverDebug_ = nullptr;
    QTimer tmrTerminate;

    // Notifications, the tray icon and the global hot key.
    std::unique_ptr<SoundPort> soundPort_;
    std::unique_ptr<WidgetWindowPort> windowPort_;
    std::unique_ptr<SystemTray> trayIcon_;
    std::unique_ptr<Notifier> notifier_;
    RequestAlerts* requestAlerts_ = nullptr;
    std::unique_ptr<GlobalHotKey> hotKeyNewMsg_;
    PortalGlobalShortcuts* portalKeys_ = nullptr;
    bool toldHotKeyRoute_ = false;
    std::unique_ptr<UpdateNotice> updateNotice_;
    std::unique_ptr<WorkbenchHistory> history_;
    AutoAwayWatcher* autoAway_ = nullptr;
    int reportedHotKey_ = 0;
    bool toldNoTray_ = false;

    // The reply windows and the reply hot key of the floating one.
    QWidget* pnlQuick = nullptr;
    TFAQForm* dockedReplies_ = nullptr;
    std::unique_ptr<TFAQForm> floatingReplies_;
    std::unique_ptr<GlobalHotKey> hotKeyFAQ_;
    int reportedFAQHotKey_ = 0;
    QString pasteRoute_;

    // My open chats above the chat pane, and the keys that switch and accept chats.
    ChatStripView* chatStripView_ = nullptr;
    KeyListWindow* keyList_ = nullptr;
    QShortcut* keyNextChat_ = nullptr;
    QShortcut* keyCtrlTab_ = nullptr;
    QShortcut* keyCtrlShiftTab_ = nullptr;
    QShortcut* keyAcceptRequest_ = nullptr;
    QShortcut* keyHelp_ = nullptr;
};

}  // namespace morvale::ui
