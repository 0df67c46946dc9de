// The workbench's process entry: refuses to start without a display, sets up Qt (Chinese translations
// of its own dialogs, CJK fonts) and hands over to the start-up form.

#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/crash_report.h"
#include "app/load_form.h"
#include "core/app_config.h"
#include "platform/desktop_session.h"
#include "platform/x11_windows.h"
#include "ui/common/chinese_locale.h"
#include "ui/common/desktop_capabilities.h"
#include "ui/common/fonts.h"
#include "ui/common/icons.h"
#include "ui/common/palette_colours.h"
#include "ui/common/screen_fit.h"
#include "ui/common/widget_probe.h"
#include "ui/workbench/workbench_actions.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Whether this machine has a GPU the program may render on (a DRM render node it can open).
bool HasRenderNode() {
    for (int n = 128; n < 192; ++n) {
        const std::string node = "/dev/dri/renderD" + std::to_string(n);
        if (access(node.c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

// `--action NAME` or `--action=NAME`; none when the option is not given, "" when its name is missing.
std::optional<std::string> ActionOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--action") return i + 1 < argc ? std::string(argv[i + 1]) : std::string();
        if (arg.rfind("--action=", 0) == 0) return std::string(arg.substr(9));
    }
    return std::nullopt;
}

// Hands `name` to the running workbench. An exit status when this process is done; none when it
// should start the workbench itself ("show" with no workbench running).
std::optional<int> RunActionOption(int argc, char** argv, const std::string& name) {
    const auto action = morvale::ui::ParseWorkbenchAction(name);
    if (!action) {
        std::fprintf(stderr, "morvale: unknown action \"%s\" (show, next-message, replies, accept)\n", name.c_str());
        return 2;
    }
    morvale::ui::ActionResult result;
    {
        QCoreApplication app(argc, argv);
        // The token the desktop gave this launch lets the workbench's window come to the front.
        result = morvale::ui::SendWorkbenchAction(*action, qgetenv("XDG_ACTIVATION_TOKEN"));
    }
    if (result == morvale::ui::ActionResult::Done) return 0;
    if (result == morvale::ui::ActionResult::Refused) {
        std::fprintf(stderr, "morvale: the running workbench refused the action \"%s\"\n", name.c_str());
        return 1;
    }
    if (*action == morvale::ui::WorkbenchAction::Show) return std::nullopt;
    std::fprintf(stderr, "morvale: no workbench is running to do \"%s\"\n", name.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // morvale --action NAME: what the global key NAME does, done by the running workbench.
    if (const std::optional<std::string> action = ActionOption(argc, argv)) {
        if (const std::optional<int> status = RunActionOption(argc, argv, *action)) return *status;
    }
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "morvale: no display to show the workbench on (DISPLAY is not set).\n"
                     "The headless client is morvale-cli run.\n");
        return 2;
    }
    // Qt's own Wayland platform on a Wayland desktop, X11 on an X11 one (or where asked for). Qt would
    // abort on a display it cannot open: say it plainly instead.
    const auto session = morvale::platform::SessionVariables::FromEnvironment();
    std::string qtPlatform = morvale::platform::QtPlatformFor(session);
    if (qtPlatform.rfind("wayland", 0) == 0 && !morvale::platform::WaylandDisplayReachable()) {
        if (!IsSet("DISPLAY")) {
            std::fprintf(stderr,
                         "morvale: no display to show the workbench on (cannot open WAYLAND_DISPLAY %s).\n"
                         "The headless client is morvale-cli run.\n",
                         std::getenv("WAYLAND_DISPLAY"));
            return 2;
        }
        qtPlatform = "xcb";
    }
    if (qtPlatform == "xcb" && !morvale::platform::DisplayReachable()) {
        std::fprintf(stderr,
                     "morvale: no display to show the workbench on (cannot open DISPLAY %s).\n"
                     "The headless client is morvale-cli run.\n",
                     std::getenv("DISPLAY"));
        return 2;
    }
    if (!qtPlatform.empty()) setenv("QT_QPA_PLATFORM", qtPlatform.c_str(), 1);
    // The web engine's sandbox refuses to run as root (containers, CI).
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // Without a GPU, OpenGL is Mesa's software rasteriser, whose compiler (LLVM) alone costs some
    // 40 MB as soon as the web engine's shared context is made. Qt draws the same in software for
    // far less. Set any of these variables to choose otherwise. (Qt's Wayland platform has no "none":
    // an integration it does not know leaves it without OpenGL, and it says so on standard error.)
    if (!IsSet("QT_XCB_GL_INTEGRATION") && !IsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION") &&
        !IsSet("QT_QUICK_BACKEND") && !HasRenderNode()) {
        setenv("QT_XCB_GL_INTEGRATION", "none", 1);
        setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 1);
        setenv("QT_QUICK_BACKEND", "software", 1);
    }
    // The web engine is loaded only when a web page is first shown, long after the application
    // exists; it needs the application's contexts shared from the start.
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Qt's dialogs in Chinese like the rest of the program, whatever the desktop's locale.
    morvale::ui::UseChineseSystemLocale();
    QApplication app(argc, argv);
    // The Wayland app_id, which the desktop matches with the menu entry (and its icon).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(morvale::platform::kDesktopFileName));
    // `morvale --capabilities`: what this desktop session gives the program, then nothing else.
    if (argc == 2 && std::string(argv[1]) == "--capabilities") {
        std::fputs(morvale::ui::CapabilitiesText(morvale::ui::DesktopCapabilities()).toUtf8().constData(), stdout);
        return 0;
    }
    // MORVALE_INSPECT: what is on screen, written to a file on SIGUSR1 (for test drivers).
    morvale::ui::InstallWidgetProbe(app);
    // The program ends when the workbench ends it or the login window is closed, not when the last
    // window hides (the workbench lives in the tray).
    QApplication::setQuitOnLastWindowClosed(false);
    // Every window carries the program's icon, and opens inside the screen.
    QApplication::setWindowIcon(morvale::ui::MainIcon());
    morvale::ui::AppScreenKeeper();
    // MORVALE_PALETTE=dark: dark windows where the desktop gives Qt no dark theme of its own.
    morvale::ui::ApplyPaletteChoice(std::getenv("MORVALE_PALETTE"));

    morvale::ui::InstallQtChineseTranslations(app);
    morvale::ui::MapChineseFonts();

    // From here on a crash leaves a report and a copy of the log beside the log.
    morvale::InstallCrashReporter(morvale::LogFilePath());
    morvale::ui::TLoadForm loadForm;
    if (!loadForm.RunStartup()) return 0;
    return QApplication::exec();
}
