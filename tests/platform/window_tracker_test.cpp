// Typing and pasting into another program's window on a private X display (Xvfb + openbox): what a
// text window of a separate X client receives through XTEST, which windows the tracker records or
// skips, the title it reports, and that a closed target gets nothing typed anywhere.

// clang-format off
// GoogleTest before the X headers: their None and Bool macros would break its templates.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <optional>
#include <set>

#include "platform/x11_send_keys.h"
#include "platform/x11_window_tracker.h"
#include "support/x_display.h"
#include "support/x_test_windows.h"

namespace morvale::platform {
namespace {

using test::Utf8;
using test::WaitFor;
using test::XTextTarget;
using Keys = std::vector<std::string>;

const Keys kCtrlV = {"+Control_L", "+Shift_L", "+v", "-v", "-Shift_L", "-Control_L"};
const std::string kReply = Utf8(u8"您好，请问有什么可以帮您？");

Keys Concat(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class X11Typing : public testing::Test {
  protected:
    void SetUp() override {
        // The tests need a display; scripts/deps.sh installs Xvfb, so a missing one is a failure.
        ASSERT_FALSE(x.name().empty()) << "Xvfb did not start (Debian package xvfb)";
        d = XOpenDisplay(x.name().c_str());
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(test::WaitForWindowManager(x.name()));
    }
    void TearDown() override {
        if (d) XCloseDisplay(d);
    }

    bool BecomesActive(unsigned long window) {
        return WaitFor([&] { return test::ActiveWindowOn(x.name()) == window; });
    }
    // A new window in front, as when the user clicks it.
    bool Shown(const XTextTarget& window) {
        x.Run("xdotool windowactivate --sync " + std::to_string(window.window()));
        return BecomesActive(window.window());
    }
    void Activate(unsigned long window) {
        x.Run("xdotool windowactivate --sync " + std::to_string(window));
        ASSERT_TRUE(BecomesActive(window));
    }
    // A plain window of the test's own connection, for what only needs to exist or be looked at. Its
    // title is WM_NAME only, in the encoding Xlib picks for it (COMPOUND_TEXT for Chinese).
    unsigned long MakeWindow(const std::string& wmClass, const std::string& title, unsigned long parent = 0) {
        const Window w =
            XCreateSimpleWindow(d, parent ? parent : DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
        XClassHint hint{const_cast<char*>(wmClass.c_str()), const_cast<char*>(wmClass.c_str())};
        if (!wmClass.empty()) XSetClassHint(d, w, &hint);
        if (!title.empty())
            Xutf8SetWMProperties(d, w, title.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr);
        XSync(d, False);
        return w;
    }
    std::set<unsigned> HeldKeys() {
        XTestKeySink sink(d);
        const auto held = sink.HeldKeys();
        return {held.begin(), held.end()};
    }

    test::XDisplay x;
    Display* d = nullptr;
};

TEST_F(X11Typing, TheFocusedWindowReceivesTheKeysInOrder) {
    XTextTarget target(x.name());
    ASSERT_TRUE(Shown(target));
    XTestKeySink sink(d);
    ASSERT_TRUE(sink.usable());
    SendKeysState state;
    EXPECT_TRUE(SendKeys(sink, state, "+(ab)c{LEFT 3}{F1}{enter}", false));
    const Keys expected = {"+Shift_L", "+a",    "-a",    "+b",    "-b",      "-Shift_L",
                           "+c",       "-c",    "+Left", "-Left", "+Left",   "-Left",
                           "+Left",    "-Left", "+F1",   "-F1",   "+Return", "-Return"};
    EXPECT_TRUE(WaitFor([&] { return target.keys().size() >= expected.size(); }));
    EXPECT_EQ(target.keys(), expected);
    EXPECT_EQ(target.text(), "ABc\n");
    EXPECT_TRUE(HeldKeys().empty());
}

TEST_F(X11Typing, CtrlVPastesChineseTextFromTheClipboardThenEnter) {
    test::XClipboardOwner clipboard(x.name(), kReply);
    ASSERT_TRUE(clipboard.owning());
    XTextTarget target(x.name());
    ASSERT_TRUE(Shown(target));
    XTestKeySink sink(d);
    SendKeysState state;
    EXPECT_TRUE(SendKeys(sink, state, "^V~", false));
    EXPECT_TRUE(WaitFor([&] {
        return target.text() == kReply + "\n" && target.keys().size() == kCtrlV.size() + 2;
    })) << target.text();
    EXPECT_EQ(target.keys(), Concat(kCtrlV, {"+Return", "-Return"}));
}

TEST_F(X11Typing, TrackerSkipsItsOwnReplyWindowsDocksAndTheTaskbar) {
    ExternalWindowTracker tracker(x.name());
    ASSERT_TRUE(tracker.connected());
    EXPECT_FALSE(tracker.Track()) << "nothing in front yet";

    XTextTarget im(x.name(), {.title = Utf8(u8"与客户的对话"), .wmClass = "ImChat"});
    ASSERT_TRUE(Shown(im));
    EXPECT_TRUE(tracker.Track());
    EXPECT_EQ(tracker.foregroundWnd(), im.window());
    EXPECT_EQ(tracker.GetTitle(), Utf8(u8"与客户的对话"));
    EXPECT_FALSE(tracker.isMainWindow());
    EXPECT_FALSE(tracker.Track()) << "the same window a second time";

    XTextTarget reply(x.name(), {.title = Utf8(u8"快捷回复"), .wmClass = "TFAQForm"});
    Activate(reply.window());
    EXPECT_FALSE(tracker.Track());
    const unsigned long dock = MakeWindow("SomePanel", "panel");
    const Atom dockType = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(d, dock, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dockType), 1);
    XSync(d, False);
    Activate(im.window());
    for (unsigned long hint :
         {dock, MakeWindow("Shell_TrayWnd", ""), reply.window(), 0x7fffffUL /* no window */})
        EXPECT_FALSE(tracker.Track(hint)) << hint;
    EXPECT_EQ(tracker.foregroundWnd(), im.window());

    XTextTarget workbench(x.name(), {.title = "MorVale", .wmClass = "TCustomerForm"});
    ASSERT_TRUE(Shown(workbench));
    EXPECT_TRUE(tracker.Track());
    EXPECT_TRUE(tracker.isMainWindow());
}

TEST_F(X11Typing, TitleComesFromTheNearestTitledAncestorAndIsCut) {
    // Unmapped, so no window is active and the hint itself becomes the recorded window.
    const unsigned long top = MakeWindow("App", Utf8(u8"外层窗口"));
    const unsigned long inner = MakeWindow("", "", MakeWindow("", "", top));
    ExternalWindowTracker tracker(x.name());
    ASSERT_TRUE(WaitFor([&] { return test::ActiveWindowOn(x.name()) == 0; }));
    ASSERT_TRUE(tracker.Track(inner));
    EXPECT_EQ(tracker.foregroundWnd(), inner);
    EXPECT_EQ(tracker.GetTitle(), Utf8(u8"外层窗口"));

    // A title Latin-1 can hold is stored as STRING: it still reads as UTF-8.
    const unsigned long latin = MakeWindow("App", Utf8(u8"Café Müller"));
    ASSERT_TRUE(tracker.Track(latin));
    EXPECT_EQ(tracker.GetTitle(), Utf8(u8"Café Müller"));

    std::string longTitle;
    for (int i = 0; i < 40; ++i) longTitle += Utf8(u8"标");  // 120 bytes of 3-byte characters
    XTextTarget titled(x.name(), {.title = longTitle, .map = false});
    ASSERT_TRUE(tracker.Track(titled.window()));
    EXPECT_EQ(tracker.GetTitle(), longTitle.substr(0, 99));
}

TEST_F(X11Typing, SendPasteBringsTheRecordedWindowBackAndPastesWithOrWithoutEnter) {
    test::XClipboardOwner clipboard(x.name(), kReply);
    XTextTarget im(x.name(), {.title = "IM"});
    ASSERT_TRUE(Shown(im));
    ExternalWindowTracker tracker(x.name());
    int pending = 0;
    tracker.SetProcessPending([&] { ++pending; });
    ASSERT_TRUE(tracker.Track());

    // The reply window in front, with Ctrl still down from the user's Ctrl+double-click.
    XTextTarget reply(x.name(), {.title = Utf8(u8"快捷回复"), .wmClass = "TFAQForm"});
    Activate(reply.window());
    EXPECT_FALSE(tracker.Track());
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_L), True, CurrentTime);
    XSync(d, False);
    ASSERT_TRUE(WaitFor([&] { return reply.keys() == Keys{"+Control_L"}; }));
    im.Clear();

    EXPECT_TRUE(tracker.SendPaste(false, true));
    EXPECT_TRUE(WaitFor([&] { return im.text() == kReply && im.keys().size() == kCtrlV.size(); }))
        << im.text();
    EXPECT_EQ(im.keys(), kCtrlV) << "the user's Ctrl was let go before the paste";
    EXPECT_GT(pending, 0);
    EXPECT_TRUE(HeldKeys().empty());

    Activate(reply.window());
    im.Clear();
    EXPECT_TRUE(tracker.SendPaste(true, true));
    EXPECT_TRUE(WaitFor([&] { return im.text() == kReply + "\n" && im.keys().size() == kCtrlV.size() + 2; }));
    EXPECT_EQ(im.keys(), Concat(kCtrlV, {"+Return", "-Return"}));
    EXPECT_TRUE(reply.text().empty());
}

TEST_F(X11Typing, AClosedTargetGetsNothingTypedAnywhere) {
    test::XClipboardOwner clipboard(x.name(), kReply);
    std::optional<XTextTarget> im(std::in_place, x.name());
    ASSERT_TRUE(Shown(*im));
    ExternalWindowTracker tracker(x.name());
    ASSERT_TRUE(tracker.Track());
    XTextTarget other(x.name(), {.title = "another program"});
    ASSERT_TRUE(Shown(other));
    im.reset();

    EXPECT_FALSE(tracker.SendPaste(true, true));
    EXPECT_FALSE(tracker.Activate());
    EXPECT_EQ(tracker.GetTitle(), "");
    // Anything typed would have reached the window now in front; a marker key shows its queue is read.
    XTestKeySink sink(d);
    SendKeysState state;
    SendKeys(sink, state, "z", false);
    EXPECT_TRUE(WaitFor([&] { return other.keys().size() == 2; }));
    EXPECT_EQ(other.keys(), (Keys{"+z", "-z"}));
    EXPECT_EQ(other.text(), "z");
}

TEST_F(X11Typing, ATargetThatCannotTakeTheFocusGetsNothingAndNeitherDoesAnyoneElse) {
    test::XClipboardOwner clipboard(x.name(), kReply);
    XTextTarget im(x.name());
    ASSERT_TRUE(Shown(im));
    ExternalWindowTracker tracker(x.name());
    ASSERT_TRUE(tracker.Track());
    XTextTarget other(x.name(), {.title = "another program"});
    ASSERT_TRUE(Shown(other));
    // Hidden by its program: it still exists, but the window manager will not bring it back.
    XUnmapWindow(d, im.window());
    XSync(d, False);
    ASSERT_TRUE(WaitFor([&] { return test::ActiveWindowOn(x.name()) == other.window(); }));

    EXPECT_FALSE(tracker.SendPaste(true, true));
    XTestKeySink sink(d);
    SendKeysState state;
    SendKeys(sink, state, "z", false);
    EXPECT_TRUE(WaitFor([&] { return other.keys().size() == 2; }));
    EXPECT_EQ(other.keys(), (Keys{"+z", "-z"}));
    EXPECT_TRUE(im.keys().empty());
}

TEST_F(X11Typing, AppActivateFindsAWindowByTitleOrClass) {
    XTextTarget notes(x.name(), {.title = Utf8(u8"记事本 - 草稿"), .wmClass = "Notes"});
    XTextTarget other(x.name(), {.title = "Other"});
    ASSERT_TRUE(Shown(other));
    EXPECT_TRUE(AppActivate(d, Utf8(u8"记事本"), ""));  // by part of the title
    EXPECT_TRUE(BecomesActive(notes.window()));
    EXPECT_TRUE(AppActivate(d, "Other", "XTextTarget"));  // exactly
    EXPECT_TRUE(BecomesActive(other.window()));
    EXPECT_TRUE(AppActivate(d, "", "Note"));  // by part of the class
    EXPECT_TRUE(BecomesActive(notes.window()));
    EXPECT_FALSE(AppActivate(d, "no such window", ""));
    EXPECT_FALSE(AppActivate(d, "", ""));
}

}  // namespace
}  // namespace morvale::platform
