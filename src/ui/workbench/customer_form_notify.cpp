// The workbench window's notifications: the tray icon, balloons and sounds through the Notifier,
// closing into the tray, and the global hot key that brings the window back.

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <utility>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/common/shortcut_value.h"
#include "ui/tools/config_form.h"
#include "ui/replies/faq_form.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/global_hot_key.h"
#include "ui/workbench/hot_key_route.h"
#include "ui/workbench/portal_shortcuts.h"
#include "ui/workbench/notifier.h"
#include "ui/workbench/operator_attention.h"
#include "ui/workbench/request_alerts.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {

void TCustomerForm::SetUpNotifications(NotificationPorts ports) {
    soundPort_ = std::move(ports.sound);
    windowPort_ = std::make_unique<WidgetWindowPort>(this);
    trayIcon_ = std::move(ports.tray);
    notifier_ = std::make_unique<Notifier>(*trayIcon_, *soundPort_, *windowPort_);
    notifier_->SetUser(client_.user());
    // The hints list the chats with unseen messages, by the names the strip shows.
    notifier_->SetUnseenSource([this] {
        std::vector<Notifier::UnseenChat> chats;
        for (const UnseenMessages::Chat& c : client_.unseen().Chats())
            if (const Visitor* v = FindVisitor(client_.visitors(), c.vid))
                chats.push_back({VisitorName(*v), c.count});
        return chats;
    });
    connect(attention_, &OperatorAttention::Notify, this,
            [this](Notifier::Kind kind, const Visitor* visitor, const Visitor* current) {
                notifier_->Notify(kind, visitor, current);
            });
    trayIcon_->SetMenu(pmMainmenu);
    trayIcon_->SetHint(notifier_->NormalHint());
    trayIcon_->Show();
    connect(trayIcon_.get(), &SystemTray::Clicked, this, &TCustomerForm::TrayIconClick);
    connect(trayIcon_.get(), &SystemTray::BalloonClicked, this, &TCustomerForm::TrayIconBalloonHintClick);
    // While away nothing is notified, not even the reset: a blinking icon keeps blinking.
    connect(NMStatusAway, &QAction::toggled, this, [this](bool away) { notifier_->SetAway(away); });
    connect(vstVisitor, &VisitorListView::VisitorClicked, this, [this] { TrayResetRule(); });
    chatPane_->afterSend = [this] { TrayResetRule(); };
    SetUpRequestAlerts();
    // The key is grabbed on the X display; other platforms (the tests' offscreen one) have none.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        hotKeyNewMsg_ = std::make_unique<GlobalHotKey>();
        connect(hotKeyNewMsg_.get(), &GlobalHotKey::Pressed, this, [this] { RunAction(WorkbenchAction::NextMessage); });
    }
    SetUpPortalKeys();
}

void TCustomerForm::SetUpPortalKeys() {
    const HotKeyRoute route = HotKeyRouteFor(QGuiApplication::platformName());
    if (route == HotKeyRoute::X11) {
        LogLine("Form", 0, "[TCustomerForm]global hot keys: " + HotKeyRouteName(route, {}).toStdString());
        return;
    }
    // The offscreen platform of the tests has no desktop at all.
    if (route == HotKeyRoute::None) return;
    portalKeys_ = new PortalGlobalShortcuts(this);
    connect(portalKeys_, &PortalGlobalShortcuts::Activated, this, [this](const QString& id) {
        if (const auto action = ParseWorkbenchAction(id.toStdString())) RunAction(*action);
    });
    connect(portalKeys_, &PortalGlobalShortcuts::Changed, this, [this, route] {
        if (optionsWindow_ != nullptr) optionsWindow_->SetGlobalKeyNote(GlobalKeyNoteText());
        if (portalKeys_->state() == PortalGlobalShortcuts::State::Asking) return;
        std::string line = "[TCustomerForm]global hot keys: " + HotKeyRouteName(route, portalKeys_->state()).toStdString();
        if (portalKeys_->state() == PortalGlobalShortcuts::State::Unavailable) {
            line += " (" + portalKeys_->failure().toStdString() + ")";
        } else {
            for (const PortalShortcut& s : portalKeys_->shortcuts())
                line += " " + s.id.toStdString() + "=" + (s.trigger.isEmpty() ? "-" : s.trigger.toStdString());
        }
        // Said once, and again only when the desktop changes what it granted.
        LogLine("Form", 0, line);
    });
}

void TCustomerForm::BindPortalKeys() {
    if (portalKeys_ == nullptr) return;
    std::vector<PortalShortcut> keys = {
        {QString::fromLatin1(WorkbenchActionName(WorkbenchAction::NextMessage)), QStringLiteral(u"提取新消息"),
         PortalGlobalShortcuts::PreferredTrigger(config_.GetInt("hotkey/HotKeyNewMsg")), {}},
        {QString::fromLatin1(WorkbenchActionName(WorkbenchAction::Replies)), QStringLiteral(u"显示快捷回复"),
         PortalGlobalShortcuts::PreferredTrigger(config_.GetInt("hotkey/HotKeyFAQ")), {}},
    };
    // Bound again only when the operator changed a key.
    const std::vector<PortalShortcut>& bound = portalKeys_->shortcuts();
    bool same = bound.size() == keys.size();
    for (std::size_t i = 0; same && i < keys.size(); ++i) same = bound[i].preferredTrigger == keys[i].preferredTrigger;
    if (same) return;
    portalKeys_->Bind(std::move(keys));
}

QString TCustomerForm::hotKeyRoute() const {
    const HotKeyRoute route = HotKeyRouteFor(QGuiApplication::platformName());
    return HotKeyRouteName(route, portalKeys_ ? portalKeys_->state() : PortalGlobalShortcuts::State::Unavailable);
}

QString TCustomerForm::GlobalKeyNoteText() const {
    const HotKeyRoute route = HotKeyRouteFor(QGuiApplication::platformName());
    if (portalKeys_ == nullptr) return GlobalKeyNote(route, PortalGlobalShortcuts::State::Unavailable, {});
    return GlobalKeyNote(route, portalKeys_->state(), portalKeys_->shortcuts());
}

void TCustomerForm::ApplyNotifySettings() {
    const NotifySettings settings = NotifySettings::Read(config_);
    notifier_->SetSettings(settings);
    requestAlerts_->SetInterval(settings.reminderSeconds);
    BindPortalKeys();
    if (!hotKeyNewMsg_) return;
    const int value = config_.GetInt("hotkey/HotKeyNewMsg");
    if (hotKeyNewMsg_->held() && hotKeyNewMsg_->value() == value) return;
    // Set() lets go of the previous key first, so a changed key takes effect and frees the old one.
    if (hotKeyNewMsg_->Set(value) || value == 0 || value == reportedHotKey_) return;
    reportedHotKey_ = value;
    const QString keyText = ShortcutText(value);
    LogLine("Form", 0, "[TCustomerForm::ApplySettings]热键无法注册，可能已被其他程序占用: " + ToGbk(keyText));
    statusBar()->showMessage(QStringLiteral(u"热键 %1 已被其他程序占用，无法使用").arg(keyText), 15000);
}

void TCustomerForm::RunAction(WorkbenchAction action, const QByteArray& activationToken) {
    switch (action) {
        case WorkbenchAction::Show:
            BringUp(activationToken);
            break;
        case WorkbenchAction::NextMessage:
            BringUp(activationToken);
            // The "fetch new message" key: it also opens the next unseen chat.
            if (attention_->unreadCount() > 0) btnMsgNumClick();
            break;
        case WorkbenchAction::Replies:
            floatingReplies_->HotKeyPressed();
            break;
        case WorkbenchAction::Accept:
            // Asked for from another program: the chat taken is answered in this window.
            BringUp(activationToken);
            AcceptLongestWaiting();
            break;
    }
}

void TCustomerForm::TrayResetRule() {
    notifier_->ResetRule(attention_->pendingCalls(), attention_->unreadCount() == 0);
}

void TCustomerForm::OpenNotified() {
    Visitor* visitor = attention_->TakeNotified();
    FocusVisitor(visitor);
    // Opened from the tray or a balloon to answer: the keyboard is in the input at once.
    if (visitor != nullptr && IsMyOpenChat(*visitor, OwnOpId(client_))) chatPane_->FocusInput();
}

void TCustomerForm::TrayIconClick() {
    BringUp();
    TrayResetRule();
    if (attention_->hasNotified()) OpenNotified();
}

void TCustomerForm::TrayIconBalloonHintClick() {
    TrayResetRule();
    // Whatever the balloon said ("后台运行" included), a click on it asks for the window.
    BringUp();
    if (attention_->hasNotified()) OpenNotified();
}

void TCustomerForm::CloseToTray() {
    if (SystemTray::HostAvailable() && trayIcon_->IsVisible()) {
        hide();
        trayIcon_->ShowBalloon(QStringLiteral(u"后台运行 ") + ToQ(AppTitle()),
                               QStringLiteral(u"单击图标可显示，右键菜单可退出"), Notifier::kBalloonMsecs);
        return;
    }
    // Hidden without a tray icon, nothing could bring the window back.
    showMinimized();
    if (toldNoTray_) return;
    toldNoTray_ = true;
    LogLine("Form", 0, "[TCustomerForm::FormClose]没有系统托盘，窗口最小化");
    ShowMessage(this, QMessageBox::Information, ToQ(AppTitle()),
                QStringLiteral(u"桌面没有系统托盘，窗口已最小化到任务栏。退出请使用菜单中的“退出”。"));
}

}  // namespace morvale::ui
