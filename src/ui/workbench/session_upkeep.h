#pragma once

// Keeps the workbench's sign-in alive and ends it when it is taken away: the re-login after the
// service reports the sign-in lost (the session layer's ReLoginPolicy, driven by a one-shot QTimer)
// and the forced sign-out when the same operator signs in elsewhere. The main window forwards the
// callbacks CbcOpMustReLogin, CbcLogin and CbcOtherMeLogin here and reads relogging() for the
// offline state of the chat pane.

#include <QObject>
#include <QTimer>
#include <memory>

#include "session/callback.h"

class QWidget;

namespace morvale {
class Client;
class ReLoginPolicy;
}  // namespace morvale

namespace morvale::ui {

class SessionUpkeep : public QObject {
    Q_OBJECT
  public:
    // `owner` carries the forced sign-out's message box.
    SessionUpkeep(Client& client, QWidget* owner);
    ~SessionUpkeep() override;

    // Handles CbcOpMustReLogin, CbcLogin (while re-logging) and CbcOtherMeLogin; true when it was one
    // of them.
    bool HandleCallback(const CallbackInfo& info);

    bool relogging() const;
    int reloginAttempts() const;
    // The one-shot timer between timed-out re-login attempts (tmrRelogin).
    QTimer& reloginTimer() { return tmrRelogin_; }

  signals:
    // The re-login began: the tray shows its re-login state (the tray's owner connects this).
    void ReloginStarted();
    // The re-login ended with a reply (ok: accepted): the tray returns to its normal state.
    void ReloginEnded(bool ok);
    // The forced sign-out's box was dismissed: the program must end now.
    void TerminateRequested();

  private:
    void ForcedOffline();

    Client& client_;
    QWidget* owner_;
    QTimer tmrRelogin_;
    std::unique_ptr<ReLoginPolicy> policy_;
    bool forcedOffline_ = false;
};

}  // namespace morvale::ui
