#include "ui/workbench/customer_form.h"

#include <malloc.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <ctime>
#include <optional>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "platform/x11_windows.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/browser/browser_rules.h"
#include "ui/browser/chat_browser_form.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/browser/web_ui_form.h"
#include "ui/common/icons.h"
#include "ui/common/message_box.h"
#include "ui/common/palette_colours.h"
#include "ui/common/program_proxy.h"
#include "ui/common/qt_text.h"
#include "ui/common/screen_fit.h"
#include "ui/common/secret_store.h"
#include "ui/history/workbench_history.h"
#include "ui/replies/faq_form.h"
#include "ui/workbench/chat_commands.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/exit_flow.h"
#include "ui/workbench/history_wiring.h"
#include "ui/workbench/operator_attention.h"
#include "ui/workbench/reply_windows.h"
#include "ui/workbench/server_debug_switch.h"
#include "ui/workbench/session_upkeep.h"
#include "ui/workbench/update_notice.h"
#include "ui/workbench/visitor_dialogs.h"
#include "ui/workbench/visitor_list_view.h"
#include "ui/workbench/web_pages.h"
#include "ui/workbench/workbench_alerts.h"
#include "ui/workbench/workbench_header.h"
#include "ui/workbench/workbench_keys.h"
#include "ui/workbench/workbench_menu.h"
#include "ui/workbench/workbench_status_bar.h"

namespace morvale::ui {

TCustomerForm::TCustomerForm(Client& client, SecretStore& secrets, NotificationPorts ports, bool firstStart,
                             QWidget* parent)
    : QMainWindow(parent),
      client_(client),
      secrets_(secrets),
      screen_(std::make_unique<ChatOnScreen>(client)),
      // It listens before this window does: the operator is told before the window acts on the news.
      attention_(new OperatorAttention(client, *screen_, this)) {
    setObjectName(QStringLiteral("TCustomerForm"));
    const User& user = *client_.user();
    setWindowTitle(ToQ(user.loginName + "工作台 - " + AppTitle()) +
                   (secrets_.settings().GetInt("general/Trace") == 1 ? QStringLiteral(" trace") : QString()));
    setWindowIcon(MainIcon());
    setMinimumSize(600, 440);
    setFont(QFont(QStringLiteral(u"新宋体"), 9));
    // On a dark desktop the window takes the desktop's colours: its texts are drawn in them.
    if (!IsDarkPalette(palette()))
        setStyleSheet(QStringLiteral("TCustomerForm { background: #E3EBF8; }"));  // 16313827

    // Session upkeep: re-login and forced sign-out.
    upkeep_ = new SessionUpkeep(client_, this);
    upkeep_->setParent(this);
    web_ = new WebPages(client_, firstStart, this);
    DetailPanel* detail = BuildLayout();
    BuildParts(std::move(ports), *detail);
    ConnectParts();
    // The conversation history listens before this window does, so that text it brings back after a
    // restart is in the transcript by the time the window shows it.
    history_ = std::make_unique<WorkbenchHistory>(client_, secrets_.settings(), this, menu_->menu());
    ShowHistory(*history_, client_, *screen_, *chatPane_, vstVisitor->Model(), *detail);

    // Creation done: from here on the session's callbacks reach the chat pane (after the history,
    // whose text it shows), the list, the detail panel and the window.
    client_.RegisterWindow(chatPane_);
    vstVisitor->Follow(client_, *screen_);
    detail->Follow(client_, *screen_);
    client_.RegisterWindow(this);
    StartOperatorSession(client_);
    ApplySettings();
    RestoreWindowLayout(*this, secrets_.settings(), Splitters());
    // Every other window opens on the screen this one is on.
    AppScreenKeeper().SetAnchor(this);
}

DetailPanel* TCustomerForm::BuildLayout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    chatPane_ = new ChatPane(client_, *screen_, secrets_.settings(), central);
    chatPane_->relogging = [this] { return upkeep_->relogging(); };
    // Pictures in messages may come from the service's own host, nowhere else.
    chatPane_->chatView()->SetServiceHost(ToQ(client_.serverUrl()));
    chatPane_->inputEditor()->SetServiceHost(ToQ(client_.serverUrl()));
    // The desktop's browser holds no sign-in: a file of the chat opens through a link made with ours.
    chatPane_->chatView()->SetLinkRewrite([this](const QUrl& link) -> std::optional<QUrl> {
        const User* user = client_.user();
        if (user == nullptr) return std::nullopt;
        return KeptFileLinkFor(link, ToQ(client_.serverUrl()), user->opId, user->sessionId,
                               static_cast<std::int64_t>(std::time(nullptr)));
    });

    splvisitors = new QSplitter(Qt::Vertical, central);
    splvisitors->setObjectName(QStringLiteral("splvisitors"));
    vstVisitor = new VisitorListView(splvisitors);
    splvisitors->addWidget(vstVisitor);
    commands_ = new ChatCommands(client_, *screen_, *attention_, *vstVisitor, *chatPane_, this);
    pnlhead = new WorkbenchHeader(*screen_, *commands_, this);
    column->addWidget(pnlhead);
    // Lower area: the chat pane, and the visitor-detail panel on its right.
    spldm = new QSplitter(Qt::Horizontal, splvisitors);
    spldm->setObjectName(QStringLiteral("spldm"));
    spldm->setChildrenCollapsible(false);
    chatPane_->setMinimumWidth(305);
    spldm->addWidget(chatPane_);
    auto* detail = new DetailPanel(spldm);
    spldm->addWidget(detail);
    spldm->setStretchFactor(0, 1);
    spldm->setStretchFactor(1, 0);
    spldm->setSizes({560, 370});
    // The docked reply window goes in front of the chat pane.
    replies_ = new ReplyWindows(client_, secrets_.settings(), spldm, *chatPane_);
    splvisitors->addWidget(spldm);
    // A smaller window takes height from the list as well, a third of what it gives up: the chat
    // below is what the operator reads and writes in.
    splvisitors->setStretchFactor(0, 1);
    splvisitors->setStretchFactor(1, 2);
    splvisitors->setSizes({220, 340});
    column->addWidget(splvisitors, 1);
    // The request and unseen-message counters sit in the input bar as well as in the header.
    auto* bar = static_cast<QHBoxLayout*>(chatPane_->inputBar()->layout());
    bar->insertWidget(3, pnlhead->callCounter());  // after "备注", "转接" and "文件"
    bar->insertWidget(4, pnlhead->unreadCounter());
    return detail;
}

void TCustomerForm::BuildParts(NotificationPorts ports, DetailPanel& detail) {
    menu_ = new WorkbenchMenu(client_, secrets_, this);
    pnlhead->SetMenu(menu_->menu());
    statusBar_ = new WorkbenchStatusBar(client_, this);
    setStatusBar(statusBar_);
    // Said once a run: found out before the workbench opened (at sign-in), or later.
    if (secrets_.serviceMissing()) statusBar_->ShowSecretNotice(SecretStore::MissingNotice());
    connect(&secrets_, &SecretStore::ServiceMissing, statusBar_, &WorkbenchStatusBar::ShowSecretNotice);
    alerts_ = new WorkbenchAlerts(client_, secrets_.settings(), *attention_, std::move(ports), *this,
                                  menu_->menu(), *commands_);
    keys_ = new WorkbenchKeys(client_, *screen_, secrets_.settings(), *chatPane_, *commands_, this);
    exit_ = new ExitFlow(client_, this);
    tmrmem.setInterval(60000);
    connect(&tmrmem, &QTimer::timeout, this, [] { malloc_trim(0); });
    tmrmem.start();
    // Self-update: tmrAutoUpdate checks now and every five minutes until a new version waits.
    updateNotice_ = std::make_unique<UpdateNotice>(client_, ProgramUpdateSetup(secrets_.settings()), this,
                                                   &alerts_->tray(), [this] { TrayExitMnuClick(); });
    updateNotice_->Start();
    // Alt + click on the detail tabs: the server's debug mode, marked in the tip panel.
    auto* serverDebug = new ServerDebugSwitch(client_, detail.tabs(), statusBar_->tipPanel());
    serverDebug->SetUpdateCheck([this](bool active) { SetAutoUpdateActive(active); });
}

void TCustomerForm::ConnectParts() {
    commands_->seen = [this] { alerts_->ResetRule(); };
    commands_->bringUp = [this] { BringUp(); };
    commands_->say = [this](const QString& text, int msecs) { statusBar_->showMessage(text, msecs); };
    chatPane_->afterSend = [this] { alerts_->ResetRule(); };
    replies_->leaving = [this] { return exit_->leaving(); };
    menu_->leaving = [this] { return exit_->leaving(); };
    exit_->bringUp = [this] { BringUp(); };
    exit_->putAway = [this] { PutAway(); };
    exit_->closeForGood = [this] { CloseForGood(); };
    // Looking at a chat is what "unseen" ends: the counters and the tray say so. A visitor who is only
    // browsing has nothing to look at (the first row of an empty list comes on screen by itself as the
    // visitor arrives): the tray keeps what it shows, that visitor's own "访客上线" balloon included.
    screen_->Follow([this](Visitor* visitor) {
        UpdateCounters();
        if (visitor == nullptr || (visitor->state != vsBrowsing && visitor->state != vsLeft))
            alerts_->ResetRule();
    });
    connect(attention_, &OperatorAttention::CountersChanged, this, &TCustomerForm::UpdateCounters);
    connect(pnlhead, &WorkbenchHeader::PageRequested, web_, &WebPages::Open);
    connect(menu_, &WorkbenchMenu::PageRequested, web_, &WebPages::Open);
    connect(menu_, &WorkbenchMenu::ExitRequested, this, &TCustomerForm::TrayExitMnuClick);
    connect(menu_, &WorkbenchMenu::ShowLeftChanged, vstVisitor, &VisitorListView::SetShowLeft);
    connect(menu_, &WorkbenchMenu::AwayNoteChanged, alerts_, &WorkbenchAlerts::SetAwayNote);
    // While away nothing is notified, not even the reset: a blinking icon keeps blinking.
    connect(menu_, &WorkbenchMenu::StatusChanged, this, [this] {
        alerts_->SetAway(menu_->away());
        UpdateConnectionState();
    });
    connect(alerts_, &WorkbenchAlerts::ActionRequested, this,
            [this](WorkbenchAction action) { RunAction(action); });
    menu_->applySettings = [this] { ApplySettings(); };
    menu_->globalKeyNote = [this] { return alerts_->GlobalKeyNoteText(); };
    connect(alerts_, &WorkbenchAlerts::GlobalKeysChanged, menu_, &WorkbenchMenu::GlobalKeysChanged);
    connect(upkeep_, &SessionUpkeep::ReloginStarted, attention_, &OperatorAttention::ReloginStarted);
    connect(upkeep_, &SessionUpkeep::ReloginEnded, attention_, &OperatorAttention::ReloginEnded);
    connect(upkeep_, &SessionUpkeep::ReloginStarted, this, &TCustomerForm::UpdateConnectionState);
    connect(upkeep_, &SessionUpkeep::ReloginEnded, this, &TCustomerForm::UpdateConnectionState);
    connect(upkeep_, &SessionUpkeep::TerminateRequested, this, &TCustomerForm::CloseForGood);
    UpdateCounters();
    UpdateConnectionState();
}

TCustomerForm::~TCustomerForm() {
    DebugOutput("TCustomerForm::FormDestroy");
    DebugOutput("TCustomerForm::~TCustomerForm");
    // The list may still paint while its window goes, after the history it asks about.
    vstVisitor->Model().SetEarlierChats({});
    updateNotice_.reset();  // its download thread ends before the window goes
    replies_->leaving = [] { return true; };
    client_.UnregisterWindow(this);
    // The children go after the chat on screen: nothing they do on the way may reach it.
    vstVisitor->disconnect();
}

Visitor* TCustomerForm::currentVisitor() const { return screen_->visitor(); }
TWebUIForm* TCustomerForm::webWindow() const { return web_->window(); }
const QString& TCustomerForm::pasteRoute() const { return replies_->pasteRoute(); }
QString TCustomerForm::hotKeyRoute() const { return alerts_->hotKeyRoute(); }
TFAQForm* TCustomerForm::dockedReplies() const { return replies_->docked(); }
TFAQForm* TCustomerForm::floatingReplies() const { return replies_->floating(); }
void TCustomerForm::SetAutoUpdateActive(bool active) { updateNotice_->SetActive(active); }
void TCustomerForm::AcceptFocused() { commands_->AcceptFocused(); }
void TCustomerForm::TrayExitMnuClick() { exit_->Ask(); }

void TCustomerForm::OnClientCallback(const CallbackInfo& info) {
    switch (info.code) {
        case CbcShowMessage:
            if (const std::string* text = info.text())
                ShowMessage(this, QMessageBox::Warning, ToQ(AppTitle()), ToQ(*text));
            break;
        case CbcVisitorAll:
            UpdateCounters();
            break;
        case CbcOpMustReLogin:
        case CbcLogin:
        case CbcOtherMeLogin:
            upkeep_->HandleCallback(info);
            UpdateConnectionState();
            break;
        case CbcLoginServer:  // an attempt of the sign-in again failed, perhaps at the proxy
        case CbcLinkState:
            UpdateConnectionState();
            break;
        default:  // the parts follow the rest themselves
            break;
    }
    commands_->AfterCallback(info);
    alerts_->SyncAfterReply();
}

void TCustomerForm::UpdateCounters() {
    const int calls = attention_->pendingCalls();
    pnlhead->ShowCounters(calls, attention_->unreadCount(), client_.leaveMsgCount());
    // A chat that ended or was seen with messages unseen takes its part of the message blink along.
    alerts_->UnseenChanged(calls);
}

void TCustomerForm::UpdateConnectionState() {
    chatPane_->ShowConnectionProblem(
        statusBar_->ShowConnection({upkeep_->relogging(), client_.proxyRefused(), client_.serviceAnswering(),
                                    menu_->away(), menu_->awayNote()}));
}

void TCustomerForm::ApplySettings() {
    TFileConfig& config = secrets_.settings();
    if (!config.Exists("popup/PopupNewCall")) {
        for (const char* key :
             {"popup/PopupNewCall", "popup/PopupNewMsg", "popup/PopupNewVisitor", "popup/PopupSysinfo"})
            config.SetInt(key, 1);
    }
    UseSettingsProxy(secrets_, client_, this);
    commands_->SetPopupOnRequest(config.GetInt("chat/PopupChatForm") != 0);
    commands_->SetEndChatConfirm(config.GetInt("chat/EndChatConfirm") != 0);
    chatPane_->SetSendOnEnter(config.GetInt("hotkey/HotKeySendMsg") != 0);
    chatPane_->SetFontSize(config.GetInt("view/FontSize"));
    replies_->ApplySettings();
    menu_->ApplySettings();
    alerts_->ApplySettings();
    pnlhead->SetKeyHints(keys_->ApplySettings());
}

void TCustomerForm::RunAction(WorkbenchAction action, const QByteArray& activationToken) {
    switch (action) {
        case WorkbenchAction::Show:
            BringUp(activationToken);
            break;
        case WorkbenchAction::NextMessage:
            BringUp(activationToken);
            // The "fetch new message" key: it also opens the next unseen chat.
            if (attention_->unreadCount() > 0) commands_->NextUnread();
            break;
        case WorkbenchAction::Replies:
            replies_->HotKeyPressed();
            break;
        case WorkbenchAction::Accept:
            // Asked for from another program: the chat taken is answered in this window.
            BringUp(activationToken);
            commands_->AcceptLongestWaiting();
            break;
    }
}

void TCustomerForm::BringUp(const QByteArray& activationToken) {
    if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    // Hidden in the tray, the window keeps its state: shown again, a maximised window comes back
    // maximised. Only a minimised one is restored.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TCustomerForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::SetWindowClass(static_cast<unsigned long>(winId()), "TCustomerForm");
    web_->Preload();
}

void TCustomerForm::closeEvent(QCloseEvent* event) {
    if (exit_->exiting()) {
        DebugOutput("TCustomerForm::FormClose");
        event->accept();
        QApplication::quit();
        return;
    }
    event->ignore();
    SaveWindowLayout(*this, secrets_.settings(), Splitters());
    alerts_->CloseToTray();
}

void TCustomerForm::PutAway() {
    if (isVisible()) SaveWindowLayout(*this, secrets_.settings(), Splitters());
    chatPane_->KeepDraft();
    LogListAtExit(client_, pnlhead->callCounter()->text(), pnlhead->unreadCounter()->text());
    client_.StatusOffline();
    hide();
    web_->window()->hide();
    alerts_->tray().Hide();
    commands_->dialogs().HideAll();
    replies_->floating()->hide();
}

void TCustomerForm::CloseForGood() {
    menu_->CloseOptions();
    web_->window()->close();
    commands_->dialogs().CloseAll();
    exit_->SetExiting();
    close();
}

std::vector<SavedSplitter> TCustomerForm::Splitters() {
    return {{splvisitors, "workbench/SplitVisitors", {35, 65}},
            {spldm, "workbench/SplitChat", {}},
            {chatPane_->inputSplitter(), "workbench/SplitInput", {40, 25}}};
}

}  // namespace morvale::ui
