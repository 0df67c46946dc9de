#include "ui/workbench/reply_windows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSplitter>
#include <QVBoxLayout>

#include "core/file_config.h"
#include "core/log.h"
#include "platform/x11_window_tracker.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/common/qt_text.h"
#include "ui/common/shortcut_value.h"
#include "ui/replies/faq_form.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/global_hot_key.h"
#include "ui/workbench/wayland_paste_target.h"

namespace morvale::ui {
namespace {

// The floating reply window's target on X11: the program that was in front before it.
class TrackedPasteTarget : public PasteTarget {
  public:
    TrackedPasteTarget() {
        // The target asks this program for the clipboard while the keys are typed: answer it between
        // the keys, so that the paste has arrived before the Enter that sends it.
        tracker_.SetProcessPending(
            [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
    }
    bool Track() override {
        const bool changed = tracker_.Track();
        title_ = tracker_.GetTitle();  // also a title that changed in the same window
        return changed;
    }
    PasteResult SendPaste(const std::string&, bool send, bool activate) override {
        // The X11 way pastes what is on the clipboard, formatting and all.
        return tracker_.SendPaste(send, activate) ? PasteResult::Pasted : PasteResult::TargetGone;
    }
    std::string Title() const override { return title_; }
    bool IsMainWindow() const override { return tracker_.isMainWindow(); }

  private:
    platform::ExternalWindowTracker tracker_;
    std::string title_;
};

}  // namespace

ReplyWindows::ReplyWindows(Client& client, TFileConfig& config, QSplitter* split, ChatPane& chatPane)
    : QObject(split), client_(client), config_(config), chatPane_(chatPane) {
    pnlQuick = new QWidget(split);
    pnlQuick->setObjectName(QStringLiteral("pnlQuick"));
    pnlQuick->setMinimumWidth(150);
    pnlQuick->setMaximumWidth(300);
    auto* fill = new QVBoxLayout(pnlQuick);
    fill->setContentsMargins(0, 0, 0, 0);
    dockedReplies_ = new TFAQForm(client_, TFAQForm::Mode::Docked, nullptr, pnlQuick);
    fill->addWidget(dockedReplies_);
    split->insertWidget(0, pnlQuick);
    split->setStretchFactor(0, 0);
    split->setSizes({190, 560, 370});

    floatingReplies_ = std::make_unique<TFAQForm>(client_, TFAQForm::Mode::Standalone);
    for (TFAQForm* replies : {dockedReplies_, floatingReplies_.get()}) {
        // Picked from the filter or the list, the reply is in the chat: the keyboard goes on in its input.
        replies->OnReplyPicked = [this](bool send, const std::string& html) {
            chatPane_.InsertReply(send, html);
            chatPane_.FocusInput();
        };
        replies->OnWindowHidden = [this](bool showDocked) { SetDock(showDocked); };
    }
    SetUpPasteRoute();
    if (config_.GetInt("general/FaqStand") != 0) {
        dockedReplies_->hide();
        SetDock(false);
    }
    client_.RegisterWindow(this);
}

ReplyWindows::~ReplyWindows() {
    client_.UnregisterWindow(this);
    hotKeyFAQ_.reset();
    floatingReplies_.reset();
}

// One paste route, chosen by what the session offers and said once.
void ReplyWindows::SetUpPasteRoute() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        floatingReplies_->SetPasteTarget(std::make_unique<TrackedPasteTarget>());
        hotKeyFAQ_ = std::make_unique<GlobalHotKey>();
        connect(hotKeyFAQ_.get(), &GlobalHotKey::Pressed, this, &ReplyWindows::HotKeyPressed);
        pasteRoute_ = QStringLiteral("X11 (XTest)");
        LogLine("Form", 0, "[TCustomerForm]paste into other programs: " + pasteRoute_.toStdString());
    } else if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        // The RemoteDesktop consent the desktop gave once is kept for the next runs.
        auto target = std::make_unique<WaylandPasteTarget>(
            QString::fromStdString(config_.GetString("workbench/RemoteDesktopToken")),
            [this](const QString& token) {
                config_.SetString("workbench/RemoteDesktopToken", token.toStdString());
                config_.Save();
            });
        target->SetReplyWindow(floatingReplies_.get());
        WaylandPasteTarget* route = target.get();
        connect(route, &WaylandPasteTarget::RouteDecided, this, [this, route] {
            pasteRoute_ = route->RouteName();
            LogLine("Form", 0, "[TCustomerForm]paste into other programs: " + pasteRoute_.toStdString());
        });
        floatingReplies_->SetPasteTarget(std::move(target));
    }
}

void ReplyWindows::OnClientCallback(const CallbackInfo& info) {
    if (info.code == CbcLeaveMsgCount || info.code == CbcFileDownloaded) Reload();
}

void ReplyWindows::SetDock(bool docked) {
    // Leaving the program hides every window; that is no change of mode.
    if (leaving()) return;
    pnlQuick->setVisible(docked);
    if (docked) {
        floatingReplies_->topHideTimer().stop();
        dockedReplies_->show();
    } else {
        floatingReplies_->show();
        floatingReplies_->topHideTimer().start();
    }
}

void ReplyWindows::HotKeyPressed() { floatingReplies_->HotKeyPressed(); }

void ReplyWindows::Reload() {
    const std::string& path = client_.user()->faqLocalPath;
    dockedReplies_->ReloadFAQ(path);
    floatingReplies_->ReloadFAQ(path);
}

void ReplyWindows::ApplySettings() {
    const int size = config_.GetInt("view/FontSize");
    dockedReplies_->SetFontSize(size);
    floatingReplies_->SetFontSize(size);
    const bool confirm = config_.GetInt("chat/ConfirmReplySend") != 0;
    dockedReplies_->SetConfirmSend(confirm);
    floatingReplies_->SetConfirmSend(confirm);
    if (!hotKeyFAQ_) return;
    const int value = config_.GetInt("hotkey/HotKeyFAQ");
    if (hotKeyFAQ_->held() && hotKeyFAQ_->value() == value) return;
    if (hotKeyFAQ_->Set(value) || value == 0 || value == reportedFAQHotKey_) return;
    reportedFAQHotKey_ = value;
    LogLine(
        "Form", 0,
        "[TCustomerForm::ApplySettings]热键无法注册，可能已被其他程序占用: " + ToGbk(ShortcutText(value)));
}

}  // namespace morvale::ui
