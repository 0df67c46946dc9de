#include "ui/workbench/web_pages.h"

#include "core/app_config.h"
#include "core/log.h"
#include "session/client.h"
#include "session/model.h"
#include "ui/browser/web_ui_form.h"
#include "ui/common/qt_text.h"

namespace morvale::ui {

WebPages::WebPages(Client& client, bool firstStart, QObject* parent)
    : QObject(parent), client_(client), webWindow_(new TWebUIForm(nullptr)), showGuide_(firstStart) {
    webWindow_->SetCaptionSuffix(ToQ(AppTitle()));
    webWindow_->ShowNavigationBar(true);
    webWindow_->SetShowProgress(true);
    tmr_showguide.setInterval(10000);
    connect(&tmr_showguide, &QTimer::timeout, this, [this] {
        tmr_showguide.stop();
        webWindow_->show();
    });
}

WebPages::~WebPages() { delete webWindow_; }

void WebPages::Open(const char* path, const char* logText) {
    const std::string url = client_.serverUrl() + path + "PHPSESSID=" + client_.user()->sessionId;
    webWindow_->Navigate(ToQ(url));
    LogLine("Form", 0, std::string(logText) + url);
    webWindow_->showNormal();
    webWindow_->raise();
    webWindow_->activateWindow();
}

void WebPages::Preload() {
    const User& user = *client_.user();
    const std::string session = "PHPSESSID=" + user.sessionId;
    std::string url;
    if (showGuide_) {
        showGuide_ = false;
        if (!user.isAdmin) return;
        url = client_.serverUrl() + "/setting/style_code.php?" + session + "&action=generate&deptid=0";
        tmr_showguide.start();
    } else if (user.isAdmin) {
        url = client_.serverUrl() + "/setting/style_company.php?" + session +
              "&action=clientread&aspID=" + user.aspId + "&userID=" + user.opId +
              "&sessionKey=" + user.sessionId + "&url=options.php";
    } else {
        url = client_.serverUrl() + "/setting/chat_msglist.php?" + session;
    }
    // The hidden web window only keeps the address; no page loads until it is shown.
    webWindow_->Navigate(ToQ(url));
    LogLine("Form", 0, "[TCustomerForm::FormShow::Preload]" + url);
}

}  // namespace morvale::ui
