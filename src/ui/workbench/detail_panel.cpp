#include "ui/workbench/detail_panel.h"

#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "session/chat_on_screen.h"
#include "session/client.h"
#include "ui/browser/browser_form.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/detail_documents.h"

namespace morvale::ui {

DetailPanel::DetailPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pnldetailright"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tbcVisitorDetail = new QTabBar(this);
    tbcVisitorDetail->setObjectName(QStringLiteral("tbcVisitorDetail"));
    tbcVisitorDetail->setAccessibleName(QStringLiteral(u"访客详情"));
    tbcVisitorDetail->setExpanding(false);
    tbcVisitorDetail->setDrawBase(true);
    for (const QString& caption :
         {QStringLiteral(u"信息"), QStringLiteral(u"轨迹"), QStringLiteral(u"记录"), QStringLiteral(u"页面")}) {
        const int index = tbcVisitorDetail->addTab(caption);
        tbcVisitorDetail->setAccessibleTabName(index, caption);
    }
    column->addWidget(tbcVisitorDetail);

    detailView_ = new TBrowserForm(this);
    detailView_->setObjectName(QStringLiteral("detailView"));
    detailView_->setAccessibleName(QStringLiteral(u"访客详情内容"));
    detailView_->SetTempFilePrefix("info");
    detailView_->SetShowProgress(true);
    column->addWidget(detailView_, 1);

    connect(tbcVisitorDetail, &QTabBar::currentChanged, this, [this] { ShowDetailTab(); });
}

void DetailPanel::SetService(const std::string& serverUrl, std::function<std::string()> sessionId) {
    serverUrl_ = serverUrl;
    sessionId_ = std::move(sessionId);
    detailView_->SetServiceHost(ToQ(serverUrl));
}

bool DetailPanel::Selected(Tab tab) const { return tbcVisitorDetail->currentIndex() == tab; }

void DetailPanel::ShowDetailTab() {
    switch (tbcVisitorDetail->currentIndex()) {
        case InfoTab:
            ShowInfoTab();
            break;
        case PagesTab:
            ShowPagesTab();
            break;
        case HistoryTab:
            ShowHistoryTab();
            break;
        case PageTab:
            ShowPageTab();
            break;
        default:
            break;
    }
}

void DetailPanel::ShowInfoTab() {
    if (!Selected(InfoTab)) return;
    const Visitor* v = currentVisitor();
    if (!v) return ShowEmpty();
    ShowDocument(InfoDocument(*v) + (infoAddition ? infoAddition(*v) : std::string()));
}

void DetailPanel::ShowPagesTab() {
    if (!Selected(PagesTab)) return;
    const Visitor* v = currentVisitor();
    if (!v) return ShowEmpty();
    ShowDocument(PagesDocument(*v));
}

void DetailPanel::ShowHistoryTab() {
    if (!Selected(HistoryTab)) return;
    const Visitor* v = currentVisitor();
    if (!v) return ShowEmpty();
    const std::string url = HistoryUrl(serverUrl_, sessionId_ ? sessionId_() : std::string(), *v);
    if (url.empty()) return ShowEmpty();
    Navigate(url);
}

void DetailPanel::ShowPageTab() {
    if (!Selected(PageTab)) return;
    const Visitor* v = currentVisitor();
    if (!v) return ShowEmpty();
    const std::string url = CurrentPageUrl(*v);
    // Only web pages load here: a reported address of another scheme could run script or open files.
    if (url.empty()) return ShowEmpty();
    Navigate(url);
}

void DetailPanel::ShowDocument(const std::string& html) {
    navigatedUrl_.clear();
    detailView_->SetShowProgress(false);
    // After a web page or the empty page the view still holds the last document as its body: the same
    // text must be shown again, not skipped as unchanged.
    if (html == detailView_->bodyHtml()) {
        detailView_->ShowBody();
    } else {
        detailView_->WriteBodyContent(html);
    }
}

void DetailPanel::ShowEmpty() {
    navigatedUrl_.clear();
    detailView_->SetShowProgress(false);
    detailView_->ResetView();
}

void DetailPanel::Navigate(const std::string& url) {
    navigatedUrl_ = ToQ(url);
    detailView_->SetShowProgress(true);
    detailView_->Navigate(navigatedUrl_);
}

DetailPanel::~DetailPanel() {
    if (client_ != nullptr) client_->UnregisterWindow(this);
}

void DetailPanel::Follow(Client& client, ChatOnScreen& screen) {
    client_ = &client;
    screen_ = &screen;
    SetService(client.serverUrl(), [&client] { return client.user()->sessionId; });
    currentVisitor = [&screen] { return screen.visitor(); };
    screen.Follow([this](Visitor*) { ShowDetailTab(); });
    client.RegisterWindow(this);
}

void DetailPanel::OnClientCallback(const CallbackInfo& info) {
    Visitor* visitor = info.visitor();
    switch (info.code) {
        case CbcVisitorChangePage:
        case CbcVisitorGuest:
            if (!screen_->Shows(visitor)) break;
            // A new page shows in the trail, the page tab and the facts' page title and address
            // (which would otherwise keep the first page), a guest name in the facts.
            ShowInfoTab();
            if (info.code == CbcVisitorChangePage) {
                ShowPagesTab();
                ShowPageTab();
            }
            break;
        case CbcVisitorCall:
            if (visitor && (visitor->state == vsCalling || visitor->state == vsTransfer)) ShowInfoTab();
            break;
        case CbcVisitorEndCall:
        case CbcVisitorEndChat:
            ShowInfoTab();
            break;
        case CbcVisitorChat:
            if (visitor != nullptr) ShowInfoTab();
            break;
        case CbcVisitorLeft:
            // The facts say that the visitor has gone, instead of the state they had while the
            // visitor browsed.
            if (const auto* left = info.leftList())
                if (std::find(left->begin(), left->end(), screen_->visitor()) != left->end()) ShowInfoTab();
            break;
        default:  // the panel shows nothing of the other callbacks
            break;
    }
}

}  // namespace morvale::ui
