#pragma once

#include "engine/platform/Surface.h"

#include <string>

namespace engine {

// A window's place on the screen, in screen coordinates.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where a window goes on a display whose usable area (without panels and docks) is
// `usable`. A size of 0 x 0 asks for the default: portrait 9:16, 90% of the usable
// height, or narrower where the usable width asks for it. A given size is kept as
// it is. The window is centred on the usable area, and its top left corner (with
// the title bar above it) never lies off it.
WindowRect placeWindow(const WindowRect& usable, int width, int height);

// An SDL2 window titled "Tonefall" with a GL ES 2 context and vsync: through GLX on X11
// where GLX can make one (the first window of a process decides, and logs which), else EGL. It can
// be resized, and F11 or Alt+Enter toggles desktop fullscreen; each change of the
// drawable's size goes to the surface glue as resized().
// pollEvents turns mouse and touch input into touches (frame pixels, origin top left),
// Escape and the back key into key code 6, minimizing into pause and restoring into resume;
// files dropped on the window wait for takeDroppedFile().
class WindowSurface : public Surface {
public:
    WindowSurface();
    ~WindowSurface() override;
    // 0 x 0 fits the window to the display (placeWindow). Fails, with the reason in
    // error(), when there is no display or the one named cannot be reached.
    bool create(int width, int height, const GLContextAttrs& attrs) override;
    void close() override;
    bool isOpen() const override;
    bool makeCurrent() override;
    void present() override;
    bool pollEvents() override;
    int width() const override;
    int height() const override;

    // A PNG for the window's icon, applied by create(); a file that does not load
    // leaves the window without one (one warning line).
    void setIconPath(const std::string& path) { m_iconPath = path; }
    bool hasIcon() const { return m_hasIcon; }
    void toggleFullscreen();
    bool isFullscreen() const;
    // The window's size out of fullscreen: its size now, or while fullscreen the size
    // it had before and gets back on leaving; 0 x 0 when closed.
    void windowedSize(int& width, int& height) const;
    // The title bar's text, UTF-8.
    void setTitle(const std::string& title);
    std::string title() const;
    // The first file dropped on the window since the last call (of the drop that
    // brought several, the first); empty when none was.
    std::string takeDroppedFile();
    // What the first drop since the last call named instead of a local file, and why
    // ("http://host/a.ogg: not a file on this computer"); empty when none did. Read on
    // X11, where the drop's own list is seen.
    std::string takeRefusedDrop();
    // The SDL window's id (SDL_GetWindowFromID), 0 when closed: for code that needs
    // the window itself, such as tests that resize it as a user would.
    uint32_t windowId() const;

    // Starts SDL's video on the window system that DISPLAY or WAYLAND_DISPLAY names
    // (once a process; create() calls it too). False with the reason in `error` when
    // neither is set or the one named cannot be reached; then too when the GL library
    // cannot be loaded, with `noGL` set.
    static bool openDisplay(std::string& error, bool* noGL = nullptr);

    // The application's id, for the window's class (X11 WM_CLASS, Wayland app id): the
    // name the desktop entry has, so that docks and task bars group the running game
    // with it. Set before openDisplay; a class named in the environment stands.
    static void setAppId(const std::string& id);

    // Runs when the connection to the X server is lost (the server went away), on the
    // thread that talks to it, to finish what must be finished and end the process;
    // it must not return (if it does, the process ends with 1). A window that another
    // client destroys is no such loss: it reads as closed.
    static void setDisplayLostHandler(void (*handler)());

    // How long create() waits for the window manager to show the new window before it
    // gives up with the reason (30 s unless set): one that never does would otherwise
    // hold the game for ever with no window and no word.
    static void setShowWait(double seconds);

    // True once the user closed the window (or the app was asked to quit).
    bool isClosed() const { return m_closed; }

private:
    struct State;
    struct Input; // pollEvents' table of event handlers
    // The window and its current context, or false with the reason in m_error.
    bool openWindow(const WindowRect& place, const GLContextAttrs& attrs);
    void applyIcon();
    void takeUriList(const std::string& list);

    std::unique_ptr<State> m_state;
    std::string m_iconPath;
    std::string m_droppedFile;
    std::string m_refusedDrop;
    bool m_hasIcon = false;
    bool m_closed = false;
};

} // namespace engine
