#include "platform/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>
#include <vector>

namespace morvale::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr OpenDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

// The raw bytes of a window property of the given type (8- or 32-bit items), empty when missing.
std::vector<unsigned char> Property(Display* d, Window w, Atom name, Atom type, int* format = nullptr) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actualType, &actualFormat, &items, &after,
                           &data) == Success &&
        data != nullptr) {
        const std::size_t itemSize = actualFormat == 32 ? sizeof(long) : static_cast<std::size_t>(actualFormat / 8);
        out.assign(data, data + items * itemSize);
        if (format) *format = actualFormat;
    }
    if (data) XFree(data);
    return out;
}

std::string Title(Display* d, Window w) {
    const auto utf8 = Property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False));
    if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
    const auto plain = Property(d, w, XA_WM_NAME, AnyPropertyType);
    return std::string(plain.begin(), plain.end());
}

bool HasClass(Display* d, Window w, std::string_view className) {
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0) return false;
    const bool match = hint.res_class != nullptr && className == hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return match;
}

// The managed top-level windows (_NET_CLIENT_LIST of a window manager), else the root's children.
std::vector<Window> TopLevels(Display* d) {
    const Window root = DefaultRootWindow(d);
    std::vector<Window> windows;
    int format = 0;
    const auto list = Property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, &format);
    if (format == 32 && !list.empty()) {
        const auto* ids = reinterpret_cast<const long*>(list.data());
        for (std::size_t i = 0; i < list.size() / sizeof(long); ++i) windows.push_back(static_cast<Window>(ids[i]));
        return windows;
    }
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

}  // namespace

bool DisplayReachable() { return OpenDisplay() != nullptr; }

bool SetWindowClass(unsigned long window, std::string_view name) {
    DisplayPtr d = OpenDisplay();
    if (!d || window == 0) return false;
    std::string value(name);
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
    for (Window w : TopLevels(d.get())) {
        if (HasClass(d.get(), w, className) && Title(d.get(), w) == utf8Title) return true;
    }
    return false;
}

}  // namespace morvale::platform
