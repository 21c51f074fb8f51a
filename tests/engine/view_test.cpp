/*
 * Checks how a view turns a frame size in pixels and a resolution policy into a design size, a
 * scale and a viewport, and how frame points map back to design units. The tests run tables of
 * worked cases, with a new view for each row so that no row depends on the one before. Frame
 * points count y from the top, while design units and viewports count it from the bottom. Where
 * the runtime's window size is checked as well, the view is attached to the runtime first.
 */
#include "core_fixture.h"

#include "engine/View.h"

using namespace engine;

using CoreView = CoreTest;

namespace {
// The design members are the expected result, not the request: the request is 1080 x 1920 in each
// case, and FIXED_WIDTH may change its height.
struct DesignCase {
    float frameW, frameH;
    float designW, designH;
};
} // namespace

// The scale comes from the width alone. For 1000 x 1777 it is 1000 / 1080, so 1777 pixels are
// 1919.16 units, rounded up to 1920.
TEST_F(CoreView, FixedWidthKeepsTheWidthAndRoundsTheHeightUp) {
    const DesignCase cases[] = {
        {720, 1280, 1080, 1920},  {1080, 2340, 1080, 2340}, {1200, 1920, 1080, 1728},
        {1536, 2048, 1080, 1440}, {1000, 1777, 1080, 1920}, // 1919.16 rounds up
        {1080, 1920, 1080, 1920},
    };
    for (const DesignCase& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.frameW)) + "x" + std::to_string(int(c.frameH)));
        View* view = View::createWithFrameSize("t", c.frameW, c.frameH);
        // Attached before the design size is set, so that the runtime's window size can be
        // compared with the view's.
        runtime()->setView(view);
        view->setDesignResolutionSize(1080.0f, 1920.0f, ResolutionPolicy::FIXED_WIDTH);
        EXPECT_EQ(view->getDesignResolutionSize(), Size(c.designW, c.designH));
        EXPECT_EQ(runtime()->getWinSize(), Size(c.designW, c.designH));
        const float scale = c.frameW / 1080.0f;
        EXPECT_FLOAT_EQ(view->getScaleX(), scale);
        EXPECT_FLOAT_EQ(view->getScaleY(), scale);
        // The viewport is centred and covers the frame, overhanging by under a pixel.
        const Rect& vp = view->getViewport();
        EXPECT_NEAR(vp.size.width, c.frameW, 1e-3);
        EXPECT_NEAR(vp.size.height, c.designH * scale, 1e-2);
        EXPECT_NEAR(vp.origin.x, 0.0f, 1e-3);
        // Rounding up makes the viewport a little higher than the frame: 1920 units at 1000 / 1080
        // are 1777.78 pixels, so the origin is (1777 - 1777.78) / 2, about -0.39. Rounding down
        // would leave an uncovered strip instead.
        EXPECT_NEAR(vp.origin.y, (c.frameH - c.designH * scale) / 2.0f, 1e-2);
        EXPECT_GT(vp.origin.y, -1.0f);
    }
}

TEST_F(CoreView, DesignSizeFollowsALaterFrameSize) {
    View* view = View::create("t");
    view->setDesignResolutionSize(1080.0f, 1920.0f, ResolutionPolicy::FIXED_WIDTH);
    EXPECT_EQ(view->getDesignResolutionSize(), Size(1080.0f, 1920.0f));
    view->setFrameSize(1200.0f, 1920.0f);
    EXPECT_EQ(view->getDesignResolutionSize(), Size(1080.0f, 1728.0f));
    // The policy is worked out again from the requested size and not from the last result: after
    // 1728 the height can still grow to 2340.
    view->setFrameSize(1080.0f, 2340.0f);
    EXPECT_EQ(view->getDesignResolutionSize(), Size(1080.0f, 2340.0f));
    m_log.clear();
    // A zero width is refused with one log line, and the design size in force stays as it was.
    view->setDesignResolutionSize(0.0f, 1920.0f, ResolutionPolicy::FIXED_WIDTH);
    EXPECT_EQ(m_log.size(), 1u);
    EXPECT_EQ(view->getDesignResolutionSize(), Size(1080.0f, 2340.0f));
}

// The frame allows 720 / 1080 = 0.667 across and 1440 / 1920 = 0.75 down. EXACT_FIT uses both,
// SHOW_ALL the smaller, NO_BORDER the larger. FIXED_HEIGHT takes 0.75 and widens or narrows the
// design, here to 720 / 0.75 = 960.
TEST_F(CoreView, OtherPoliciesScaleAsNamed) {
    struct Case {
        ResolutionPolicy policy;
        Size design;
        float scaleX, scaleY;
        Rect viewport;
    };
    // Frame 720 x 1440 against a 1080 x 1920 design.
    const Case cases[] = {
        {ResolutionPolicy::EXACT_FIT, Size(1080, 1920), 720.0f / 1080, 0.75f, Rect(0, 0, 720, 1440)},
        {ResolutionPolicy::SHOW_ALL, Size(1080, 1920), 720.0f / 1080, 720.0f / 1080, Rect(0, 80, 720, 1280)},
        {ResolutionPolicy::NO_BORDER, Size(1080, 1920), 0.75f, 0.75f, Rect(-45, 0, 810, 1440)},
        {ResolutionPolicy::FIXED_HEIGHT, Size(960, 1920), 0.75f, 0.75f, Rect(0, 0, 720, 1440)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.policy));
        View* view = View::createWithFrameSize("t", 720.0f, 1440.0f);
        view->setDesignResolutionSize(1080.0f, 1920.0f, c.policy);
        EXPECT_EQ(view->getDesignResolutionSize(), c.design);
        EXPECT_FLOAT_EQ(view->getScaleX(), c.scaleX);
        EXPECT_FLOAT_EQ(view->getScaleY(), c.scaleY);
        // What is left over is split evenly: SHOW_ALL is 1280 high in 1440, so it starts at 80,
        // and NO_BORDER is 810 wide in 720, so it starts at -45.
        EXPECT_NEAR(view->getViewport().origin.x, c.viewport.origin.x, 1e-3);
        EXPECT_NEAR(view->getViewport().origin.y, c.viewport.origin.y, 1e-3);
        EXPECT_NEAR(view->getViewport().size.width, c.viewport.size.width, 1e-3);
        EXPECT_NEAR(view->getViewport().size.height, c.viewport.size.height, 1e-3);
    }
}

TEST_F(CoreView, TouchPointsConvertFromFramePixelsToDesignUnits) {
    struct Case {
        float frameW, frameH, px, py, x, y;
    };
    // The flip uses the design height the policy arrived at, not the requested 1920. For 1536 x
    // 2048 the design is 1440 high, so a point 512 pixels down is 360 units from the top and 1440
    // - 360 = 1080 from the bottom.
    const Case cases[] = {
        {720, 1280, 0, 0, 0, 1920},      // top left
        {720, 1280, 720, 1280, 1080, 0}, // bottom right
        {720, 1280, 360, 640, 540, 960}, // centre
        {1200, 1920, 120, 1920, 108, 0}, {1536, 2048, 768, 512, 540, 1080}, {720, 1440, 360, 1440, 540, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
        View* view = View::createWithFrameSize("t", c.frameW, c.frameH);
        view->setDesignResolutionSize(1080.0f, 1920.0f, ResolutionPolicy::FIXED_WIDTH);
        const Vec2 p = view->convertFramePointToDesign(c.px, c.py);
        EXPECT_NEAR(p.x, c.x, 1e-2);
        EXPECT_NEAR(p.y, c.y, 1e-2);
    }
    // With a letterboxed viewport the bars are outside the design space.
    View* boxed = View::createWithFrameSize("t", 720.0f, 1440.0f);
    boxed->setDesignResolutionSize(1080.0f, 1920.0f, ResolutionPolicy::SHOW_ALL);
    // The bars are 80 pixels high, so frame row 1440 - 80 = 1360 is the design's bottom edge and
    // maps to zero.
    const Vec2 bottom = boxed->convertFramePointToDesign(0.0f, 1360.0f);
    EXPECT_NEAR(bottom.x, 0.0, 1e-3);
    EXPECT_NEAR(bottom.y, 0.0, 1e-3);
}

// A window resized under a running game: the design size it started with stays, drawn
// whole at the largest scale that fits, centred; the same design points map back from
// the new frame pixels.
TEST_F(CoreView, AResizedFrameLetterboxesTheSameDesign) {
    // Viewports here are whole pixels, with halves dropped from the origin: 778 - 389 leaves 389,
    // which puts the left edge at 194. For 1366 x 768 the height decides: 1080 x 768 / 1919 is 432
    // wide, starting at (1366 - 432) / 2 = 467.
    struct Case {
        float frameW, frameH;
        Rect viewport;
    };
    // Started at 389 x 691 (a 1366 x 768 screen): the design is 1080 x 1919.
    const Case cases[] = {
        {389, 691, Rect(0, 0, 389, 691)},     // back to the start
        {778, 691, Rect(194, 0, 389, 691)},   // wider: bars left and right
        {389, 1000, Rect(0, 154, 389, 691)},  // taller: bars above and below
        {1366, 768, Rect(467, 0, 432, 768)},  // desktop fullscreen
        {1080, 1919, Rect(0, 0, 1080, 1919)}, // one pixel a unit
        {3, 2, Rect(1, 0, 1, 2)},             // tiny: never a zero viewport
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.frameW)) + "x" + std::to_string(int(c.frameH)));
        View* view = View::createWithFrameSize("t", 389.0f, 691.0f);
        runtime()->setView(view);
        view->setDesignResolutionSize(1080.0f, 1920.0f, ResolutionPolicy::FIXED_WIDTH);
        // 691 pixels at 389 / 1080 are 1918.4 units, rounded up to 1919. The rows below rest on
        // this height, hence the fatal check.
        ASSERT_EQ(view->getDesignResolutionSize(), Size(1080.0f, 1919.0f));
        const Vec2 centreBefore = view->convertFramePointToDesign(389.0f / 2, 691.0f / 2);

        // Unlike setFrameSize, which works the design out again, this keeps the design and moves
        // the viewport instead.
        view->fitFrameSize(c.frameW, c.frameH);
        EXPECT_EQ(view->getDesignResolutionSize(), Size(1080.0f, 1919.0f));
        EXPECT_EQ(runtime()->getWinSize(), Size(1080.0f, 1919.0f));
        EXPECT_EQ(view->getFrameSize(), Size(c.frameW, c.frameH));
        const Rect& vp = view->getViewport();
        EXPECT_EQ(vp.origin.x, c.viewport.origin.x);
        EXPECT_EQ(vp.origin.y, c.viewport.origin.y);
        EXPECT_EQ(vp.size.width, c.viewport.size.width);
        EXPECT_EQ(vp.size.height, c.viewport.size.height);
        // Corners of the viewport (frame pixels, top left origin) are the design's corners.
        const float top = c.frameH - vp.origin.y - vp.size.height;
        const Vec2 topLeft = view->convertFramePointToDesign(vp.origin.x, top);
        const Vec2 bottomRight =
            view->convertFramePointToDesign(vp.origin.x + vp.size.width, top + vp.size.height);
        EXPECT_NEAR(topLeft.x, 0.0, 1e-2);
        EXPECT_NEAR(topLeft.y, 1919.0, 1e-2);
        EXPECT_NEAR(bottomRight.x, 1080.0, 1e-2);
        EXPECT_NEAR(bottomRight.y, 0.0, 1e-2);
        const Vec2 centre =
            view->convertFramePointToDesign(vp.origin.x + vp.size.width / 2, top + vp.size.height / 2);
        EXPECT_NEAR(centre.x, centreBefore.x, 1e-2);
        EXPECT_NEAR(centre.y, centreBefore.y, 1e-2);
    }
    // Before the game has set its design resolution a resize is a plain new frame size.
    View* fresh = View::create("t");
    fresh->fitFrameSize(300.0f, 200.0f);
    EXPECT_EQ(fresh->getViewport().size, Size(300.0f, 200.0f));
}

TEST_F(CoreView, GLContextAttrsAreKeptAsACopy) {
    GLContextAttrs attrs;
    attrs.redBits = 5;
    attrs.greenBits = 6;
    attrs.blueBits = 5;
    attrs.alphaBits = 0;
    attrs.depthBits = 16;
    attrs.stencilBits = 0;
    View::setGLContextAttrs(attrs);
    // Changing the caller's struct after the call must not reach the stored attributes, so redBits
    // has to read back as 5.
    attrs.redBits = 99;
    const GLContextAttrs got = View::getGLContextAttrs();
    EXPECT_EQ(got.redBits, 5);
    EXPECT_EQ(got.greenBits, 6);
    EXPECT_EQ(got.depthBits, 16);
    EXPECT_EQ(got.stencilBits, 0);
    // The attributes belong to the class and not to one view, so the defaults are put back for the
    // tests that follow.
    View::setGLContextAttrs(GLContextAttrs());
}
