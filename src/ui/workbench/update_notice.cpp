/*
 * Runs the periodic update check and turns its results into notices for the operator. The
 * constructor routes the updater's steps through queued calls on this object, builds the updater
 * from the setup, and sets up a five-minute timer. Each tick asks the updater to check CheckUrl
 * with the current proxy. The first UpdateReady sets updateNotified_, which keeps the timer off
 * from then on, including through SetActive. Kind 1 shows a tray balloon, the package-manager kind
 * shows an information box, and kind 2 asks whether to restart; answering yes runs the installer
 * through launch_ and ends the program with exitProgram_.
 */
#include "ui/workbench/update_notice.h"

#include <QMessageBox>
#include <QWidget>

#include "core/app_config.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/common/message_box.h"
#include "ui/common/program_proxy.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/notifier.h"

namespace morvale::ui {

UpdateNotice::UpdateNotice(Client& client, UpdateSetup setup, QWidget* window, TrayPort* tray,
                           std::function<void()> exitProgram)
    : client_(client), setup_(std::move(setup)), window_(window), tray_(tray), exitProgram_(std::move(exitProgram)) {
    // The updater's results arrive on its download thread; windows, timers and settings are this
    // thread's.
    setup_.post = [this](std::function<void()> step) {
        // A queued call runs the step later in the event loop of this object's thread, and Qt
        // discards it if this object, its context, is deleted first.
        QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
    };
    // post is assigned before the updater is built, so the setup it is made from already carries
    // it.
    updater_ = std::make_unique<AutoUpdate>(setup_);
    updater_->SetNoticeHandler(
        [this](int kind, const std::string& version, const std::string& notes) { UpdateReady(kind, version, notes); });
    // 300000 ms is five minutes between checks.
    timer_.setInterval(kCheckIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &UpdateNotice::tmrAutoUpdateTimer);
}

// The updater's worker stops before the queued steps that point at this object go with it.
UpdateNotice::~UpdateNotice() { updater_.reset(); }

void UpdateNotice::Start() {
    timer_.start();
    // Checks once at once instead of waiting for the first tick.
    tmrAutoUpdateTimer();
}

void UpdateNotice::SetActive(bool active) {
    // If a notice has already been shown, activating falls into the stop branch, so the timer
    // stays off.
    if (active && !updateNotified_)
        timer_.start();
    else
        timer_.stop();
}

std::string UpdateNotice::CheckUrl() const {
    // Without a logged-in user the site is empty and the URL ends in "&l=". For example, service
    // S, path P, app A, version V and site T give S + P + "?app=A&ver=V&l=T".
    const std::string site = client_.user() ? client_.user()->site : std::string();
    return client_.serverUrl() + client_.updatePath() + "?app=" + setup_.appName + "&ver=" + setup_.versionText +
           "&l=" + site;
}

void UpdateNotice::tmrAutoUpdateTimer() {
    // A tick that arrives after a notice stops the timer instead of checking again.
    if (updateNotified_) {
        timer_.stop();
        return;
    }
    updater_->Check(CheckUrl(), CurrentProxy());
}

void UpdateNotice::UpdateReady(int kind, const std::string& version, const std::string& notes) {
    // Set for every kind, including kinds that show nothing and return below, so no further checks
    // run after any notice.
    updateNotified_ = true;
    timer_.stop();
    const QString title = ToQ(AppTitle() + "升级提示!");
    if (kind == 1) {
        // Without a tray no balloon is shown, but the notice still counts as shown.
        if (tray_)
            tray_->ShowBalloon(title, ToQ("已成功升级到新版本 " + version + "\r\n" + notes + "\r\n重启程序才能生效！"),
                               kBalloonMs);
        return;
    }
    if (kind == kNoticeNewerVersionElsewhere) {
        // The system's package manager owns the program: the operator gets the new package where the
        // service's owner publishes it.
        auto* box = new QMessageBox(QMessageBox::Information, title,
                                    ToQ("有新版本 " + version + "\r\n" + notes +
                                        "\r\n\r\n本程序由系统的软件包安装，不能自动升级。请从 " + HomePageUrl() +
                                        " 获取新版本的软件包并安装。"),
                                    QMessageBox::Ok, window_);
        // open() does not block, so the box frees itself when closed and UpdateReady returns at
        // once.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setAccessibleName(title);
        box->setObjectName(QStringLiteral(u"updateAvailable"));
        box->open();
        return;
    }
    if (kind != 2) return;
    if (window_) {
        // A maximised window stays maximised; any other window is restored to normal before it is
        // raised, so the question is seen.
        if (!window_->isMaximized()) window_->showNormal();
        window_->raise();
        window_->activateWindow();
    }
    auto* box = new QMessageBox(
        QMessageBox::Information, title,
        ToQ("已成功升级到新版本 " + version + "\r\n" + notes + "\r\n\r\n本次升级需要重启程序才能生效，立即重启？"),
        QMessageBox::Yes | QMessageBox::No, window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setAccessibleName(title);
    box->setObjectName(QStringLiteral(u"updateQuestion"));
    // The answer arrives through finished because open() does not wait; only Yes restarts, and any
    // other result does nothing.
    connect(box, &QMessageBox::finished, this, [this](int result) {
        if (result == QMessageBox::Yes) RestartNow();
    });
    box->open();
}

void UpdateNotice::RestartNow() {
    // Uses the launcher from SetLauncher, which defaults to LaunchInstallerDetached.
    switch (RunUpdateNow(setup_, launch_)) {
        case RestartOutcome::NothingPending:
            return;
        case RestartOutcome::Launched:
            // With an empty exitProgram_ the installer is started but the program keeps running.
            if (exitProgram_) exitProgram_();
            return;
        case RestartOutcome::LaunchFailed:
            // Said, then the program still ends: the installer is tried again at the next start.
            ShowMessage(window_, QMessageBox::Warning, ToQ(AppTitle()), ToQ("升级失败"), [this] {
                if (exitProgram_) exitProgram_();
            });
            return;
    }
}

}  // namespace morvale::ui
