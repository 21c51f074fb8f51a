#pragma once

#include "engine/Ref.h"
#include "engine/Types.h"

#include <string>

namespace engine {

// Bit counts of the GL surface, in this order.
struct GLContextAttrs {
    int redBits = 8;
    int greenBits = 8;
    int blueBits = 8;
    int alphaBits = 8;
    int depthBits = 24;
    int stencilBits = 8;
};

enum class ResolutionPolicy { EXACT_FIT = 0, NO_BORDER = 1, SHOW_ALL = 2, FIXED_HEIGHT = 3, FIXED_WIDTH = 4 };

// The view maps the GL surface (frame, pixels) onto the design resolution (design units).
class View : public Ref {
public:
    static View* create(const std::string& name);
    static View* createWithFrameSize(const std::string& name, float width, float height);

    // The attributes the host uses for the GL surface; the setter keeps a copy.
    static void setGLContextAttrs(const GLContextAttrs& attrs);
    static GLContextAttrs getGLContextAttrs();

    const std::string& getName() const { return m_name; }
    void setFrameSize(float width, float height);
    // The surface changed size under a running game (a window resized or made
    // fullscreen): the design size stays as it is, and the whole design frame is
    // scaled to fit inside the new frame, centred, with bars on the other axis.
    // The viewport lies on whole pixels so that drawing and touch mapping agree.
    void fitFrameSize(float width, float height);
    const Size& getFrameSize() const { return m_frameSize; }
    void setDesignResolutionSize(float width, float height, ResolutionPolicy policy);
    const Size& getDesignResolutionSize() const { return m_designSize; }
    ResolutionPolicy getResolutionPolicy() const { return m_policy; }
    // Viewport in frame pixels, origin bottom left.
    const Rect& getViewport() const { return m_viewport; }
    float getScaleX() const { return m_scaleX; }
    float getScaleY() const { return m_scaleY; }
    // Frame pixels (origin top left) to design units (origin bottom left).
    Vec2 convertFramePointToDesign(float px, float py) const;

protected:
    explicit View(const std::string& name);
    void updateDesignResolution();

private:
    std::string m_name;
    Size m_frameSize;
    Size m_requestedDesignSize; // as asked; the policy may change one side
    Size m_designSize;
    Rect m_viewport;
    float m_scaleX = 1.0f;
    float m_scaleY = 1.0f;
    ResolutionPolicy m_policy = ResolutionPolicy::SHOW_ALL;
};

} // namespace engine
