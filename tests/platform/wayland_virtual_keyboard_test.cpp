// Typing into another program on a Wayland desktop: on sway the virtual keyboard types Chinese and
// ASCII text and Enter into a native terminal (foot running cat, read back from its file); weston
// offers no virtual keyboard, which is said rather than typed into nowhere.

#include "platform/wayland_virtual_keyboard.h"

#include <gtest/gtest.h>

#include "support/until.h"
#include "support/wayland_session.h"

namespace morvale::platform {
namespace {

using test::Until;
using test::WaylandSession;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(WaylandVirtualKeyboard, KeymapGivesEachCharacterAKeyAndRefusesWhatIsNotUtf8) {
    const std::string keymap = WaylandVirtualKeyboard::KeymapFor(U"a你\n");
    EXPECT_NE(keymap.find("<K1> = 9;"), std::string::npos) << keymap;
    EXPECT_NE(keymap.find("key <K1> { [ a ] };"), std::string::npos) << keymap;
    EXPECT_NE(keymap.find("key <K2> { [ U4F60 ] };"), std::string::npos) << keymap;
    EXPECT_NE(keymap.find("key <K3> { [ Return ] };"), std::string::npos) << keymap;

    WaylandVirtualKeyboard nowhere("/nonexistent/wayland-0");
    EXPECT_FALSE(nowhere.usable());
    EXPECT_FALSE(nowhere.Type("x", false));
}

TEST(WaylandVirtualKeyboard, TypesIntoANativeWindowOnSwayAndIsNotOfferedOnWeston) {
    WaylandSession sway(WaylandSession::Options{.xwayland = false, .tray = false});
    ASSERT_TRUE(sway.ready()) << sway.error();
    // A desktop has a keyboard all along; the headless seat has one only while a virtual keyboard
    // exists, and a program that gets one late misses the first keys. This one stays (wtype sleeping).
    sway.Start({"wtype", "-s", "600000"});
    const std::string out = sway.NewFolder("typed") + "/out.txt";
    sway.Start({"foot", "--app-id=paste-target", "sh", "-c", "stty -icanon -echo; cat > '" + out + "'"});
    ASSERT_TRUE(Until([&] { return sway.HasWindow("paste-target"); }, std::chrono::seconds(20))) << sway.Logs();
    // The terminal has the keyboard once it is mapped and its shell runs cat.
    ASSERT_TRUE(Until([&] { return sway.Tree().find("\"focused\": true") != std::string::npos; }));

    WaylandVirtualKeyboard keyboard(sway.runtimeDir() + "/" + sway.waylandDisplay());
    ASSERT_TRUE(keyboard.usable());
    EXPECT_FALSE(keyboard.Type("\xff\xfe", false)) << "not UTF-8";
    ASSERT_TRUE(Until(
        [&] {
            // cat may not run yet when the first keys arrive: typed again until they land.
            if (Slurp(out).empty()) keyboard.Type("", true);
            return !Slurp(out).empty();
        },
        std::chrono::seconds(10)));
    ASSERT_TRUE(keyboard.Type(reinterpret_cast<const char*>(u8"您好, order 4711: 已发货"), true));
    EXPECT_TRUE(Until([&] {
        return Slurp(out).find(reinterpret_cast<const char*>(u8"您好, order 4711: 已发货\n")) != std::string::npos;
    })) << "[" << Slurp(out) << "]";

    WaylandSession weston(WaylandSession::Options{.compositor = WaylandSession::Compositor::Weston});
    ASSERT_TRUE(weston.ready()) << weston.error();
    WaylandVirtualKeyboard none(weston.runtimeDir() + "/" + weston.waylandDisplay());
    EXPECT_FALSE(none.usable());
    EXPECT_FALSE(none.Type("x", false));
}

}  // namespace
}  // namespace morvale::platform
