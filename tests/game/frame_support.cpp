/*
 * Writes a folder of plain test images, launches the game on it with a renderer that notes each
 * quad, and compares the result with the frame model. There are two views of a frame:
 * sameDrawing() looks at the quads handed to the renderer, samePicture() and pixelAt() at the
 * pixels read back from GL. Expected and drawn quads are paired by index, so both lists must be in
 * drawing order. launch() comes first, then notes and frames, then the comparisons, which see just
 * the latest frame.
 */
#include "frame_support.h"

#include "game_test_support.h"

#include "engine/Image.h"
#include "engine/Runtime.h"
#include "music/Music.h"
#include "notes/Note.h"
#include "scene/HelloWorld.h"
#include "tests/peer/game_test_peer.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <unistd.h>

namespace frames {

using framemodel::DrawnQuad;
using framemodel::Kind;
using framemodel::Point;

// Every size different, none square, wide and tall ones; greys far apart so that
// the picture tells the images apart.
const TestImage kImages[7] = {{120, 48, 250}, {48, 120, 220}, {100, 70, 190}, {70, 100, 160},
                              {150, 40, 130}, {40, 150, 100}, {90, 60, 70}};

// Keeps the order of kImages, so index i here is the image that resources() writes as sprites/(i +
// 1).png.
std::vector<framemodel::ImageSize> imageSizes() {
    std::vector<framemodel::ImageSize> sizes;
    for (const TestImage& image : kImages)
        sizes.push_back({image.w, image.h});
    return sizes;
}

namespace {
// A failed save is also recorded as a test failure, so callers may drop the returned value.
bool writeSolid(const std::string& path, int w, int h, std::array<int, 3> rgb) {
    engine::Image image;
    image.width = w;
    image.height = h;
    // Four bytes a pixel, alpha fully opaque: a 120 × 48 image takes 5760 rounds and ends with
    // 23040 bytes.
    for (int i = 0; i < w * h; ++i)
        image.pixels.insert(image.pixels.end(), {static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(rgb[1]),
                                                 static_cast<uint8_t>(rgb[2]), 255});
    std::string error;
    const bool saved = image.savePng(path, error);
    EXPECT_TRUE(saved) << error;
    return saved;
}

// Each test process writes its own folder (ctest runs them side by side) and takes it away.
class ResourcesEnvironment : public ::testing::Environment {
public:
    // The path is empty when no test asked for resources(), and then there is nothing to delete.
    void TearDown() override {
        if (!s_dir.empty())
            std::filesystem::remove_all(s_dir);
    }
    static std::string s_dir;
};
std::string ResourcesEnvironment::s_dir;
// GoogleTest owns and deletes the environment. The variable exists so that registration happens
// during static initialisation, before the tests run.
const ::testing::Environment* const g_resourcesEnvironment =
    ::testing::AddGlobalTestEnvironment(new ResourcesEnvironment);

// The pixels of the last frame, rows bottom-up.
std::vector<uint8_t> readFrame() {
    std::vector<uint8_t> pixels(static_cast<size_t>(kFrameW) * kFrameH * 4);
    // Rows come without padding, which the callers' index (y * kFrameW + x) * 4 relies on.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kFrameW, kFrameH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Point corner(const engine::Quad& quad, int i) {
    return {quad.corners[i].x, quad.corners[i].y};
}

// The tolerance holds for each axis separately. A NaN coordinate fails the comparison and so
// counts as different.
bool near(Point a, Point b, double tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

std::string describe(const engine::Quad& quad) {
    std::ostringstream out;
    out << "alpha " << int(quad.corners[0].color.a);
    for (const engine::QuadVertex& c : quad.corners)
        out << " (" << c.x << "," << c.y << ")";
    return out.str();
}

// Starts with a newline so that it can be appended to a failure message. Both lists are given
// whole, as their lengths may differ.
std::string listing(const std::vector<DrawnQuad>& expected,
                    const std::vector<RecordingRenderer::Record>& drawn) {
    std::ostringstream out;
    out << "\nexpected " << expected.size() << ":";
    for (const DrawnQuad& q : expected)
        out << "\n  " << framemodel::describe(q);
    out << "\ndrawn " << drawn.size() << ":";
    for (const RecordingRenderer::Record& r : drawn)
        out << "\n  " << describe(r.quad);
    return out.str();
}

// Where p lies in the parallelogram of a quad's corners: p = BL + u (BR - BL) + v (TL - BL).
bool localCoordinates(const std::array<Point, 4>& c, Point p, double& u, double& v) {
    // Only BL, BR and TL are used; TR is taken to complete the parallelogram.
    const double ax = c[1].x - c[0].x, ay = c[1].y - c[0].y;
    const double bx = c[2].x - c[0].x, by = c[2].y - c[0].y;
    // The determinant is the signed area. A quad collapsed to a line or point has none, and the
    // function returns false with u and v unset.
    const double det = ax * by - ay * bx;
    if (std::fabs(det) < 1e-9)
        return false;
    const double px = p.x - c[0].x, py = p.y - c[0].y;
    // Cramer's rule. With BL (0,0), BR (10,0), TL (0,20) and p (5,5), det is 200, u is 100 / 200 =
    // 0.5 and v is 50 / 200 = 0.25.
    u = (px * by - py * bx) / det;
    v = (ax * py - ay * px) / det;
    return true;
}

// The order of the && matters: u and v hold values only once localCoordinates() has returned true.
// Points on the border count as inside, and a collapsed quad contains nothing.
bool inside(const std::array<Point, 4>& c, Point p) {
    double u, v;
    return localCoordinates(c, p, u, v) && u >= 0 && u <= 1 && v >= 0 && v <= 1;
}

double distanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // Projects p onto the line; the clamp below keeps the nearest point on the segment. For
    // (0,0)-(10,0) and p (13,4), t goes from 1.3 to 1 and the distance is 5. A segment of zero
    // length uses its start point.
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The distance is unsigned, the same on either side of an edge, so samePicture() needs inside() as
// well.
double distanceToEdges(const std::array<Point, 4>& c, Point p) {
    // Corners run BL, BR, TL, TR: the outline is BL-BR-TR-TL.
    const int outline[5] = {0, 1, 3, 2, 0};
    double d = 1e30;
    for (int i = 0; i < 4; ++i)
        d = std::fmin(d, distanceToSegment(p, c[outline[i]], c[outline[i + 1]]));
    return d;
}
} // namespace

const std::string& resources() {
    // A reference to the environment's own string: assigning it below both marks the folder as
    // made and tells TearDown() what to delete.
    std::string& dir = ResourcesEnvironment::s_dir;
    if (!dir.empty())
        return dir;
    dir = std::string(TONEFALL_BINARY_DIR) + "/frame_fixtures/" + std::to_string(getpid());
    // Process ids are reused, so a folder of this name may remain from an earlier run; copy_file()
    // below fails when its target already exists.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/sprites");
    std::filesystem::create_directories(dir + "/fonts");
    for (int i = 0; i < 7; ++i) {
        const TestImage& image = kImages[i];
        writeSolid(dir + "/sprites/" + std::to_string(i + 1) + ".png", image.w, image.h,
                   {image.grey, image.grey, image.grey});
    }
    writeSolid(dir + "/sprites/play.png", kPlayW, kPlayH, kPlayColour);
    std::filesystem::copy_file(std::string(TONEFALL_SOURCE_DIR) + "/resources/fonts/Oduda-Bold.otf",
                               dir + "/fonts/Oduda-Bold.otf");
    return dir;
}

// The list is emptied before the base class draws, so records() holds one frame and not a growing
// history.
void RecordingRenderer::render(engine::Scene* scene) {
    m_records.clear();
    GLRenderer::render(scene);
}

// The quad is copied, while the texture is kept as a bare pointer that the record does not own.
// Passing the call on keeps the picture real for the pixel checks.
void RecordingRenderer::submitQuad(const engine::Quad& quad, engine::Texture* texture,
                                   engine::ProgramState* state) {
    m_records.push_back({quad, texture});
    GLRenderer::submitQuad(quad, texture, state);
}

// ensureGl() heeds its size only on the first call in a process, so this has to come before any
// smaller request.
HelloWorld* launch(RecordingRenderer& renderer) {
    // The first surface of the process sets its size: big enough for the whole frame.
    if (!gametest::ensureGl(kFrameH))
        return nullptr;
    // The loudness is process-wide; without this a value set by an earlier test would carry over
    // into the new scene.
    sum.store(0.0f);
    // launchGame() resets the runtime, so the recording renderer is installed after it. The
    // runtime gets the address of the caller's object, which must outlive the frames drawn with
    // it.
    HelloWorld* scene = gametest::launchGame(kFrameW, kFrameH, resources());
    if (scene)
        engine::Runtime::getInstance()->setRenderer(&renderer);
    return scene;
}

// `image` counts from 0 and the files from 1, so image 2 loads sprites/3.png. When creation fails
// the scene is left untouched.
Note* place(HelloWorld* scene, int image, int type, float x, float y, float speedY) {
    Note* note = Note::create("sprites/" + std::to_string(image + 1) + ".png");
    if (!note)
        return nullptr;
    // create() takes only the image path, so type, position and speed are set afterwards, before
    // the scene adopts the note.
    GameTestPeer::retype(note, type);
    note->setPosition(x, y);
    GameTestPeer::setSpeedY(note, speedY);
    GameTestPeer::adoptNote(scene, note);
    return note;
}

void swipe(const std::vector<Point>& points) {
    std::vector<engine::Vec2> at;
    for (const Point& p : points)
        at.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    gametest::swipe(at);
}

::testing::AssertionResult sameDrawing(const std::vector<DrawnQuad>& expected,
                                       const std::vector<RecordingRenderer::Record>& drawn) {
    // Design units; the engine works in float on coordinates of a few thousand.
    constexpr double kTolerance = 0.01;
    // Checked first because the loop indexes both lists with the same i.
    if (expected.size() != drawn.size())
        return ::testing::AssertionFailure() << "quad count" << listing(expected, drawn);
    for (size_t i = 0; i < expected.size(); ++i) {
        const DrawnQuad& e = expected[i];
        const engine::Quad& q = drawn[i].quad;
        bool same = true;
        if (e.kind == Kind::Note || e.kind == Kind::Play) {
            // Both sides number the corners BL, BR, TL, TR, so a quad that is mirrored or turned
            // fails even if it covers the same area.
            for (int c = 0; c < 4; ++c)
                same = same && near(corner(q, c), e.corners[c], kTolerance);
            if (e.kind == Kind::Note)
                for (const engine::QuadVertex& v : q.corners)
                    same = same && v.color.a == e.opacity;
        } else {
            // A label's size depends on the font, so it is not compared. The box must be
            // axis-aligned, unmirrored and more than one unit wide and high, with its centre in
            // place: corners (500,900) and (580,1020) give (540,960).
            const Point bl = corner(q, 0), br = corner(q, 1), tl = corner(q, 2), tr = corner(q, 3);
            const bool upright = std::fabs(bl.y - br.y) <= kTolerance &&
                                 std::fabs(tl.y - tr.y) <= kTolerance &&
                                 std::fabs(bl.x - tl.x) <= kTolerance && std::fabs(br.x - tr.x) <= kTolerance;
            const Point centre{(bl.x + tr.x) * 0.5, (bl.y + tr.y) * 0.5};
            same = upright && br.x - bl.x > 1 && tl.y - bl.y > 1 && near(centre, e.centre(), kTolerance);
        }
        if (!same)
            return ::testing::AssertionFailure() << "quad " << i << " (" << framemodel::kindName(e.kind)
                                                 << ") differs" << listing(expected, drawn);
    }
    return ::testing::AssertionSuccess();
}

std::array<int, 4> pixelAt(Point design) {
    const std::vector<uint8_t> pixels = readFrame();
    // Two design units make one pixel: x 541 becomes 270.5 and then column 270. Rows are stored
    // bottom-up, so y needs no flip.
    const int x = static_cast<int>(std::floor(design.x * kFrameW / kW));
    const int y = static_cast<int>(std::floor(design.y * kFrameH / kH));
    // The right and top borders already lie outside, as x 1080 gives column 540. The -1 values
    // cannot be mistaken for a real pixel.
    if (x < 0 || y < 0 || x >= kFrameW || y >= kFrameH)
        return {-1, -1, -1, -1};
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * kFrameW + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

::testing::AssertionResult samePicture(const std::vector<DrawnQuad>& expected,
                                       const std::vector<RecordingRenderer::Record>& drawn, int* checked) {
    if (expected.size() != drawn.size())
        return ::testing::AssertionFailure() << "quad count" << listing(expected, drawn);
    // A pixel and a half from every edge, so that how edges rasterise does not matter.
    constexpr double kMargin = 3.0;
    // Labels' boxes are what the renderer drew (the text's extent is the font's).
    std::vector<std::array<Point, 4>> outlines;
    for (size_t i = 0; i < expected.size(); ++i) {
        std::array<Point, 4> c = expected[i].corners;
        if (expected[i].kind != Kind::Note && expected[i].kind != Kind::Play)
            for (int k = 0; k < 4; ++k)
                c[k] = corner(drawn[i].quad, k);
        outlines.push_back(c);
    }
    const std::vector<uint8_t> pixels = readFrame();
    // Sample points as (u, v) within the quad: the centre and the middle of each quarter.
    const double at[5][2] = {{0.5, 0.5}, {0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
    int compared = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].kind != Kind::Note && expected[i].kind != Kind::Play)
            continue;
        const std::array<Point, 4>& c = outlines[i];
        for (const auto& uv : at) {
            // The inverse of localCoordinates(). BL (100,200), BR (220,200), TL (100,248) with
            // (0.25, 0.75) give (130,236).
            const Point p{c[0].x + uv[0] * (c[1].x - c[0].x) + uv[1] * (c[2].x - c[0].x),
                          c[0].y + uv[0] * (c[1].y - c[0].y) + uv[1] * (c[2].y - c[0].y)};
            // Besides skipping the frame's border, this keeps the pixel index below in range:
            // columns 1 to 538, rows 1 to 958.
            if (p.x < kMargin || p.y < kMargin || p.x > kW - kMargin || p.y > kH - kMargin)
                continue;
            bool clear = true;
            // The quad's own outline is tested too, so a very small quad may yield no points.
            // Points inside a label are dropped because the model does not know its glyphs'
            // pixels.
            for (size_t j = 0; j < outlines.size() && clear; ++j) {
                const bool label = expected[j].kind != Kind::Note && expected[j].kind != Kind::Play;
                clear = distanceToEdges(outlines[j], p) >= kMargin && !(label && inside(outlines[j], p));
            }
            if (!clear)
                continue;
            // Blend what covers the point, bottom to top. A note's opacity o acts twice
            // (vertex colour, then the hue shader): its grey comes out scaled by o², with
            // coverage o²; greys keep their colour at any hue.
            double rgb[3] = {0, 0, 0};
            int layers = 0;
            // Goes through the quads in drawing order over black, since each layer blends with
            // what lies beneath it.
            for (size_t j = 0; j < expected.size(); ++j) {
                if (!inside(outlines[j], p))
                    continue;
                ++layers;
                if (expected[j].kind == Kind::Play) {
                    for (int k = 0; k < 3; ++k)
                        rgb[k] = kPlayColour[k];
                    continue;
                }
                // For opacity 128 and grey 250, a is about 0.252: over black the result is about
                // 63, over the blue button about (63, 63, 254).
                const double o = expected[j].opacity / 255.0;
                const double a = o * o;
                for (int k = 0; k < 3; ++k)
                    rgb[k] = kImages[expected[j].image].grey * a + rgb[k] * (1 - a);
            }
            const int x = static_cast<int>(std::floor(p.x * kFrameW / kW));
            const int y = static_cast<int>(std::floor(p.y * kFrameH / kH));
            const uint8_t* px = &pixels[(static_cast<size_t>(y) * kFrameW + x) * 4];
            // The allowance grows with the layers, as each blend can add a rounding error: two
            // layers allow a difference of 4.
            for (int k = 0; k < 3; ++k)
                if (std::fabs(px[k] - rgb[k]) > 2 + layers)
                    return ::testing::AssertionFailure()
                           << "pixel at (" << p.x << "," << p.y << ") inside quad " << i << " is ("
                           << int(px[0]) << "," << int(px[1]) << "," << int(px[2]) << "), not (" << rgb[0]
                           << "," << rgb[1] << "," << rgb[2] << ")" << listing(expected, drawn);
            ++compared;
        }
    }
    // Success with a count of 0 means that every point was skipped, so a test should look at the
    // count. On failure it is not written.
    if (checked)
        *checked = compared;
    return ::testing::AssertionSuccess();
}

} // namespace frames
