#pragma once

#include <sys/types.h>

#include <string>

namespace droptest {

// An X client that looks at other clients' top-level windows and drags files onto
// them as a file manager does (XDND version 5, text/uri-list). The drag's data is
// the display's one XdndSelection: tests that drop at once need displays of their own.
// Whether a window manager that makes windows fullscreen (EWMH) runs on `display`.
bool windowManagerRuns(const std::string& display);
// Whether the window manager on `display` maps a window of ours within `seconds`. It
// announces itself (above) while it still starts, and a window mapped then is never
// shown: a program that waits for its window to show waits for ever.
bool windowManagerMapsWindows(const std::string& display, int seconds);

class XdndSource {
public:
    // On `display`, or the DISPLAY when empty.
    explicit XdndSource(const std::string& display = "");
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    bool isOpen() const;
    // The mapped top-level window of process `pid` (its _NET_WM_PID) that also takes
    // drops; 0 when it has none.
    unsigned long windowOf(pid_t pid);
    // _NET_WM_NAME, UTF-8; empty when the window has none or is gone.
    std::string title(unsigned long window);
    // WM_CLASS's class part, which docks match with a desktop entry.
    std::string windowClass(unsigned long window);
    bool size(unsigned long window, int& width, int& height);
    void screenSize(int& width, int& height);
    // Drags `path` over the window's middle and drops it there. True once the window
    // has said it is done (XdndFinished), or false with what went wrong.
    bool drop(unsigned long window, const std::string& path, std::string& error);
    // The same with a text/uri-list as it is given.
    bool dropUriList(unsigned long window, const std::string& uris, std::string& error);

private:
    struct State;
    State* m_state;
};

} // namespace droptest
