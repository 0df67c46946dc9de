#pragma once

// A small stay-on-top tool window for the service's developers: stops and starts the keep-alive and
// push, switches the server's debug mode with a pasted debug URL, asks the server to clean timed-out
// visitor sessions once, and stops or starts the workbench's update check. It confirms nothing itself:
// the effects show in the debug log and in the workbench. Below, what the desktop session gives the
// program (desktop_capabilities.h).

#include <QWidget>
#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace morvale {
class Client;
}

namespace morvale::ui {

class TDebugForm : public QWidget {
    Q_OBJECT
  public:
    explicit TDebugForm(Client& client, QWidget* parent = nullptr);

    // What "停止定时升级" and "启动定时升级" do; unset, they do nothing.
    void SetUpdateTimerControl(std::function<void()> stop, std::function<void()> start);

    // The list of what the desktop gives, one line each.
    void SetDesktopCapabilities(const QString& text);

  private:
    Client& client_;
    std::function<void()> stopUpdate_;
    std::function<void()> startUpdate_;

    QPushButton* btnStopPush = nullptr;
    QPushButton* btnStartPush = nullptr;
    QLineEdit* edtPDTUrl = nullptr;
    QPushButton* btnStartDebugMode = nullptr;
    QPushButton* btnStopDebugMode = nullptr;
    QPushButton* btnCleanVisitorSession = nullptr;
    QPushButton* btnStopUpdate = nullptr;
    QPushButton* btnStartUpdate = nullptr;
    QPlainTextEdit* memoDesktop = nullptr;
};

}  // namespace morvale::ui
