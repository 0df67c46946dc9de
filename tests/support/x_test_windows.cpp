/*
 * Test helpers that act as separate X clients, each on its own display connection. XTextTarget and
 * XClipboardOwner keep their connection for their lifetime and hand it to an EventLoop thread,
 * which passes every event to the owner's Impl::Handle. State shared between that thread and the
 * test thread lives in Impl: the mutex guards the recorded keys and text, and the accessors copy
 * them out under the lock. Teardown must stop and join the loop before the window is destroyed and
 * the display closed, because the thread still reads from the connection. The other helpers open,
 * query and close a connection within one call; DropFilesOn also answers its own selection
 * requests inline through AnswerSelection.
 */
#include "support/x_test_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace morvale::test {
namespace {

// Reads a client's events on its own thread until the object ends; `handle` runs on that thread.
class EventLoop {
  public:
    // The display must stay open as long as this object lives, since the thread reads from it. The
    // handler is moved into the thread's lambda so that it lives exactly as long as the thread.
    EventLoop(Display* d, std::function<void(XEvent&)> handle) : d_(d) {
        // Without the wake-up pipe the thread could never be stopped: then no thread (the test fails
        // on the events it misses rather than hanging at the end).
        if (pipe2(wake_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this, handle = std::move(handle)] { Run(handle); });
    }
    // A thread exists only when the pipe was created, so an unjoinable thread also means there are
    // no descriptors to close. One byte on the write end wakes the poll in Run; the write is
    // retried only while a signal interrupts it.
    ~EventLoop() {
        if (!thread_.joinable()) return;
        const char stop = 'x';
        while (write(wake_[1], &stop, 1) != 1 && errno == EINTR) {
        }
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

  private:
    // Drains everything Xlib has already queued before blocking, because poll on the socket cannot
    // see events already buffered inside Xlib. It then waits with no timeout on both the
    // connection and the wake-up pipe. Any activity on the pipe ends the loop, even if X events
    // arrived in the same wake-up.
    void Run(const std::function<void(XEvent&)>& handle) {
        for (;;) {
            while (XPending(d_) > 0) {
                XEvent event;
                XNextEvent(d_, &event);
                handle(event);
            }
            pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents != 0) return;
        }
    }

    Display* d_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Converts the Latin-1 bytes from XLookupString to UTF-8 and drops control characters (below 0x20,
// and DEL). Bytes below 0x80 are copied as they are; higher bytes become two bytes. For example,
// 0xE9 gives 0xC3 (0xC0 | 3) followed by 0xA9 (0x80 | 0x29).
void AppendLatin1(std::string& out, const char* bytes, int n) {
    for (int i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c == 0x7F) continue;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

// Answers another client's request for a selection we own holding `bytes` of type `type`: the list
// of types on offer (TARGETS), the bytes, or a refusal for any other type.
void AnswerSelection(Display* d, const XSelectionRequestEvent& request, Atom type, const std::string& bytes) {
    const Atom targets = XInternAtom(d, "TARGETS", False);
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // When the requestor names no property, the target atom is used as the property name instead.
    reply.xselection.property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
        const Atom offered[] = {targets, type};
        // TARGETS is answered with two 32-bit atoms: the TARGETS atom itself and the one type on
        // offer.
        XChangeProperty(d, request.requestor, reply.xselection.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
    } else if (request.target == type) {
        // The whole payload goes into a single 8-bit property write with no incremental transfer,
        // so its size is limited by what the server accepts in one request.
        XChangeProperty(d, request.requestor, reply.xselection.property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    } else {
        // A reply with property None tells the requestor that the conversion failed.
        reply.xselection.property = None;
    }
    XSendEvent(d, request.requestor, False, 0, &reply);
    XFlush(d);
}

}  // namespace

// Checks the condition before looking at the clock, so an already true condition returns true even
// when timeoutMs is 0. After that it sleeps 10 ms between checks. It returns false the first time
// a failed check finds the deadline has passed.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A throwaway 10×10 window serves as a probe: a non-empty WM_STATE property on it counts as
// managed. Each round unmaps and maps the window again, then allows 500 ms for WM_STATE to appear,
// until it does or the overall timeout ends. A round that starts just before the deadline can run
// up to 500 ms past it. The window and the connection are released on both outcomes.
bool WaitForWindowManager(const std::string& display, int timeoutMs) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    const Atom wmState = XInternAtom(d, "WM_STATE", False);
    const auto managed = [&] {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Only the item count is used; a failed read or a missing property counts the same as
        // unmanaged.
        XGetWindowProperty(d, probe, wmState, 0, 2, False, wmState, &type, &format, &items, &after, &data);
        if (data) XFree(data);
        return items > 0;
    };
    bool ready = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ready && std::chrono::steady_clock::now() < end) {
        // A map request the manager missed is not repeated: ask again until one is seen.
        XUnmapWindow(d, probe);
        XMapWindow(d, probe);
        // XSync makes sure the server has processed the unmap and map before the 500 ms wait
        // begins.
        XSync(d, False);
        ready = WaitFor(managed, 500);
    }
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    return ready;
}

// Reads _NET_ACTIVE_WINDOW from the root window. Xlib returns 32-bit property data as an array of
// long, which is why the value is read as a long. A failed read, the wrong format, anything other
// than exactly one item, or a display that cannot be opened all yield 0.
unsigned long ActiveWindowOn(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return 0;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long active = 0;
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
        data != nullptr && format == 32 && items == 1)
        active = static_cast<unsigned long>(*reinterpret_cast<long*>(data));
    if (data) XFree(data);
    XCloseDisplay(d);
    return active;
}

unsigned long SelectionOwnerOn(const std::string& display, const std::string& selection) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return 0;
    // Interning with False creates the atom if it does not exist yet. An unowned selection gives
    // None, which is returned as 0.
    const Window owner = XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False));
    XCloseDisplay(d);
    return static_cast<unsigned long>(owner);
}

// State shared by the test thread and the event thread. The mutex guards keys and text. The
// display, the window and the atoms are set in the constructor before the loop starts, and are
// only read after that.
struct XTextTarget::Impl {
    Display* d = nullptr;
    Window w = 0;
    Atom clipboard = None, utf8 = None, property = None;
    mutable std::mutex mutex;
    std::vector<std::string> keys;
    std::string text;
    std::unique_ptr<EventLoop> loop;

    // Runs on the event thread. Each press and release is logged by its index-0 keysym, so Shift+a
    // is logged as "+a". Only presses go further: Ctrl+V pastes, main or keypad Enter appends a
    // newline, and any other key appends its text only when neither Control nor Mod1 is held.
    void Handle(XEvent& event) {
        if (event.type != KeyPress && event.type != KeyRelease) return;
        XKeyEvent& key = event.xkey;
        const KeySym base = XLookupKeysym(&key, 0);
        const char* name = XKeysymToString(base);
        {
            std::lock_guard lock(mutex);
            keys.push_back((event.type == KeyPress ? "+" : "-") + std::string(name ? name : "?"));
        }
        if (event.type != KeyPress) return;
        // Paste runs outside the lock because it takes the mutex itself, and it can block for up
        // to three seconds.
        if ((key.state & ControlMask) && base == XK_v) {
            Paste(key.time);
            return;
        }
        std::lock_guard lock(mutex);
        if (base == XK_Return || base == XK_KP_Enter) {
            text.push_back('\n');
        } else if ((key.state & (ControlMask | Mod1Mask)) == 0) {
            char buf[8];
            KeySym sym = 0;
            // XLookupString applies Shift and the keyboard mapping. A key with no text returns 0
            // bytes, so nothing is appended.
            const int n = XLookupString(&key, buf, sizeof buf, &sym, nullptr);
            AppendLatin1(text, buf, n);
        }
    }

    // Like a real text field, the paste completes before the next key is handled.
    void Paste(Time time) {
        // Asks the clipboard owner to convert to UTF8_STRING into this window's own property.
        // Paste runs on the event thread, so it takes the SelectionNotify out of the queue itself
        // with XCheckTypedWindowEvent and polls the socket in 50 ms steps; other events stay
        // queued for Run. If no reply arrives within three seconds, nothing is appended.
        XConvertSelection(d, clipboard, utf8, property, w, time);
        XFlush(d);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        XEvent reply;
        while (!XCheckTypedWindowEvent(d, w, SelectionNotify, &reply)) {
            if (std::chrono::steady_clock::now() >= end) return;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, 50);
        }
        if (reply.xselection.property == None) return;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in 32-bit units, so 1 << 20 allows up to 4 MiB. Passing True
        // deletes the property after the read. Only 8-bit data is appended, byte for byte and
        // without conversion.
        if (XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                               &after, &data) == Success &&
            data != nullptr && format == 8) {
            std::lock_guard lock(mutex);
            text.append(reinterpret_cast<const char*>(data), items);
        }
        if (data) XFree(data);
    }
};

// If the display cannot be opened, the object stays empty: window() returns 0 and the destructor
// does nothing. The window uses wmClass for both the name and the class in its class hint, and the
// title is set both as WM_NAME and as UTF-8 _NET_WM_NAME. InputHint True lets the window manager
// give it keyboard focus. XSync makes the window exist on the server before its id is used. The
// loop is created last, after every field it reads has been set.
XTextTarget::XTextTarget(const std::string& display, const Options& options)
    : impl_(std::make_unique<Impl>()) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    impl_->d = d;
    impl_->clipboard = XInternAtom(d, "CLIPBOARD", False);
    impl_->utf8 = XInternAtom(d, "UTF8_STRING", False);
    impl_->property = XInternAtom(d, "XTEXTTARGET_PASTE", False);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 100, 100, 320, 200, 1, BlackPixel(d, 0),
                                         WhitePixel(d, 0));
    impl_->w = w;
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XClassHint hint{const_cast<char*>(options.wmClass.c_str()), const_cast<char*>(options.wmClass.c_str())};
    XSetClassHint(d, w, &hint);
    XStoreName(d, w, options.title.c_str());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), impl_->utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(options.title.data()),
                    static_cast<int>(options.title.size()));
    XWMHints wmHints{};
    wmHints.flags = InputHint;
    wmHints.input = True;
    XSetWMHints(d, w, &wmHints);
    if (options.map) XMapRaised(d, w);
    XSync(d, False);
    impl_->loop = std::make_unique<EventLoop>(d, [impl = impl_.get()](XEvent& e) { impl->Handle(e); });
}

// Resetting the loop first joins the event thread before the window and the connection it uses go
// away.
XTextTarget::~XTextTarget() {
    if (impl_->d == nullptr) return;
    impl_->loop.reset();
    XDestroyWindow(impl_->d, impl_->w);
    XCloseDisplay(impl_->d);
}

unsigned long XTextTarget::window() const { return impl_->w; }

// Returns a copy taken under the lock, because the event thread may be appending at the same
// moment.
std::vector<std::string> XTextTarget::keys() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->keys;
}

std::string XTextTarget::text() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->text;
}

void XTextTarget::Clear() {
    std::lock_guard lock(impl_->mutex);
    impl_->keys.clear();
    impl_->text.clear();
}

struct XClipboardOwner::Impl {
    Display* d = nullptr;
    Window w = 0;
    std::string text;
    std::string target = "UTF8_STRING";
    bool owning = false;
    std::unique_ptr<EventLoop> loop;

    // Only SelectionRequest is handled. The target name is interned again on each request, and the
    // bytes given at construction are offered.
    void Handle(XEvent& event) {
        if (event.type == SelectionRequest)
            AnswerSelection(d, event.xselectionrequest, XInternAtom(d, target.c_str(), False), text);
    }
};

XClipboardOwner::XClipboardOwner(const std::string& display, std::string utf8Text)
    : XClipboardOwner(display, std::move(utf8Text), "UTF8_STRING") {}

// Takes CLIPBOARD with CurrentTime, then asks the server whether this window really became the
// owner; owning() reports that answer. The event loop starts whatever the outcome.
XClipboardOwner::XClipboardOwner(const std::string& display, std::string bytes, const std::string& target)
    : impl_(std::make_unique<Impl>()) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    impl_->d = d;
    impl_->text = std::move(bytes);
    impl_->target = target;
    impl_->w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    XSetSelectionOwner(d, clipboard, impl_->w, CurrentTime);
    impl_->owning = XGetSelectionOwner(d, clipboard) == impl_->w;
    impl_->loop = std::make_unique<EventLoop>(d, [impl = impl_.get()](XEvent& e) { impl->Handle(e); });
}

XClipboardOwner::~XClipboardOwner() {
    if (impl_->d == nullptr) return;
    // The loop is joined before its window and connection are released.
    impl_->loop.reset();
    XDestroyWindow(impl_->d, impl_->w);
    XCloseDisplay(impl_->d);
}

bool XClipboardOwner::owning() const { return impl_->owning; }

namespace {

// The percent-encoded file:// address of a local path, as file managers write it.
std::string FileUri(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

}  // namespace

// Plays the source side of XDND from a hidden 1×1 window. The window owns XdndSelection so the
// target can ask it for the file list, then sends XdndEnter and XdndPosition and waits. A status
// that accepts (bit 0 of data.l[1]) is followed by XdndDrop; a refusal is followed by XdndLeave.
// XdndFinished decides the result. The list is served within the same loop, so the target's
// conversion during the drop gets an answer.
bool DropFilesOn(const std::string& display, unsigned long window, int x, int y,
                 const std::vector<std::string>& paths, int timeoutMs) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    const Atom uriList = atom("text/uri-list"), selection = atom("XdndSelection"),
               copy = atom("XdndActionCopy");
    std::string list;
    // Each URI ends in CR LF, the line ending text/uri-list uses.
    for (const auto& p : paths) list += FileUri(p) + "\r\n";
    XSetSelectionOwner(d, selection, source, CurrentTime);

    const auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.display = d;
        e.xclient.window = window;
        e.xclient.message_type = atom(type);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(source);
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent(d, window, False, NoEventMask, &e);
        XFlush(d);
    };
    // The top byte of data.l[1] carries protocol version 5. The single offered type goes in l[2],
    // with more-than-three-types bit 0 clear, so the target has no need to fetch a type list.
    send("XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0);
    // The root coordinates are packed as x in the high 16 bits and y in the low 16 bits; (100, 50)
    // gives 0x00640032. l[4] proposes the copy action.
    send("XdndPosition", 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), CurrentTime,
         static_cast<long>(copy));

    // Positioned waits for a status and Dropped waits for the finish. The loop ends on Done, on
    // Refused or at the deadline, and only Done returns true.
    enum class Stage { Positioned, Dropped, Done, Refused } stage = Stage::Positioned;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (stage == Stage::Positioned || stage == Stage::Dropped) {
        // Blocks on the socket for at most the time left, so a target that never answers ends the
        // call at timeoutMs with false.
        if (XPending(d) == 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd fd{ConnectionNumber(d), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus") &&
            stage == Stage::Positioned) {
            if ((e.xclient.data.l[1] & 1) == 0) {
                send("XdndLeave", 0, 0, 0, 0);
                stage = Stage::Refused;
            } else {
                send("XdndDrop", 0, CurrentTime, 0, 0);
                stage = Stage::Dropped;
            }
        } else if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) {
            // The drop counts as done when bit 0 of l[1] is set or l[2] names an accepted action.
            // A finish that arrives before any status is judged the same way.
            stage = (e.xclient.data.l[1] & 1) != 0 || e.xclient.data.l[2] != 0 ? Stage::Done : Stage::Refused;
        } else if (e.type == SelectionRequest) {
            AnswerSelection(d, e.xselectionrequest, uriList, list);
        }
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return stage == Stage::Done;
}

}  // namespace morvale::test
