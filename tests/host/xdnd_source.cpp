/*
 * Plays the source side of an X11 drag and drop (XDND), handing a URI list to another client's
 * window, and provides queries to find and inspect that window. The constructor opens the display,
 * and its connection, atoms and unmapped source window are shared by the methods, so isOpen() must
 * be true before any of them is called. A drop is then a message exchange driven by one event
 * loop, which also serves the data when the target asks for it. The two free functions at the end
 * open connections of their own and test for a window manager.
 */
#include "xdnd_source.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <vector>

namespace droptest {

// Everything that needs Xlib types. The atoms have no initial values and are filled in only once
// the display has opened.
struct XdndSource::State {
    Display* display = nullptr;
    Window source = 0;
    Atom aware, enter, position, status, drop, finished, selection, copy, uriList, pid, name, utf8;

    Atom atom(const char* n) { return XInternAtom(display, n, False); }

    void send(Window target, Atom type, long a, long b, long c, long d, long e) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = display;
        ev.xclient.window = target;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        const long data[5] = {a, b, c, d, e};
        std::memcpy(ev.xclient.data.l, data, sizeof data);
        // With an empty event mask the server delivers the event to the client that created the
        // target window, whatever that client has selected.
        XSendEvent(display, target, False, NoEventMask, &ev);
        XFlush(display);
    }

    // The next event within `ms` milliseconds.
    bool next(XEvent& ev, int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // XPending comes before poll because Xlib may already have read events into its own queue,
        // where the socket would no longer show them. The result of poll is not needed: after a
        // wakeup without a complete event, the loop works out the remaining time and waits again.
        while (!XPending(display)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
        XNextEvent(display, &ev);
        return true;
    }

    // Returns the raw bytes of a property, or an empty vector if it is missing, has another type
    // or the window is gone. The length of 4096 counts 32-bit units, so a value over 16384 bytes
    // is cut there.
    std::vector<unsigned char> property(Window w, Atom prop, Atom type) {
        Atom got = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned char> bytes;
        if (XGetWindowProperty(display, w, prop, 0, 4096, False, type, &got, &format, &count, &after,
                               &data) == Success &&
            data) {
            // Xlib returns format 32 items as longs, whatever the width of long. One such item
            // gives 8 bytes where long has 64 bits, while format 8 gives one byte per item.
            bytes.assign(data, data + count * (format == 32 ? sizeof(long) : format / 8));
            XFree(data);
        }
        return bytes;
    }
};

namespace {
// A window that is gone makes Xlib call this instead of ending the process.
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

std::string fileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("/-._~", c)) {
            uri += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        }
    }
    return uri;
}
} // namespace

XdndSource::XdndSource(const std::string& display) : m_state(new State) {
    State& s = *m_state;
    s.display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!s.display)
        return;
    // The handler applies to the whole process, so it covers other Xlib connections too and stays
    // in place after this object is destroyed.
    XSetErrorHandler(ignoreErrors);
    // Never mapped: the window only owns the selection and gives the target an address for its
    // replies.
    s.source = XCreateSimpleWindow(s.display, DefaultRootWindow(s.display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(s.display, s.source, PropertyChangeMask);
    s.aware = s.atom("XdndAware");
    s.enter = s.atom("XdndEnter");
    s.position = s.atom("XdndPosition");
    s.status = s.atom("XdndStatus");
    s.drop = s.atom("XdndDrop");
    s.finished = s.atom("XdndFinished");
    s.selection = s.atom("XdndSelection");
    s.copy = s.atom("XdndActionCopy");
    s.uriList = s.atom("text/uri-list");
    s.pid = s.atom("_NET_WM_PID");
    s.name = s.atom("_NET_WM_NAME");
    s.utf8 = s.atom("UTF8_STRING");
}

XdndSource::~XdndSource() {
    if (m_state->display)
        XCloseDisplay(m_state->display);
    delete m_state;
}

bool XdndSource::isOpen() const {
    return m_state->display != nullptr;
}

// Looks only at direct children of the root and returns the first that carries this pid, is
// viewable and announces XdndAware, or 0 if none does.
unsigned long XdndSource::windowOf(pid_t pid) {
    State& s = *m_state;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(s.display, DefaultRootWindow(s.display), &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        const std::vector<unsigned char> owner = s.property(children[i], s.pid, XA_CARDINAL);
        XWindowAttributes attrs{};
        // The size is checked first, so the cast reads exactly one long and a window without the
        // pid property is skipped.
        if (owner.size() == sizeof(long) && *reinterpret_cast<const long*>(owner.data()) == pid &&
            XGetWindowAttributes(s.display, children[i], &attrs) && attrs.map_state == IsViewable &&
            !s.property(children[i], s.aware, XA_ATOM).empty())
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

std::string XdndSource::title(unsigned long window) {
    const std::vector<unsigned char> bytes = m_state->property(window, m_state->name, m_state->utf8);
    return std::string(bytes.begin(), bytes.end());
}

std::string XdndSource::windowClass(unsigned long window) {
    XClassHint hint{};
    if (!XGetClassHint(m_state->display, window, &hint))
        return "";
    std::string name = hint.res_class ? hint.res_class : "";
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return name;
}

// Leaves width and height untouched on failure. dropUriList relies on the false result to notice a
// window that is gone.
bool XdndSource::size(unsigned long window, int& width, int& height) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(m_state->display, window, &attrs))
        return false;
    width = attrs.width;
    height = attrs.height;
    return true;
}

void XdndSource::screenSize(int& width, int& height) {
    width = DisplayWidth(m_state->display, DefaultScreen(m_state->display));
    height = DisplayHeight(m_state->display, DefaultScreen(m_state->display));
}

bool XdndSource::drop(unsigned long window, const std::string& path, std::string& error) {
    return dropUriList(window, fileUri(path) + "\r\n", error);
}

// Sends `uris` exactly as given, so the caller supplies the escaping and the line ends. `error` is
// set only when the result is false.
bool XdndSource::dropUriList(unsigned long window, const std::string& uris, std::string& error) {
    State& s = *m_state;
    const Window target = window;
    int x = 0, y = 0, width = 0, height = 0;
    Window child = 0;
    if (!size(window, width, height) ||
        !XTranslateCoordinates(s.display, target, DefaultRootWindow(s.display), width / 2, height / 2, &x, &y,
                               &child)) {
        error = "the window is gone";
        return false;
    }
    // Ownership must come before the messages, since the target fetches the data through this
    // selection.
    XSetSelectionOwner(s.display, s.selection, s.source, CurrentTime);
    // The top byte of the second value is the protocol version, 5. Its lowest bit stays clear,
    // meaning the types are all in the message itself: one here, then two empty slots.
    s.send(target, s.enter, static_cast<long>(s.source), 5L << 24, static_cast<long>(s.uriList), 0, 0);
    // Root coordinates of the window's centre, x in the high 16 bits and y in the low. A 200x100
    // window at (300, 400) gives x = 400 and y = 450, packed as 26214850.
    s.send(target, s.position, static_cast<long>(s.source), 0, (static_cast<long>(x) << 16) | y, CurrentTime,
           static_cast<long>(s.copy));
    bool accepted = false, dropped = false;
    XEvent ev;
    // The 10 seconds start afresh with each event, so they limit the silence between events and
    // not the whole drop.
    while (s.next(ev, 10000)) {
        // The drop goes out on the first accepting status only; `dropped` makes later ones fall
        // through without effect.
        if (ev.type == ClientMessage && ev.xclient.message_type == s.status && !dropped) {
            accepted = (ev.xclient.data.l[1] & 1) != 0;
            if (!accepted) {
                error = "the window does not take text/uri-list";
                return false;
            }
            s.send(target, s.drop, static_cast<long>(s.source), 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (ev.type == SelectionRequest) {
            // The window asks for what was dropped.
            const XSelectionRequestEvent& req = ev.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = req.requestor;
            reply.xselection.selection = req.selection;
            reply.xselection.target = req.target;
            reply.xselection.time = req.time;
            // A property of 0 tells the requestor that the conversion was refused. It is replaced
            // below only for text/uri-list, after the data has been stored on the requestor's
            // window.
            reply.xselection.property = 0;
            if (req.target == s.uriList && req.property) {
                XChangeProperty(s.display, req.requestor, req.property, s.uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uris.data()),
                                static_cast<int>(uris.size()));
                reply.xselection.property = req.property;
            }
            XSendEvent(s.display, req.requestor, False, NoEventMask, &reply);
            XFlush(s.display);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == s.finished) {
            return true;
        }
    }
    // `accepted` shows how far the exchange got: still false means no status ever came, as a
    // refusal has already returned above.
    error = accepted ? "no XdndFinished after the drop" : "no XdndStatus from the window";
    return false;
}

// Whether a window manager that makes windows fullscreen (EWMH) runs on `display`.
bool windowManagerRuns(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    // Asks for the atom without creating it; None means no client has ever used the name, so the
    // property cannot exist.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool runs = check != None &&
                      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                         &format, &count, &after, &data) == Success &&
                      count == 1;
    if (data)
        XFree(data);
    XCloseDisplay(d);
    return runs;
}

// Returns true as soon as the probe window is reported mapped, or false after about `seconds`.
// Each round asks once and listens for 200 ms, so 5 seconds allow roughly 25 requests.
bool windowManagerMapsWindows(const std::string& display, int seconds) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
    // Without this mask the server would not report MapNotify for the probe.
    XSelectInput(d, probe, StructureNotifyMask);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool mapped = false;
    // A request that came while the manager was still starting goes unanswered: ask
    // again until one is.
    while (!mapped && std::chrono::steady_clock::now() < until) {
        XMapWindow(d, probe);
        XFlush(d);
        const auto ask = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        for (auto now = std::chrono::steady_clock::now(); !mapped && now < ask;
             now = std::chrono::steady_clock::now()) {
            if (!XPending(d)) {
                pollfd fd{ConnectionNumber(d), POLLIN, 0};
                // The cast drops fractions of a millisecond, so 0.4 ms left would become a timeout
                // of 0 and the loop would spin; adding 1 makes it wait.
                poll(&fd, 1,
                     static_cast<int>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(ask - now).count()) +
                         1);
                continue;
            }
            XEvent ev;
            XNextEvent(d, &ev);
            // Other events set this to false, but a true result ends both loops before another
            // event can overwrite it.
            mapped = ev.type == MapNotify && ev.xmap.window == probe;
        }
    }
    XDestroyWindow(d, probe);
    XCloseDisplay(d);
    return mapped;
}

} // namespace droptest
