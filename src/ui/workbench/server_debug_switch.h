#pragma once

// The developers' switch of the server's debug mode, hidden in the detail tabs: a press with Alt held
// and the right button requests the debug URL on the clipboard and marks the status bar "调试模式"
// (the update check pauses meanwhile); with the left button it drops the debug cookie, clears the mark
// and lets the update check run again.

#include <QObject>
#include <functional>

class QLabel;

namespace morvale {
class Client;
}

namespace morvale::ui {

class ServerDebugSwitch : public QObject {
    Q_OBJECT
  public:
    // Watches target's mouse presses; mark is the status-bar panel that shows the mode.
    ServerDebugSwitch(Client& client, QObject* target, QLabel* mark);

    // Pauses (false) or resumes (true) the workbench's update check; unset, nothing happens.
    void SetUpdateCheck(std::function<void(bool)> enable) { updateCheck_ = std::move(enable); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Client& client_;
    QLabel* mark_;
    std::function<void(bool)> updateCheck_;
};

}  // namespace morvale::ui
