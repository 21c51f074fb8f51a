#pragma once

#include "engine/platform/Surface.h"

namespace engine {

// An SDL2 window titled "Tonefall" with a GL ES 2 context through EGL and vsync.
// pollEvents turns mouse and touch input into touches (frame pixels, origin top left),
// Escape and the back key into key code 6, minimizing into pause and restoring into resume.
class WindowSurface : public Surface {
public:
    WindowSurface();
    ~WindowSurface() override;
    // Fails with "no display" when there is none to open a window on.
    bool create(int width, int height, const GLContextAttrs& attrs) override;
    void close() override;
    bool isOpen() const override;
    bool makeCurrent() override;
    void present() override;
    bool pollEvents() override;
    int width() const override;
    int height() const override;

    // True once the user closed the window (or the app was asked to quit).
    bool isClosed() const { return m_closed; }

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_closed = false;
};

} // namespace engine
