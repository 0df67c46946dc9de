// Widget tests run real widgets: offscreen by default, or on the display QT_QPA_PLATFORM names
// (xcb under Xvfb where focus, activation or the window manager matter).
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The desktop's session bus stays out of reach: its secret store would keep the tests' passwords,
    // and without one D-Bus would start a bus on the X display. A test that needs a bus starts its own
    // (support/secret_service.h).
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/morvale-test-session-bus", 1);
    // Builds run as root in CI; the web engine's sandbox refuses that.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // As in the program: the web engine, loaded after the application exists, shares its contexts.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
