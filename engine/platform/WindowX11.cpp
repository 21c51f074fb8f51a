// The window surface's X11 side: the connection's errors and loss, the drops'
// text/uri-list, whether a window manager makes windows fullscreen, the UTF-8 title.
#include "engine/platform/WindowX11.h"

#include "engine/Log.h"

#include <SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
// Last: Xlib's macros (None, Bool, Status) would clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace engine::x11 {

namespace {

// The window's end from outside. Another client may destroy our X window (a window
// manager's kill, xdotool windowclose): every later request on it fails, and Xlib's
// own handler would end the process with five lines. Errors about our window mark it
// gone instead, and the window then closes as a closed window does. The id stays
// known after close(): the errors of its last requests arrive later.
std::atomic<unsigned long> g_xWindow{0};
std::atomic<bool> g_xWindowGone{false};
XErrorHandler g_nextXErrorHandler = nullptr;
void (*g_displayLost)() = nullptr;

int onXError(Display* display, XErrorEvent* error) {
    const unsigned long window = g_xWindow.load();
    if (window != 0 && error->resourceid == window) {
        g_xWindowGone.store(true);
        return 0;
    }
    return g_nextXErrorHandler ? g_nextXErrorHandler(display, error) : 0;
}

// The X server went away. Xlib ends the process when this returns.
int onXConnectionLost(Display*) {
    if (g_displayLost)
        g_displayLost();
    platformLog(LOG_ERROR, "WindowSurface", "the X server's connection is lost");
    std::_Exit(1);
}

} // namespace

void watch() {
    static bool s_watching = false;
    if (s_watching)
        return;
    s_watching = true;
    g_nextXErrorHandler = XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXConnectionLost);
}

void setDisplayLostHandler(void (*handler)()) {
    g_displayLost = handler;
}

bool windowGone() {
    return g_xWindowGone.load();
}

namespace {

// The window whose drops the X event filter reads.
void* g_dropOwner = nullptr;
void (*g_takeUriList)(void*, const std::string&) = nullptr;

// A drop's text/uri-list, read here as it arrives: SDL passes on only the entries it
// takes for local files, cuts a name at %00, and says nothing of the rest.
int filterX11Events(void*, SDL_Event* e) {
    if (e->type != SDL_SYSWMEVENT)
        return 1;
    const SDL_SysWMmsg* msg = e->syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || msg->msg.x11.event.type != SelectionNotify || !g_dropOwner)
        return 0;
    const XSelectionEvent& sel = msg->msg.x11.event.xselection;
    if (sel.requestor != g_xWindow.load() || sel.property == None)
        return 0;
    char* target = XGetAtomName(sel.display, sel.target);
    const bool uriList = target && std::strcmp(target, "text/uri-list") == 0;
    if (target)
        XFree(target);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (uriList &&
        XGetWindowProperty(sel.display, sel.requestor, sel.property, 0, LONG_MAX / 4, False, AnyPropertyType,
                           &type, &format, &count, &after, &data) == Success &&
        format == 8) {
        g_takeUriList(g_dropOwner, std::string(reinterpret_cast<const char*>(data), count));
        // SDL reads the list next, and its own reading of some forms (file:name) runs
        // off the front of its buffer: leave it an empty list, already taken here.
        static const unsigned char kNothing[1] = {0};
        XChangeProperty(sel.display, sel.requestor, sel.property, type, 8, PropModeReplace, kNothing, 0);
    }
    if (data)
        XFree(data);
    return 0; // nothing else wants X's own events queued
}

} // namespace

void follow(SDL_Window* window, void* owner, void (*takeUriList)(void* owner, const std::string& list)) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11)
        return;
    g_xWindow.store(wm.info.x11.window);
    g_xWindowGone.store(false);
    g_dropOwner = owner;
    g_takeUriList = takeUriList;
    SDL_SetEventFilter(filterX11Events, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void unfollow(void* owner) {
    if (g_dropOwner != owner)
        return;
    g_dropOwner = nullptr;
    SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
    SDL_SetEventFilter(nullptr, nullptr);
}

// Whether a window manager runs that makes windows fullscreen when asked (it lists
// _NET_WM_STATE_FULLSCREEN). Without one the request changes nothing on a bare X
// server: the window keeps its size while SDL reports the screen's.
bool windowManagerMakesFullscreen(SDL_Window* window) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11)
        return true; // another window system: SDL's own fullscreen
    Display* display = wm.info.x11.display;
    const Window root = DefaultRootWindow(display);
    auto property = [&](const char* name, Atom type, std::vector<unsigned long>& values) {
        values.clear();
        const Atom atom = XInternAtom(display, name, True);
        if (atom == None)
            return;
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, atom, 0, 4096, False, type, &actual, &format, &count, &after,
                               &data) == Success &&
            data && format == 32)
            values.assign(reinterpret_cast<unsigned long*>(data),
                          reinterpret_cast<unsigned long*>(data) + count);
        if (data)
            XFree(data);
    };
    std::vector<unsigned long> values;
    property("_NET_SUPPORTING_WM_CHECK", XA_WINDOW, values);
    if (values.empty() || values[0] == 0)
        return false;
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", True);
    property("_NET_SUPPORTED", XA_ATOM, values);
    return fullscreen != None && std::find(values.begin(), values.end(), fullscreen) != values.end();
}

bool showWindow(SDL_Window* window, double seconds, std::string& error) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11) {
        SDL_ShowWindow(window);
        return true;
    }
    Display* display = wm.info.x11.display;
    const Window xWindow = wm.info.x11.window;
    XMapRaised(display, xWindow);
    XFlush(display);
    // The map state is asked for, not waited on as an event: the event stays in the
    // queue for SDL, which marks the window shown when it reads it.
    const Uint64 end = SDL_GetTicks64() + static_cast<Uint64>(seconds * 1000.0);
    for (;;) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, xWindow, &attributes)) {
            error = "the window is gone before it was shown";
            return false;
        }
        if (attributes.map_state != IsUnmapped)
            break;
        if (SDL_GetTicks64() >= end) {
            char text[96];
            std::snprintf(text, sizeof text, "the window manager did not show the window within %g s",
                          seconds);
            error = text;
            return false;
        }
        SDL_Delay(10);
    }
    // Mapped already, so SDL only marks it shown.
    SDL_ShowWindow(window);
    return true;
}

bool setTitle(SDL_Window* window, const std::string& title) {
    SDL_SysWMinfo wm;
    SDL_VERSION(&wm.version);
    if (!SDL_GetWindowWMInfo(window, &wm) || wm.subsystem != SDL_SYSWM_X11)
        return false;
    // SDL passes an X title through the C library's locale first and drops it, with a
    // line on stderr, when that cannot hold every character (in the "C" locale, which
    // the launcher runs in, anything beyond Latin-1). Window managers read UTF-8.
    Display* display = wm.info.x11.display;
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const bool ascii = std::all_of(title.begin(), title.end(), [](char c) { return (c & 0x80) == 0; });
    const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
    const int length = static_cast<int>(title.size());
    XChangeProperty(display, wm.info.x11.window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8,
                    PropModeReplace, bytes, length);
    XChangeProperty(display, wm.info.x11.window, XA_WM_NAME, ascii ? XA_STRING : utf8, 8, PropModeReplace,
                    bytes, length);
    XFlush(display);
    return true;
}

} // namespace engine::x11
