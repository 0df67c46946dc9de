/*
 * Turns session events into tray balloons, blinking icon lists, tray hints, sounds and a raised
 * window, each gated by the switches NotifySettings::Read takes from the settings file. Notify
 * dispatches by kind to Reset, NewVisitor, Chat, Message or ReLogin and drops everything while
 * away_ is set; Request is called directly and checks away_ itself. Shared tray state lives in
 * icons_ (the list last sent to the tray), reloginShown_ (which Request, ResetRule, UnseenChanged
 * and SetAway leave in place until Reset clears it) and unseenShown_, a snapshot that TakeUnseen
 * refreshes before any hint listing unread chats is built. ResetRule and UnseenChanged decide,
 * from the pending-call count and that snapshot, whether the tray goes back to normal or keeps
 * blinking.
 */
#include "ui/workbench/notifier.h"

#include <QFile>
#include <algorithm>
#include <utility>

#include "core/app_config.h"
#include "core/file_config.h"
#include "core/gbk.h"
#include "core/html_text.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "session/model.h"
#include "ui/common/qt_text.h"
#include "ui/workbench/wait_warning.h"

namespace morvale::ui {
namespace {

// A visitor from these regions is "domestic" for the setting that silences them (GBK texts).
constexpr std::string_view kDomesticWords[] = {"省",   "市",   "北京", "上海", "天津", "重庆", "新疆",
                                               "西藏", "广西", "宁夏", "香港", "澳门", "台湾", "大学"};

// Only the part of the area before its first space is searched; with no space, find gives npos and
// substr keeps the whole string. Example: "广东省 深圳市" leaves "广东省", which matches "省".
bool IsDomestic(const std::string& area) {
    const std::string region = area.substr(0, area.find(' '));
    for (std::string_view word : kDomesticWords) {
        // Compared character by character, so a trail byte never starts a match.
        for (size_t i = 0; i + word.size() <= region.size();) {
            if (region.compare(i, word.size(), word) == 0) return true;
            // A byte of 0x81 or above is taken to start a two-byte character and the whole
            // character is skipped, while other bytes step by one; a match can therefore only
            // start on a character boundary.
            i += static_cast<unsigned char>(region[i]) >= 0x81 ? 2 : 1;
        }
    }
    return false;
}

// A switch that is on unless the settings say 0; a number that is its default unless the settings
// hold one.
bool OnUnlessOff(const TFileConfig& config, std::string_view key) {
    // A blank value counts as unset and leaves the switch on; only a value GetInt reads as 0 turns
    // it off.
    return Trim(config.GetString(key)).empty() || config.GetInt(key) != 0;
}
int NumberOr(const TFileConfig& config, std::string_view key, int fallback) {
    // A blank value gives `fallback`; anything else is whatever GetInt makes of it.
    return Trim(config.GetString(key)).empty() ? fallback : config.GetInt(key);
}

constexpr std::string_view kRequestSoundKey = "workbench/RequestSound";
constexpr std::string_view kRequestBalloonKey = "workbench/RequestBalloon";
constexpr std::string_view kRequestBlinkKey = "workbench/RequestBlink";
constexpr std::string_view kReminderSecondsKey = "workbench/ReminderSeconds";

// How every balloon names a visitor: the guest name the operator gave or "访客", with the address,
// which tells two visitors of the same city apart, and the area when it is known.
std::string Called(const Visitor& visitor) {
    std::string name =
        visitor.guestName.empty() ? "访客" + visitor.ip : visitor.guestName + "[" + visitor.ip + "]";
    // An area of two bytes or fewer (empty, or a single two-byte character) is left out;
    // NewVisitor applies the same length test to its fields.
    if (visitor.area.size() > 2) name += "(" + visitor.area + ")";
    return name;
}

}  // namespace

// The sound and popup switches are on only for a nonzero value, unlike the three request switches
// below, which are on unless set to 0.
NotifySettings NotifySettings::Read(const TFileConfig& config) {
    NotifySettings s;
    s.soundNewVisitor = config.GetInt("sound/SoundNewVisitor") != 0;
    s.soundNewVisitorWav = config.GetString("sound/SoundNewVisitorWav");
    s.soundNewCall = config.GetInt("sound/SoundNewCall") != 0;
    s.soundNewCallWav = config.GetString("sound/SoundNewCallWav");
    s.soundNewCallOther = config.GetInt("sound/SoundNewCallOther") != 0;
    s.soundNewCallOtherWav = config.GetString("sound/SoundNewCallOtherWav");
    s.soundNewMsg = config.GetInt("sound/SoundNewMsg") != 0;
    s.soundNewMsgWav = config.GetString("sound/SoundNewMsgWav");
    s.popupNewCall = config.GetInt("popup/PopupNewCall") != 0;
    s.popupNewCallOther = config.GetInt("popup/PopupNewCallOther") != 0;
    s.popupNewMsg = config.GetInt("popup/PopupNewMsg") != 0;
    s.popupNewVisitor = config.GetInt("popup/PopupNewVisitor") != 0;
    s.popupNewVisitorNoChina = config.GetInt("popup/PopupNewVisitorNoChina") != 0;
    s.requestSound = OnUnlessOff(config, kRequestSoundKey);
    s.requestBalloon = OnUnlessOff(config, kRequestBalloonKey);
    s.requestBlink = OnUnlessOff(config, kRequestBlinkKey);
    // An unset interval keeps the struct's default of 30; a negative value is clamped to 0.
    s.reminderSeconds = std::max(0, NumberOr(config, kReminderSecondsKey, s.reminderSeconds));
    return s;
}

// Text within `limit` bytes comes back unchanged; longer text is cut by GbkPrefix and gets "...",
// so the result can be up to three bytes longer than `limit`.
std::string Notifier::Cut(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    return std::string(GbkPrefix(text, limit)) + "...";
}

bool Notifier::IsWavFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(12);
    // Only the first 12 bytes are checked, "RIFF" at offset 0 and "WAVE" at offset 8; a file that
    // cannot be opened or is shorter than 12 bytes fails.
    return head.size() == 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
}

// While away every kind is dropped, resets included; the kinds that need a visitor do nothing when
// it is null.
void Notifier::Notify(Kind kind, const Visitor* visitor, const Visitor* current) {
    if (away_) return;
    switch (kind) {
        case kReset:
            Reset();
            break;
        case kNewVisitor:
            if (visitor) NewVisitor(*visitor);
            break;
        case kChat:
            if (visitor) Chat(*visitor, current);
            break;
        case kMessage:
            if (visitor) Message(*visitor, current);
            break;
        case kReLogin:
            ReLogin();
            break;
    }
}

void Notifier::ResetRule(int pendingCalls, bool unreadEmpty) {
    // At most one pending call counts as nothing waiting, since that one is the request being
    // dealt with; with no unread chat as well the tray is reset through Notify, which also does
    // nothing while away.
    if (pendingCalls <= 1 && unreadEmpty) {
        Notify(kReset, nullptr);
        return;
    }
    // Otherwise the blink shows what still waits, never what has been seen meanwhile: unread
    // messages blink the message icon, requests alone the call icon. The re-login state stays.
    if (away_ || reloginShown_) return;
    // Example: pendingCalls 3 with no unread chat gives kCallBlink {1, 3}; any unread chat gives
    // kMessageBlink {2, 3}, and then the hint lists the chats.
    SetIcons(unreadEmpty ? kCallBlink : kMessageBlink);
    // The snapshot is refreshed before UnseenLines reads it for the hint.
    TakeUnseen();
    if (!unreadEmpty) tray_.SetHint(ToQ(AppTitle() + UnseenLines()));
}

// Only the hint is rebuilt, to add or drop the away line; the icons stay, and the re-login hint is
// not overwritten.
void Notifier::SetAway(bool away) {
    away_ = away;
    TakeUnseen();
    if (!reloginShown_) tray_.SetHint(NormalHint());
}

void Notifier::UnseenChanged(int pendingCalls) {
    const std::vector<UnseenChat> before = unseenShown_;
    TakeUnseen();
    // A call that leaves the listed chats as they were changes nothing on the tray.
    if (unseenShown_ == before || reloginShown_) return;
    // The message blink with nothing left unseen is handed to ResetRule, which resets the tray or,
    // with more than one pending call, switches to the call blink.
    if (icons_ == kMessageBlink && unseenShown_.empty()) {
        ResetRule(pendingCalls, true);
    } else if (icons_ == kMessageBlink) {
        tray_.SetHint(ToQ(AppTitle() + UnseenLines()));
    } else if (icons_.empty() && !away_) {
        tray_.SetHint(NormalHint());
    }
}

// With no source set the snapshot becomes empty.
void Notifier::TakeUnseen() { unseenShown_ = unseenSource_ ? unseenSource_() : std::vector<UnseenChat>(); }

std::string Notifier::UnseenLines() const {
    constexpr std::size_t kListed = 5;
    std::string lines;
    for (std::size_t i = 0; i < unseenShown_.size() && i < kListed; ++i)
        lines += "\r\n" + unseenShown_[i].name + ": " + std::to_string(unseenShown_[i].count) + " 条未读";
    // Example: seven unseen chats give five lines and a final "…" line; each line starts with
    // "\r\n", so the result appends straight onto a hint.
    if (unseenShown_.size() > kListed) lines += "\r\n…";
    return lines;
}

void Notifier::SetIcons(const std::vector<int>& icons) {
    icons_ = icons;
    tray_.SetIconList(icons);
}

QString Notifier::NormalHint() const {
    std::string hint = AppTitle();
    if (user_) {
        hint += "\r\n网站ID: " + user_->site + "\r\n工号: " + user_->loginName +
                (user_->isAdmin ? "\r\n身份: 管理员" : "\r\n身份: 客服");
    }
    hint += UnseenLines();
    if (away_) hint += "\r\n状态: 离开";
    QString text = ToQ(hint);
    // The away note is added after the GBK text is converted, and only while away.
    if (away_ && !awayNote_.isEmpty()) text += QStringLiteral(u"（%1）").arg(awayNote_);
    return text;
}

std::string Notifier::BalloonTitle() const {
    // Without a user the title starts directly with "工作台".
    return (user_ ? user_->loginName : std::string()) + "工作台 - " + AppTitle();
}

void Notifier::Reset() {
    // The re-login state is cleared first, so the normal hint below replaces the re-login hint;
    // balloons, icons and sounds all go back to rest.
    reloginShown_ = false;
    tray_.HideBalloon();
    SetIcons({});
    TakeUnseen();
    tray_.SetHint(NormalHint());
    sound_.StopAll();
}

void Notifier::NewVisitor(const Visitor& visitor) {
    // The domestic filter runs first and silences the balloon and the sound alike.
    if (settings_.popupNewVisitorNoChina && IsDomestic(visitor.area)) return;
    if (settings_.popupNewVisitor) {
        std::string text = "访客上线 " + visitor.ip;
        if (visitor.area.size() > 2) text += "\r\n位置：" + visitor.area;
        if (visitor.keyName.size() > 2) text += "\r\n来源：" + visitor.keyName + "  " + visitor.keyValue;
        if (visitor.pageTitle.size() > 2) text += "\r\n浏览：" + Cut(visitor.pageTitle, 30);
        // The kNone subject keeps the plain click (CommandFor answers only the default action,
        // with kClick), while the vid still lets this balloon replace that visitor's earlier one.
        tray_.ShowBalloonAbout(ToQ(BalloonTitle()), ToQ(text), kBalloonMsecs,
                               {BalloonSubject::kNone, visitor.vid});
    }
    if (settings_.soundNewVisitor) PlaySound(settings_.soundNewVisitorWav, "WAVE_VISIT");
}

void Notifier::Chat(const Visitor& visitor, const Visitor* current) {
    const bool mine = visitor.state == vsChatMine;
    const bool other = visitor.state == vsChatOther;
    // Only chats with this operator or with another one are announced; any other state is ignored
    // here.
    if (!mine && !other) return;
    // A chat that has started waits for nobody: no request words, no call icon. The operator who
    // is looking at it (the window in front, that chat on screen) needs no telling at all.
    if (&visitor == current && window_.IsForeground() && !window_.IsMinimized()) return;
    // The balloon and the raised window follow the popup switch for that side; the sound below
    // follows its own switch.
    if ((settings_.popupNewCall && mine) || (settings_.popupNewCallOther && other)) {
        std::string text = "已开始与" + Called(visitor) + "对话";
        if (other)
            text = (visitor.chat && !visitor.chat->opName.empty() ? visitor.chat->opName : "其他客服") + text;
        tray_.ShowBalloonAbout(ToQ(BalloonTitle()), ToQ(text), kBalloonMsecs,
                               {BalloonSubject::kMessage, visitor.vid});
        window_.MakeForeground();
    }
    if (settings_.soundNewCall && mine) {
        PlaySound(settings_.soundNewCallWav, "WAVE_CALL");
    } else if (settings_.soundNewCallOther && other) {
        PlaySound(settings_.soundNewCallOtherWav, "WAVE_CALL");
    }
}

void Notifier::Message(const Visitor& visitor, const Visitor* current) {
    // The popup is skipped only when the window is in front, not minimized and showing this
    // visitor's chat; the sound below still plays then if switched on.
    if (settings_.popupNewMsg && (window_.IsMinimized() || &visitor != current || !window_.IsForeground())) {
        const std::string title = "【" + (user_ ? user_->loginName : std::string()) + "】" + Called(visitor);
        // Messages are stored as HTML; the balloon and the hint show no markup. Cut after decoding, so a
        // character reference is never cut in half.
        const std::string text = Cut(visitor.chat ? PlainText(visitor.chat->lastMsg) : std::string(), 60);
        tray_.ShowBalloonAbout(ToQ(title), ToQ(text), kBalloonMsecs, {BalloonSubject::kMessage, visitor.vid});
        SetIcons(kMessageBlink);
        TakeUnseen();
        // The hint holds the balloon title and text, then the chats from the fresh snapshot.
        tray_.SetHint(ToQ(title + "\r\n" + text + UnseenLines()));
        window_.MakeForeground();
    }
    if (settings_.soundNewMsg) PlaySound(settings_.soundNewMsgWav, "WAVE_MSG");
}

void Notifier::Request(const Visitor& visitor, int waitedSeconds, int waiting) {
    // Checked here because Request does not go through Notify.
    if (away_) return;
    std::string text = Called(visitor) + (visitor.state == vsTransfer ? "转接给您" : "请求对话");
    // A positive waitedSeconds marks a reminder; the log line below says "再次提醒" for these and
    // "新请求" otherwise.
    if (waitedSeconds > 0) text += "，已等待" + WaitSpanText(waitedSeconds);
    // The count line appears only when more than one request waits.
    if (waiting > 1) text += "\r\n共有" + std::to_string(waiting) + "个请求等待接受";
    if (settings_.requestBalloon)
        tray_.ShowBalloonAbout(ToQ(BalloonTitle()), ToQ(text), kBalloonMsecs,
                               {BalloonSubject::kRequest, visitor.vid});
    // The re-login state keeps its own icon: it says why nothing can be answered now.
    if (settings_.requestBlink && !reloginShown_) {
        SetIcons(kCallBlink);
        // The hint is replaced only together with the icon, so the re-login hint stays as well.
        tray_.SetHint(ToQ(AppTitle() + "\r\n" + text));
    }
    // Requests use the new-call sound file, with WAVE_CALL as fallback, under their own switch
    // rather than soundNewCall.
    if (settings_.requestSound) PlaySound(settings_.soundNewCallWav, "WAVE_CALL");
    LogLine("Form", 0,
            "[TCustomerForm::NotifyRequest]" + visitor.vid + (waitedSeconds > 0 ? " 再次提醒" : " 新请求") +
                (settings_.requestSound
                     ? " 声音 " + (settings_.soundNewCallWav.empty() ? "WAVE_CALL" : settings_.soundNewCallWav)
                     : "") +
                (settings_.requestBalloon ? " 冒泡" : "") +
                (settings_.requestBlink ? " 闪烁" : ""));
}

void Notifier::ReLogin() {
    reloginShown_ = true;
    tray_.HideBalloon();
    // Icon 4 alternates with the main icon; this stays until Reset clears reloginShown_.
    SetIcons({4, kTrayMainIcon});
    tray_.SetHint(ToQ(AppTitle() + "\r\n" + (user_ ? user_->loginName : std::string()) +
                      "已处于离线状态，无法发送消息，正在尝试重新登录。"));
    sound_.StopAll();
}

void Notifier::PlaySound(const std::string& file, std::string_view builtIn) {
    if (!file.empty()) {
        const QString path = ToQ(file);
        // A configured file plays only when it looks like WAVE and PlayFile starts it; otherwise
        // the failure is logged and the built-in sound plays, as it does when no file is set.
        if (IsWavFile(path) && sound_.PlayFile(path)) return;
        LogLine("Form", 0,
                "[TCustomerForm::NotifyOperator]声音文件不存在或不是WAV文件，播放内置声音: " + file);
    }
    sound_.PlayBuiltIn(builtIn);
}

}  // namespace morvale::ui
