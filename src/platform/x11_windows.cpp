#include "platform/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "platform/desktop_session.h"
#include "platform/x11_window_props.h"

namespace morvale::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr OpenDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

}  // namespace

bool DisplayReachable() { return OpenDisplay() != nullptr; }

bool SetWindowClass(unsigned long window, std::string_view name) {
    DisplayPtr d = OpenDisplay();
    if (!d || window == 0) return false;
    // Instance and class: the desktop matches the instance with the menu entry's StartupWMClass.
    std::string value(kDesktopFileName);
    value.push_back('\0');
    value.append(name);
    value.push_back('\0');
    XChangeProperty(d.get(), window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    XFlush(d.get());
    return true;
}

bool TopLevelWindowExists(std::string_view className, std::string_view utf8Title) {
    DisplayPtr d = OpenDisplay();
    if (!d) return false;
    // Another program's window may vanish while it is looked at: the helpers survive that.
    for (unsigned long w : x11::TopLevels(d.get())) {
        if (x11::ClassName(d.get(), w) == className && x11::Title(d.get(), w) == utf8Title) return true;
    }
    return false;
}

}  // namespace morvale::platform
