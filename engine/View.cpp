/*
 * Works out how design units land on the surface: a scale for each axis and a viewport in frame
 * pixels. The frame size and the design size may be set in either order, and the mapping is
 * recomputed when either changes. fitFrameSize differs in keeping the design size already in
 * force. convertFramePointToDesign runs the mapping backwards for input.
 */
#include "engine/View.h"

#include "engine/Log.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace engine {

namespace {
// Guards s_glContextAttrs; the getter returns a copy, so callers hold no reference once the lock
// is gone.
std::mutex s_attrsMutex;
GLContextAttrs s_glContextAttrs;
} // namespace

View::View(const std::string& name) : m_name(name) {}

View* View::create(const std::string& name) {
    View* view = new (std::nothrow) View(name);
    if (view)
        view->autorelease();
    return view;
}

View* View::createWithFrameSize(const std::string& name, float width, float height) {
    View* view = create(name);
    if (view)
        view->setFrameSize(width, height);
    return view;
}

void View::setGLContextAttrs(const GLContextAttrs& attrs) {
    std::lock_guard<std::mutex> lock(s_attrsMutex);
    s_glContextAttrs = attrs;
}

GLContextAttrs View::getGLContextAttrs() {
    std::lock_guard<std::mutex> lock(s_attrsMutex);
    return s_glContextAttrs;
}

void View::setFrameSize(float width, float height) {
    m_frameSize = Size(width, height);
    // Without a design size, the viewport is the whole frame and the scales stay as they are.
    if (m_requestedDesignSize.width > 0.0f && m_requestedDesignSize.height > 0.0f)
        updateDesignResolution();
    else
        m_viewport = Rect(0.0f, 0.0f, width, height);
}

void View::fitFrameSize(float width, float height) {
    const double designW = m_designSize.width;
    const double designH = m_designSize.height;
    // With no design size in force there is nothing to preserve, so this acts as a plain size
    // change.
    if (!(designW > 0.0) || !(designH > 0.0) || !(m_requestedDesignSize.width > 0.0f)) {
        setFrameSize(width, height);
        return;
    }
    m_frameSize = Size(width, height);
    if (!(width > 0.0f) || !(height > 0.0f)) {
        m_scaleX = m_scaleY = 1.0f;
        m_viewport = Rect();
        return;
    }
    // Design 960 × 640 in a frame of 1001 × 600: the scale is 0.9375, the viewport 900 × 600, and
    // the 101 spare pixels put its left edge at 50. The scales are taken from the rounded sizes,
    // so they match the viewport exactly.
    const double scale = std::min(width / designW, height / designH);
    const double w = std::max(1.0, std::round(designW * scale));
    const double h = std::max(1.0, std::round(designH * scale));
    m_scaleX = static_cast<float>(w / designW);
    m_scaleY = static_cast<float>(h / designH);
    m_viewport = Rect(static_cast<float>(std::floor((width - w) / 2.0)),
                      static_cast<float>(std::floor((height - h) / 2.0)), static_cast<float>(w),
                      static_cast<float>(h));
}

void View::setDesignResolutionSize(float width, float height, ResolutionPolicy policy) {
    if (!(width > 0.0f) || !(height > 0.0f)) {
        platformLog(LOG_ERROR, "engine", "View: design resolution %gx%g is not positive",
                    static_cast<double>(width), static_cast<double>(height));
        return;
    }
    m_requestedDesignSize = Size(width, height);
    m_policy = policy;
    updateDesignResolution();
}

// Starts from the requested size each time, so a side widened by the policy for one frame does not
// carry over to the next.
void View::updateDesignResolution() {
    m_designSize = m_requestedDesignSize;
    const double frameW = m_frameSize.width;
    const double frameH = m_frameSize.height;
    if (!(frameW > 0.0) || !(frameH > 0.0)) {
        // No surface yet: keep the asked size until the frame size is known.
        m_scaleX = m_scaleY = 1.0f;
        m_viewport = Rect();
        return;
    }
    double designW = m_requestedDesignSize.width;
    double designH = m_requestedDesignSize.height;
    double scaleX = frameW / designW;
    double scaleY = frameH / designH;
    switch (m_policy) {
    case ResolutionPolicy::EXACT_FIT:
        break;
    case ResolutionPolicy::NO_BORDER:
        // Design 960 × 640 on 1920 × 1080 scales by 2: the viewport is 1280 high and starts at y =
        // -100, cropping top and bottom.
        scaleX = scaleY = std::max(scaleX, scaleY);
        break;
    case ResolutionPolicy::SHOW_ALL:
        scaleX = scaleY = std::min(scaleX, scaleY);
        break;
    case ResolutionPolicy::FIXED_HEIGHT:
        scaleX = scaleY;
        // The same sizes give 1137.8, rounded up to 1138, so the scaled design never falls short
        // of the frame's width.
        designW = std::ceil(frameW * designH / frameH);
        break;
    case ResolutionPolicy::FIXED_WIDTH:
        scaleY = scaleX;
        designH = std::ceil(frameH * designW / frameW);
        break;
    }
    m_designSize = Size(static_cast<float>(designW), static_cast<float>(designH));
    m_scaleX = static_cast<float>(scaleX);
    m_scaleY = static_cast<float>(scaleY);
    const double w = designW * scaleX;
    const double h = designH * scaleY;
    m_viewport = Rect(static_cast<float>((frameW - w) / 2.0), static_cast<float>((frameH - h) / 2.0),
                      static_cast<float>(w), static_cast<float>(h));
}

// Flips y and takes off the viewport origin before scaling. With 960 × 640 shown whole on 1920 ×
// 1080 (viewport x = 150, scale 1.6875), the frame centre (960, 540) becomes (480, 320). Points on
// the bars come out outside the design area.
Vec2 View::convertFramePointToDesign(float px, float py) const {
    if (m_scaleX == 0.0f || m_scaleY == 0.0f)
        return Vec2();
    return Vec2((px - m_viewport.origin.x) / m_scaleX,
                (m_frameSize.height - py - m_viewport.origin.y) / m_scaleY);
}

} // namespace engine
