#pragma once

// Tells the operator about new visitors, chat requests and messages while the workbench may be hidden
// or behind other windows: a balloon, a blinking tray icon with a descriptive hint, a sound and the
// window brought forward. The tray, the sound output and the window are small interfaces so that the
// rules can be checked against recording versions; the real ones are in system_tray.h.

#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/workbench/notification_actions.h"

namespace morvale {
class TFileConfig;
struct User;
struct Visitor;
}  // namespace morvale

namespace morvale::ui {

// The notification switches of the settings file ("sound/..." and "popup/...").
struct NotifySettings {
    bool soundNewVisitor = false;
    std::string soundNewVisitorWav;
    bool soundNewCall = false;
    std::string soundNewCallWav;
    bool soundNewCallOther = false;
    std::string soundNewCallOtherWav;
    bool soundNewMsg = false;
    std::string soundNewMsgWav;
    bool popupNewCall = false;
    bool popupNewCallOther = false;
    bool popupNewMsg = false;
    bool popupNewVisitor = false;
    bool popupNewVisitorNoChina = false;
    // Requests waiting for this operator ("workbench/Request..."): on unless switched off.
    bool requestSound = true;
    bool requestBalloon = true;
    bool requestBlink = true;
    int reminderSeconds = 30;  // 0: never reminded

    static NotifySettings Read(const TFileConfig& config);
};

// Icon numbers of a tray icon list (see icons.h); 0 stands for "MAINICON".
inline constexpr int kTrayMainIcon = 0;
// The blinking icon lists: the call icon or the message icon alternating with the empty one.
inline const std::vector<int> kCallBlink = {1, 3};
inline const std::vector<int> kMessageBlink = {2, 3};

class TrayPort {
  public:
    virtual ~TrayPort() = default;
    // An information balloon shown for `msecs`, beside the ones already shown.
    virtual void ShowBalloon(const QString& title, const QString& text, int msecs) = 0;
    // A balloon about a visitor: it takes the place of that visitor's earlier balloon, and where the
    // notification service offers buttons, they act on it.
    virtual void ShowBalloonAbout(const QString& title, const QString& text, int msecs, const BalloonSubject& subject) {
        (void)subject;
        ShowBalloon(title, text, msecs);
    }
    // Takes back every balloon shown.
    virtual void HideBalloon() = 0;
    // Empty: the steady main icon. Otherwise the icons shown in turn, 500 ms each.
    virtual void SetIconList(const std::vector<int>& icons) = 0;
    // Lines are separated by "\r\n".
    virtual void SetHint(const QString& hint) = 0;
};

class SoundPort {
  public:
    virtual ~SoundPort() = default;
    virtual void PlayBuiltIn(std::string_view name) = 0;  // "WAVE_VISIT", "WAVE_CALL", "WAVE_MSG"
    virtual bool PlayFile(const QString& path) = 0;       // false when it cannot start
    virtual void StopAll() = 0;
};

class WindowPort {
  public:
    virtual ~WindowPort() = default;
    virtual bool IsMinimized() const = 0;
    virtual bool IsForeground() const = 0;
    virtual void MakeForeground() = 0;
};

class Notifier {
  public:
    enum Kind { kReset = 0, kNewVisitor = 1, kChat = 2, kMessage = 3, kReLogin = 4 };
    static constexpr int kBalloonMsecs = 10000;

    Notifier(TrayPort& tray, SoundPort& sound, WindowPort& window) : tray_(tray), sound_(sound), window_(window) {}

    // The operator named in the hints and balloon titles.
    void SetUser(const User* user) { user_ = user; }
    void SetSettings(const NotifySettings& settings) { settings_ = settings; }
    // While the operator is away nothing is notified, not even a reset.
    // While away nothing is notified; the tray's hint says so.
    void SetAway(bool away);
    bool away() const { return away_; }
    // Why the status went away by itself ("屏幕已锁定，已自动离开"); empty when the operator chose it.
    void SetAwayNote(const QString& note) { awayNote_ = note; }

    // `current` is the visitor whose chat the window shows.
    void Notify(Kind kind, const Visitor* visitor, const Visitor* current = nullptr);
    // The tray goes back to normal once nothing is left waiting: at most one pending request (the one
    // being dealt with) and no unseen chat.
    void ResetRule(int pendingCalls, bool unreadEmpty);
    // The chats with unseen messages, the one waiting longest first: the name the strip shows (GBK)
    // and how many. The hints list them.
    struct UnseenChat {
        std::string name;
        int count = 0;
        bool operator==(const UnseenChat&) const = default;
    };
    void SetUnseenSource(std::function<std::vector<UnseenChat>()> source) {
        unseenSource_ = std::move(source);
    }
    // The unseen chats may have changed: the hint lists them anew, and once none is left the message
    // blink stops (the call blink takes over while more than one request waits).
    void UnseenChanged(int pendingCalls);
    // A request waiting for this operator (a visitor asking for a chat, a transfer offered): the call
    // sound, a balloon and the blinking call icon, each as switched. `waitedSeconds` is how long it
    // has waited (0 when it has just come), `waiting` how many requests wait in all.
    void Request(const Visitor& visitor, int waitedSeconds, int waiting);

    // The hint of the normal tray icon.
    QString NormalHint() const;

    // The first `limit` bytes of GBK text, never ending inside a character, and "..." when anything
    // was cut.
    static std::string Cut(const std::string& text, size_t limit);
    // True when `path` names a readable RIFF/WAVE file.
    static bool IsWavFile(const QString& path);

  private:
    void Reset();
    void NewVisitor(const Visitor& visitor);
    void Chat(const Visitor& visitor, const Visitor* current);
    void Message(const Visitor& visitor, const Visitor* current);
    void ReLogin();
    void PlaySound(const std::string& file, std::string_view builtIn);
    std::string BalloonTitle() const;
    // Reads the unseen chats again; the hints show these.
    void TakeUnseen();
    // "\r\n小王: 2 条未读" for each of them (a few, then "…").
    std::string UnseenLines() const;
    void SetIcons(const std::vector<int>& icons);

    TrayPort& tray_;
    SoundPort& sound_;
    WindowPort& window_;
    const User* user_ = nullptr;
    NotifySettings settings_;
    bool away_ = false;
    bool reloginShown_ = false;
    QString awayNote_;
    std::function<std::vector<UnseenChat>()> unseenSource_;
    std::vector<UnseenChat> unseenShown_;
    std::vector<int> icons_;  // what the tray was told last
};

}  // namespace morvale::ui
