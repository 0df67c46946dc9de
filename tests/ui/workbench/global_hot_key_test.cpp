// The global hot key on a private X display: keys pressed through XTEST (xdotool) reach it whichever
// window has the focus, a changed key lets go of the old one, and a key held by another program is
// refused rather than silently lost.

#include "ui/workbench/global_hot_key.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include "support/qt_wait.h"
#include "support/x_display.h"

namespace morvale::ui {
namespace {

constexpr int kAltF2 = 0x8071;
constexpr int kCtrlF3 = 0x4072;

class GlobalHotKeyTest : public testing::Test {
  protected:
    void SetUp() override {
        // The tests need a display; scripts/deps.sh installs Xvfb, so a missing one is a failure.
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (Debian package xvfb)";
    }
    test::XDisplay display;
};

TEST(XHotKeyOf, MapsShortcutValuesToKeysymsAndModifiers) {
    const auto altF2 = XHotKeyOf(kAltF2);
    ASSERT_TRUE(altF2);
    EXPECT_EQ(altF2->keysym, static_cast<unsigned long>(XK_F2));
    EXPECT_EQ(altF2->modifiers, unsigned{platform::kHotKeyAlt});
    const auto ctrlShiftZ = XHotKeyOf(0x4000 | 0x2000 | 'Z');
    ASSERT_TRUE(ctrlShiftZ);
    EXPECT_EQ(ctrlShiftZ->keysym, static_cast<unsigned long>(XK_z));
    EXPECT_EQ(ctrlShiftZ->modifiers, unsigned{platform::kHotKeyCtrl | platform::kHotKeyShift});
    EXPECT_FALSE(XHotKeyOf(0));
}

TEST_F(GlobalHotKeyTest, APressAnywhereIsReportedAlsoWithNumLockOn) {
    GlobalHotKey key(display.name());
    int presses = 0;
    QObject::connect(&key, &GlobalHotKey::Pressed, [&] { ++presses; });
    ASSERT_TRUE(key.Set(kAltF2));
    display.Run("xdotool key alt+F2");
    EXPECT_TRUE(test::WaitUntil([&] { return presses == 1; }));
    display.Run("xdotool key Num_Lock alt+F2 Num_Lock");
    EXPECT_TRUE(test::WaitUntil([&] { return presses == 2; }));
}

TEST_F(GlobalHotKeyTest, AChangedKeyReleasesTheOldOneAndTakesEffect) {
    GlobalHotKey key(display.name());
    int presses = 0;
    QObject::connect(&key, &GlobalHotKey::Pressed, [&] { ++presses; });
    ASSERT_TRUE(key.Set(kAltF2));
    ASSERT_TRUE(key.Set(kCtrlF3));
    platform::X11HotKeys otherProgram(display.name());
    EXPECT_EQ(otherProgram.Register(1, XK_F2, platform::kHotKeyAlt), platform::X11HotKeys::Result::Ok);
    EXPECT_EQ(otherProgram.Register(2, XK_F3, platform::kHotKeyCtrl), platform::X11HotKeys::Result::Taken);
    display.Run("xdotool key ctrl+F3");
    EXPECT_TRUE(test::WaitUntil([&] { return presses == 1; }));
}

TEST_F(GlobalHotKeyTest, AKeyHeldByAnotherProgramIsRefusedAndKeysEndWithTheObject) {
    platform::X11HotKeys otherProgram(display.name());
    ASSERT_EQ(otherProgram.Register(1, XK_F2, platform::kHotKeyAlt), platform::X11HotKeys::Result::Ok);
    {
        GlobalHotKey key(display.name());
        EXPECT_FALSE(key.Set(kAltF2));
        EXPECT_FALSE(key.held());
        ASSERT_TRUE(key.Set(kCtrlF3));
    }
    platform::X11HotKeys later(display.name());
    EXPECT_EQ(later.Register(1, XK_F3, platform::kHotKeyCtrl), platform::X11HotKeys::Result::Ok);
}

}  // namespace
}  // namespace morvale::ui
