#pragma once

// Typing into other programs through the desktop portal's RemoteDesktop (GNOME, KDE Plasma): a
// session with the keyboard only, asked of the user once and kept with the portal's restore token,
// so that later runs start it without asking again. Keys are sent as keysyms, so any character can be
// typed whatever the keyboard layout. Everything but the wait for a paste is asynchronous.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

namespace morvale::ui {

class PortalRemoteDesktop : public QObject {
    Q_OBJECT
  public:
    enum class State { Checking, NotOffered, Offered, Starting, Started, Refused };

    // `restoreToken`: the consent kept from an earlier run (may be empty); `keepToken` stores a new one.
    PortalRemoteDesktop(QString restoreToken, std::function<void(const QString&)> keepToken, QObject* parent = nullptr);
    ~PortalRemoteDesktop() override;

    State state() const { return state_; }
    const QString& failure() const { return failure_; }

    // Starts the session where it is not started yet and waits (the desktop may ask the user) at most
    // `waitMsecs`; true when it runs.
    bool EnsureStarted(int waitMsecs);
    // Types `utf8` (a line break as Enter), then Enter when `enter`. False when the session does not
    // run or the text is not UTF-8.
    bool Type(const std::string& utf8, bool enter);

  signals:
    void Changed();

  private slots:
    void SessionCreated(uint response, const QVariantMap& results);
    void DevicesSelected(uint response, const QVariantMap& results);
    void SessionStarted(uint response, const QVariantMap& results);

  private:
    void Start();
    bool Request(const QString& method, const QVariantList& args, QVariantMap options, const char* slot);
    void Fail(State state, const QString& why);
    void Key(int keysym);

    State state_ = State::Checking;
    QString failure_;
    QString session_;
    QString restoreToken_;
    std::function<void(const QString&)> keepToken_;
    int tokens_ = 0;
};

}  // namespace morvale::ui
