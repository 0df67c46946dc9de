// The real morvale program in a real window on a private X display, against the real stand-in
// service, driven from outside the way an operator drives it: keys and mouse clicks through xdotool.
// A failing test leaves a screenshot of the display in the build folder's gui-artifacts.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "core/app_config.h"
#include "core/file_config.h"
#include "support/child_process.h"
#include "support/remembered_sign_in.h"
#include "support/workbench_process.h"
#include "support/x_display.h"
#include "support/x_test_windows.h"

namespace morvale::test {
namespace {

std::string U8(const char8_t* text) { return reinterpret_cast<const char*>(text); }

template <class F>
bool WaitFor(F condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

std::string FreshHome(const std::string& name) {
    const std::string home = testing::TempDir() + "morvale_process_" + name;
    std::system(("rm -rf '" + home + "' && mkdir -p '" + home + "'").c_str());
    return home;
}

class MorvaleProcess : public testing::Test {
  protected:
    // A failed test's screen is kept before the program ends (members go after TearDown).
    void TearDown() override {
        if (!HasFailure() || display.name().empty()) return;
        mkdir(MORVALE_ARTIFACTS, 0755);
        const std::string shot = std::string(MORVALE_ARTIFACTS) + "/" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
        display.Run("import -window root '" + shot + "'");
        std::fprintf(stderr, "screenshot of the failed test: %s\n", shot.c_str());
    }
    XDisplay display;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<WorkbenchProcess> workbench;
};

TEST_F(MorvaleProcess, WithoutADisplayItSaysSoAndEndsWithStatus2) {
    // No display at all, and a display that cannot be opened.
    for (const std::string display : {"", ":199"}) {
        const std::string home = FreshHome("nodisplay");
        workbench = std::make_unique<WorkbenchProcess>(WorkbenchProcess::Options{display, home, "http://127.0.0.1:9/morvale"});
        EXPECT_EQ(workbench->Wait(std::chrono::seconds(20)), 2) << display;
        EXPECT_NE(ReadFile(home + "/stderr.txt").find("no display"), std::string::npos) << display;
    }
    // A Wayland display that cannot be opened, and no X display to fall back on.
    const std::string home = FreshHome("nowayland");
    workbench = std::make_unique<WorkbenchProcess>(WorkbenchProcess::Options{
        "", home, "http://127.0.0.1:9/morvale", false, {{"WAYLAND_DISPLAY", home + "/no-compositor"}}});
    EXPECT_EQ(workbench->Wait(std::chrono::seconds(20)), 2);
    EXPECT_NE(ReadFile(home + "/stderr.txt").find("no display to show the workbench on (cannot open WAYLAND_DISPLAY"),
              std::string::npos)
        << ReadFile(home + "/stderr.txt");
}

// On X11 the program says what the X server and the (absent) session bus give it.
TEST_F(MorvaleProcess, CapabilitiesOnX11) {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ChildProcess capabilities(MORVALE_EXE, {"--capabilities"},
                              {.env = {{"DISPLAY", display.name()},
                                       {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + testing::TempDir() + "no-bus"},
                                       {"XDG_SESSION_TYPE", "x11"}}});
    EXPECT_EQ(capabilities.Wait(), 0) << capabilities.ErrText();
    std::string said;
    for (const auto& line : capabilities.Lines()) said += line + "\n";
    for (const char8_t* line : {u8"平台: xcb（会话：x11）\n", u8"托盘: 无（关闭主窗口时最小化而不是隐藏）\n",
                                u8"空闲来源: X11 MIT-SCREEN-SAVER\n", u8"热键: X11 (XGrabKey)\n", u8"粘贴: X11 (XTest)\n"})
        EXPECT_NE(said.find(U8(line)), std::string::npos) << U8(line) << "in:\n" << said;
}

TEST_F(MorvaleProcess, RememberedSignInThenAcceptAChatAndAnswerWithTheKeyboard) {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    sim = std::make_unique<Sim>();
    ASSERT_GT(sim->port, 0);
    const std::string home = FreshHome("signin");
    {
        TFileConfig settings;
        OpenSettings(settings, home + "/morvale.ini");
        RememberSignIn(settings, "admin", false);
        ASSERT_TRUE(settings.Save());
    }
    // A tray host, so that the close box has a tray to close into.
    const std::string trayer = display.Run("trayer --SetDockType true >/dev/null 2>&1 & echo $!");
    struct StopTrayer {
        std::string pid;
        ~StopTrayer() {
            if (!pid.empty()) kill(std::stoi(pid), SIGTERM);
        }
    } stopTrayer{trayer};
    workbench = std::make_unique<WorkbenchProcess>(WorkbenchProcess::Options{display.name(), home, sim->BaseUrl()});

    // The login window opens filled in; Enter signs in.
    std::string login;
    ASSERT_TRUE(WaitFor([&] {
        login = display.Run(U8(u8"xdotool search --name '^登录 MorVale在线客服$'"));
        return !login.empty();
    })) << ReadFile(home + "/stderr.txt");
    login = login.substr(0, login.find('\n'));

    // Enter again only when the window was not yet taking keys when the last one came.
    std::string main;
    ASSERT_TRUE(WaitFor([&] {
        display.Run("xdotool windowactivate --sync " + login + " key Return");
        return WaitFor(
            [&] {
                main = display.Run("xdotool search --class '^TCustomerForm$'");
                return !main.empty();
            },
            std::chrono::seconds(10));
    })) << "the workbench window (class TCustomerForm) did not appear";
    main = main.substr(0, main.find('\n'));
    EXPECT_EQ(display.Run("xdotool getwindowname " + main), U8(u8"admin工作台 - MorVale在线客服"));

    // A visitor arrives and asks for a chat; with the default sort it is the first row.
    const std::string arrived =
        sim->Control("visitor/arrive", U8(u8R"({"site":"demo","ip":"10.9.8.7","area":"上海","title":"首页"})"));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(arrived, m, std::regex("\"vid\":\"([^\"]+)\""))) << arrived;
    const std::string vid = m[1];
    ASSERT_NE(sim->Control("visitor/call", R"({"vid":")" + vid + R"(","question":"hi"})"), "");

    // Double-click the first row until the service sees the chat accepted (the row may still be
    // moving into place when the first click lands).
    std::string inbox;
    ASSERT_TRUE(WaitFor([&] {
        display.Run("xdotool windowactivate --sync " + main + " mousemove --window " + main +
                    " 200 58 click --repeat 2 --delay 60 1");
        inbox = sim->Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":700})");
        return inbox.find("\"type\":\"chat\"") != std::string::npos;  // the chat event, not the state key
    })) << inbox;

    // Click into the message input at the bottom and answer with the keyboard.
    std::smatch size;
    const std::string geometry = display.Run("xdotool getwindowgeometry --shell " + main);
    ASSERT_TRUE(std::regex_search(geometry, size, std::regex("HEIGHT=([0-9]+)"))) << geometry;
    const int height = std::stoi(size[1]);
    display.Run("xdotool mousemove --window " + main + " 300 " + std::to_string(height - 50) +
                " click 1 type --delay 15 'hello from the desk'");
    // Enter again while the workbench has not yet seen the accepted chat: a refused send keeps the
    // text, and Enter on an empty input sends nothing.
    ASSERT_TRUE(WaitFor([&] {
        display.Run("xdotool key Return");
        inbox = sim->Control("visitor/inbox", R"({"vid":")" + vid + R"(","wait_ms":500})");
        return inbox.find("hello from the desk") != std::string::npos;
    })) << inbox;

    // Signed in and chatting without a web page on show: the browser engine is not even loaded.
    EXPECT_FALSE(workbench->Maps("libQt6WebEngineCore"));

    // The close box hides the window into the tray; the program keeps running.
    const auto visible = [&] { return display.Run("xdotool search --onlyvisible --class '^TCustomerForm$'") == main; };
    display.Run("xdotool windowactivate --sync " + main + " key alt+F4");
    ASSERT_TRUE(WaitFor([&] { return !visible(); })) << "the close box did not hide the window";
    EXPECT_EQ(workbench->Wait(std::chrono::seconds(0)), -1);

    // A click on the tray icon (the program's small window docked in the tray host) brings it back.
    std::string icon;
    ASSERT_TRUE(WaitFor([&] {
        const std::string ids = display.Run("xdotool search --classname '^morvale$'");
        std::istringstream lines(ids);
        for (std::string id; std::getline(lines, id);) {
            const std::string shape = display.Run("xdotool getwindowgeometry --shell " + id);
            std::smatch w, h;
            if (std::regex_search(shape, w, std::regex("WIDTH=([0-9]+)")) &&
                std::regex_search(shape, h, std::regex("HEIGHT=([0-9]+)")) && std::stoi(w[1]) >= 16 &&
                std::stoi(w[1]) <= 64 && std::stoi(h[1]) >= 16 && std::stoi(h[1]) <= 64)
                icon = id;
        }
        return !icon.empty();
    })) << "no tray icon in the tray host";
    display.Run("xdotool mousemove --window " + icon + " 8 8 click 1");
    ASSERT_TRUE(WaitFor(visible)) << "a click on the tray icon did not bring the window back";
    display.Run("xdotool windowactivate --sync " + main + " key alt+F4");
    ASSERT_TRUE(WaitFor([&] { return !visible(); }));

    // The new-message hot key brings it back from the tray, whichever window has the focus.
    display.Run("xdotool key alt+F2");
    ASSERT_TRUE(WaitFor(visible)) << "the hot key did not bring the window back";

    // Exit from the status menu (its last item). Qt hands the keys queued behind the click to the menu
    // the click opened. The chat is still open, so the program asks first, naming the visitor; Enter
    // takes the offered answer: the chat is ended at the service, then the program ends in order.
    const int width = std::stoi(std::regex_search(geometry, size, std::regex("WIDTH=([0-9]+)")) ? size[1].str() : "900");
    int status = -1;
    std::string question;
    ASSERT_TRUE(WaitFor([&] {
        display.Run("xdotool windowactivate --sync " + main + " mousemove --window " + main + " " +
                    std::to_string(width - 12) + " 13 click 1 key Up Return");
        return WaitFor(
            [&] {
                question = display.Run(U8(u8"xdotool search --onlyvisible --name '^MorVale在线客服$'"));
                return !question.empty();
            },
            std::chrono::seconds(3));
    })) << "Exit with an open chat did not ask";
    question = question.substr(0, question.find('\n'));
    EXPECT_EQ(workbench->Wait(std::chrono::seconds(0)), -1) << "the program ended without asking";
    ASSERT_TRUE(WaitFor([&] {
        display.Run("xdotool windowactivate --sync " + question + " key Return");
        status = workbench->Wait(std::chrono::seconds(3));
        return status >= 0;
    })) << "Exit did not end the program";
    EXPECT_EQ(status, 0);
    EXPECT_NE(sim->Control("visitor/inbox", R"({"vid":")" + vid + R"("})").find("\"type\":\"closed\""),
              std::string::npos)
        << "the open chat was not ended before the program went";
}

TEST_F(MorvaleProcess, FirstStartGreetsWithTheFirstRunWindowThenTheLoginWindow) {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    sim = std::make_unique<Sim>();
    const std::string home = FreshHome("firststart");  // no settings file: a first start
    workbench = std::make_unique<WorkbenchProcess>(WorkbenchProcess::Options{display.name(), home, sim->BaseUrl()});

    std::string first;
    ASSERT_TRUE(WaitFor([&] {
        first = display.Run("xdotool search --class '^TFirstForm$'");
        return !first.empty();
    })) << ReadFile(home + "/stderr.txt");
    first = first.substr(0, first.find('\n'));
    EXPECT_EQ(display.Run("xdotool getwindowname " + first), U8(u8"欢迎使用 MorVale在线客服"));
    EXPECT_TRUE(display.Run(U8(u8"xdotool search --onlyvisible --name '^登录 MorVale在线客服$'")).empty());
    // The next start will not greet again.
    TFileConfig settings;
    OpenSettings(settings, home + "/morvale.ini");
    EXPECT_EQ(settings.GetInt("general/FirstRun"), 0);

    // "直接登录" (the lower button of the welcome page) goes on to the login window.
    std::string login;
    ASSERT_TRUE(WaitFor([&] {
        display.Run("xdotool windowactivate --sync " + first + " mousemove --window " + first + " 255 196 click 1");
        return WaitFor(
            [&] {
                login = display.Run(U8(u8"xdotool search --onlyvisible --name '^登录 MorVale在线客服$'"));
                return !login.empty();
            },
            std::chrono::seconds(5));
    })) << "the login window did not follow the first-run window";
    login = login.substr(0, login.find('\n'));
    // Closing it ends the program.
    display.Run("xdotool windowactivate --sync " + login + " key Escape");
    EXPECT_EQ(workbench->Wait(std::chrono::seconds(20)), 0);
}

TEST_F(MorvaleProcess, TheFloatingReplyWindowComesToTheMouseOnTheReplyKeyWithoutTakingTheFocus) {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    sim = std::make_unique<Sim>();
    ASSERT_GT(sim->port, 0);
    const std::string home = FreshHome("replies");
    {
        TFileConfig settings;
        OpenSettings(settings, home + "/morvale.ini");
        RememberSignIn(settings, "admin", true);
        settings.SetInt("general/FaqStand", 1);  // the floating reply window instead of the docked one
        ASSERT_TRUE(settings.Save());
    }
    workbench = std::make_unique<WorkbenchProcess>(WorkbenchProcess::Options{display.name(), home, sim->BaseUrl()});
    std::string main;
    ASSERT_TRUE(WaitFor([&] {
        main = display.Run("xdotool search --onlyvisible --class '^TCustomerForm$'");
        return !main.empty();
    })) << ReadFile(home + "/stderr.txt");
    main = main.substr(0, main.find('\n'));
    std::string replies;
    ASSERT_TRUE(WaitFor([&] {
        replies = display.Run("xdotool search --onlyvisible --class '^TFAQForm$'");
        return !replies.empty();
    })) << "the floating reply window (class TFAQForm) did not appear";
    replies = replies.substr(0, replies.find('\n'));
    EXPECT_EQ(display.Run("xdotool getwindowname " + replies), U8(u8"快捷回复 - MorVale在线客服"));

    // F2 (the default reply key) brings it to the mouse; the focused window keeps the keyboard.
    display.Run("xdotool windowactivate --sync " + main);
    // The client area on the screen, from xwininfo (xdotool counts the title bar twice).
    const auto position = [&] {
        const std::string info = display.Run("xwininfo -id " + replies);
        std::array<int, 4> p{-9999, -9999, 0, 0};
        const char* keys[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
        for (int i = 0; i < 4; ++i) {
            std::smatch m;
            if (std::regex_search(info, m, std::regex(std::string(keys[i]) + "\\s+(-?[0-9]+)"))) p[i] = std::stoi(m[1]);
        }
        return p;
    };
    display.Run("xdotool mousemove 400 300 key F2");
    ASSERT_TRUE(WaitFor([&] {
        const auto p = position();
        return p[0] >= 400 && p[0] < 410 && p[1] >= 300 && p[1] < 340;  // the frame's corner at the mouse
    })) << display.Run("xwininfo -id " + replies);
    EXPECT_EQ(display.Run("xdotool getactivewindow"), main) << "the reply window must not take the focus";

    // Near the bottom-right corner it stops at the screen's edges (1280 x 800).
    display.Run("xdotool mousemove 1270 790 key F2");
    ASSERT_TRUE(WaitFor([&] {
        const auto p = position();
        return p[0] + p[2] <= 1280 && p[0] + p[2] > 1260 && p[1] + p[3] <= 800 && p[1] + p[3] > 780;
    })) << display.Run("xwininfo -id " + replies);
}

TEST_F(MorvaleProcess, ADoubleClickInTheFloatingReplyWindowPastesIntoTheProgramInFront) {
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    ASSERT_TRUE(WaitForWindowManager(display.name()));
    sim = std::make_unique<Sim>();
    ASSERT_GT(sim->port, 0);
    const std::string home = FreshHome("paste");
    {
        TFileConfig settings;
        OpenSettings(settings, home + "/morvale.ini");
        RememberSignIn(settings, "admin", true);
        settings.SetInt("general/FaqStand", 1);
        ASSERT_TRUE(settings.Save());
    }
    workbench = std::make_unique<WorkbenchProcess>(WorkbenchProcess::Options{display.name(), home, sim->BaseUrl()});
    std::string replies;
    ASSERT_TRUE(WaitFor([&] {
        replies = display.Run("xdotool search --onlyvisible --class '^TFAQForm$'");
        return !replies.empty();
    })) << ReadFile(home + "/stderr.txt");
    replies = replies.substr(0, replies.find('\n'));
    display.Run("xdotool windowmove --sync " + replies + " 800 100");

    // Another program's text window is where the operator types.
    XTextTarget im(display.name(), {.title = "IM"});
    ASSERT_NE(im.window(), 0u);
    const std::string target = std::to_string(im.window());
    // Expand all (the reply bar's third button from the right; the library may still be on its way),
    // then a double-click on a row (below the bar and the filter, 22 px each): 常用语, 问候, 稍等.
    const auto doubleClick = [&](int row, bool ctrl) {
        display.Run("xdotool windowactivate --sync " + target);
        display.Run("xdotool mousemove --window " + replies + " 262 11 click 1");
        display.Run(std::string(ctrl ? "xdotool keydown ctrl " : "xdotool ") + "mousemove --window " + replies +
                    " 70 " + std::to_string(54 + 20 * row) + " click --repeat 2 --delay 60 1" +
                    (ctrl ? " keyup ctrl" : ""));
    };
    // The window records its target twice a second: until it has, a double-click pastes nothing.
    const std::string greeting = Utf8(u8"您好，请问有什么可以帮您？");
    ASSERT_TRUE(WaitFor([&] {
        doubleClick(1, false);
        return WaitFor([&] { return !im.text().empty(); }, std::chrono::seconds(2));
    })) << "nothing arrived in the target window";
    // The Enter follows the pasted text as a key of its own: on a busy machine it comes a little later.
    EXPECT_TRUE(WaitFor([&] { return im.text() == greeting + "\n"; })) << im.text()
                                                                         << " (a double-click pastes and presses Enter)";
    EXPECT_EQ(ActiveWindowOn(display.name()), im.window());

    im.Clear();
    doubleClick(2, true);
    const std::string wait = Utf8(u8"请稍等，我帮您查一下。");
    EXPECT_TRUE(WaitFor([&] { return im.text() == wait; })) << im.text() << " (Ctrl: paste without Enter)";
}

}  // namespace
}  // namespace morvale::test
