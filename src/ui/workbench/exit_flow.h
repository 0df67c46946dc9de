#pragma once

// The way out of the workbench: "退出" asks first while chats of mine are open (and ends them if
// asked to), then the program goes in order: offline status, windows hidden, then closed a second
// later (tmrTerminate).

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class QWidget;

namespace morvale {
class Client;
}

namespace morvale::ui {

// What the list and the counters showed when the operator ended the program, one visitor a line:
// when a chat or a request is reported lost, the log says what this workbench knew of it.
void LogListAtExit(const Client& client, const QString& calls, const QString& unread);

class ExitFlow : public QObject {
    Q_OBJECT
  public:
    ExitFlow(Client& client, QWidget* window);

    // What the window does on the way: comes to the front for the question, puts itself away once
    // the status is offline, and closes for good when the second is up.
    std::function<void()> bringUp = [] {};
    std::function<void()> putAway = [] {};
    std::function<void()> closeForGood = [] {};

    // "退出": with chats of mine still open asks first.
    void Ask();
    // Exit without asking again.
    void Now();
    // The window may close now: the program ends.
    void SetExiting() { exiting_ = true; }
    bool exiting() const { return exiting_; }
    // On the way out: hiding windows is no change of mode, and no status may be set any more.
    bool leaving() const { return exiting_ || tmrTerminate.isActive(); }

  private:
    Client& client_;
    QWidget* window_;
    bool exiting_ = false;
    QPointer<QWidget> exitQuestion_;
    QTimer tmrTerminate;
};

}  // namespace morvale::ui
