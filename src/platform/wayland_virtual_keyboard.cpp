#include "platform/wayland_virtual_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace morvale::platform {
namespace {

constexpr unsigned kPressed = 1;   // WL_KEYBOARD_KEY_STATE_PRESSED
constexpr unsigned kReleased = 0;  // WL_KEYBOARD_KEY_STATE_RELEASED
// XKB keycodes are evdev codes + 8.
constexpr unsigned kXkbOffset = 8;

unsigned NowMs() {
    return static_cast<unsigned>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

std::optional<std::u32string> DecodeUtf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) return std::nullopt;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((cont & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cont & 0x3F);
        }
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

unsigned KeysymOfCharacter(char32_t c) {
    if (c == U'\n') return XKB_KEY_Return;
    if (c == U'\t') return XKB_KEY_Tab;
    return xkb_utf32_to_keysym(static_cast<uint32_t>(c));
}

WaylandVirtualKeyboard::WaylandVirtualKeyboard(const std::string& display) {
    display_ = wl_display_connect(display.empty() ? nullptr : display.c_str());
    if (display_ == nullptr) return;
    static const wl_registry_listener listener = {&WaylandVirtualKeyboard::Global,
                                                  &WaylandVirtualKeyboard::GlobalRemove};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
}

WaylandVirtualKeyboard::~WaylandVirtualKeyboard() {
    if (manager_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_ != nullptr) wl_seat_destroy(seat_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (display_ != nullptr) wl_display_disconnect(display_);
}

void WaylandVirtualKeyboard::Global(void* self, wl_registry* registry, unsigned name, const char* interface,
                                    unsigned) {
    auto* keyboard = static_cast<WaylandVirtualKeyboard*>(self);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && keyboard->seat_ == nullptr) {
        keyboard->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        keyboard->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

std::string WaylandVirtualKeyboard::KeymapFor(const std::u32string& characters) {
    std::string codes, symbols;
    unsigned code = 1;
    const auto add = [&](const char* name) {
        const std::string key = "<K" + std::to_string(code) + ">";
        codes += "    " + key + " = " + std::to_string(code + kXkbOffset) + ";\n";
        symbols += "    key " + key + " { [ " + name + " ] };\n";
        ++code;
    };
    for (const char32_t c : characters) {
        const xkb_keysym_t sym = KeysymOfCharacter(c);
        char name[64];
        if (sym == XKB_KEY_NoSymbol || xkb_keysym_get_name(sym, name, sizeof name) <= 0) return {};
        add(name);
    }
    add("VoidSymbol");  // the key that types nothing (see Type)
    return "xkb_keymap {\n"
           "  xkb_keycodes \"morvale\" {\n    minimum = 8;\n    maximum = " +
           std::to_string(std::max(code + kXkbOffset, 9u)) + ";\n" + codes +
           "  };\n"
           "  xkb_types \"morvale\" { include \"complete\" };\n"
           "  xkb_compatibility \"morvale\" { include \"complete\" };\n"
           "  xkb_symbols \"morvale\" {\n" +
           symbols + "  };\n};\n";
}

bool WaylandVirtualKeyboard::Type(std::string_view utf8, bool enter) {
    if (!usable()) return false;
    std::optional<std::u32string> text = DecodeUtf8(utf8);
    if (!text) return false;
    if (enter) text->push_back(U'\n');
    // One key per distinct character.
    std::u32string distinct;
    for (const char32_t c : *text)
        if (distinct.find(c) == std::u32string::npos) distinct.push_back(c);
    const std::string keymap = KeymapFor(distinct);
    if (keymap.empty()) return false;

    const int fd = memfd_create("morvale-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    const std::size_t size = keymap.size() + 1;  // the compositor reads a NUL-terminated string
    if (write(fd, keymap.c_str(), size) != static_cast<ssize_t>(size)) {
        close(fd);
        return false;
    }
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    close(fd);
    // The first key of a new keyboard brings its keymap to the client, which may read that key
    // with the keymap it had: a key that types nothing goes first.
    const auto nothing = static_cast<unsigned>(distinct.size() + 1);
    zwp_virtual_keyboard_v1_key(keyboard, NowMs(), nothing, kPressed);
    zwp_virtual_keyboard_v1_key(keyboard, NowMs(), nothing, kReleased);
    bool ok = wl_display_roundtrip(display_) >= 0;
    for (std::size_t i = 0; ok && i < text->size(); ++i) {
        const auto key = static_cast<unsigned>(distinct.find((*text)[i]) + 1);
        zwp_virtual_keyboard_v1_key(keyboard, NowMs(), key, kPressed);
        zwp_virtual_keyboard_v1_key(keyboard, NowMs(), key, kReleased);
        // Each key reaches the client before the next: some take a burst as one repeat.
        ok = wl_display_roundtrip(display_) >= 0;
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_flush(display_);
    return ok;
}

}  // namespace morvale::platform
