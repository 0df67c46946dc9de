/*
 * Wires together how the workbench gets the operator's attention. It takes the tray and sound
 * ports passed in, adds a window port, and builds the Notifier over all three. OperatorAttention
 * and RequestAlerts feed the Notifier through signals, and clicks on the tray, balloons and
 * notification buttons go to ChatCommands. An X key grab or the portal's shortcuts turn key
 * presses into ActionRequested. The constructor reads no settings: notification settings, the
 * reminder interval and key bindings take effect only through ApplySettings.
 */
#include "ui/workbench/workbench_alerts.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <utility>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/common/shortcut_value.h"
#include "ui/workbench/chat_commands.h"
#include "ui/workbench/global_hot_key.h"
#include "ui/workbench/hot_key_route.h"
#include "ui/workbench/notifier.h"
#include "ui/workbench/operator_attention.h"
#include "ui/workbench/portal_shortcuts.h"
#include "ui/workbench/request_alerts.h"

namespace morvale::ui {

WorkbenchAlerts::WorkbenchAlerts(Client& client, TFileConfig& config, OperatorAttention& attention,
                                 NotificationPorts ports, QMainWindow& window, QMenu* menu,
                                 ChatCommands& commands)
    : QObject(&window), client_(client), config_(config), attention_(attention), window_(window) {
    soundPort_ = std::move(ports.sound);
    windowPort_ = std::make_unique<WidgetWindowPort>(&window);
    tray_ = std::move(ports.tray);
    // The ports are declared before notifier_, so they are destroyed after it.
    notifier_ = std::make_unique<Notifier>(*tray_, *soundPort_, *windowPort_);
    notifier_->SetUser(client_.user());
    // The hints list the chats with unseen messages, by the names the strip shows.
    notifier_->SetUnseenSource([this] {
        std::vector<Notifier::UnseenChat> chats;
        for (const UnseenMessages::Chat& c : client_.unseen().Chats())
            if (const Visitor* v = FindVisitor(client_.visitors(), c.vid))
                chats.push_back({VisitorName(*v), c.count});
        return chats;
    });
    connect(&attention_, &OperatorAttention::Notify, this,
            [this](Notifier::Kind kind, const Visitor* visitor, const Visitor* current) {
                notifier_->Notify(kind, visitor, current);
            });
    tray_->SetMenu(menu);
    tray_->SetHint(notifier_->NormalHint());
    tray_->Show();
    // Whatever the balloon said ("后台运行" included), a click on it asks for the window, with what
    // was notified on screen.
    const auto open = [this, &commands] {
        ResetRule();
        commands.bringUp();
        commands.OpenNotified();
    };
    connect(tray_.get(), &SystemTray::Clicked, this, open);
    connect(tray_.get(), &SystemTray::BalloonClicked, this, open);
    connect(tray_.get(), &SystemTray::ActionChosen, &commands, &ChatCommands::NotificationAction);
    connect(tray_.get(), &SystemTray::Replied, &commands, &ChatCommands::NotificationReply);

    // Requests waiting for an answer: announced, then reminded.
    requestAlerts_ = new RequestAlerts(client_, this);
    connect(requestAlerts_, &RequestAlerts::Alert, this,
            [this](const Visitor* visitor, int waited, int waiting) {
                notifier_->Request(*visitor, waited, waiting);
            });
    // Nothing waits any more: the tray says what is left (unseen chats) or goes back to normal.
    connect(requestAlerts_, &RequestAlerts::AllAnswered, this, [this] { ResetRule(); });

    // The key is grabbed on the X display; other platforms (the tests' offscreen one) have none.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        // Made only on xcb; elsewhere hotKeyNewMsg_ stays null and ApplySettings skips the grab.
        hotKeyNewMsg_ = std::make_unique<GlobalHotKey>();
        connect(hotKeyNewMsg_.get(), &GlobalHotKey::Pressed, this,
                [this] { emit ActionRequested(WorkbenchAction::NextMessage); });
    }
    SetUpPortalKeys();
}

WorkbenchAlerts::~WorkbenchAlerts() = default;

// On X11 the keys are grabbed, so only the route is logged and no portal object is made.
// portalKeys_ then stays null: BindPortalKeys does nothing, and hotKeyRoute and GlobalKeyNoteText
// report it as Unavailable.
void WorkbenchAlerts::SetUpPortalKeys() {
    const HotKeyRoute route = HotKeyRouteFor(QGuiApplication::platformName());
    if (route == HotKeyRoute::X11) {
        LogLine("Form", 0, "[TCustomerForm]global hot keys: " + HotKeyRouteName(route, {}).toStdString());
        return;
    }
    // The offscreen platform of the tests has no desktop at all.
    if (route == HotKeyRoute::None) return;
    portalKeys_ = new PortalGlobalShortcuts(this);
    connect(portalKeys_, &PortalGlobalShortcuts::Activated, this, [this](const QString& id) {
        // Shortcut ids are the action names, so an id that does not parse is ignored.
        if (const auto action = ParseWorkbenchAction(id.toStdString())) emit ActionRequested(*action);
    });
    connect(portalKeys_, &PortalGlobalShortcuts::Changed, this, [this, route] {
        emit GlobalKeysChanged();
        // While the portal is still asking, only the signal goes out; the log line waits for its
        // answer.
        if (portalKeys_->state() == PortalGlobalShortcuts::State::Asking) return;
        std::string line =
            "[TCustomerForm]global hot keys: " + HotKeyRouteName(route, portalKeys_->state()).toStdString();
        if (portalKeys_->state() == PortalGlobalShortcuts::State::Unavailable) {
            line += " (" + portalKeys_->failure().toStdString() + ")";
        } else {
            for (const PortalShortcut& s : portalKeys_->shortcuts())
                line +=
                    " " + s.id.toStdString() + "=" + (s.trigger.isEmpty() ? "-" : s.trigger.toStdString());
        }
        // Said once, and again only when the desktop changes what it granted.
        LogLine("Form", 0, line);
    });
}

void WorkbenchAlerts::BindPortalKeys() {
    if (portalKeys_ == nullptr) return;
    std::vector<PortalShortcut> keys = {
        {QString::fromLatin1(WorkbenchActionName(WorkbenchAction::NextMessage)),
         QStringLiteral(u"提取新消息"),
         PortalGlobalShortcuts::PreferredTrigger(config_.GetInt("hotkey/HotKeyNewMsg")),
         {}},
        {QString::fromLatin1(WorkbenchActionName(WorkbenchAction::Replies)),
         QStringLiteral(u"显示快捷回复"),
         PortalGlobalShortcuts::PreferredTrigger(config_.GetInt("hotkey/HotKeyFAQ")),
         {}},
    };
    // Bound again only when the operator changed a key.
    const std::vector<PortalShortcut>& bound = portalKeys_->shortcuts();
    // Only the preferred triggers are compared, in order. For example, a changed HotKeyFAQ alters
    // the second entry and both keys are bound again.
    bool same = bound.size() == keys.size();
    for (std::size_t i = 0; same && i < keys.size(); ++i)
        same = bound[i].preferredTrigger == keys[i].preferredTrigger;
    if (same) return;
    portalKeys_->Bind(std::move(keys));
}

QString WorkbenchAlerts::hotKeyRoute() const {
    const HotKeyRoute route = HotKeyRouteFor(QGuiApplication::platformName());
    return HotKeyRouteName(route,
                           portalKeys_ ? portalKeys_->state() : PortalGlobalShortcuts::State::Unavailable);
}

QString WorkbenchAlerts::GlobalKeyNoteText() const {
    const HotKeyRoute route = HotKeyRouteFor(QGuiApplication::platformName());
    if (portalKeys_ == nullptr) return GlobalKeyNote(route, PortalGlobalShortcuts::State::Unavailable, {});
    return GlobalKeyNote(route, portalKeys_->state(), portalKeys_->shortcuts());
}

void WorkbenchAlerts::ApplySettings() {
    const NotifySettings settings = NotifySettings::Read(config_);
    notifier_->SetSettings(settings);
    requestAlerts_->SetInterval(settings.reminderSeconds);
    BindPortalKeys();
    if (!hotKeyNewMsg_) return;
    const int value = config_.GetInt("hotkey/HotKeyNewMsg");
    // The same key already held needs nothing.
    if (hotKeyNewMsg_->held() && hotKeyNewMsg_->value() == value) return;
    // Set() lets go of the previous key first, so a changed key takes effect and frees the old one.
    if (hotKeyNewMsg_->Set(value) || value == 0 || value == reportedHotKey_) return;
    reportedHotKey_ = value;
    const QString keyText = ShortcutText(value);
    LogLine("Form", 0, "[TCustomerForm::ApplySettings]热键无法注册，可能已被其他程序占用: " + ToGbk(keyText));
    window_.statusBar()->showMessage(QStringLiteral(u"热键 %1 已被其他程序占用，无法使用").arg(keyText),
                                     15000);
}

void WorkbenchAlerts::ResetRule() {
    // The second argument is true only when OperatorAttention counts no unread chats.
    notifier_->ResetRule(attention_.pendingCalls(), attention_.unreadCount() == 0);
}

void WorkbenchAlerts::UnseenChanged(int pendingCalls) { notifier_->UnseenChanged(pendingCalls); }

void WorkbenchAlerts::SetAway(bool away) { notifier_->SetAway(away); }

void WorkbenchAlerts::SetAwayNote(const QString& note) { notifier_->SetAwayNote(note); }

void WorkbenchAlerts::SyncAfterReply() { requestAlerts_->SyncAfterReply(); }

void WorkbenchAlerts::CloseToTray() {
    if (SystemTray::HostAvailable() && tray_->IsVisible()) {
        window_.hide();
        tray_->ShowBalloon(QStringLiteral(u"后台运行 ") + ToQ(AppTitle()),
                           QStringLiteral(u"单击图标可显示，右键菜单可退出"), Notifier::kBalloonMsecs);
        return;
    }
    // Hidden without a tray icon, nothing could bring the window back.
    window_.showMinimized();
    // The no-tray notice is logged and shown once per object; later closes only minimise the
    // window.
    if (toldNoTray_) return;
    toldNoTray_ = true;
    LogLine("Form", 0, "[TCustomerForm::FormClose]没有系统托盘，窗口最小化");
    ShowMessage(&window_, QMessageBox::Information, ToQ(AppTitle()),
                QStringLiteral(u"桌面没有系统托盘，窗口已最小化到任务栏。退出请使用菜单中的“退出”。"));
}

}  // namespace morvale::ui
