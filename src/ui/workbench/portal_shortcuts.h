#pragma once

// Global shortcuts through the desktop portal (org.freedesktop.portal.GlobalShortcuts), where a
// Wayland desktop gives them (KDE Plasma 5.27, GNOME 48 and later): one portal session, the
// program's keys bound in it with the operator's keys as the preferred triggers. The desktop decides
// the triggers (it may ask the user) and says which it granted; a pressed shortcut arrives as
// Activated. Everything is asynchronous: nothing here waits on the bus.

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <vector>

namespace morvale::ui {

struct PortalShortcut {
    QString id;
    QString description;
    QString preferredTrigger;  // in the XDG shortcuts format ("ALT+F2"); may be empty
    QString trigger;           // what the desktop granted, in its own words; empty when none
};

class PortalGlobalShortcuts : public QObject {
    Q_OBJECT
  public:
    enum class State { Asking, Bound, Unavailable };

    explicit PortalGlobalShortcuts(QObject* parent = nullptr);
    ~PortalGlobalShortcuts() override;

    // Asks the portal for a session (once) and binds `shortcuts` in it; Changed follows each answer.
    void Bind(std::vector<PortalShortcut> shortcuts);

    State state() const { return state_; }
    // The shortcuts with what the desktop granted (once Bound).
    const std::vector<PortalShortcut>& shortcuts() const { return shortcuts_; }
    // Why the portal could not be used (Unavailable).
    const QString& failure() const { return failure_; }

    // The XDG shortcut trigger text ("ALT+F2") for a shortcut value of the settings; empty for none.
    static QString PreferredTrigger(int shortcutValue);

  signals:
    void Changed();
    void Activated(const QString& id);

  private slots:
    void SessionCreated(uint response, const QVariantMap& results);
    void ShortcutsBound(uint response, const QVariantMap& results);
    void ShortcutActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                           const QVariantMap& options);
    void ShortcutsChanged(const QDBusMessage& message);

  private:
    void CreateSession();
    void SendBind();
    // Listens for the Response of the request the next call with `token` makes.
    bool ExpectResponse(const QString& token, const char* slot);
    void Fail(const QString& why);
    // The triggers the desktop gave, from a(sa{sv}).
    void TakeGranted(const QVariant& shortcuts);

    State state_ = State::Asking;
    QString failure_;
    QString session_;
    bool creating_ = false;
    bool bindWaiting_ = false;
    int tokens_ = 0;
    std::vector<PortalShortcut> shortcuts_;
};

}  // namespace morvale::ui
