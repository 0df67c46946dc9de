// The workbench window's notifications: the tray icon, balloons and sounds through the Notifier,
// closing into the tray, and the global hot key that brings the window back.

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStatusBar>
#include <algorithm>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/common/message_box.h"
#include "ui/common/qt_text.h"
#include "ui/common/shortcut_value.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/customer_form.h"
#include "ui/workbench/global_hot_key.h"
#include "ui/workbench/notifier.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/visitor_list_view.h"

namespace morvale::ui {

void TCustomerForm::SetUpNotifications() {
    soundPort_ = std::make_unique<QtSoundPort>();
    windowPort_ = std::make_unique<WidgetWindowPort>(this);
    trayIcon_ = std::make_unique<SystemTray>();
    notifier_ = std::make_unique<Notifier>(*trayIcon_, *soundPort_, *windowPort_);
    notifier_->SetUser(client_.user());
    trayIcon_->SetMenu(pmMainmenu);
    trayIcon_->SetHint(notifier_->NormalHint());
    trayIcon_->Show();
    connect(trayIcon_.get(), &SystemTray::Clicked, this, &TCustomerForm::TrayIconClick);
    connect(trayIcon_.get(), &SystemTray::BalloonClicked, this, &TCustomerForm::TrayIconBalloonHintClick);
    // While away nothing is notified, not even the reset: a blinking icon keeps blinking.
    connect(NMStatusAway, &QAction::toggled, this, [this](bool away) { notifier_->SetAway(away); });
    connect(vstVisitor, &VisitorListView::VisitorClicked, this, [this] { TrayResetRule(); });
    chatPane_->afterSend = [this] { TrayResetRule(); };
    // The key is grabbed on the X display; other platforms (the tests' offscreen one) have none.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        hotKeyNewMsg_ = std::make_unique<GlobalHotKey>();
        connect(hotKeyNewMsg_.get(), &GlobalHotKey::Pressed, this, [this] {
            BringUp();
            // The key is the "fetch new message" key: it also opens the next unseen chat.
            if (!unreadNodes_.empty()) btnMsgNumClick();
        });
    }
}

void TCustomerForm::ApplyNotifySettings() {
    notifier_->SetSettings(NotifySettings::Read(config_));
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

void TCustomerForm::NotifyOperator(int kind, Visitor* visitor) {
    notifier_->Notify(kind, visitor, currentVisitor_);
}

void TCustomerForm::TrayResetRule() {
    notifier_->ResetRule(client_.pendingCalls(), unreadNodes_.empty());
}

void TCustomerForm::OpenNotified() {
    Visitor* visitor = lastNotifiedNode_;
    lastNotifiedNode_ = nullptr;
    unreadNodes_.erase(std::remove(unreadNodes_.begin(), unreadNodes_.end(), visitor), unreadNodes_.end());
    FocusVisitor(visitor);
    UpdateCounterButtons();
    // Opened from the tray or a balloon to answer: the keyboard is in the input at once.
    if (visitor != nullptr && visitor->state == vsChatMine) chatPane_->FocusInput();
}

void TCustomerForm::TrayIconClick() {
    BringUp();
    TrayResetRule();
    if (lastNotifiedNode_ != nullptr) OpenNotified();
}

void TCustomerForm::TrayIconBalloonHintClick() {
    TrayResetRule();
    // Whatever the balloon said ("后台运行" included), a click on it asks for the window.
    BringUp();
    if (lastNotifiedNode_ != nullptr) OpenNotified();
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
