#pragma once

#include "engine/platform/Surface.h"

namespace engine {

// Off-screen GL ES 2 through Mesa's surfaceless EGL platform and a pbuffer: needs no
// display at all. Input comes from the caller through the surface glue directly.
class HeadlessSurface : public Surface {
public:
    HeadlessSurface();
    ~HeadlessSurface() override;
    bool create(int width, int height, const GLContextAttrs& attrs) override;
    void close() override;
    bool isOpen() const override;
    bool makeCurrent() override;
    void present() override;
    bool pollEvents() override { return isOpen(); }
    int width() const override { return m_width; }
    int height() const override { return m_height; }

    // Loads and starts the driver behind every headless surface ahead of the first
    // create(), so that the caller can overlap it with other start-up work. Same thread
    // as create(); false when there is no surfaceless EGL (create() then fails too).
    static bool openDisplay();

private:
    struct State;
    std::unique_ptr<State> m_state;
    int m_width = 0;
    int m_height = 0;
};

} // namespace engine
