#include "platform/x11_window_props.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace morvale::platform::x11 {
namespace {

// Xlib calls the handler on the thread whose request failed, so a per-thread count tells a trap
// whether its own requests failed even while other threads talk to the server.
thread_local int errorCount = 0;
int CountError(Display*, XErrorEvent*) {
    ++errorCount;
    return 0;
}

// The raw items of a window property (8-bit bytes, or longs for 32-bit properties); empty when missing.
std::vector<unsigned char> Property(Display* d, Window w, Atom name, Atom type, Atom* actual = nullptr,
                                    int* format = nullptr) {
    ErrorTrap trap(d);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> out;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actualType, &actualFormat, &items, &after,
                           &data) == Success &&
        data != nullptr) {
        const std::size_t itemSize =
            actualFormat == 32 ? sizeof(long) : static_cast<std::size_t>(actualFormat / 8);
        out.assign(data, data + items * itemSize);
        if (actual) *actual = actualType;
        if (format) *format = actualFormat;
    }
    if (data) XFree(data);
    return out;
}

std::vector<unsigned long> Longs(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned long> out(bytes.size() / sizeof(long));
    for (std::size_t i = 0; i < out.size(); ++i) {
        long value = 0;
        std::copy_n(bytes.data() + i * sizeof(long), sizeof(long), reinterpret_cast<unsigned char*>(&value));
        out[i] = static_cast<unsigned long>(value);
    }
    return out;
}

}  // namespace

ErrorTrap::ErrorTrap(_XDisplay* display)
    : display_(display),
      previous_(reinterpret_cast<void*>(XSetErrorHandler(CountError))),
      start_(errorCount) {}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(previous_));
}

bool ErrorTrap::Failed() {
    XSync(display_, False);
    return errorCount != start_;
}

bool WindowExists(_XDisplay* d, unsigned long w) {
    if (w == 0) return false;
    ErrorTrap trap(d);
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) != 0 && !trap.Failed();
}

bool WindowViewable(_XDisplay* d, unsigned long w) {
    if (w == 0) return false;
    ErrorTrap trap(d);
    XWindowAttributes attributes;
    return XGetWindowAttributes(d, w, &attributes) != 0 && !trap.Failed() &&
           attributes.map_state == IsViewable;
}

unsigned long ActiveWindow(_XDisplay* d) {
    int format = 0;
    const auto ids = Longs(Property(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False),
                                    XA_WINDOW, nullptr, &format));
    return format == 32 && !ids.empty() ? ids[0] : 0;
}

std::string ClassName(_XDisplay* d, unsigned long w) {
    ErrorTrap trap(d);
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0) return {};
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
}

std::string Title(_XDisplay* d, unsigned long w) {
    const Atom utf8String = XInternAtom(d, "UTF8_STRING", False);
    const auto utf8 = Property(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8String);
    if (!utf8.empty()) return std::string(utf8.begin(), utf8.end());
    Atom type = None;
    int format = 0;
    const auto plain = Property(d, w, XA_WM_NAME, AnyPropertyType, &type, &format);
    if (plain.empty() || format != 8) return {};
    if (type == utf8String) return std::string(plain.begin(), plain.end());
    // STRING (Latin-1), COMPOUND_TEXT and the like: Xlib knows how to convert them.
    XTextProperty text{const_cast<unsigned char*>(plain.data()), type, 8, plain.size()};
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list != nullptr) {
        if (count > 0 && list[0] != nullptr) out = list[0];
        XFreeStringList(list);
    }
    return out;
}

bool IsDock(_XDisplay* d, unsigned long w) {
    const Atom dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);
    for (unsigned long type : Longs(Property(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM))) {
        if (type == dock) return true;
    }
    return false;
}

unsigned long Parent(_XDisplay* d, unsigned long w) {
    ErrorTrap trap(d);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    const bool ok = XQueryTree(d, w, &root, &parent, &children, &count) != 0;
    if (children) XFree(children);
    return ok && !trap.Failed() ? parent : 0;
}

std::vector<unsigned long> TopLevels(_XDisplay* d) {
    const Window root = DefaultRootWindow(d);
    int format = 0;
    auto ids =
        Longs(Property(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, nullptr, &format));
    if (format == 32 && !ids.empty()) return ids;
    ErrorTrap trap(d);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<unsigned long> windows;
    if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr)
        windows.assign(children, children + count);
    if (children) XFree(children);
    return windows;
}

void Activate(_XDisplay* d, unsigned long w, unsigned long focus) {
    ErrorTrap trap(d);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XRaiseWindow(d, w);
    // The manager's own focus change comes later; this one is ordered before any keys we send next.
    if (WindowViewable(d, focus)) XSetInputFocus(d, focus, RevertToParent, CurrentTime);
    XFlush(d);
}

unsigned long FocusWindow(_XDisplay* d) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

bool IsInside(_XDisplay* d, unsigned long w, unsigned long ancestor) {
    for (int depth = 0; w != 0 && depth < 101; ++depth, w = Parent(d, w)) {
        if (w == ancestor) return true;
    }
    return false;
}

}  // namespace morvale::platform::x11
