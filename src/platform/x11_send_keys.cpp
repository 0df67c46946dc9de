#include "platform/x11_send_keys.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <charconv>
#include <chrono>
#include <thread>

#include "platform/x11_window_props.h"

namespace morvale::platform {
namespace {

// A brace command this long (counting its closing brace) is taken for a broken string, not a key.
constexpr std::size_t kMaxBraceLength = 300;
// Counts, delays and beep values are 16-bit, so no string can block the caller for hours.
constexpr unsigned kMaxNumber = 65535;
constexpr int kNumLock = 144;

// Windows virtual-key codes with the X keysym of the same key.
struct VirtualKey {
    int code;
    unsigned long keysym;
};
constexpr VirtualKey kVirtualKeys[] = {
    {3, XK_Break},          {8, XK_BackSpace},     {9, XK_Tab},
    {12, XK_Clear},         {13, XK_Return},       {16, XK_Shift_L},
    {17, XK_Control_L},     {18, XK_Alt_L},        {19, XK_Pause},
    {20, XK_Caps_Lock},     {27, XK_Escape},       {32, XK_space},
    {33, XK_Prior},         {34, XK_Next},         {35, XK_End},
    {36, XK_Home},          {37, XK_Left},         {38, XK_Up},
    {39, XK_Right},         {40, XK_Down},         {41, XK_Select},
    {42, XK_Print},         {43, XK_Execute},      {44, XK_Print},
    {45, XK_Insert},        {46, XK_Delete},       {47, XK_Help},
    {91, XK_Super_L},       {92, XK_Super_R},      {93, XK_Menu},
    {95, XF86XK_Sleep},     {106, XK_KP_Multiply}, {107, XK_KP_Add},
    {108, XK_KP_Separator}, {109, XK_KP_Subtract}, {110, XK_KP_Decimal},
    {111, XK_KP_Divide},    {144, XK_Num_Lock},    {145, XK_Scroll_Lock},
    {160, XK_Shift_L},      {161, XK_Shift_R},     {162, XK_Control_L},
    {163, XK_Control_R},    {164, XK_Alt_L},       {165, XK_Alt_R},
    {186, XK_semicolon},    {187, XK_equal},       {188, XK_comma},
    {189, XK_minus},        {190, XK_period},      {191, XK_slash},
    {192, XK_grave},        {219, XK_bracketleft}, {220, XK_backslash},
    {221, XK_bracketright}, {222, XK_apostrophe},
};

// The names a brace command may use: a virtual key, or a character typed through the keyboard
// mapping (for the characters that the grammar itself gives a meaning).
struct KeyName {
    std::string_view name;
    int virtualKey;
    char character;
};
constexpr KeyName kKeyNames[] = {
    {"ADD", 107, 0},        {"APPS", 93, 0},        {"AT", 0, '@'},       {"BACKSPACE", 8, 0},
    {"BKSP", 8, 0},         {"BREAK", 3, 0},        {"BS", 8, 0},         {"CAPSLOCK", 20, 0},
    {"CARET", 0, '^'},      {"CLEAR", 12, 0},       {"DECIMAL", 110, 0},  {"DEL", 46, 0},
    {"DELETE", 46, 0},      {"DIVIDE", 111, 0},     {"DOWN", 40, 0},      {"END", 35, 0},
    {"ENTER", 13, 0},       {"ESC", 27, 0},         {"ESCAPE", 27, 0},    {"F1", 112, 0},
    {"F10", 121, 0},        {"F11", 122, 0},        {"F12", 123, 0},      {"F13", 124, 0},
    {"F14", 125, 0},        {"F15", 126, 0},        {"F16", 127, 0},      {"F2", 113, 0},
    {"F3", 114, 0},         {"F4", 115, 0},         {"F5", 116, 0},       {"F6", 117, 0},
    {"F7", 118, 0},         {"F8", 119, 0},         {"F9", 120, 0},       {"HELP", 47, 0},
    {"HOME", 36, 0},        {"INS", 45, 0},         {"LEFT", 37, 0},      {"LEFTBRACE", 0, '{'},
    {"LEFTPAREN", 0, '('},  {"LWIN", 91, 0},        {"MULTIPLY", 106, 0}, {"NUMLOCK", 144, 0},
    {"NUMPAD0", 96, 0},     {"NUMPAD1", 97, 0},     {"NUMPAD2", 98, 0},   {"NUMPAD3", 99, 0},
    {"NUMPAD4", 100, 0},    {"NUMPAD5", 101, 0},    {"NUMPAD6", 102, 0},  {"NUMPAD7", 103, 0},
    {"NUMPAD8", 104, 0},    {"NUMPAD9", 105, 0},    {"PERCENT", 0, '%'},  {"PGDN", 34, 0},
    {"PGUP", 33, 0},        {"PLUS", 0, '+'},       {"PRTSC", 42, 0},     {"RIGHT", 39, 0},
    {"RIGHTBRACE", 0, '}'}, {"RIGHTPAREN", 0, ')'}, {"RWIN", 92, 0},      {"SCROLL", 145, 0},
    {"SEPARATOR", 108, 0},  {"SNAPSHOT", 44, 0},    {"SUBTRACT", 109, 0}, {"TAB", 9, 0},
    {"TILDE", 0, '~'},      {"UP", 38, 0},          {"WIN", 91, 0},
};

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

const KeyName* FindKeyName(std::string_view upperName) {
    for (const KeyName& entry : kKeyNames) {
        if (entry.name == upperName) return &entry;
    }
    return nullptr;
}

// A whole decimal number within kMaxNumber; none for anything else.
std::optional<int> Number(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > kMaxNumber)
        return {};
    return static_cast<int>(value);
}

// The next code point of UTF-8 text; a byte that starts no valid sequence stands for itself, so that
// broken text is skipped (it has no key) rather than read beyond.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const std::size_t extra = lead >= 0xF0 && lead < 0xF5   ? 3
                              : lead >= 0xE0 && lead < 0xF0 ? 2
                              : lead >= 0xC2 && lead < 0xE0 ? 1
                                                            : 0;
    if (extra == 0 || i + extra >= text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = lead & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    i += extra + 1;
    return cp;
}

class Sender {
  public:
    Sender(KeySink& sink, SendKeysState& state) : sink_(sink), s_(state) {}

    bool Run(std::string_view keys) {
        for (std::size_t i = 0; i < keys.size();) {
            const char c = keys[i];
            switch (c) {
                case '+':
                    HoldModifier(XK_Shift_L, s_.shiftHeld);
                    ++i;
                    continue;
                case '^':
                    HoldModifier(XK_Control_L, s_.ctrlHeld);
                    ++i;
                    continue;
                case '%':
                    HoldModifier(XK_Alt_L, s_.altHeld);
                    ++i;
                    continue;
                case '@':
                    HoldModifier(XK_Super_L, s_.winHeld);
                    ++i;
                    continue;
                case '(':
                    s_.inGroup = true;
                    ++i;
                    continue;
                case ')':
                    s_.inGroup = false;
                    ReleaseModifiers();
                    ++i;
                    continue;
                case '~':
                    PressKeysym(XK_Return, 1, true, true);
                    ReleaseModifiers();
                    ++i;
                    continue;
                case '{': {
                    const std::size_t close = keys.find('}', i + 1);
                    const std::size_t end = close == std::string_view::npos ? keys.size() : close;
                    const std::string_view command = keys.substr(i + 1, end - i - 1);
                    if (command.size() + 1 >= kMaxBraceLength) {
                        // Stopping must not leave a modifier of the string held down.
                        Finish();
                        return false;
                    }
                    if (Brace(command)) ReleaseModifiers();
                    i = close == std::string_view::npos ? keys.size() : close + 1;
                    continue;
                }
                default:
                    TypeCharacter(NextCodePoint(keys, i), 1);
                    ReleaseModifiers();
            }
        }
        Finish();
        return true;
    }

    void KeyUp(unsigned keycode) {
        sink_.KeyUp(keycode);
        Pending();
    }

  private:
    void Pending() {
        if (s_.wait && s_.processPending) s_.processPending();
    }

    void KeyDown(unsigned keycode) {
        sink_.KeyDown(keycode);
        Pending();
    }

    void Press(unsigned keycode, int count, bool release, bool delay) {
        if (keycode == 0) return;
        for (int n = 0; n < count; ++n) {
            if (delay) {
                const int ms = s_.nextDelay != 0 ? s_.nextDelay : s_.defaultDelay;
                s_.nextDelay = 0;
                if (ms > 0) sink_.Pause(ms);
            }
            KeyDown(keycode);
            if (s_.keyHoldDelay > 0) sink_.Pause(s_.keyHoldDelay);
            if (release) KeyUp(keycode);
        }
    }

    void PressKeysym(unsigned long keysym, int count, bool release, bool delay) {
        Press(sink_.KeycodeOf(keysym), count, release, delay);
    }

    void PressVirtualKey(int virtualKey, int count, bool release, bool delay) {
        // NumLock is a toggle: a press always comes with its release, or the lock would stick.
        if (virtualKey == kNumLock) release = true;
        const unsigned long keysym = KeysymOfVirtualKey(virtualKey);
        if (keysym != 0) PressKeysym(keysym, count, release, delay);
    }

    void HoldModifier(unsigned long keysym, bool& held) {
        PressKeysym(keysym, 1, false, false);
        held = true;
    }

    void ReleaseModifiers() {
        if (s_.inGroup) return;
        const std::pair<bool*, unsigned long> modifiers[] = {{&s_.shiftHeld, XK_Shift_L},
                                                             {&s_.ctrlHeld, XK_Control_L},
                                                             {&s_.altHeld, XK_Alt_L},
                                                             {&s_.winHeld, XK_Super_L}};
        for (auto [held, keysym] : modifiers) {
            if (*held) {
                if (const unsigned code = sink_.KeycodeOf(keysym)) KeyUp(code);
            }
            *held = false;
        }
    }

    void Finish() {
        s_.inGroup = false;
        ReleaseModifiers();
    }

    // A character is typed with the key that gives it in the current mapping, with Shift around it
    // when the mapping needs it there; without such a key it is skipped.
    void TypeCharacter(char32_t c, int count) {
        const auto key = sink_.KeyForCharacter(c);
        if (!key) return;
        const unsigned shift = key->shift ? sink_.KeycodeOf(XK_Shift_L) : 0;
        if (shift) KeyDown(shift);
        Press(key->keycode, count, true, true);
        if (shift) KeyUp(shift);
    }

    // Carries out the text between braces; true when it typed a key.
    bool Brace(std::string_view command) {
        const std::string upper = Upper(command);
        const std::string_view view = upper;
        if (view.starts_with("VKEY")) {
            std::string_view rest = view.substr(4);
            while (rest.starts_with(' ')) rest.remove_prefix(1);
            const auto code = Number(rest);
            if (!code || *code > 255) return false;
            PressVirtualKey(*code, 1, true, true);
            return true;
        }
        if (view.starts_with("BEEP ")) {
            const std::string_view rest = view.substr(5);
            const std::size_t blank = rest.find(' ');
            if (blank == std::string_view::npos) return false;
            const auto hz = Number(rest.substr(0, blank));
            const auto ms = Number(rest.substr(blank + 1));
            if (hz && ms) sink_.Bell(*hz, *ms);
            return false;
        }
        if (view.starts_with("APPACTIVATE ")) {
            sink_.Activate(command.substr(12), {});
            return false;
        }
        if (view.starts_with("DELAY=") || view.starts_with("DELAY ")) {
            if (const auto ms = Number(view.substr(6)))
                (view[5] == '=' ? s_.defaultDelay : s_.nextDelay) = *ms;
            return false;
        }
        const std::size_t blank = view.find(' ');
        const KeyName* key = FindKeyName(view.substr(0, blank));
        if (key == nullptr) return false;
        int count = 1;
        if (blank != std::string_view::npos) {
            const auto parsed = Number(view.substr(blank + 1));
            if (!parsed) return false;
            count = *parsed;
        }
        if (key->character != 0) {
            TypeCharacter(static_cast<unsigned char>(key->character), count);
        } else {
            PressVirtualKey(key->virtualKey, count, true, true);
        }
        return true;
    }

    KeySink& sink_;
    SendKeysState& s_;
};

}  // namespace

unsigned long KeysymOfVirtualKey(int virtualKey) {
    if (virtualKey >= '0' && virtualKey <= '9') return XK_0 + static_cast<unsigned long>(virtualKey - '0');
    if (virtualKey >= 'A' && virtualKey <= 'Z') return XK_a + static_cast<unsigned long>(virtualKey - 'A');
    if (virtualKey >= 96 && virtualKey <= 105) return XK_KP_0 + static_cast<unsigned long>(virtualKey - 96);
    if (virtualKey >= 112 && virtualKey <= 135) return XK_F1 + static_cast<unsigned long>(virtualKey - 112);
    for (const VirtualKey& key : kVirtualKeys) {
        if (key.code == virtualKey) return key.keysym;
    }
    return 0;
}

bool SendKeys(KeySink& sink, SendKeysState& state, std::string_view keys, bool wait) {
    state.wait = wait;
    state.inGroup = false;
    state.shiftHeld = state.ctrlHeld = state.altHeld = state.winHeld = false;
    return Sender(sink, state).Run(keys);
}

void ReleaseHeldKeys(KeySink& sink, SendKeysState& state) {
    for (unsigned keycode : sink.HeldKeys()) {
        sink.KeyUp(keycode);
        if (state.wait && state.processPending) state.processPending();
    }
}

XTestKeySink::XTestKeySink(_XDisplay* display) : display_(display) {
    int event = 0, error = 0, major = 0, minor = 0;
    usable_ = display_ != nullptr && XTestQueryExtension(display_, &event, &error, &major, &minor);
}

unsigned XTestKeySink::KeycodeOf(unsigned long keysym) {
    return usable_ ? XKeysymToKeycode(display_, keysym) : 0;
}

std::optional<CharacterKey> XTestKeySink::KeyForCharacter(char32_t c) {
    if (!usable_) return {};
    const unsigned long wanted = xkb_utf32_to_keysym(c);
    if (wanted == 0) return {};
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(display_, &minCode, &maxCode);
    KeySym* map =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &perCode);
    if (map == nullptr) return {};
    std::optional<CharacterKey> found;
    // The unshifted level first, so a character on two keys is typed without Shift.
    for (int level = 0; level < 2 && level < perCode && !found; ++level) {
        for (int code = minCode; code <= maxCode; ++code) {
            const KeySym* syms = map + (code - minCode) * perCode;
            KeySym sym = syms[level];
            if (level == 1 && sym == NoSymbol) {
                // A key listing one letter gives its capital with Shift.
                KeySym lower = 0;
                XConvertCase(syms[0], &lower, &sym);
            }
            if (sym == wanted) {
                found = CharacterKey{static_cast<unsigned>(code), level == 1};
                break;
            }
        }
    }
    XFree(map);
    return found;
}

void XTestKeySink::KeyDown(unsigned keycode) {
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    XFlush(display_);
}

void XTestKeySink::KeyUp(unsigned keycode) {
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    XFlush(display_);
}

std::vector<unsigned> XTestKeySink::HeldKeys() {
    std::vector<unsigned> held;
    if (!usable_) return held;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (unsigned code = 0; code < 256; ++code) {
        if (static_cast<unsigned char>(keys[code / 8]) & (1u << (code % 8))) held.push_back(code);
    }
    return held;
}

void XTestKeySink::Bell(int hz, int ms) {
    if (display_ == nullptr) return;
    // The bell's pitch and length are keyboard settings: set for this bell, then put back.
    XKeyboardState before;
    XGetKeyboardControl(display_, &before);
    XKeyboardControl control{};
    control.bell_pitch = hz;
    control.bell_duration = ms;
    XChangeKeyboardControl(display_, KBBellPitch | KBBellDuration, &control);
    XBell(display_, 0);
    control.bell_pitch = static_cast<int>(before.bell_pitch);
    control.bell_duration = static_cast<int>(before.bell_duration);
    XChangeKeyboardControl(display_, KBBellPitch | KBBellDuration, &control);
    XFlush(display_);
}

void XTestKeySink::Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool XTestKeySink::Activate(std::string_view title, std::string_view className) {
    return AppActivate(display_, title, className);
}

bool AppActivate(_XDisplay* display, std::string_view title, std::string_view className) {
    if (display == nullptr || (title.empty() && className.empty())) return false;
    const auto windows = x11::TopLevels(display);
    unsigned long chosen = 0;
    for (unsigned long w : windows) {
        if ((title.empty() || x11::Title(display, w) == title) &&
            (className.empty() || x11::ClassName(display, w) == className)) {
            chosen = w;
            break;
        }
    }
    for (std::size_t i = 0; chosen == 0 && i < windows.size(); ++i) {
        if ((!className.empty() &&
             x11::ClassName(display, windows[i]).find(className) != std::string::npos) ||
            (!title.empty() && x11::Title(display, windows[i]).find(title) != std::string::npos))
            chosen = windows[i];
    }
    if (chosen == 0) return false;
    {
        x11::ErrorTrap trap(display);
        XMapRaised(display, chosen);
    }
    x11::Activate(display, chosen, chosen);
    return true;
}

}  // namespace morvale::platform
