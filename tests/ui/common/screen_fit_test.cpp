#include "ui/common/screen_fit.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace morvale::ui {
namespace {

// A 1600x1000 screen with a panel along its bottom.
const QRect kAvailable(0, 0, 1600, 976);

TEST(ScreenFit, WindowsAreMovedAndShrunkOntoTheScreen) {
    const struct {
        const char* name;
        QRect frame;
        QRect expected;
    } cases[] = {
        {"inside stays", {100, 100, 800, 600}, {100, 100, 800, 600}},
        {"hangs past the bottom", {300, 386, 990, 649}, {300, 327, 990, 649}},
        {"off to the right and below", {5000, 4000, 900, 600}, {700, 376, 900, 600}},
        {"above and left", {-300, -50, 400, 300}, {0, 0, 400, 300}},
        {"larger than the screen", {-10, 20, 2000, 1200}, {0, 0, 1600, 976}},
    };
    for (const auto& c : cases) EXPECT_EQ(FitInside(c.frame, kAvailable), c.expected) << c.name;
    // A second screen to the right: its own area counts.
    EXPECT_EQ(FitInside({3500, 100, 800, 600}, QRect(1600, 0, 1920, 1080)), QRect(2720, 100, 800, 600));
}

TEST(ScreenFit, FirstStartTakesFourFifthsCentred) {
    EXPECT_EQ(FirstStartRect(kAvailable, {600, 440}), QRect(160, 98, 1280, 780));
    // A small screen: never below the window's minimum, never beyond the screen.
    EXPECT_EQ(FirstStartRect(QRect(0, 0, 640, 480), {600, 440}), QRect(20, 20, 600, 440));
    EXPECT_EQ(FirstStartRect(QRect(0, 0, 500, 400), {600, 440}), QRect(0, 0, 500, 400));
}

TEST(ScreenFit, SavedTextsReadBackOrAreRefused) {
    EXPECT_EQ(ParseRect(RectText({-20, 30, 900, 600})), QRect(-20, 30, 900, 600));
    for (const char* bad : {"", "1,2,3", "1,2,3,4,5", "a,b,c,d", "0,0,0,600", "0,0,900,-1"})
        EXPECT_FALSE(ParseRect(bad).has_value()) << bad;
    EXPECT_EQ(ParseSizes(SizesText({190, 560, 0})), (QList<int>{190, 560, 0}));
    for (const char* bad : {"", "1,,2", "-5,10", "x"}) EXPECT_FALSE(ParseSizes(bad).has_value()) << bad;
}

TEST(ScreenFit, ShownWindowsComeOnScreenButNotThoseTheWindowManagerDoesNotPlace) {
    AppScreenKeeper();
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect offScreen(available.right() + 500, available.bottom() + 500, 200, 100);
    QWidget window;
    window.setGeometry(offScreen);
    // The tray icon's own window is made like this; moved, it would leave its place in the tray.
    QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIcon.setGeometry(offScreen);
    window.show();
    trayIcon.show();
    EXPECT_TRUE(available.contains(window.geometry())) << window.geometry().x() << "," << window.geometry().y();
    EXPECT_EQ(trayIcon.geometry(), offScreen);
}

}  // namespace
}  // namespace morvale::ui
