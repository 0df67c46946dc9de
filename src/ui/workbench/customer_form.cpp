#include "ui/workbench/customer_form.h"

#include <malloc.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "platform/x11_windows.h"
#include "session/chat_on_screen.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/browser/chat_browser_form.h"
#include "history/history_text.h"
#include "ui/history/workbench_history.h"
#include "ui/browser/edit_browser_form.h"
#include "ui/browser/web_ui_form.h"
#include "ui/browser/browser_rules.h"
#include "ui/common/icons.h"
#include "ui/common/message_box.h"
#include "ui/common/palette_colours.h"
#include "ui/common/program_proxy.h"
#include "ui/common/qt_text.h"
#include "ui/common/screen_fit.h"
#include "ui/common/secret_store.h"
#include "ui/common/visible_ticker.h"
#include "ui/replies/faq_form.h"
#include "ui/tools/config_form.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/chat_strip.h"
#include "ui/workbench/detail_panel.h"
#include "ui/workbench/global_hot_key.h"
#include "ui/workbench/notifier.h"
#include "ui/workbench/operator_attention.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/server_debug_switch.h"
#include "ui/workbench/session_upkeep.h"
#include "ui/workbench/update_notice.h"
#include "ui/workbench/visitor_dialogs.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {

namespace {

// A status bar panel as wide as its text in the window's font, with a little room after it: fixed
// widths cut the Chinese text in a desktop font wider than the one they were measured in.
void FitPanelToText(QLabel* panel, const QString& text) {
    const QMargins margins = panel->contentsMargins();
    panel->setFixedWidth(panel->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() +
                         2 * panel->margin() + 8);
}

}  // namespace

TCustomerForm::TCustomerForm(Client& client, SecretStore& secrets, NotificationPorts ports, bool firstStart,
                             QWidget* parent)
    : QMainWindow(parent), client_(client), secrets_(secrets), config_(secrets.settings()), showGuide_(firstStart) {
    setObjectName(QStringLiteral("TCustomerForm"));
    const User& user = *client_.user();
    setWindowTitle(ToQ(user.loginName + "工作台 - " + AppTitle()) +
                   (config_.GetInt("general/Trace") == 1 ? QStringLiteral(" trace") : QString()));
    setWindowIcon(MainIcon());
    setMinimumSize(600, 440);
    setFont(QFont(QStringLiteral(u"新宋体"), 9));
    // On a dark desktop the window takes the desktop's colours: its texts are drawn in them.
    if (!IsDarkPalette(palette()))
        setStyleSheet(QStringLiteral("TCustomerForm { background: #E3EBF8; }"));  // 16313827

    screen_ = std::make_unique<ChatOnScreen>(client_);
    // It listens before this window does: the operator is told before the window acts on the news.
    attention_ = new OperatorAttention(client_, *screen_, this);
    BuildLayout();
    BuildCounters();
    BuildMenu();
    BuildStatusBar();
    // Said once a run: found out before the workbench opened (at sign-in), or later.
    if (secrets_.serviceMissing()) ShowSecretNotice(SecretStore::MissingNotice());
    connect(&secrets_, &SecretStore::ServiceMissing, this, &TCustomerForm::ShowSecretNotice);
    // Alt + click on the detail tabs: the server's debug mode, marked in the tip panel.
    serverDebug_ = new ServerDebugSwitch(client_, detailPanel_->tabs(), statusPanels_[5]);
    SetUpNotifications(std::move(ports));

    webWindow_ = new TWebUIForm(nullptr);
    webWindow_->SetCaptionSuffix(ToQ(AppTitle()));
    webWindow_->ShowNavigationBar(true);
    webWindow_->SetShowProgress(true);

    ConnectCommands();
    SetUpChatKeys();
    SetUpChatOnScreen();
    UpdateCounterButtons();
    StartTimers();
    SetUpUpkeep();
    SetUpUpdates();
    SetUpHistory();
    SetUpAutoAway();

    // Creation done: from here on the session's callbacks reach the chat pane (after the history,
    // whose text it shows) and the window.
    client_.RegisterWindow(chatPane_);
    vstVisitor->Follow(client_, *screen_);
    detailPanel_->Follow(client_, *screen_);
    client_.RegisterWindow(this);
    StartOperatorSession(client_);
    if (!IsDarkPalette(palette()))
        pnlhead->setStyleSheet(QStringLiteral("#pnlhead { background: #E6EFFA; }"));  // 16445414
    ApplySettings();
    RestoreLayout();
    // Every other window opens on the screen this one is on.
    AppScreenKeeper().SetAnchor(this);
}

void TCustomerForm::BuildLayout() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);

    chatPane_ = new ChatPane(client_, *screen_, config_, central);
    chatPane_->relogging = [this] { return upkeep_ != nullptr && upkeep_->relogging(); };
    // Pictures in messages may come from the service's own host, nowhere else.
    chatPane_->chatView()->SetServiceHost(ToQ(client_.serverUrl()));
    chatPane_->inputEditor()->SetServiceHost(ToQ(client_.serverUrl()));
    BuildHeader();
    column->addWidget(pnlhead);

    splvisitors = new QSplitter(Qt::Vertical, central);
    splvisitors->setObjectName(QStringLiteral("splvisitors"));
    vstVisitor = new VisitorListView(splvisitors);
    splvisitors->addWidget(vstVisitor);
    // Lower area: the chat pane, and the visitor-detail panel on its right.
    spldm = new QSplitter(Qt::Horizontal, splvisitors);
    spldm->setObjectName(QStringLiteral("spldm"));
    spldm->setChildrenCollapsible(false);
    chatPane_->setMinimumWidth(305);
    spldm->addWidget(chatPane_);
    detailPanel_ = new DetailPanel(spldm);
    spldm->addWidget(detailPanel_);
    spldm->setStretchFactor(0, 1);
    spldm->setStretchFactor(1, 0);
    spldm->setSizes({560, 370});
    SetUpReplies();  // the docked reply window goes in front of the chat pane
    splvisitors->addWidget(spldm);
    // A smaller window takes height from the list as well, a third of what it gives up: the chat
    // below is what the operator reads and writes in.
    splvisitors->setStretchFactor(0, 1);
    splvisitors->setStretchFactor(1, 2);
    splvisitors->setSizes({220, 340});
    column->addWidget(splvisitors, 1);
}

void TCustomerForm::BuildCounters() {
    // The request and unseen-message counters sit in the input bar as well as in the header.
    btnCallNum = HeaderButton("btnCallNum", QString(), QStringLiteral(u"点击接受下一个对话请求"));
    btnMsgNum = HeaderButton("btnMsgNum", QString(), QStringLiteral(u"点击查看下一条聊天消息"));
    auto* bar = static_cast<QHBoxLayout*>(chatPane_->inputBar()->layout());
    bar->insertWidget(3, btnCallNum);  // after "备注", "转接" and "文件"
    bar->insertWidget(4, btnMsgNum);
    connect(attention_, &OperatorAttention::CountersChanged, this, &TCustomerForm::UpdateCounterButtons);
}

void TCustomerForm::ConnectCommands() {
    connect(vstVisitor, &VisitorListView::VisitorDoubleClicked, this, [this] { AcceptFocused(); });
    connect(btnAccept, &QToolButton::clicked, this, &TCustomerForm::btnAcceptClick);
    connect(btnEndChat, &QToolButton::clicked, this, &TCustomerForm::btnEndChatClick);
    connect(btnInvite, &QToolButton::clicked, this, &TCustomerForm::btnInviteClick);
    connect(btnInitialChat, &QToolButton::clicked, this, &TCustomerForm::btnInitialChatClick);
    for (QToolButton* b : {btnCallNum, btnCallNum2})
        connect(b, &QToolButton::clicked, this, [this] {
            if (attention_->pendingCalls() <= 0 || vstVisitor->Model().RowCount() == 0) return;
            FocusVisitor(vstVisitor->Model().VisitorAt(0));
            AcceptFocused();
        });
    for (QToolButton* b : {btnMsgNum, btnMsgNum2})
        connect(b, &QToolButton::clicked, this, &TCustomerForm::btnMsgNumClick);
    connect(btnLeavemsg2, &QToolButton::clicked, this,
            [this] { OpenWebPage("/setting/nav.php?go=msgoff&", "[TCustomerForm::btnLeavemsg2Click]"); });
    // The guest-name and transfer dialogs of the input bar.
    dialogs_ = new VisitorDialogs(client_, this);
    connect(chatPane_->guestButton(), &QToolButton::clicked, this,
            [this] { dialogs_->ShowGuestName(screen_->visitor(), chatPane_->guestButton()); });
    connect(chatPane_->transferButton(), &QToolButton::clicked, this,
            [this] { dialogs_->ShowTransfer(screen_->visitor(), chatPane_->transferButton()); });
}

void TCustomerForm::StartTimers() {
    tmrmem.setInterval(60000);
    connect(&tmrmem, &QTimer::timeout, this, [] { malloc_trim(0); });
    tmrmem.start();
    tmr_showguide.setInterval(10000);
    connect(&tmr_showguide, &QTimer::timeout, this, [this] {
        tmr_showguide.stop();
        webWindow_->show();
    });
    tmrTerminate.setInterval(1000);
    connect(&tmrTerminate, &QTimer::timeout, this, [this] {
        DebugOutput("TCustomerForm::tmrTerminateTimer");
        tmrTerminate.stop();
        CloseForGood();
    });
}

// Session upkeep: re-login and forced sign-out.
void TCustomerForm::SetUpUpkeep() {
    upkeep_ = new SessionUpkeep(client_, this);
    upkeep_->setParent(this);
    connect(upkeep_, &SessionUpkeep::ReloginStarted, this, [this] {
        attention_->ReloginStarted();
        UpdateConnectionState();
    });
    connect(upkeep_, &SessionUpkeep::ReloginEnded, this, [this] {
        attention_->ReloginEnded();
        UpdateConnectionState();
    });
    connect(NMStatusAway, &QAction::toggled, this, [this] { UpdateConnectionState(); });
    UpdateConnectionState();
    connect(upkeep_, &SessionUpkeep::TerminateRequested, this, &TCustomerForm::CloseForGood);
}

// Self-update: tmrAutoUpdate checks now and every five minutes until a new version waits.
void TCustomerForm::SetUpUpdates() {
    updateNotice_ = std::make_unique<UpdateNotice>(client_, ProgramUpdateSetup(config_), this, trayIcon_.get(),
                                                   [this] { TrayExitMnuClick(); });
    updateNotice_->Start();
    serverDebug_->SetUpdateCheck([this](bool active) { SetAutoUpdateActive(active); });
}

// The conversation history listens before this window does, so that text it brings back after a
// restart is in the transcript by the time the window shows it.
void TCustomerForm::SetUpHistory() {
    history_ = std::make_unique<WorkbenchHistory>(client_, config_, this, pmMainmenu);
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
    detailPanel_->infoAddition = [this](const Visitor& visitor) {
        const int earlier = history_->EarlierChatCount(visitor);
        return earlier > 0 ? "<p>熟客：本机记录中有 " + std::to_string(earlier) + " 次以前的对话</p>" : std::string();
    };
}

TCustomerForm::~TCustomerForm() {
    DebugOutput("TCustomerForm::FormDestroy");
    DebugOutput("TCustomerForm::~TCustomerForm");
    // The list may still paint while its window goes, after the history it asks about.
    vstVisitor->Model().SetEarlierChats({});
    hotKeyNewMsg_.reset();
    updateNotice_.reset();  // its download thread ends before the window goes
    hotKeyFAQ_.reset();
    floatingReplies_.reset();
    client_.UnregisterWindow(this);
    // The children go after the chat on screen: nothing they do on the way may reach it.
    vstVisitor->disconnect(this);
    delete webWindow_;
    delete optionsWindow_;
}

QToolButton* TCustomerForm::HeaderButton(const char* name, const QString& caption, const QString& hint) {
    auto* b = new QToolButton(this);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setToolTip(hint);
    b->setAccessibleName(caption.isEmpty() ? hint : caption);
    b->setAutoRaise(true);
    b->setFixedHeight(24);
    return b;
}

void TCustomerForm::BuildHeader() {
    pnlhead = new QWidget(this);
    pnlhead->setObjectName(QStringLiteral("pnlhead"));
    pnlhead->setAttribute(Qt::WA_StyledBackground);
    pnlhead->setFixedHeight(27);
    auto* row = new QHBoxLayout(pnlhead);
    row->setContentsMargins(2, 1, 2, 1);
    row->setSpacing(2);
    btnAccept = HeaderButton("btnAccept", QStringLiteral(u"接受"));
    btnEndChat = HeaderButton("btnEndChat", QStringLiteral(u"关闭"), QStringLiteral(u"关闭正在进行的对话"));
    btnInvite = HeaderButton("btnInvite", QStringLiteral(u"邀请"), QStringLiteral(u"邀请访客对话"));
    btnInitialChat = HeaderButton("btnInitialChat", QStringLiteral(u"强制"), QStringLiteral(u"强制访客对话"));
    btnCallNum2 = HeaderButton("btnCallNum2", QString(), QStringLiteral(u"点击接受下一个对话请求"));
    btnMsgNum2 = HeaderButton("btnMsgNum2", QString(), QStringLiteral(u"点击查看下一条聊天消息"));
    btnLeavemsg2 = HeaderButton("btnLeavemsg2", QString(), QStringLiteral(u"点击查看新留言"));
    for (QToolButton* b : {btnAccept, btnEndChat, btnInvite, btnInitialChat, btnCallNum2, btnMsgNum2, btnLeavemsg2})
        row->addWidget(b);
    // The counters show by colour which kind they count.
    btnCallNum2->setStyleSheet(TextColourStyle(this, Qt::red) + QStringLiteral(" font-weight: bold;"));
    btnMsgNum2->setStyleSheet(TextColourStyle(this, QColor(0x00, 0x50, 0xC0)) +
                              QStringLiteral(" font-weight: bold;"));
    btnLeavemsg2->setStyleSheet(TextColourStyle(this, QColor(0x00, 0x80, 0x00)) +
                                QStringLiteral(" font-weight: bold;"));
    row->addStretch(1);
    struct WebButton {
        const char* name;
        QString caption;
        const char* path;
        const char* log;
    };
    const WebButton webButtons[] = {
        {"btnChatHistory", QStringLiteral(u"记录"), "/setting/nav.php?go=msg&", "[TCustomerForm::btnChatHistoryClick]"},
        {"btnConsole", QStringLiteral(u"统计"), "/setting/nav.php?go=tongji&", "[TCustomerForm::btnConsoleClick]"},
        {"btnGuanli", QStringLiteral(u"管理"), "/setting/nav.php?go=kf&", "[TCustomerForm::btnConsoleClick]"},
        {"btnCode", QStringLiteral(u"代码"), "/setting/nav.php?go=style&", "[TCustomerForm::btnCodeClick]"},
    };
    for (const WebButton& w : webButtons) {
        QToolButton* b = HeaderButton(w.name, w.caption);
        connect(b, &QToolButton::clicked, this, [this, path = w.path, log = w.log] { OpenWebPage(path, log); });
        row->addWidget(b);
    }
    btnMenu = HeaderButton("btnMenu", QStringLiteral(u"≡"), QStringLiteral(u"菜单"));
    btnMenu->setAccessibleName(QStringLiteral(u"菜单"));
    row->addWidget(btnMenu);
}

void TCustomerForm::BuildMenu() {
    pmMainmenu = new QMenu(this);
    pmMainmenu->setObjectName(QStringLiteral("pmMainmenu"));
    NMStatusOnline = pmMainmenu->addAction(QStringLiteral(u"在线"));
    NMStatusAway = pmMainmenu->addAction(QStringLiteral(u"离开"));
    for (QAction* a : {NMStatusOnline, NMStatusAway}) a->setCheckable(true);
    NMStatusOnline->setChecked(true);
    connect(NMStatusOnline, &QAction::triggered, this, [this] {
        client_.StatusOnline();
        NMStatusOnline->setChecked(true);
        NMStatusAway->setChecked(false);
    });
    connect(NMStatusAway, &QAction::triggered, this, [this] {
        client_.StatusAway();
        NMStatusAway->setChecked(true);
        NMStatusOnline->setChecked(false);
    });
    pmMainmenu->addSeparator();
    NMShowLeftVisitor = pmMainmenu->addAction(QStringLiteral(u"显示离线访客"));
    NMShowLeftVisitor->setCheckable(true);
    NMShowLeftVisitor->setChecked(true);
    connect(NMShowLeftVisitor, &QAction::triggered, this, &TCustomerForm::NMShowLeftVisitorClick);
    pmMainmenu->addSeparator();
    connect(pmMainmenu->addAction(QStringLiteral(u"选项...")), &QAction::triggered, this,
            &TCustomerForm::NMConfigClick);
    connect(pmMainmenu->addAction(QStringLiteral(u"获取代码...")), &QAction::triggered, this,
            [this] { OpenWebPage("/setting/nav.php?go=style&", "[TCustomerForm::btnCodeClick]"); });
    connect(pmMainmenu->addAction(QStringLiteral(u"历史记录...")), &QAction::triggered, this,
            [this] { OpenWebPage("/setting/nav.php?go=msg&", "[TCustomerForm::btnChatHistoryClick]"); });
    connect(pmMainmenu->addAction(QStringLiteral(u"管理控制台...")), &QAction::triggered, this,
            [this] { OpenWebPage("/setting/nav.php?go=tongji&", "[TCustomerForm::btnConsoleClick]"); });
    pmMainmenu->addSeparator();
    connect(pmMainmenu->addAction(QStringLiteral(u"退出")), &QAction::triggered, this,
            &TCustomerForm::TrayExitMnuClick);
    connect(btnMenu, &QToolButton::clicked, this,
            [this] { pmMainmenu->popup(btnMenu->mapToGlobal(QPoint(0, btnMenu->height()))); });
}

void TCustomerForm::BuildStatusBar() {
    const User& user = *client_.user();
    const QString texts[] = {
        QStringLiteral(u"程序版本：") + ToQ(AppName()) + QLatin1Char('-') + ToQ(VersionText()),
        QStringLiteral(u"网站ID：") + ToQ(user.site),
        QStringLiteral(u"工号：") + ToQ(user.loginName),
        user.isAdmin ? QStringLiteral(u"身份：管理员") : QStringLiteral(u"身份：客服"),
        QString(),
        QString(),
    };
    auto* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("statfoot"));
    bar->setSizeGripEnabled(true);
    for (int i = 0; i < 6; ++i) {
        auto* panel = new QLabel(texts[i], bar);
        FitPanelToText(panel, texts[i]);
        panel->setAccessibleName(texts[i].isEmpty() ? QStringLiteral(u"状态") : texts[i]);
        bar->addWidget(panel);
        statusPanels_.push_back(panel);
    }
    // Whether the workbench is connected, signing in again, or away: the tray's grey icon alone is
    // easily missed. Its texts change, so its width does not.
    statusPanels_[4]->setFixedWidth(200);
    statusPanels_[4]->setObjectName(QStringLiteral("statConnection"));
    statusPanels_[4]->setAccessibleName(QStringLiteral(u"连接状态"));
    // The tip panel reads as a link to the product's web site.
    QLabel* tip = statusPanels_[5];
    tip->setObjectName(QStringLiteral("statTip"));
    const QString tipText = QStringLiteral(u"小技巧：Ctrl键加鼠标双击粘贴快捷回复到编辑框");
    tip->setText(QStringLiteral("<a href=\"#\" style=\"text-decoration: underline;\">%1</a>").arg(tipText));
    tip->setAccessibleName(tipText);
    tip->setCursor(Qt::PointingHandCursor);
    tip->setContentsMargins(2, 0, 10, 0);
    FitPanelToText(tip, tipText);
    connect(tip, &QLabel::linkActivated, this, [] { OpenInUserBrowser(QUrl(ToQ(HomePageUrl()))); });
    setStatusBar(bar);
}

void TCustomerForm::ShowSecretNotice(const QString& text) {
    QLabel* tip = statusPanels_[5];
    tip->setText(text);  // plain text: no longer the link to the web site
    FitPanelToText(tip, text);
    tip->setAccessibleName(text);
    tip->setToolTip(QStringLiteral(u"没有可用的系统密钥服务（如 GNOME 密钥环、KWallet），记住的密码和代理密码保存在设置文件中，仅本用户可读。"));
    tip->setCursor(Qt::ArrowCursor);
}

void TCustomerForm::ApplySettings() {
    if (!config_.Exists("popup/PopupNewCall")) {
        for (const char* key :
             {"popup/PopupNewCall", "popup/PopupNewMsg", "popup/PopupNewVisitor", "popup/PopupSysinfo"})
            config_.SetInt(key, 1);
    }
    UseSettingsProxy(secrets_, client_, this);
    popupChatForm_ = config_.GetInt("chat/PopupChatForm") != 0;
    endChatConfirm_ = config_.GetInt("chat/EndChatConfirm") != 0;
    chatPane_->SetSendOnEnter(config_.GetInt("hotkey/HotKeySendMsg") != 0);
    chatPane_->SetFontSize(config_.GetInt("view/FontSize"));
    ApplyReplySettings();
    const bool showLeft = config_.GetInt("view/ShowLeftVisitor") != 0;
    NMShowLeftVisitor->setChecked(showLeft);
    vstVisitor->SetShowLeft(showLeft);
    ApplyNotifySettings();
    ApplyAutoAwaySettings();
    ApplyChatKeys();
}

void TCustomerForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::SetWindowClass(static_cast<unsigned long>(winId()), "TCustomerForm");
    const User& user = *client_.user();
    const std::string session = "PHPSESSID=" + user.sessionId;
    std::string url;
    if (showGuide_) {
        showGuide_ = false;
        if (!user.isAdmin) return;
        url = client_.serverUrl() + "/setting/style_code.php?" + session + "&action=generate&deptid=0";
        tmr_showguide.start();
    } else if (user.isAdmin) {
        url = client_.serverUrl() + "/setting/style_company.php?" + session + "&action=clientread&aspID=" +
              user.aspId + "&userID=" + user.opId + "&sessionKey=" + user.sessionId + "&url=options.php";
    } else {
        url = client_.serverUrl() + "/setting/chat_msglist.php?" + session;
    }
    // The hidden web window only keeps the address; no page loads until it is shown.
    webWindow_->Navigate(ToQ(url));
    LogLine("Form", 0, "[TCustomerForm::FormShow::Preload]" + url);
}

void TCustomerForm::NMConfigClick() {
    if (optionsWindow_ == nullptr) {
        optionsWindow_ = new TConfigForm(this, secrets_);
        optionsWindow_->setWindowTitle(ToQ(client_.user()->loginName + "系统设置 - " + AppTitle()));
        optionsWindow_->SetApplyHandler([this] { ApplySettings(); });
    }
    optionsWindow_->LoadControls();
    optionsWindow_->SetGlobalKeyNote(GlobalKeyNoteText());
    optionsWindow_->show();
    optionsWindow_->raise();
}

void TCustomerForm::SetAutoUpdateActive(bool active) { updateNotice_->SetActive(active); }

}  // namespace morvale::ui
