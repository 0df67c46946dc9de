// The key string grammar, checked on a recording sink with a US keyboard: which keys go down and up
// in which order, and that no string leaves a modifier held.

// clang-format off
// GoogleTest before the X headers: their None and Bool macros would break its templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
// clang-format on

#include <ostream>
#include <random>
#include <set>
#include <string_view>

#include "platform/x11_send_keys.h"
#include "support/x_test_windows.h"

namespace morvale::platform {
namespace {

// Keycodes are the keysyms themselves here, so the record reads as key names.
class RecordingSink : public KeySink {
  public:
    unsigned KeycodeOf(unsigned long keysym) override { return static_cast<unsigned>(keysym); }
    std::optional<CharacterKey> KeyForCharacter(char32_t c) override {
        static constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
        static constexpr std::string_view kBase = "`1234567890-=[]\\;',./";
        if (c >= 'A' && c <= 'Z') return CharacterKey{static_cast<unsigned>(c - 'A' + 'a'), true};
        if (c > 0x20 && c < 0x7F) {
            const auto at = kShifted.find(static_cast<char>(c));
            if (at != std::string_view::npos)
                return CharacterKey{static_cast<unsigned char>(kBase[at]), true};
            return CharacterKey{static_cast<unsigned>(c), false};
        }
        if (c == ' ') return CharacterKey{XK_space, false};
        return {};  // no key for anything else (Chinese text)
    }
    void KeyDown(unsigned keycode) override {
        Add("+", keycode);
        down.insert(keycode);
    }
    void KeyUp(unsigned keycode) override {
        Add("-", keycode);
        down.erase(keycode);
    }
    std::vector<unsigned> HeldKeys() override { return {down.begin(), down.end()}; }
    void Bell(int hz, int ms) override { Add("bell " + std::to_string(hz) + " " + std::to_string(ms)); }
    void Pause(int ms) override { Add("pause " + std::to_string(ms)); }
    bool Activate(std::string_view title, std::string_view) override {
        Add("activate " + std::string(title));
        return true;
    }

    std::string record;
    std::set<unsigned> down;

  private:
    void Add(const std::string& what, unsigned keycode = 0) {
        if (!record.empty()) record += ' ';
        record += what;
        if (!what.starts_with("+") && !what.starts_with("-")) return;
        const char* name = XKeysymToString(keycode);
        record += name ? name : "?";
    }
};

struct Case {
    const char* name;
    std::string keys;
    std::string events;
    bool result = true;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SendKeysGrammar : public testing::TestWithParam<Case> {};

TEST_P(SendKeysGrammar, TypesTheKeysInOrderAndLeavesNothingHeld) {
    const Case& c = GetParam();
    RecordingSink sink;
    SendKeysState state;
    EXPECT_EQ(SendKeys(sink, state, c.keys, false), c.result);
    EXPECT_EQ(sink.record, c.events);
    EXPECT_TRUE(sink.down.empty()) << "held afterwards: " << sink.record;
    EXPECT_FALSE(state.shiftHeld || state.ctrlHeld || state.altHeld || state.winHeld || state.inGroup);
}

const std::string kLongCommand(298, 'x');

INSTANTIATE_TEST_SUITE_P(
    Strings, SendKeysGrammar,
    testing::Values(
        // The capital V needs Shift on this keyboard, so the target sees Ctrl+Shift+V.
        Case{"CtrlV", "^V", "+Control_L +Shift_L +v -v -Shift_L -Control_L"},
        Case{"CtrlVThenEnter", "^V~", "+Control_L +Shift_L +v -v -Shift_L -Control_L +Return -Return"},
        Case{"ShiftHeldForTheWholeGroup", "+(ab)c", "+Shift_L +a -a +b -b -Shift_L +c -c"},
        Case{"CountRepeatsTheKey", "{LEFT 3}", "+Left -Left +Left -Left +Left -Left"},
        Case{"F1IsNotF10", "{F1}", "+F1 -F1"},
        Case{"NamesIgnoreCase", "{enter}{Enter}", "+Return -Return +Return -Return"},
        Case{"UnknownNameTypesNothingAndKeepsTheModifier", "^{NOPE}x", "+Control_L +x -x -Control_L"},
        Case{"BadOrHugeCountTypesNothing", "{LEFT x}{LEFT 70000}{LEFT -1}", ""},
        Case{"CharacterEntriesTypeTheirCharacter", "{PLUS 2}{leftbrace}",
             "+Shift_L +equal -equal +equal -equal -Shift_L +Shift_L +bracketleft -bracketleft -Shift_L"},
        Case{"AltWithBraceKey", "%{F4}", "+Alt_L +F4 -F4 -Alt_L"},
        Case{"WinKey", "@e", "+Super_L +e -e -Super_L"},
        Case{"VirtualKeyNumbers", "{VKEY 65}{vkey13}{VKEY 256}{VKEY 7}", "+a -a +Return -Return"},
        Case{"NumLockAlwaysComesBackUp", "{NUMLOCK}", "+Num_Lock -Num_Lock"},
        Case{"DefaultDelayBeforeEveryPress", "{DELAY=20}ab", "pause 20 +a -a pause 20 +b -b"},
        Case{"NextDelayOnce", "{DELAY 30}ab", "pause 30 +a -a +b -b"},
        Case{"DelayKeepsTheModifier", "^{DELAY 5}a", "+Control_L pause 5 +a -a -Control_L"},
        Case{"Beep", "{BEEP 440 200}{BEEP 440}", "bell 440 200"},
        Case{"AppActivateKeepsTheTitlesCase", test::Utf8(u8"{APPACTIVATE 记事本 Notes}"),
             test::Utf8(u8"activate 记事本 Notes")},
        Case{"CharacterWithoutAKeyIsSkipped", test::Utf8(u8"中a"), "+a -a"},
        Case{"EnterReleasesModifiers", "^~a", "+Control_L +Return -Return -Control_L +a -a"},
        Case{"UnclosedGroupIsReleasedAtTheEnd", "^(ab", "+Control_L +a -a +b -b -Control_L"},
        Case{"LoneModifierIsReleasedAtTheEnd", "+", "+Shift_L -Shift_L"},
        Case{"UnclosedBraceRunsToTheEnd", "a{LEFT", "+a -a +Left -Left"},
        Case{"BraceCommandJustUnderTheLimit", "{" + kLongCommand + "}b", "+b -b"},
        Case{"BraceCommandOf300StopsAndReleases", "^{x" + kLongCommand + "}b", "+Control_L -Control_L",
             false},
        Case{"UnclosedLongBraceStops", "a{" + std::string(400, 'y'), "+a -a", false}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(SendKeys, RandomStringsNeverLeaveAModifierHeld) {
    static constexpr std::string_view kAlphabet = "+^%@()~{}aV 3LEFTDELAY=";
    std::mt19937 random(12);
    for (int round = 0; round < 3000; ++round) {
        std::string keys;
        for (int n = static_cast<int>(random() % 16); n > 0; --n)
            keys.push_back(kAlphabet[random() % kAlphabet.size()]);
        RecordingSink sink;
        SendKeysState state;
        SendKeys(sink, state, keys, false);
        ASSERT_TRUE(sink.down.empty()) << '"' << keys << "\" left held: " << sink.record;
    }
}

TEST(SendKeys, KeyHoldDelayAndWaitRunBetweenEvents) {
    RecordingSink sink;
    SendKeysState state;
    state.keyHoldDelay = 50;
    int pending = 0;
    state.processPending = [&] { ++pending; };
    EXPECT_TRUE(SendKeys(sink, state, "^a", true));
    EXPECT_EQ(sink.record, "+Control_L pause 50 +a pause 50 -a -Control_L");
    EXPECT_EQ(pending, 4);  // once after every key event
    pending = 0;
    EXPECT_TRUE(SendKeys(sink, state, "a", false));
    EXPECT_EQ(pending, 0);
}

TEST(SendKeys, HeldKeysAreReleasedFirst) {
    RecordingSink sink;
    sink.down = {XK_Control_L, XK_a};
    SendKeysState state;
    ReleaseHeldKeys(sink, state);
    EXPECT_TRUE(sink.down.empty());
    EXPECT_EQ(sink.record, "-a -Control_L");
}

TEST(SendKeys, VirtualKeysMapToTheKeysOfTheSameMeaning) {
    struct Row {
        int virtualKey;
        unsigned long keysym;
    };
    for (const Row& row :
         {Row{8, XK_BackSpace}, Row{27, XK_Escape}, Row{33, XK_Prior}, Row{46, XK_Delete}, Row{48, XK_0},
          Row{90, XK_z}, Row{96, XK_KP_0}, Row{105, XK_KP_9}, Row{107, XK_KP_Add}, Row{112, XK_F1},
          Row{127, XK_F16}, Row{144, XK_Num_Lock}, Row{222, XK_apostrophe}, Row{7, 0}, Row{255, 0}})
        EXPECT_EQ(KeysymOfVirtualKey(row.virtualKey), row.keysym) << row.virtualKey;
}

}  // namespace
}  // namespace morvale::platform
