#pragma once

// The real notification outputs: the tray icon with its blinking icon lists and balloons, the sound
// output and the workbench window. Balloons go through the desktop's notification service when one
// runs (it shows them where the user expects them and reports clicks), else through the tray icon.
// Balloon texts are plain text; for a service that reads markup they are escaped on the way.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/workbench/notifier.h"

class QMenu;
class QWidget;

namespace morvale::ui {

class SystemTray : public QObject, public TrayPort {
    Q_OBJECT
  public:
    explicit SystemTray(QObject* parent = nullptr);
    ~SystemTray() override;

    // False when no tray host runs on the desktop: the icon cannot be shown.
    static bool HostAvailable();

    void SetMenu(QMenu* menu);
    void Show();
    void Hide();
    bool IsVisible() const { return icon_.isVisible(); }

    void ShowBalloon(const QString& title, const QString& text, int msecs) override;
    void ShowBalloonAbout(const QString& title, const QString& text, int msecs, const BalloonSubject& subject) override;
    void HideBalloon() override;
    void SetIconList(const std::vector<int>& icons) override;
    void SetHint(const QString& hint) override;

    // Shows the list's next icon (every 500 ms while a list is set) and the icon shown.
    void Cycle();
    QIcon icon() const { return icon_.icon(); }
    QString hint() const { return icon_.toolTip(); }
    // How many of our balloons the notification service shows now.
    std::size_t servicesBalloons() const { return shown_.size(); }

  signals:
    void Clicked();
    // A click on a balloon about nothing in particular.
    void BalloonClicked();
    // A button of (or the click on) a balloon about a visitor: `action` is the action's identifier,
    // "default" for the click.
    void ActionChosen(const morvale::ui::BalloonSubject& subject, const QString& action);
    // The reply typed into a message's notification.
    void Replied(const morvale::ui::BalloonSubject& subject, const QString& text);

  private slots:
    // The notification service's signal for a click on one of its notifications.
    void ActionInvoked(uint id, const QString& action);
    void NotificationReplied(uint id, const QString& text);
    // One of its notifications has gone (expired, dismissed, closed).
    void NotificationClosed(uint id, uint reason);
    // Sent just before ActionInvoked: the token that lets the window raised for it take the focus.
    void ActivationToken(uint id, const QString& token);

  private:
    struct Balloon {
        QString title, text;
        int msecs = 0;
        BalloonSubject subject;
    };
    bool NotifyThroughService(const Balloon& balloon);
    // Sends the waiting balloons once the service's capabilities are known.
    void SendWaitingBalloons();
    void Send(const Balloon& balloon);
    void CloseServiceBalloon(uint id);
    // The service's id of the balloon shown about that visitor; 0 for none.
    uint ShownAbout(const std::string& vid) const;

    QSystemTrayIcon icon_;
    QTimer blink_;
    // The icons of the list, each made once: an icon made anew every half second is drawn afresh
    // each time, and the tray's X11 side keeps what every new drawing costs.
    const QIcon& Icon(int number);

    std::vector<int> icons_;
    size_t phase_ = 0;
    std::map<int, QIcon> madeIcons_;
    // Our balloons the service shows, by its id, with what each is about. Each event is a balloon
    // of its own; only a visitor's newer balloon takes the place of that visitor's earlier one.
    std::map<uint, BalloonSubject> shown_;
    bool serviceConnected_ = false;
    // Whether the running service reads the body as markup, asked once per service process (its
    // unique bus name): a restarted or replaced service may answer otherwise.
    QString knownService_;
    bool bodyMarkup_ = false;
    ServiceCapabilities capabilities_;
    BalloonSubject traySubject_;     // what the tray icon's own balloon is about
    QString askedService_;            // the service whose answer is awaited
    std::vector<Balloon> waiting_;    // the balloons to show, while that answer is awaited
    quint64 hides_ = 0;               // HideBalloon calls: a balloon sent before one is closed when shown
};

class QtSoundPort : public SoundPort {
  public:
    void PlayBuiltIn(std::string_view name) override;
    bool PlayFile(const QString& path) override;
    void StopAll() override;
};

class WidgetWindowPort : public WindowPort {
  public:
    explicit WidgetWindowPort(QWidget* window) : window_(window) {}
    bool IsMinimized() const override;
    bool IsForeground() const override;
    void MakeForeground() override;

  private:
    QWidget* window_;
};

// The notification outputs of the desktop the window reports to, made by the program's composition
// root (and by tests, which may give a recording sound output).
struct NotificationPorts {
    std::unique_ptr<SystemTray> tray;
    std::unique_ptr<SoundPort> sound;
    // The desktop's tray icon and sound output.
    static NotificationPorts Desktop();
};

}  // namespace morvale::ui
