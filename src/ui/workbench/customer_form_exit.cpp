// The workbench window's way out: closing into the tray, the exit with its question about open
// chats, the log of what the list showed, and the window's place kept in the settings.

#include "ui/workbench/customer_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/log.h"
#include "session/chat_rules.h"
#include "session/client.h"
#include "session/model.h"
#include "session/transcript.h"
#include "ui/browser/web_ui_form.h"
#include "ui/common/qt_text.h"
#include "ui/common/screen_fit.h"
#include "ui/common/spoken_name.h"
#include "ui/replies/faq_form.h"
#include "ui/tools/config_form.h"
#include "ui/workbench/auto_away_watcher.h"
#include "ui/workbench/chat_pane.h"
#include "ui/workbench/session_upkeep.h"
#include "ui/workbench/system_tray.h"
#include "ui/workbench/visitor_dialogs.h"

namespace morvale::ui {

void TCustomerForm::closeEvent(QCloseEvent* event) {
    if (exiting_) {
        DebugOutput("TCustomerForm::FormClose");
        event->accept();
        QApplication::quit();
        return;
    }
    event->ignore();
    SaveLayout();
    CloseToTray();
}

void TCustomerForm::CloseForGood() {
    if (optionsWindow_) optionsWindow_->close();
    webWindow_->close();
    dialogs_->CloseAll();
    exiting_ = true;
    close();
}

void TCustomerForm::TrayExitMnuClick() {
    if (tmrTerminate.isActive() || exitQuestion_ != nullptr) return;
    const std::vector<Visitor*> open = MyOpenChats(client_.visitors(), OwnOpId(client_));
    if (open.empty()) {
        ExitNow();
        return;
    }
    // Leaving with chats open would leave their visitors talking to nobody: ask, naming them.
    QStringList names;
    std::vector<std::string> vids;
    for (Visitor* v : open) {
        names << ToQ(VisitorName(*v));
        vids.push_back(v->vid);
    }
    auto* box = new QMessageBox(QMessageBox::Question, ToQ(AppTitle()),
                                QStringLiteral(u"还有 %1 个对话未结束：%2\n结束这些对话并退出吗？")
                                    .arg(open.size())
                                    .arg(names.join(QStringLiteral(u"、"))),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("exitQuestion"));
    box->setAccessibleName(QStringLiteral(u"退出确认"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* end = box->addButton(QStringLiteral(u"结束对话并退出"), QMessageBox::AcceptRole);
    // A colleague may be about to take the chats over: leaving them open stays possible, on purpose.
    QPushButton* leave = box->addButton(QStringLiteral(u"直接退出"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral(u"取消"), QMessageBox::RejectRole);
    box->setDefaultButton(end);
    box->setEscapeButton(cancel);
    exitQuestion_ = box;
    BringUp();
    connect(box, &QMessageBox::finished, this, [this, box, end, leave, vids] {
        exitQuestion_ = nullptr;
        if (box->clickedButton() == leave) {
            ExitNow();
            return;
        }
        if (box->clickedButton() != end) return;
        // The records may have changed while the question was open: each chat is looked up again.
        for (const std::string& vid : vids)
            if (Visitor* v = FindMyOpenChat(client_.visitors(), vid, OwnOpId(client_))) client_.CloseChat(*v);
        ExitNow();
    });
    box->open();
}

void TCustomerForm::ExitNow() {
    if (tmrTerminate.isActive()) return;
    if (isVisible()) SaveLayout();
    chatPane_->KeepDraft();
    LogListAtExit();
    client_.StatusOffline();
    hide();
    webWindow_->hide();
    trayIcon_->Hide();
    dialogs_->HideAll();
    tmrTerminate.start();
    floatingReplies_->hide();
}

// What the list and the counters showed when the operator ended the program, one visitor a line:
// when a chat or a request is reported lost, the log says what this workbench knew of it.
void TCustomerForm::LogListAtExit() {
    for (const auto& visitor : client_.visitors())
        LogLine("Form", 0,
                "[TCustomerForm::Exit]" + visitor->vid + " " + std::string(VisitorStateName(visitor->state)));
    LogLine(
        "Form", 0,
        "[TCustomerForm::Exit]calls=" + ToGbk(btnCallNum->text()) + " unread=" + ToGbk(btnMsgNum->text()));
}

void TCustomerForm::OpenWebPage(const char* path, const char* logText) {
    const std::string url = client_.serverUrl() + path + "PHPSESSID=" + client_.user()->sessionId;
    webWindow_->Navigate(ToQ(url));
    LogLine("Form", 0, std::string(logText) + url);
    webWindow_->showNormal();
    webWindow_->raise();
    webWindow_->activateWindow();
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

void TCustomerForm::UpdateConnectionState() {
    const bool relogging = upkeep_ != nullptr && upkeep_->relogging();
    QString text = QStringLiteral(u"已连接");
    // A proxy that refuses the credentials keeps every attempt failing: said, so the operator knows
    // to look at the network settings instead of waiting.
    const bool proxyRefused = relogging && client_.proxyRefused();
    using Problem = ChatPane::ConnectionProblem;
    Problem problem = Problem::None;
    if (proxyRefused) {
        text = QStringLiteral(u"代理拒绝了用户名或密码");  // the panel is narrow; the bar says more
        problem = Problem::ProxyRefused;
    } else if (relogging) {
        text = QStringLiteral(u"连接中断，正在重新登录…");
        problem = Problem::Relogging;
    } else if (!client_.serviceAnswering()) {
        // A request timed out: said at once, until one is answered again.
        text = QStringLiteral(u"服务器无响应");
        problem = Problem::NoAnswer;
    } else if (NMStatusAway->isChecked()) {
        // Away by itself: the panel says why, so the operator coming back knows what happened.
        const QString note = autoAway_ != nullptr ? autoAway_->note() : QString();
        text = note.isEmpty() ? QStringLiteral(u"离开") : note;
    }
    statusPanels_[4]->setText(text);
    // Read out as what the panel is and what it says now; a change is announced.
    SetSpokenName(statusPanels_[4], QStringLiteral(u"连接状态：") + text);
    chatPane_->ShowConnectionProblem(problem);
}

void TCustomerForm::RestoreLayout() {
    const auto saved = ParseRect(config_.GetString("workbench/WindowGeometry"));
    QScreen* screen = QGuiApplication::primaryScreen();
    std::optional<QRect> place = saved;
    if (!place && screen != nullptr) place = FirstStartRect(screen->availableGeometry(), minimumSize());
    if (place && WindowsPlaceable()) {
        setGeometry(*place);
        // A screen may have gone since: the window comes back onto one that is there, with its frame.
        AppScreenKeeper().Keep(this);
    } else if (place) {
        // Wayland: the compositor places the window; its size is the operator's.
        resize(place->size());
    }
    if (config_.GetInt("workbench/WindowMaximized") != 0) setWindowState(windowState() | Qt::WindowMaximized);
    struct Split {
        QSplitter* splitter;
        const char* key;
        QList<int> first;  // the first start's proportions
    };
    const int height = geometry().height();
    const Split splits[] = {
        {splvisitors, "workbench/SplitVisitors", {height * 35 / 100, height * 65 / 100}},
        {spldm, "workbench/SplitChat", {}},
        {chatPane_->inputSplitter(), "workbench/SplitInput", {height * 40 / 100, height * 25 / 100}},
    };
    for (const Split& split : splits) {
        const auto sizes = ParseSizes(config_.GetString(split.key));
        if (sizes && sizes->size() == split.splitter->count()) {
            split.splitter->setSizes(*sizes);
        } else if (!split.first.isEmpty()) {
            split.splitter->setSizes(split.first);
        }
    }
}

void TCustomerForm::SaveLayout() {
    config_.SetString("workbench/WindowGeometry", RectText(normalGeometry().isValid() ? normalGeometry() : geometry()));
    config_.SetInt("workbench/WindowMaximized", isMaximized() ? 1 : 0);
    config_.SetString("workbench/SplitVisitors", SizesText(splvisitors->sizes()));
    config_.SetString("workbench/SplitChat", SizesText(spldm->sizes()));
    config_.SetString("workbench/SplitInput", SizesText(chatPane_->inputSplitter()->sizes()));
    config_.Save();
}

}  // namespace morvale::ui
