#include "ui/workbench/customer_form.h"

#include <malloc.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "history/history_text.h"
#include "platform/x11_windows.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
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
#include "ui/tools/config_form.h"
#include "ui/workbench/chat_commands.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/exit_flow.h"
#include "ui/workbench/operator_attention.h"
#include "ui/workbench/reply_windows.h"
#include "ui/workbench/server_debug_switch.h"
#include "ui/workbench/session_upkeep.h"
#include "ui/workbench/update_notice.h"
#include "ui/workbench/visitor_dialogs.h"
#include "ui/workbench/visitor_list_view.h"
#include "ui/workbench/web_pages.h"
#include "ui/workbench/window_layout.h"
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
    SetUpHistory(*detail);

    // Creation done: from here on the session's callbacks reach the chat pane (after the history,
    // whose text it shows), the list, the detail panel and the window.
    client_.RegisterWindow(chatPane_);
    vstVisitor->Follow(client_, *screen_);
    detail->Follow(client_, *screen_);
    client_.RegisterWindow(this);
    StartOperatorSession(client_);
    ApplySettings();
    RestoreLayout();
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
    menu_ = new WorkbenchMenu(client_, secrets_.settings(), this);
    pnlhead->SetMenu(menu_->menu());
    statusBar_ = new WorkbenchStatusBar(client_, this);
    setStatusBar(statusBar_);
    // Said once a run: found out before the workbench opened (at sign-in), or later.
    if (secrets_.serviceMissing()) statusBar_->ShowSecretNotice(SecretStore::MissingNotice());
    connect(&secrets_, &SecretStore::ServiceMissing, statusBar_, &WorkbenchStatusBar::ShowSecretNotice);
    alerts_ = new WorkbenchAlerts(client_, secrets_.settings(), *attention_, std::move(ports), *this, menu_->menu());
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
    // Looking at a chat is what "unseen" ends: the counters and the tray say so.
    screen_->Follow([this](Visitor*) {
        UpdateCounters();
        alerts_->ResetRule();
    });
    connect(attention_, &OperatorAttention::CountersChanged, this, &TCustomerForm::UpdateCounters);
    connect(pnlhead, &WorkbenchHeader::PageRequested, web_, &WebPages::Open);
    connect(menu_, &WorkbenchMenu::PageRequested, web_, &WebPages::Open);
    connect(menu_, &WorkbenchMenu::OptionsRequested, this, &TCustomerForm::OpenOptions);
    connect(menu_, &WorkbenchMenu::ExitRequested, this, &TCustomerForm::TrayExitMnuClick);
    connect(menu_, &WorkbenchMenu::ShowLeftChanged, vstVisitor, &VisitorListView::SetShowLeft);
    connect(menu_, &WorkbenchMenu::AwayNoteChanged, alerts_, &WorkbenchAlerts::SetAwayNote);
    // While away nothing is notified, not even the reset: a blinking icon keeps blinking.
    connect(menu_, &WorkbenchMenu::StatusChanged, this, [this] {
        alerts_->SetAway(menu_->away());
        UpdateConnectionState();
    });
    connect(alerts_, &WorkbenchAlerts::ActionRequested, this, [this](WorkbenchAction action) { RunAction(action); });
    connect(alerts_, &WorkbenchAlerts::OpenRequested, this, [this] {
        BringUp();
        commands_->OpenNotified();
    });
    connect(alerts_, &WorkbenchAlerts::NotificationAction, commands_, &ChatCommands::NotificationAction);
    connect(alerts_, &WorkbenchAlerts::NotificationReply, commands_, &ChatCommands::NotificationReply);
    connect(alerts_, &WorkbenchAlerts::GlobalKeysChanged, this, [this] {
        if (optionsWindow_ != nullptr) optionsWindow_->SetGlobalKeyNote(alerts_->GlobalKeyNoteText());
    });
    connect(upkeep_, &SessionUpkeep::ReloginStarted, this, [this] {
        attention_->ReloginStarted();
        UpdateConnectionState();
    });
    connect(upkeep_, &SessionUpkeep::ReloginEnded, this, [this] {
        attention_->ReloginEnded();
        UpdateConnectionState();
    });
    connect(upkeep_, &SessionUpkeep::TerminateRequested, this, &TCustomerForm::CloseForGood);
    UpdateCounters();
    UpdateConnectionState();
}

// The conversation history listens before this window does, so that text it brings back after a
// restart is in the transcript by the time the window shows it.
void TCustomerForm::SetUpHistory(DetailPanel& detail) {
    history_ = std::make_unique<WorkbenchHistory>(client_, secrets_.settings(), this, menu_->menu());
    history_->currentVisitor = [this] { return screen_->visitor(); };
    chatPane_->ownLineAdded = [this](Visitor& visitor) {
        history_->Sync(visitor);
        // A line sent while the service does not answer shows at once as not confirmed.
        if (!client_.serviceAnswering()) chatPane_->ShowChat(&visitor);
    };
    // Unsent text survives a restart: what the store kept comes back, every change goes to it.
    for (const auto& [key, html] : history_->Drafts()) chatPane_->drafts().Restore(key, html);
    chatPane_->drafts().changed = [this](const std::string& key, const std::string& html) {
        history_->SaveDraft(key, html);
    };
    chatPane_->decorateTranscript = [this](const Visitor& visitor, TranscriptText& transcript) {
        MarkUnconfirmed(transcript, client_.UnconfirmedLines(visitor));
        PrependEarlierChats(transcript, history_->EarlierChats(visitor));
    };
    vstVisitor->Model().SetEarlierChats([this](const Visitor& visitor) { return history_->EarlierChatCount(visitor); });
    detail.infoAddition = [this](const Visitor& visitor) {
        const int earlier = history_->EarlierChatCount(visitor);
        return earlier > 0 ? "<p>熟客：本机记录中有 " + std::to_string(earlier) + " 次以前的对话</p>" : std::string();
    };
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
    delete optionsWindow_;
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
    const bool relogging = upkeep_->relogging();
    QString text = QStringLiteral(u"已连接");
    using Problem = ChatPane::ConnectionProblem;
    Problem problem = Problem::None;
    // A proxy that refuses the credentials keeps every attempt failing: said, so the operator knows
    // to look at the network settings instead of waiting.
    if (relogging && client_.proxyRefused()) {
        text = QStringLiteral(u"代理拒绝了用户名或密码");  // the panel is narrow; the bar says more
        problem = Problem::ProxyRefused;
    } else if (relogging) {
        text = QStringLiteral(u"连接中断，正在重新登录…");
        problem = Problem::Relogging;
    } else if (!client_.serviceAnswering()) {
        // A request timed out: said at once, until one is answered again.
        text = QStringLiteral(u"服务器无响应");
        problem = Problem::NoAnswer;
    } else if (menu_->away()) {
        // Away by itself: the panel says why, so the operator coming back knows what happened.
        text = menu_->awayNote().isEmpty() ? QStringLiteral(u"离开") : menu_->awayNote();
    }
    statusBar_->ShowConnection(text);
    chatPane_->ShowConnectionProblem(problem);
}

void TCustomerForm::ApplySettings() {
    TFileConfig& config = secrets_.settings();
    if (!config.Exists("popup/PopupNewCall")) {
        for (const char* key : {"popup/PopupNewCall", "popup/PopupNewMsg", "popup/PopupNewVisitor", "popup/PopupSysinfo"})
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

void TCustomerForm::OpenOptions() {
    if (optionsWindow_ == nullptr) {
        optionsWindow_ = new TConfigForm(this, secrets_);
        optionsWindow_->setWindowTitle(ToQ(client_.user()->loginName + "系统设置 - " + AppTitle()));
        optionsWindow_->SetApplyHandler([this] { ApplySettings(); });
    }
    optionsWindow_->LoadControls();
    optionsWindow_->SetGlobalKeyNote(alerts_->GlobalKeyNoteText());
    optionsWindow_->show();
    optionsWindow_->raise();
}

void TCustomerForm::closeEvent(QCloseEvent* event) {
    if (exit_->exiting()) {
        DebugOutput("TCustomerForm::FormClose");
        event->accept();
        QApplication::quit();
        return;
    }
    event->ignore();
    SaveLayout();
    alerts_->CloseToTray();
}

void TCustomerForm::PutAway() {
    if (isVisible()) SaveLayout();
    chatPane_->KeepDraft();
    // What the list and the counters showed when the operator ended the program, one visitor a
    // line: when a chat or a request is reported lost, the log says what this workbench knew of it.
    for (const auto& visitor : client_.visitors())
        LogLine("Form", 0, "[TCustomerForm::Exit]" + visitor->vid + " " + std::string(VisitorStateName(visitor->state)));
    LogLine("Form", 0,
            "[TCustomerForm::Exit]calls=" + ToGbk(pnlhead->callCounter()->text()) +
                " unread=" + ToGbk(pnlhead->unreadCounter()->text()));
    client_.StatusOffline();
    hide();
    web_->window()->hide();
    alerts_->tray().Hide();
    commands_->dialogs().HideAll();
    replies_->floating()->hide();
}

void TCustomerForm::CloseForGood() {
    if (optionsWindow_) optionsWindow_->close();
    web_->window()->close();
    commands_->dialogs().CloseAll();
    exit_->SetExiting();
    close();
}

void TCustomerForm::RestoreLayout() {
    RestoreWindowLayout(*this, secrets_.settings(),
                        {{splvisitors, "workbench/SplitVisitors", {35, 65}},
                         {spldm, "workbench/SplitChat", {}},
                         {chatPane_->inputSplitter(), "workbench/SplitInput", {40, 25}}});
}

void TCustomerForm::SaveLayout() {
    SaveWindowLayout(*this, secrets_.settings(),
                     {{splvisitors, "workbench/SplitVisitors", {}},
                      {spldm, "workbench/SplitChat", {}},
                      {chatPane_->inputSplitter(), "workbench/SplitInput", {}}});
}

}  // namespace morvale::ui
