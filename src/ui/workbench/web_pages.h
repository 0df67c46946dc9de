#pragma once

// The service's web pages in the workbench's web window: the header's and the menu's pages, the
// page preloaded when the workbench first shows, and the guide an administrator sees on the first
// start (tmr_showguide shows it ten seconds later).

#include <QObject>
#include <QTimer>

namespace morvale {
class Client;
}

namespace morvale::ui {

class TWebUIForm;

class WebPages : public QObject {
    Q_OBJECT
  public:
    WebPages(Client& client, bool firstStart, QObject* parent);
    ~WebPages() override;

    TWebUIForm* window() const { return webWindow_; }
    // The service's page at `path`, shown and logged with `logText`.
    void Open(const char* path, const char* logText);
    // The workbench showed: the page the web window keeps ready (no page loads until it is shown).
    void Preload();

  private:
    Client& client_;
    TWebUIForm* webWindow_;
    bool showGuide_;
    QTimer tmr_showguide;
};

}  // namespace morvale::ui
