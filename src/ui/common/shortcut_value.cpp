/*
 * Converts between Qt key combinations and shortcut integers made of a Windows virtual-key code in
 * the low byte plus Shift, Ctrl and Alt bits. VirtualKeyOf and ShortcutValue go from Qt to a
 * value, ShortcutKeys goes back, and WithRequiredModifier and ShortcutText work on those values.
 * Keypad keys carry no bit of their own: their separate codes stand for Qt::KeypadModifier, and
 * ShortcutKeys consults kKeypadKeys before kKeys so that a shared code maps back to the keypad key
 * first.
 */
#include "ui/common/shortcut_value.h"

#include <QKeySequence>
#include <array>
#include <utility>

namespace morvale::ui {

namespace {

// Keys whose codes do not follow from a range; the first entry for a code is its key back.
constexpr std::pair<Qt::Key, int> kKeys[] = {
    {Qt::Key_Backspace, 0x08},  {Qt::Key_Tab, 0x09},         {Qt::Key_Backtab, 0x09},
    {Qt::Key_Clear, 0x0C},      {Qt::Key_Return, 0x0D},      {Qt::Key_Enter, 0x0D},
    {Qt::Key_Pause, 0x13},      {Qt::Key_CapsLock, 0x14},    {Qt::Key_Escape, 0x1B},
    {Qt::Key_Space, 0x20},      {Qt::Key_PageUp, 0x21},      {Qt::Key_PageDown, 0x22},
    {Qt::Key_End, 0x23},        {Qt::Key_Home, 0x24},        {Qt::Key_Left, 0x25},
    {Qt::Key_Up, 0x26},         {Qt::Key_Right, 0x27},       {Qt::Key_Down, 0x28},
    {Qt::Key_Print, 0x2C},      {Qt::Key_Insert, 0x2D},      {Qt::Key_Delete, 0x2E},
    {Qt::Key_Help, 0x2F},       {Qt::Key_Menu, 0x5D},        {Qt::Key_NumLock, 0x90},
    {Qt::Key_ScrollLock, 0x91}, {Qt::Key_Semicolon, 0xBA},   {Qt::Key_Colon, 0xBA},
    {Qt::Key_Equal, 0xBB},      {Qt::Key_Plus, 0xBB},        {Qt::Key_Comma, 0xBC},
    {Qt::Key_Less, 0xBC},       {Qt::Key_Minus, 0xBD},       {Qt::Key_Underscore, 0xBD},
    {Qt::Key_Period, 0xBE},     {Qt::Key_Greater, 0xBE},     {Qt::Key_Slash, 0xBF},
    {Qt::Key_Question, 0xBF},   {Qt::Key_QuoteLeft, 0xC0},   {Qt::Key_AsciiTilde, 0xC0},
    {Qt::Key_BracketLeft, 0xDB}, {Qt::Key_BraceLeft, 0xDB},  {Qt::Key_Backslash, 0xDC},
    {Qt::Key_Bar, 0xDC},        {Qt::Key_BracketRight, 0xDD}, {Qt::Key_BraceRight, 0xDD},
    {Qt::Key_Apostrophe, 0xDE}, {Qt::Key_QuoteDbl, 0xDE},
    // Shift and a digit on a US keyboard.
    {Qt::Key_ParenRight, 0x30}, {Qt::Key_Exclam, 0x31},      {Qt::Key_At, 0x32},
    {Qt::Key_NumberSign, 0x33}, {Qt::Key_Dollar, 0x34},      {Qt::Key_Percent, 0x35},
    {Qt::Key_AsciiCircum, 0x36}, {Qt::Key_Ampersand, 0x37},  {Qt::Key_Asterisk, 0x38},
    {Qt::Key_ParenLeft, 0x39},
};

// The keypad's own codes.
constexpr std::pair<Qt::Key, int> kKeypadKeys[] = {
    {Qt::Key_Asterisk, 0x6A}, {Qt::Key_Plus, 0x6B},  {Qt::Key_Minus, 0x6D},
    {Qt::Key_Period, 0x6E},   {Qt::Key_Comma, 0x6C}, {Qt::Key_Slash, 0x6F},
};

// Pressing only one of these makes ShortcutValue return 0.
bool IsModifierKey(Qt::Key key) {
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

}  // namespace

int VirtualKeyOf(Qt::Key key, bool keypad) {
    if (keypad) {
        // Keypad digits take codes 0x60 to 0x69: keypad 5 gives 0x60 + 5 = 0x65.
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x60 + (key - Qt::Key_0);
        for (auto [k, code] : kKeypadKeys)
            if (k == key) return code;
    }
    // A keypad key missing from kKeypadKeys, such as Enter, falls through to here and gets the
    // same code as its main-keyboard key, 0x0D.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;  // Qt's letters are their ASCII upper case
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;
    // F1 to F24 are consecutive in both Qt and the codes: F2 is 0x70 + 1 = 0x71 = 113.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
    for (auto [k, code] : kKeys)
        if (k == key) return code;
    return 0;
}

int ShortcutValue(QKeyCombination combination) {
    const Qt::Key key = combination.key();
    if (IsModifierKey(key)) return 0;
    const Qt::KeyboardModifiers mods = combination.keyboardModifiers();
    // The keypad flag is used up in choosing the code and is not stored as a bit; Meta is dropped
    // entirely.
    const int code = VirtualKeyOf(key, mods.testFlag(Qt::KeypadModifier));
    if (code == 0) return 0;
    int value = code;
    // Alt+Z gives 0x5A | 0x8000 = 0x805A = 32858.
    if (mods.testFlag(Qt::ShiftModifier)) value |= kShortcutShift;
    if (mods.testFlag(Qt::ControlModifier)) value |= kShortcutCtrl;
    if (mods.testFlag(Qt::AltModifier)) value |= kShortcutAlt;
    return value;
}

std::optional<QKeyCombination> ShortcutKeys(int value) {
    const int code = value & 0xFF;
    // Any bit outside the code byte and the three modifier bits rejects the value: 0x1041 gives
    // nothing.
    if (code == 0 || (value & ~(0xFF | kShortcutModifiers)) != 0) return std::nullopt;
    Qt::KeyboardModifiers mods;
    if (value & kShortcutShift) mods |= Qt::ShiftModifier;
    if (value & kShortcutCtrl) mods |= Qt::ControlModifier;
    if (value & kShortcutAlt) mods |= Qt::AltModifier;
    Qt::Key key = Qt::Key_unknown;
    // Letters and digits map straight back because their Qt keys equal their codes.
    if ((code >= 0x41 && code <= 0x5A) || (code >= 0x30 && code <= 0x39)) {
        key = static_cast<Qt::Key>(code);
    } else if (code >= 0x70 && code <= 0x87) {
        key = static_cast<Qt::Key>(Qt::Key_F1 + (code - 0x70));
    } else if (code >= 0x60 && code <= 0x69) {
        key = static_cast<Qt::Key>(Qt::Key_0 + (code - 0x60));
        mods |= Qt::KeypadModifier;
    } else {
        for (auto [k, c] : kKeypadKeys)
            if (c == code) {
                key = k;
                mods |= Qt::KeypadModifier;
                break;
            }
        // Only the first kKeys entry with a matching code is taken, and none once a keypad key
        // matched: 0xBA gives Key_Semicolon, never Key_Colon, and 0x0D gives Key_Return.
        for (auto [k, c] : kKeys)
            if (key == Qt::Key_unknown && c == code) key = k;
    }
    if (key == Qt::Key_unknown) return std::nullopt;
    return QKeyCombination(mods, key);
}

int WithRequiredModifier(int value) {
    const int mods = value & kShortcutModifiers;
    // Shift+A, 0x2041, becomes 0xA041 and a bare F2, 0x71, becomes 0x8071; Ctrl combinations and
    // value 0 stay as they are.
    if ((value & 0xFF) != 0 && (mods == 0 || mods == kShortcutShift)) value |= kShortcutAlt;
    return value;
}

QString ShortcutText(int value) {
    const auto keys = ShortcutKeys(value);
    // An unknown nonzero value is shown in hex padded to four digits: 255 gives "0x00ff".
    if (!keys) return value == 0 ? QStringLiteral(u"无") : QStringLiteral("0x%1").arg(value, 4, 16, QLatin1Char('0'));
    QString text;
    // Modifier names always come in the order Ctrl, Shift, Alt.
    if (value & kShortcutCtrl) text += QStringLiteral("Ctrl + ");
    if (value & kShortcutShift) text += QStringLiteral("Shift + ");
    if (value & kShortcutAlt) text += QStringLiteral("Alt + ");
    QString name = QKeySequence(keys->key()).toString(QKeySequence::PortableText);
    // The key is named without modifiers, and a keypad key gets a "Num " prefix, so keypad 5 reads
    // "Num 5".
    if (keys->keyboardModifiers().testFlag(Qt::KeypadModifier)) name = QStringLiteral("Num ") + name;
    return text + name;
}

}  // namespace morvale::ui
