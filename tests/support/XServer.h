#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace support {

// An X server of the caller's own (Xvfb), on a display it picks: a window test needs
// no display around it, and may take its server away.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { stop(); }

    // False when Xvfb does not start or names no display within ten seconds.
    bool start(const std::string& screen = "1280x1024x24");
    void stop();
    pid_t pid() const { return m_pid; }
    const std::string& display() const { return m_display; }
    // The environment changes that point a program at this server.
    std::vector<std::string> env() const { return {"DISPLAY=" + m_display, "WAYLAND_DISPLAY", "XAUTHORITY"}; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace support
