#pragma once

// Typing a key string into whatever window has the keyboard focus, the way a person at the keyboard
// would: "^V~" is Ctrl+V then Enter. The grammar (modifiers, groups, "~", brace commands) lives here
// apart from the events it makes: a KeySink turns key presses into events, XTestKeySink sends them to
// the X server's input stream, and a recording sink lets the grammar be checked without a display.
// Key strings are UTF-8.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace morvale::platform {

// A key of the current keyboard mapping that gives a character, and whether it needs Shift for it.
struct CharacterKey {
    unsigned keycode = 0;
    bool shift = false;
};

// Where the sender's key events go, and what it needs to know about the keyboard.
class KeySink {
  public:
    virtual ~KeySink() = default;
    // The key that carries `keysym`; 0 when the keyboard has none.
    virtual unsigned KeycodeOf(unsigned long keysym) = 0;
    // The key that types `c` in the current mapping; none when no key gives it.
    virtual std::optional<CharacterKey> KeyForCharacter(char32_t c) = 0;
    virtual void KeyDown(unsigned keycode) = 0;
    virtual void KeyUp(unsigned keycode) = 0;
    // Keys the server reports as held down right now.
    virtual std::vector<unsigned> HeldKeys() = 0;
    virtual void Bell(int hz, int ms) = 0;
    virtual void Pause(int ms) = 0;
    // Brings a top-level window to the front (see AppActivate); false when none fits.
    virtual bool Activate(std::string_view title, std::string_view className) = 0;
};

// One call's state. `processPending` (set by the UI side) handles this program's own queued input
// after every key event when `wait` is true, so our own windows keep up with what is typed.
struct SendKeysState {
    bool wait = false;
    bool inGroup = false;
    bool shiftHeld = false;
    bool ctrlHeld = false;
    bool altHeld = false;
    bool winHeld = false;
    int defaultDelay = 0;  // ms before every key press when nextDelay is 0
    int nextDelay = 0;     // ms before the next key press only
    int keyHoldDelay = 0;  // ms between key-down and key-up
    std::function<void()> processPending;
};

// Types `keys`. False only when a brace command of 300 characters or more stopped the string; even
// then no modifier is left held down.
bool SendKeys(KeySink& sink, SendKeysState& state, std::string_view keys, bool wait);

// Sends a key-up for every key the server reports as held (a Ctrl still down from the user's
// Ctrl+double-click would otherwise turn the paste into something else).
void ReleaseHeldKeys(KeySink& sink, SendKeysState& state);

// The X keysym for a Windows virtual-key code; 0 for codes without one.
unsigned long KeysymOfVirtualKey(int virtualKey);

// Key events through the XTEST extension on `display` (not owned), flushed at once.
class XTestKeySink : public KeySink {
  public:
    explicit XTestKeySink(_XDisplay* display);
    // False when the server lacks XTEST (then nothing can be typed).
    bool usable() const { return usable_; }

    unsigned KeycodeOf(unsigned long keysym) override;
    std::optional<CharacterKey> KeyForCharacter(char32_t c) override;
    void KeyDown(unsigned keycode) override;
    void KeyUp(unsigned keycode) override;
    std::vector<unsigned> HeldKeys() override;
    void Bell(int hz, int ms) override;
    void Pause(int ms) override;
    bool Activate(std::string_view title, std::string_view className) override;

  private:
    _XDisplay* display_;
    bool usable_ = false;
};

// Finds a top-level window on `display`: exactly `title` (and class `className` when not empty)
// first, else the first whose class contains `className` or whose title contains `title` (each test
// only for a non-empty text). It is shown, raised, activated and given the focus. False when none.
bool AppActivate(_XDisplay* display, std::string_view title, std::string_view className);

}  // namespace morvale::platform
