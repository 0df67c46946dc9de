#pragma once

// Typing text into whatever has the keyboard focus on a Wayland desktop, through the virtual-keyboard
// protocol (zwp_virtual_keyboard_v1) that wlroots compositors such as sway offer. A keymap made for
// the text gives every character a key of its own, so any character can be typed whatever the
// operator's keyboard layout. The object keeps its own connection to the compositor.

#include <optional>
#include <string>
#include <string_view>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_virtual_keyboard_manager_v1;

namespace morvale::platform {

// The characters of UTF-8 text; none for text that is not UTF-8.
std::optional<std::u32string> DecodeUtf8(std::string_view text);
// The keysym that types `c` (a line break is Return, a tab Tab); 0 for none.
unsigned KeysymOfCharacter(char32_t c);

class WaylandVirtualKeyboard {
  public:
    // `display` as in $WAYLAND_DISPLAY (a name in the runtime folder or a path); empty for it.
    explicit WaylandVirtualKeyboard(const std::string& display = {});
    ~WaylandVirtualKeyboard();
    WaylandVirtualKeyboard(const WaylandVirtualKeyboard&) = delete;
    WaylandVirtualKeyboard& operator=(const WaylandVirtualKeyboard&) = delete;

    // The compositor offers virtual keyboards and a seat to put one on.
    bool usable() const { return manager_ != nullptr && seat_ != nullptr; }

    // Types `utf8` (a line break as Enter), then Enter when `enter`. False, with nothing typed, when
    // the keyboard is not usable or the text is not UTF-8.
    bool Type(std::string_view utf8, bool enter);

    // The keymap (XKB text) that gives each of `characters` a key, in order, from evdev code 1 on; a
    // line break is Return; one more key types nothing. Empty when a character has no keysym.
    static std::string KeymapFor(const std::u32string& characters);

  private:
    static void Global(void* self, wl_registry* registry, unsigned name, const char* interface, unsigned version);
    static void GlobalRemove(void*, wl_registry*, unsigned) {}

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
};

}  // namespace morvale::platform
