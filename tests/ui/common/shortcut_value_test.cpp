/*
 * Checks the conversion between Qt key combinations and integer shortcut values. ShortcutValue
 * turns keys into a value, and ShortcutKeys turns a value back into keys or gives nothing.
 * WithRequiredModifier adjusts a value typed by the operator, and ShortcutText spells a value out
 * for display. The cases show the layout: the low byte holds the key, and the bits 0x2000, 0x4000
 * and 0x8000 hold Shift, Ctrl and Alt.
 */
#include "ui/common/shortcut_value.h"

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

// Worked from the table: Alt+F2 is 0x8000 + 0x71 = 32881, and Ctrl+Shift+A is 0x4000 + 0x2000 +
// 0x41 = 0x6041.
TEST(ShortcutValue, KeysToValuesAndBack) {
    struct Case {
        const char* name;
        QKeyCombination keys;
        int value;
        // False where the value leads back to a different combination, as with Shift+1 reported as
        // Key_Exclam or Meta being dropped, or where the value is 0.
        bool roundTrip;  // the value gives the same keys back
    } cases[] = {
        {"F2", QKeyCombination(Qt::Key_F2), 113, true},
        {"Alt+F2", QKeyCombination(Qt::AltModifier, Qt::Key_F2), 32881, true},
        {"Alt+Z", QKeyCombination(Qt::AltModifier, Qt::Key_Z), 32858, true},
        {"F1", QKeyCombination(Qt::Key_F1), 0x70, true},
        {"F12", QKeyCombination(Qt::Key_F12), 0x7B, true},
        {"Ctrl+Shift+A", QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_A), 0x6041, true},
        {"Ctrl+Alt+7", QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_7), 0xC037, true},
        {"Shift+1 reported as !", QKeyCombination(Qt::ShiftModifier, Qt::Key_Exclam), 0x2031, false},
        {"keypad 5", QKeyCombination(Qt::KeypadModifier, Qt::Key_5), 0x65, true},
        {"keypad *", QKeyCombination(Qt::KeypadModifier, Qt::Key_Asterisk), 0x6A, true},
        {"Enter", QKeyCombination(Qt::Key_Return), 0x0D, true},
        {"Space", QKeyCombination(Qt::Key_Space), 0x20, true},
        {"Home", QKeyCombination(Qt::Key_Home), 0x24, true},
        {"Delete", QKeyCombination(Qt::Key_Delete), 0x2E, true},
        {"semicolon", QKeyCombination(Qt::Key_Semicolon), 0xBA, true},
        {"colon is the same key", QKeyCombination(Qt::ShiftModifier, Qt::Key_Colon), 0x20BA, false},
        {"backslash", QKeyCombination(Qt::Key_Backslash), 0xDC, true},
        {"meta is ignored", QKeyCombination(Qt::MetaModifier, Qt::Key_B), 0x42, false},
        {"lone Ctrl", QKeyCombination(Qt::ControlModifier, Qt::Key_Control), 0, false},
        {"unknown key", QKeyCombination(Qt::Key_MediaPlay), 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortcutValue(c.keys), c.value) << c.name;
        if (c.roundTrip) {
            // Compared through toCombined so that the key and every modifier flag must match, not
            // only the key.
            const auto back = ShortcutKeys(c.value);
            ASSERT_TRUE(back.has_value()) << c.name;
            EXPECT_EQ(back->toCombined(), c.keys.toCombined()) << c.name;
        }
    }
    // Zero stands for no shortcut, so it has no keys to give back.
    EXPECT_FALSE(ShortcutKeys(0).has_value());
    EXPECT_FALSE(ShortcutKeys(0x10071).has_value());  // bits beyond the modifiers
    EXPECT_FALSE(ShortcutKeys(0xFF).has_value());     // no such key
}

// Plain F2 (0x71) and Shift+F2 (0x2071) both get Alt added, giving 0x8071 and 0xA071. Values
// already holding Ctrl or Alt, and 0, pass through unchanged.
TEST(ShortcutValue, TypedCombinationsNeedAModifierOtherThanShift) {
    const std::pair<int, int> cases[] = {
        {0x71, 0x8071},   {0x2071, 0xA071}, {0x4071, 0x4071},
        {0x8071, 0x8071}, {0x6071, 0x6071}, {0, 0},
    };
    for (auto [typed, stored] : cases) EXPECT_EQ(WithRequiredModifier(typed), stored) << typed;
}

// Modifiers are spelled in the order Ctrl, Shift, Alt, joined by " + ", and 0 reads as the word
// for none.
TEST(ShortcutValue, Text) {
    EXPECT_EQ(ShortcutText(113), "F2");
    EXPECT_EQ(ShortcutText(32881), "Alt + F2");
    EXPECT_EQ(ShortcutText(0xE05A), "Ctrl + Shift + Alt + Z");
    EXPECT_EQ(ShortcutText(0), QStringLiteral(u"无"));
}

}  // namespace
}  // namespace morvale::ui
