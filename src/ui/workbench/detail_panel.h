#pragma once

// The visitor-detail panel of the workbench: a tab bar over one HTML view. "信息" and "轨迹" show
// documents built here from the current visitor, "记录" and "页面" load web pages into the same view
// (its web face starts at the first of them that is shown).

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "session/callback.h"

class QTabBar;

namespace morvale {
class ChatOnScreen;
class Client;
struct Visitor;
}

namespace morvale::ui {

class TBrowserForm;

class DetailPanel : public QWidget, public ClientListener {
    Q_OBJECT
  public:
    enum Tab { InfoTab = 0, PagesTab = 1, HistoryTab = 2, PageTab = 3 };

    explicit DetailPanel(QWidget* parent = nullptr);
    ~DetailPanel() override;

    // Shows the chat on screen and keeps its tabs in step with the session's callbacks: a new page in
    // the trail and the page tab, a guest name, a request or a chat and a visitor leaving in the facts.
    void Follow(Client& client, ChatOnScreen& screen);
    void OnClientCallback(const CallbackInfo& info) override;

    // Where "记录" finds the service and the operator's session (asked at every use: a re-login may
    // bring a new session id).
    void SetService(const std::string& serverUrl, std::function<std::string()> sessionId);
    // The focused visitor, asked at every refresh: the panel keeps no pointer that a new visitor list
    // could leave dangling.
    std::function<Visitor*()> currentVisitor = [] { return static_cast<Visitor*>(nullptr); };
    // HTML (GBK) added under the visitor's facts on "信息".
    std::function<std::string(const Visitor&)> infoAddition;

    // Refreshes the selected tab.
    void ShowDetailTab();
    // Each refreshes its tab only when that tab is the selected one.
    void ShowInfoTab();
    void ShowPagesTab();
    void ShowHistoryTab();
    void ShowPageTab();

    QTabBar* tabs() const { return tbcVisitorDetail; }
    TBrowserForm* detailView() const { return detailView_; }
    // The last address given to the view's web face (empty after a document or the empty page).
    const QString& navigatedUrl() const { return navigatedUrl_; }

  private:
    bool Selected(Tab tab) const;
    void ShowDocument(const std::string& html);
    void ShowEmpty();
    void Navigate(const std::string& url);

    QTabBar* tbcVisitorDetail = nullptr;
    TBrowserForm* detailView_ = nullptr;
    std::string serverUrl_;
    std::function<std::string()> sessionId_;
    QString navigatedUrl_;
    Client* client_ = nullptr;
    const ChatOnScreen* screen_ = nullptr;
};

}  // namespace morvale::ui
