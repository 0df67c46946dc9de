// The notifier's rules against recording versions of the tray, the sound output and the window:
// which kind, settings and state give which balloon, sound, icon list and hint.

#include "ui/workbench/notifier.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <set>

#include "core/file_config.h"
#include "session/model.h"
#include "ui/workbench/system_tray.h"

namespace morvale::ui {
namespace {

// What one ShowBalloon call handed to the tray; Table expects msecs to be 10000 for every balloon
// it checks.
struct Balloon {
    QString title;
    QString text;
    int msecs = 0;
};

// Keeps only the latest balloon, icon list, hint and subject. icons stays empty (no value) until
// SetIconList is called, so "left alone" differs from an empty list, which the reset case expects.
// hint stays a null QString until SetHint is called, which is what Case's "null: left alone"
// compares against.
struct RecordingTray : TrayPort {
    std::optional<Balloon> balloon;
    bool hidden = false;
    std::optional<std::vector<int>> icons;
    QString hint;
    BalloonSubject subject;
    void ShowBalloon(const QString& title, const QString& text, int msecs) override {
        balloon = Balloon{title, text, msecs};
        // A plain balloon is about nobody, so a subject left by an earlier ShowBalloonAbout must
        // not carry over to it.
        subject = {};
    }
    void ShowBalloonAbout(const QString& title, const QString& text, int msecs, const BalloonSubject& about) override {
        // Reuses ShowBalloon for the text, which clears subject. The subject must therefore be
        // stored after this call, not before.
        ShowBalloon(title, text, msecs);
        subject = about;
    }
    // Records only that a hide was asked for; Table expects it after a reset or re-login unless
    // the operator is away.
    void HideBalloon() override { hidden = true; }
    void SetIconList(const std::vector<int>& list) override { icons = list; }
    void SetHint(const QString& text) override { hint = text; }
};

// Logs every call in order: built-in sounds by name, files as "file:" plus the path, StopAll as
// "stop". PlayFile always reports success, so any fallback to a built-in sound that a test sees
// was chosen before PlayFile was called.
struct RecordingSound : SoundPort {
    std::vector<std::string> played;
    void PlayBuiltIn(std::string_view name) override { played.push_back(std::string(name)); }
    bool PlayFile(const QString& path) override {
        played.push_back("file:" + path.toStdString());
        return true;
    }
    void StopAll() override { played.push_back("stop"); }
};

// minimized and foreground are set by the cases; raised counts MakeForeground calls, which
// Case::raised checks.
struct RecordingWindow : WindowPort {
    bool minimized = false;
    bool foreground = false;
    int raised = 0;
    bool IsMinimized() const override { return minimized; }
    bool IsForeground() const override { return foreground; }
    void MakeForeground() override { ++raised; }
};

// Members are built in declaration order, so tray, sound, window and user exist before the
// notifier that takes them. other keeps an empty vid unless a case sets one, and Table reads that
// as "the message comes from this visitor".
struct Fixture {
    RecordingTray tray;
    RecordingSound sound;
    RecordingWindow window;
    User user{"demo", "kf01", "pw"};
    Notifier notifier{tray, sound, window};
    Visitor visitor;
    ChatSession chat;
    Visitor other;
    Fixture() {
        notifier.SetUser(&user);
        visitor.ip = "1.2.3.4";
        visitor.area = "美国 加州";
        visitor.chat = &chat;
    }
};

// Title of every balloon except message balloons, built from the job number kf01 of the fixture's
// user.
const QString kTitle = QStringLiteral(u"kf01工作台 - MorVale在线客服");

// One row of Table. setUp edits the settings and the fixture before Table hands the settings to
// the notifier. raised is the expected number of MakeForeground calls.
struct Case {
    const char* name;
    Notifier::Kind kind;
    std::function<void(NotifySettings&, Fixture&)> setUp;
    std::optional<QString> balloonTitle;  // none: no balloon
    QString balloonText;
    std::vector<std::string> sounds;
    std::optional<std::vector<int>> icons;  // none: left alone
    QString hint;                           // null: left alone
    int raised = 0;
};

// 31 one-byte characters, one more than the 30-byte cut, so the first case expects the first 30
// followed by "...".
const std::string kTitle31 = "0123456789012345678901234567890";

const Case kCases[] = {
    {"new visitor with every line; title cut at 30 bytes", Notifier::kNewVisitor,
     [](NotifySettings& s, Fixture& f) {
         // The chained assignment switches on both the pop-up and the sound for new visitors.
         s.popupNewVisitor = s.soundNewVisitor = true;
         // Key name and key value are joined with two spaces in the "来源：" line.
         f.visitor.keyName = "百度";
         f.visitor.keyValue = "客服软件";
         f.visitor.pageTitle = kTitle31;
     },
     kTitle,
     QStringLiteral(u"访客上线 1.2.3.4\r\n位置：美国 加州\r\n来源：百度  客服软件\r\n浏览：012345678901234567890123456789..."),
     {"WAVE_VISIT"}, std::nullopt, QString()},
    {"one-character area, short key name and title: only the first line", Notifier::kNewVisitor,
     [](NotifySettings& s, Fixture& f) {
         // With a one-character area, a one-byte key name and a two-byte title, the expected text
         // keeps only the first line, so each of these short values drops its own line.
         s.popupNewVisitor = true;
         f.visitor.area = "美";
         f.visitor.keyName = "a";
         f.visitor.pageTitle = "ab";
     },
     kTitle, QStringLiteral(u"访客上线 1.2.3.4"), {}, std::nullopt, QString()},
    {"a title is never cut inside a double-byte character", Notifier::kNewVisitor,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewVisitor = true;
         f.visitor.area.clear();
         // 29 bytes plus a two-byte character make 31. A cut at 30 bytes would fall inside 中, so
         // only the 29 x's are kept before "...".
         f.visitor.pageTitle = std::string(29, 'x') + "中文";
     },
     kTitle, QStringLiteral(u"访客上线 1.2.3.4\r\n浏览：") + QString(29, QLatin1Char('x')) + QStringLiteral("..."), {},
     std::nullopt, QString()},
    {"nor inside a four-byte one: an emoji across the cut goes whole", Notifier::kNewVisitor,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewVisitor = true;
         f.visitor.area.clear();
         // The first four-byte character covers bytes 29 to 32. The cut at 30 falls inside it, so
         // it is dropped whole and 28 x's remain.
         f.visitor.pageTitle = std::string(28, 'x') + "😀👟";
     },
     kTitle, QStringLiteral(u"访客上线 1.2.3.4\r\n浏览：") + QString(28, QLatin1Char('x')) + QStringLiteral("..."), {},
     std::nullopt, QString()},
    {"domestic filter: province before the first space", Notifier::kNewVisitor,
     [](NotifySettings& s, Fixture& f) {
         // With the domestic filter on, an area whose part before the first space is a domestic
         // region gives neither a balloon nor the sound.
         s.popupNewVisitor = s.soundNewVisitor = s.popupNewVisitorNoChina = true;
         f.visitor.area = "广东省 电信";
     },
     std::nullopt, QString(), {}, std::nullopt, QString()},
    {"domestic filter: a whole area without space", Notifier::kNewVisitor,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewVisitor = s.soundNewVisitor = s.popupNewVisitorNoChina = true;
         // An area with no space is checked as a whole, and it is filtered too.
         f.visitor.area = "香港";
     },
     std::nullopt, QString(), {}, std::nullopt, QString()},
    {"domestic filter: a word after the first space does not count", Notifier::kNewVisitor,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewVisitor = s.soundNewVisitor = s.popupNewVisitorNoChina = true;
         // Only the part before the first space is checked; "北京路" after it does not make the
         // visitor domestic.
         f.visitor.area = "美国 北京路";
     },
     kTitle, QStringLiteral(u"访客上线 1.2.3.4\r\n位置：美国 北京路"), {"WAVE_VISIT"}, std::nullopt, QString()},
    {"my chat started: says so, sound, window forward, no call icon", Notifier::kChat,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewCall = s.soundNewCall = true;
         // vsChatMine marks the operator's own chat, which popupNewCall and soundNewCall govern;
         // the window is raised once.
         f.visitor.state = vsChatMine;
     },
     kTitle, QStringLiteral(u"已开始与访客1.2.3.4(美国 加州)对话"), {"WAVE_CALL"}, std::nullopt, QString(), 1},
    {"my chat started while the operator looks at it: nothing", Notifier::kChat,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewCall = s.soundNewCall = true;
         f.visitor.state = vsChatMine;
         // With the window in front, not minimised, nothing happens at all, not even the sound
         // that is switched on.
         f.window.foreground = true;
     },
     std::nullopt, QString(), {}, std::nullopt, QString()},
    {"my chat started, window in front but minimised: says so", Notifier::kChat,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewCall = true;
         f.visitor.state = vsChatMine;
         // Being in front does not count while minimised: the balloon and the raise still come. No
         // sound is switched on here, so none is expected.
         f.window.foreground = f.window.minimized = true;
     },
     kTitle, QStringLiteral(u"已开始与访客1.2.3.4(美国 加州)对话"), {}, std::nullopt, QString(), 1},
    {"another operator's chat with its pop-up names the operator", Notifier::kChat,
     [](NotifySettings& s, Fixture& f) {
         // The pop-up for another operator's chat names that operator, taken from the chat's
         // opName.
         s.popupNewCallOther = true;
         f.visitor.state = vsChatOther;
         f.chat.opName = "小李";
     },
     kTitle, QStringLiteral(u"小李已开始与访客1.2.3.4(美国 加州)对话"), {}, std::nullopt, QString(), 1},
    {"another operator's chat without its pop-up: only its own sound", Notifier::kChat,
     [](NotifySettings& s, Fixture& f) {
         // popupNewCall covers only the operator's own chats, so only soundNewCallOther takes
         // effect here.
         s.popupNewCall = s.soundNewCallOther = true;
         f.visitor.state = vsChatOther;
     },
     std::nullopt, QString(), {"WAVE_CALL"}, std::nullopt, QString()},
    {"a visitor still calling gets nothing", Notifier::kChat,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewCall = s.soundNewCall = s.popupNewCallOther = s.soundNewCallOther = true;
         // vsCalling is a request that has not turned into a chat yet, so kChat ignores it even
         // with every switch on.
         f.visitor.state = vsCalling;
     },
     std::nullopt, QString(), {}, std::nullopt, QString()},
    {"message from the chat open in the foreground: only the sound", Notifier::kMessage,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewMsg = s.soundNewMsg = true;
         f.window.foreground = true;
         // Table passes this visitor as the third argument, the chat open in front, so only the
         // sound plays.
         f.chat.lastMsg = "hello";
     },
     std::nullopt, QString(), {"WAVE_MSG"}, std::nullopt, QString()},
    {"message from another visitor: 61 bytes cut to 60", Notifier::kMessage,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewMsg = true;
         f.window.foreground = true;
         // 61 bytes are cut to 60 plus "...". A non-empty other.vid makes Table pass other as the
         // third argument, so the message counts as coming from a visitor that is not in view.
         f.chat.lastMsg = std::string(61, 'm');
         f.notifier.SetSettings(s);
         f.visitor.vid = "v1";
         f.other.vid = "v2";
     },
     QStringLiteral(u"【kf01】访客1.2.3.4(美国 加州)"), QString(60, QLatin1Char('m')) + QStringLiteral("..."), {},
     std::vector<int>{2, 3}, QStringLiteral(u"【kf01】访客1.2.3.4(美国 加州)\r\n") + QString(60, QLatin1Char('m')) + QStringLiteral("..."),
     1},
    {"an HTML message shows as its text, cut after decoding", Notifier::kMessage,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewMsg = true;
         f.window.minimized = true;
         // Tags are dropped and entities decoded before the 60-byte cut. The decoded text "价格<100元
         // & 包邮" is 17 bytes, the m's bring it to 59, and the first "&" from "&amp;&amp;" is byte
         // 60. The second "&" is cut, giving "&...".
         f.chat.lastMsg =
             "<font color=\"red\">价格&lt;100元 &amp; 包邮</font>" + std::string(42, 'm') + "&amp;&amp;";
     },
     QStringLiteral(u"【kf01】访客1.2.3.4(美国 加州)"),
     QStringLiteral(u"价格<100元 & 包邮") + QString(42, QLatin1Char('m')) + QStringLiteral("&..."), {},
     std::vector<int>{2, 3},
     QStringLiteral(u"【kf01】访客1.2.3.4(美国 加州)\r\n价格<100元 & 包邮") + QString(42, QLatin1Char('m')) +
         QStringLiteral("&..."),
     1},
    {"message while minimised; a short area gives the ip", Notifier::kMessage,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewMsg = true;
         f.window.foreground = true;
         f.window.minimized = true;
         // A one-character area is left out of the title, which then ends at the ip.
         f.visitor.area = "美";
         f.chat.lastMsg = "hi";
     },
     QStringLiteral(u"【kf01】访客1.2.3.4"), QStringLiteral("hi"), {}, std::vector<int>{2, 3},
     QStringLiteral(u"【kf01】访客1.2.3.4\r\nhi"), 1},
    {"message from a named guest: the name and the address tell visitors of one city apart", Notifier::kMessage,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewMsg = true;
         // A guest name leads, with the ip in square brackets and the area after it, so visitors
         // of one city stay apart.
         f.visitor.guestName = "张先生";
         f.chat.lastMsg = "hi";
     },
     QStringLiteral(u"【kf01】张先生[1.2.3.4](美国 加州)"), QStringLiteral("hi"), {}, std::vector<int>{2, 3},
     QStringLiteral(u"【kf01】张先生[1.2.3.4](美国 加州)\r\nhi"), 1},
    {"re-login: blinking grey icon and the offline hint", Notifier::kReLogin, [](NotifySettings&, Fixture&) {}, std::nullopt,
     QString(), {"stop"}, std::vector<int>{4, kTrayMainIcon},
     QStringLiteral(u"MorVale在线客服\r\nkf01已处于离线状态，无法发送消息，正在尝试重新登录。")},
    {"reset: steady main icon and the operator's hint", Notifier::kReset, [](NotifySettings&, Fixture&) {}, std::nullopt, QString(),
     {"stop"}, std::vector<int>{}, QStringLiteral(u"MorVale在线客服\r\n网站ID: demo\r\n工号: kf01\r\n身份: 客服")},
    {"away: not even a reset", Notifier::kReset, [](NotifySettings&, Fixture& f) { f.notifier.SetAway(true); }, std::nullopt,
     QString(), {}, std::nullopt, QString()},
    {"away: no chat notification", Notifier::kChat,
     [](NotifySettings& s, Fixture& f) {
         s.popupNewCall = s.soundNewCall = true;
         f.visitor.state = vsChatMine;
         f.notifier.SetAway(true);
     },
     std::nullopt, QString(), {}, std::nullopt, QString()},
};

// Every case gets a fresh Fixture, so no state carries over from one row to the next.
TEST(Notifier, Table) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        NotifySettings settings;
        // setUp runs first, so its SetAway calls and field edits are in place before the settings
        // reach the notifier.
        c.setUp(settings, f);
        f.notifier.SetSettings(settings);
        // The third argument is the visitor given as the one in view; it is other only for message
        // cases that set its vid.
        const bool messageFromOther = c.kind == Notifier::kMessage && !f.other.vid.empty();
        f.notifier.Notify(c.kind, &f.visitor, messageFromOther ? &f.other : &f.visitor);
        if (c.balloonTitle) {
            ASSERT_TRUE(f.tray.balloon.has_value());
            EXPECT_EQ(f.tray.balloon->title, *c.balloonTitle);
            EXPECT_EQ(f.tray.balloon->text, c.balloonText);
            EXPECT_EQ(f.tray.balloon->msecs, 10000);
        } else {
            EXPECT_FALSE(f.tray.balloon.has_value());
        }
        EXPECT_EQ(f.sound.played, c.sounds);
        EXPECT_EQ(f.tray.icons, c.icons);
        // Going away says so in the tray's hint at once, and nothing else changes it while away.
        if (f.notifier.away()) {
            EXPECT_EQ(f.tray.hint, f.notifier.NormalHint());
            EXPECT_TRUE(f.tray.hint.endsWith(QStringLiteral(u"状态: 离开")));
        } else {
            EXPECT_EQ(f.tray.hint, c.hint);
        }
        // Only a reset or a re-login hides the balloon, and only while not away.
        EXPECT_EQ(f.tray.hidden, c.kind == Notifier::kReset || c.kind == Notifier::kReLogin ? !f.notifier.away() : false);
        EXPECT_EQ(f.window.raised, c.raised);
    }
}

TEST(Notifier, AnAwayTheProgramSetItselfSaysWhyInTheHint) {
    Fixture f;
    // The away note is appended to the away state in full-width parentheses. Clearing the note and
    // the away state removes every "离开" from the hint.
    f.notifier.SetAwayNote(QStringLiteral(u"屏幕已锁定，已自动离开"));
    f.notifier.SetAway(true);
    EXPECT_TRUE(f.tray.hint.endsWith(QStringLiteral(u"状态: 离开（屏幕已锁定，已自动离开）")))
        << f.tray.hint.toStdString();
    f.notifier.SetAwayNote(QString());
    f.notifier.SetAway(false);
    EXPECT_FALSE(f.tray.hint.contains(QStringLiteral(u"离开"))) << f.tray.hint.toStdString();
}

// The first argument counts the requests still pending, the one being handled included. 2 gives
// the call blink, while 1 or 0 reset the icon list to empty. Unseen messages win in every row: 3
// pending with messages unseen still gives the message blink.
TEST(Notifier, ResetRuleWaitsForTheLastRequestAndTheLastUnseenChat) {
    // Without a reset the blink shows what still waits: never a message that has been read.
    const std::vector<int> reset{};
    struct {
        int pendingCalls;
        bool unreadEmpty;
        std::vector<int> icons;
    } const rows[] = {{2, true, kCallBlink},     {1, true, reset},          {0, true, reset},
                      {1, false, kMessageBlink}, {3, false, kMessageBlink}, {0, false, kMessageBlink}};
    for (const auto& r : rows) {
        Fixture f;
        f.notifier.ResetRule(r.pendingCalls, r.unreadEmpty);
        EXPECT_EQ(f.tray.icons, r.icons) << r.pendingCalls << " " << r.unreadEmpty;
    }
    // While signing in again the tray keeps saying so.
    Fixture f;
    // After a re-login notice, ResetRule must keep the re-login icons even when requests and
    // messages are waiting.
    f.notifier.Notify(Notifier::kReLogin, nullptr, nullptr);
    const auto relogin = f.tray.icons;
    f.notifier.ResetRule(2, false);
    EXPECT_EQ(f.tray.icons, relogin);
}

TEST(Notifier, ASoundFileThatIsNoWavPlaysTheBuiltInSound) {
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("ding.wav"));
    const QString text = dir.filePath(QStringLiteral("notes.wav"));
    QFile w(wav);
    ASSERT_TRUE(w.open(QIODevice::WriteOnly));
    // The explicit length of 16 keeps the embedded zero bytes: "RIFF", a four-byte size, "WAVE"
    // and "fmt ", four bytes each.
    w.write(QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16));
    w.close();
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("just some text, not a sound");
    t.close();
    // This path is never created, so the file is missing on purpose.
    const QString missing = dir.filePath(QStringLiteral("gone.wav"));
    struct {
        QString file;
        std::string played;
    } const rows[] = {{wav, "file:" + wav.toStdString()}, {text, "WAVE_MSG"}, {missing, "WAVE_MSG"}, {QString(), "WAVE_MSG"}};
    for (const auto& r : rows) {
        Fixture f;
        NotifySettings s;
        s.soundNewMsg = true;
        s.soundNewMsgWav = r.file.toStdString();
        f.notifier.SetSettings(s);
        // The visitor is passed as the one in view, and no pop-up is switched on, so the sound is
        // the only output.
        f.notifier.Notify(Notifier::kMessage, &f.visitor, &f.visitor);
        EXPECT_EQ(f.sound.played, std::vector<std::string>{r.played}) << r.file.toStdString();
    }
}

// The tray blinks every half second for hours: each icon of a list is made once and shown again,
// since an icon made anew is drawn anew each time and the tray's X11 side keeps those drawings.
TEST(SystemTray, BlinkingShowsTheSameIconsAgain) {
    SystemTray tray;
    tray.SetIconList({kTrayMainIcon, 2, 3});
    // cacheKey tells QIcon objects apart. Three icons cycled nine times must give only three keys.
    std::set<qint64> shown{tray.icon().cacheKey()};
    for (int i = 0; i < 9; ++i) {
        tray.Cycle();
        shown.insert(tray.icon().cacheKey());
    }
    EXPECT_EQ(shown.size(), 3u);
    // After the list is cleared and set again, the main icon comes back with a key already seen,
    // so made icons outlive the list that made them.
    tray.SetIconList({});
    tray.SetIconList({kTrayMainIcon});
    EXPECT_EQ(shown.count(tray.icon().cacheKey()), 1u);
}

// A request waiting for the operator: each of sound, balloon and blink as switched, the balloon about
// that visitor (its buttons act on it), a reminder saying how long it has waited and how many wait.
TEST(Notifier, RequestsAreAnnouncedAsSwitched) {
    // waited is in seconds: 95 reads as "1分35秒" and 60 as "1分00秒", with two-digit seconds once
    // there are minutes. 30 stays "30秒". A count of waiting requests above 1 adds a second line.
    const struct {
        const char* name;
        bool sound, balloon, blink;
        std::uint8_t state;
        int waited, waiting;
        QString text;
    } cases[] = {
        {"a new request, everything on", true, true, true, vsCalling, 0, 1,
         QStringLiteral(u"访客1.2.3.4(美国 加州)请求对话")},
        {"a reminder among three waiting", true, true, true, vsCalling, 95, 3,
         QStringLiteral(u"访客1.2.3.4(美国 加州)请求对话，已等待1分35秒\r\n共有3个请求等待接受")},
        {"a reminder says the minutes as the list does", true, true, true, vsCalling, 60, 1,
         QStringLiteral(u"访客1.2.3.4(美国 加州)请求对话，已等待1分00秒")},
        {"a transfer offered, balloon only", false, true, false, vsTransfer, 30, 1,
         QStringLiteral(u"访客1.2.3.4(美国 加州)转接给您，已等待30秒")},
        {"sound only", true, false, false, vsCalling, 0, 1, QString()},
        {"blink only", false, false, true, vsCalling, 0, 1, QStringLiteral(u"访客1.2.3.4(美国 加州)请求对话")},
        {"everything off", false, false, false, vsCalling, 0, 1, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        NotifySettings s;
        s.requestSound = c.sound;
        s.requestBalloon = c.balloon;
        s.requestBlink = c.blink;
        f.notifier.SetSettings(s);
        f.visitor.vid = "v7";
        f.visitor.state = c.state;
        f.notifier.Request(f.visitor, c.waited, c.waiting);
        EXPECT_EQ(f.sound.played, c.sound ? std::vector<std::string>{"WAVE_CALL"} : std::vector<std::string>{});
        // A balloon is expected exactly when requestBalloon is set; sound-only and all-off rows
        // carry an empty text.
        ASSERT_EQ(f.tray.balloon.has_value(), c.balloon);
        if (c.balloon) {
            EXPECT_EQ(f.tray.balloon->title, kTitle);
            EXPECT_EQ(f.tray.balloon->text, c.text);
            EXPECT_EQ(f.tray.subject, (BalloonSubject{BalloonSubject::kRequest, "v7"}));
        }
        EXPECT_EQ(f.tray.icons, c.blink ? std::optional(kCallBlink) : std::nullopt);
        // The blink also sets the hint, the program name over the same text the balloon would
        // show. The blink-only row therefore still has a text.
        if (c.blink) {
            EXPECT_EQ(f.tray.hint, QStringLiteral(u"MorVale在线客服\r\n") + c.text);
        }
        EXPECT_EQ(f.window.raised, 0);  // the window's own pop-up setting decides that
    }
}

// While away nothing is announced, requests included; the re-login icon is not replaced by a blink.
TEST(Notifier, RequestsKeepTheAwayAndReloginRules) {
    Fixture f;
    f.notifier.SetSettings(NotifySettings{});
    f.visitor.state = vsCalling;
    f.notifier.SetAway(true);
    // While away a request gives no balloon, no sound and no icon list, even with default
    // settings.
    f.notifier.Request(f.visitor, 0, 1);
    EXPECT_FALSE(f.tray.balloon);
    EXPECT_TRUE(f.sound.played.empty());
    EXPECT_FALSE(f.tray.icons);

    f.notifier.SetAway(false);
    f.notifier.Notify(Notifier::kReLogin, nullptr);
    // After a re-login notice a reminder still shows its balloon, but the re-login icons stay in
    // place of the call blink.
    f.notifier.Request(f.visitor, 30, 1);
    EXPECT_EQ(f.tray.icons, (std::vector<int>{4, kTrayMainIcon}));
    EXPECT_TRUE(f.tray.balloon);
}

// The request switches are on, and reminders come every 30 s, unless the settings say otherwise.
TEST(Notifier, RequestSettingsDefaultToOn) {
    // An empty config gives all three request switches on and 30-second reminders.
    TFileConfig config;
    NotifySettings s = NotifySettings::Read(config);
    EXPECT_TRUE(s.requestSound && s.requestBalloon && s.requestBlink);
    EXPECT_EQ(s.reminderSeconds, 30);
    config.SetInt("workbench/RequestSound", 0);
    config.SetInt("workbench/RequestBlink", 0);
    // ReminderSeconds is read from a string. "0" turns reminders off, and a negative value such as
    // "-5" is read as 0.
    config.SetString("workbench/ReminderSeconds", "0");
    s = NotifySettings::Read(config);
    EXPECT_FALSE(s.requestSound);
    EXPECT_TRUE(s.requestBalloon);
    EXPECT_FALSE(s.requestBlink);
    EXPECT_EQ(s.reminderSeconds, 0);
    config.SetString("workbench/ReminderSeconds", "-5");
    EXPECT_EQ(NotifySettings::Read(config).reminderSeconds, 0);
}

// A message balloon is about its visitor, so that "回复" opens (or answers) that chat.
TEST(Notifier, MessageBalloonsAreAboutTheirVisitor) {
    Fixture f;
    NotifySettings s;
    s.popupNewMsg = true;
    f.notifier.SetSettings(s);
    f.visitor.vid = "v3";
    f.chat.lastMsg = "hi";
    // The balloon subject is the message kind with the visitor's vid, so its reply button acts on
    // that chat.
    f.notifier.Notify(Notifier::kMessage, &f.visitor, nullptr);
    EXPECT_EQ(f.tray.subject, (BalloonSubject{BalloonSubject::kMessage, "v3"}));
}

// The hints list the chats with unseen messages by name; when the last of them goes (seen, or the
// chat ended with messages unseen) the message blink stops at once instead of blinking on.
TEST(Notifier, TheHintsListTheUnseenChatsAndTheBlinkEndsWithTheLast) {
    Fixture f;
    std::vector<Notifier::UnseenChat> unseen{{"小王", 2}, {"访客1.2.3.4", 1}};
    // The lambda holds unseen by reference, so each later change to the vector is what the
    // notifier reads on its next UnseenChanged.
    f.notifier.SetUnseenSource([&] { return unseen; });
    NotifySettings settings;
    settings.popupNewMsg = true;
    f.notifier.SetSettings(settings);
    f.chat.lastMsg = "hi";
    f.notifier.Notify(Notifier::kMessage, &f.visitor, nullptr);
    EXPECT_EQ(f.tray.icons, kMessageBlink);
    // After the message text, the hint gains one line per unseen chat, in the source's order:
    // "name: count 条未读".
    EXPECT_TRUE(f.tray.hint.endsWith(QStringLiteral(u"\r\nhi\r\n小王: 2 条未读\r\n访客1.2.3.4: 1 条未读")))
        << f.tray.hint.toStdString();

    unseen = {{"访客1.2.3.4", 1}};
    f.notifier.UnseenChanged(0);
    EXPECT_EQ(f.tray.icons, kMessageBlink);
    // With one unseen chat left, the message blink goes on and the hint lists only that chat under
    // the program name.
    EXPECT_EQ(f.tray.hint, QStringLiteral(u"MorVale在线客服\r\n访客1.2.3.4: 1 条未读"));
    unseen.clear();
    // The argument is the number of pending requests. With nothing unseen and 2 pending, the call
    // blink replaces the message blink.
    f.notifier.UnseenChanged(2);  // two requests still wait: their blink takes over
    EXPECT_EQ(f.tray.icons, kCallBlink);
    f.notifier.Notify(Notifier::kMessage, &f.visitor, nullptr);
    // unseen was already empty before this message, so the source reports no change and the
    // message blink from Notify stays.
    f.notifier.UnseenChanged(1);
    EXPECT_EQ(f.tray.icons, kMessageBlink) << "nothing changed: the blink stays";

    // Many chats: the first few, then an ellipsis; the normal hint lists them too.
    unseen.assign(7, {"某人", 1});
    // Going from seven unseen chats to none with no request pending resets the icon list to empty.
    // Seven again are then listed as five lines and a final "…".
    f.notifier.UnseenChanged(0);
    unseen.clear();
    f.notifier.UnseenChanged(0);
    EXPECT_EQ(f.tray.icons, std::vector<int>{});
    unseen.assign(7, {"某人", 1});
    f.notifier.UnseenChanged(0);
    EXPECT_EQ(f.tray.hint.count(QStringLiteral(u"条未读")), 5);
    EXPECT_EQ(f.tray.hint, f.notifier.NormalHint());
    EXPECT_TRUE(f.tray.hint.endsWith(QStringLiteral(u"\r\n…"))) << f.tray.hint.toStdString();
}

}  // namespace
}  // namespace morvale::ui
