#pragma once

// The two reply windows: the docked one beside the chat (in pnlQuick), the floating one over every
// program with its hot key and its way of pasting into other programs, switching between them, and
// their library reloaded when the service sends a new one.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "session/callback.h"

class QSplitter;
class QWidget;

namespace morvale {
class Client;
class TFileConfig;
}  // namespace morvale

namespace morvale::ui {

class ChatPane;
class GlobalHotKey;
class TFAQForm;

class ReplyWindows : public QObject, public ClientListener {
    Q_OBJECT
  public:
    // The docked window goes in front of the chat pane in `split`.
    ReplyWindows(Client& client, TFileConfig& config, QSplitter* split, ChatPane& chatPane);
    ~ReplyWindows() override;

    void OnClientCallback(const CallbackInfo& info) override;

    // While the program is on its way out, hiding a window is no change of mode.
    std::function<bool()> leaving = [] { return false; };

    TFAQForm* docked() const { return dockedReplies_; }
    TFAQForm* floating() const { return floatingReplies_.get(); }
    // How replies reach other programs (empty where there is no desktop).
    const QString& pasteRoute() const { return pasteRoute_; }

    // Font size, confirmation before sending and the reply hot key, from the settings.
    void ApplySettings();
    // The reply hot key (global, or asked for from another program).
    void HotKeyPressed();

  private:
    void SetUpPasteRoute();
    void SetDock(bool docked);
    void Reload();

    Client& client_;
    TFileConfig& config_;
    ChatPane& chatPane_;
    QWidget* pnlQuick;
    TFAQForm* dockedReplies_;
    std::unique_ptr<TFAQForm> floatingReplies_;
    std::unique_ptr<GlobalHotKey> hotKeyFAQ_;
    int reportedFAQHotKey_ = 0;
    QString pasteRoute_;
};

}  // namespace morvale::ui
