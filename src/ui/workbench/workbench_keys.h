#pragma once

// The strip of my chats above the chat pane and the window's keys: switching chats (the next-chat
// key, Ctrl + Tab, Ctrl + Shift + Tab), accepting the request that has waited longest, and the key
// overview (F1).

#include <QObject>
#include <QString>

class QShortcut;
class QWidget;

namespace morvale {
class ChatOnScreen;
class Client;
class TFileConfig;
}  // namespace morvale

namespace morvale::ui {

class ChatCommands;
class ChatPane;
class ChatStripView;
class KeyListWindow;

class WorkbenchKeys : public QObject {
    Q_OBJECT
  public:
    WorkbenchKeys(Client& client, ChatOnScreen& screen, TFileConfig& config, ChatPane& chatPane,
                  ChatCommands& commands, QWidget* window);

    // The keys of the settings; returns the hint for the accept buttons' tips (empty: no key).
    QString ApplySettings();

  private:
    void SwitchChat(bool forward);
    void ShowKeyList();

    ChatOnScreen& screen_;
    TFileConfig& config_;
    ChatCommands& commands_;
    QWidget* window_;
    ChatStripView* chatStripView_;
    KeyListWindow* keyList_ = nullptr;
    QShortcut* keyNextChat_;
    QShortcut* keyCtrlTab_;
    QShortcut* keyCtrlShiftTab_;
    QShortcut* keyAcceptRequest_;
    QShortcut* keyHelp_;
};

}  // namespace morvale::ui
