#pragma once

// Shortcut values as the settings store them (hotkey/HotKeyNewMsg, hotkey/HotKeyFAQ, ...): the
// Windows virtual-key code in the low byte plus the modifier bits Shift 0x2000, Ctrl 0x4000 and
// Alt 0x8000. F2 is 113 (0x71), Alt+Z 32858 (0x805A). These functions translate between the values and
// Qt's keys, for the hot-key fields of the options window and the global hot keys.

#include <QKeyCombination>
#include <QString>
#include <optional>

namespace morvale::ui {

inline constexpr int kShortcutShift = 0x2000;
inline constexpr int kShortcutCtrl = 0x4000;
inline constexpr int kShortcutAlt = 0x8000;
inline constexpr int kShortcutModifiers = kShortcutShift | kShortcutCtrl | kShortcutAlt;

// The workbench's window keys: the next chat (Alt+Z) and accepting the longest-waiting request (Alt+A).
inline constexpr int kDefaultKeyNextChat = kShortcutAlt | 0x5A;
inline constexpr int kDefaultKeyAcceptRequest = kShortcutAlt | 0x41;

// The virtual-key code of a Qt key (keypad keys with Qt::KeypadModifier in keypad); 0 when it has none.
// Shifted symbols of a US keyboard ("!", "@", ...) give the code of their key.
int VirtualKeyOf(Qt::Key key, bool keypad = false);

// The shortcut value of a key press; 0 for a key without a code and for a lone modifier key.
int ShortcutValue(QKeyCombination combination);

// The Qt key and modifiers of a value; none for 0 or an unknown code.
std::optional<QKeyCombination> ShortcutKeys(int value);

// A hot-key field does not take a key without a modifier, or with Shift alone: Alt is added.
int WithRequiredModifier(int value);

// "Ctrl + Alt + F2" style; "无" for 0.
QString ShortcutText(int value);

}  // namespace morvale::ui
