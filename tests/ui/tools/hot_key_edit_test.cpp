/*
 * Checks that HotKeyEdit turns key clicks into an integer code plus "Mod + Key" text, and that a
 * value set by the program is shown as given. One edit is reused for every typed case, so each
 * click replaces the combination before it. The table shows the code's layout: the low byte is the
 * key, and Shift adds 0x2000, Ctrl 0x4000 and Alt 0x8000. So Shift+Z gives 0x8000 + 0x2000 + 0x5A
 * = 0xA05A.
 */
#include "ui/tools/hot_key_edit.h"

#include <QTest>

#include <gtest/gtest.h>

namespace morvale::ui {
namespace {

// Typing a combination: without a modifier, or with Shift alone, Alt is added.
TEST(HotKeyEdit, TypedCombinations) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int value;
        const char* text;
    } cases[] = {
        {"F3 alone", Qt::Key_F3, Qt::NoModifier, 0x8072, "Alt + F3"},
        {"Shift+Z", Qt::Key_Z, Qt::ShiftModifier, 0xA05A, "Shift + Alt + Z"},
        {"Ctrl+K", Qt::Key_K, Qt::ControlModifier, 0x404B, "Ctrl + K"},
        {"Ctrl+Shift+F5", Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier, 0x6074, "Ctrl + Shift + F5"},
        {"Alt+2", Qt::Key_2, Qt::AltModifier, 0x8032, "Alt + 2"},
    };
    HotKeyEdit edit;
    for (const auto& c : cases) {
        QTest::keyClick(&edit, c.key, c.mods);
        EXPECT_EQ(edit.Value(), c.value) << c.name;
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.text)) << c.name;
    }
    // The last typed case, Alt+2 (0x8032), is the value expected to survive this click.
    QTest::keyClick(&edit, Qt::Key_MediaPlay);  // no code: the value stays
    EXPECT_EQ(edit.Value(), 0x8032);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.Value(), 0);
}

TEST(HotKeyEdit, ProgramValueShowsUnchanged) {
    HotKeyEdit edit;
    // 113 has no modifier bits, yet no Alt is added: that rule applies only to typed keys.
    edit.SetValue(113);
    EXPECT_EQ(edit.Value(), 113);
    EXPECT_EQ(edit.text(), "F2");
    QTest::keyPress(&edit, Qt::Key_Control);
    EXPECT_EQ(edit.text(), "Ctrl + ");  // a modifier held alone changes nothing yet
    QTest::keyRelease(&edit, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(edit.text(), "F2");
    EXPECT_EQ(edit.Value(), 113);
}

}  // namespace
}  // namespace morvale::ui
