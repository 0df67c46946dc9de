// Away by itself and replies found by typing, end to end: the real program on a private X display
// against the real service. The idle threshold is shortened to seconds through the program's
// MORVALE_AUTO_AWAY_SECONDS; xdotool's input is real input to the X server, which resets its idle
// time and sends the raw input events the program waits for while away. The screen lock is the
// desktop's signal on a session bus of the test's own, sent by dbus-send.

#include "journey_fixture.h"
#include "support/private_bus.h"

namespace morvale::test {
namespace {

// The desktop's screen saver says, on `bus`, that it came on (the screen locked) or went off.
std::string ScreenSaverSignal(const PrivateBus& bus, const std::string& iface, const std::string& path,
                              bool active) {
    return "dbus-send --bus=" + bus.address() + " --type=signal " + path + " " + iface +
           ".ActiveChanged boolean:" + (active ? "true" : "false");
}

class AwayJourney : public Journey {
  protected:
    // The status the service holds for the operator's valid session.
    std::string Status(const std::string& login) {
        const std::string state = State();
        const std::regex session(R"re(\{[^{}]*"login":"([^"]*)"[^{}]*\})re");
        for (auto it = std::sregex_iterator(state.begin(), state.end(), session);
             it != std::sregex_iterator(); ++it) {
            const std::string s = (*it)[0];
            if ((*it)[1] == login && s.find(R"("valid":true)") != std::string::npos)
                return Field(s, "status");
        }
        return "<no session of " + login + ">";
    }
    static std::string Panel(const Workbench& w) {
        const ProbeWidget* p = w.last.ByName("statConnection");
        return p ? p->text() : std::string("<no panel>");
    }
    bool UntilStatus(Workbench& w, const std::string& status, const std::string& panel) {
        return Until([&] { return Status(w.login) == status; }, seconds(30)) &&
               UntilShown(w, [&](const ProbeDump&) { return Panel(w) == panel; });
    }
};

TEST_F(AwayJourney, IdleGoesAwayInputComesBackAndAnAwayChosenStays) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    Workbench& w = NewWorkbench(
        "admin", {}, {{"MORVALE_AUTO_AWAY_SECONDS", "3"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_NO_FATAL_FAILURE(Start(w));

    // Nobody touches anything: away, and the window says why.
    EXPECT_TRUE(UntilStatus(w, "away", U(u8"3秒无操作，已自动离开")))
        << "service: " << Status(w.login) << ", panel: " << Panel(w);
    EXPECT_NE(w.log().find("[AutoAway]away"), std::string::npos);

    // A mouse move is input: online again. (A hand on the mouse moves the device, as the relative move
    // does; a program warping the pointer is nobody coming back.)
    Run("xdotool mousemove_relative 20 20");
    EXPECT_TRUE(UntilStatus(w, "online", U(u8"已连接")))
        << "service: " << Status(w.login) << ", panel: " << Panel(w);

    // Idle again, then the lock comes on top; input while locked is the password: still away until
    // the unlock.
    ASSERT_TRUE(UntilStatus(w, "away", U(u8"3秒无操作，已自动离开")));
    Run(ScreenSaverSignal(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", true));
    ASSERT_TRUE(Until([&] { return w.log().find("ActiveChanged true") != std::string::npos; }));
    Run("xdotool mousemove 600 400 key shift");
    Run(ScreenSaverSignal(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", false));
    EXPECT_TRUE(UntilStatus(w, "online", U(u8"已连接"))) << Status(w.login);

    // "离开" chosen in the status menu stays through input (and through a lock and unlock).
    ASSERT_TRUE(MenuItem(w, U(u8"离开")));
    ASSERT_TRUE(UntilStatus(w, "away", U(u8"离开"))) << Panel(w);
    Run("xdotool mousemove 650 450 mousemove 660 460 key shift");
    const size_t unlocks = Count(w.log(), "ActiveChanged false");
    Run(ScreenSaverSignal(bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", true));
    Run(ScreenSaverSignal(bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", false));
    ASSERT_TRUE(Until([&] { return Count(w.log(), "ActiveChanged false") > unlocks; }))
        << "the program did not hear the unlock";
    EXPECT_EQ(Status(w.login), "away");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Panel(w) == U(u8"离开"); })) << Panel(w);
}

TEST_F(AwayJourney, TheLockSendsAwayTheUnlockBackAndTheReplyFilterNarrowsTheTree) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    Workbench& w = NewWorkbench("admin", {}, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_NO_FATAL_FAILURE(Start(w));
    ASSERT_TRUE(UntilShown(w, [&](const ProbeDump&) { return Panel(w) == U(u8"已连接"); }));

    Run(ScreenSaverSignal(bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", true));
    EXPECT_TRUE(UntilStatus(w, "away", U(u8"屏幕已锁定，已自动离开"))) << Status(w.login) << " " << Panel(w);
    Run(ScreenSaverSignal(bus, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", false));
    EXPECT_TRUE(UntilStatus(w, "online", U(u8"已连接"))) << Status(w.login) << " " << Panel(w);

    // The docked reply window: typing in its filter leaves the category holding the reply, and the
    // reply found is shown in the preview.
    const auto tree = [&]() -> std::vector<std::string> {
        const ProbeWidget* t = Named(w, "tvFAQ");
        return t ? t->rows() : std::vector<std::string>{"<no tree>"};
    };
    const auto preview = [&] {
        const ProbeWidget* p = Named(w, "memoMessage");
        return p ? p->text() : std::string("<no preview>");
    };
    ASSERT_TRUE(UntilShown(
        w, [&](const ProbeDump&) { return tree().size() == 2; }, seconds(30)))
        << "the library did not arrive";
    Activate(w);
    ASSERT_TRUE(ClickNamed(w, "edtFilter"));
    Run("xdotool type --delay 80 980");
    EXPECT_TRUE(UntilShown(w,
                           [&](const ProbeDump&) {
                               return tree() == std::vector<std::string>{U(u8"产品")} &&
                                      preview().find(U(u8"标准版每年980元")) != std::string::npos;
                           }))
        << "tree: " << ::testing::PrintToString(tree()) << " preview: " << preview();
    Run("xdotool key Escape");
    EXPECT_TRUE(UntilShown(w, [&](const ProbeDump&) { return tree().size() == 2; }))
        << ::testing::PrintToString(tree());
}

}  // namespace
}  // namespace morvale::test
