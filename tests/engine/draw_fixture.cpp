/*
 * Runs drawing tests against one headless GL surface that is opened on first use and closed after
 * the last test. Set-up makes the context current, resets the runtime and points resource lookup
 * at an empty folder for the test; tear-down checks for GL errors and empties the caches. In
 * between, a test writes PNG fixtures, renders a node tree and examines the copy of the frame read
 * back into memory.
 */
#include "draw_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {
class SurfaceEnvironment : public ::testing::Environment {
public:
    // The caches are emptied before the surface closes, because their GL objects can only be
    // deleted while the context exists.
    void TearDown() override {
        engine::TextureCache::getInstance()->removeAllTextures();
        engine::ShaderProgramCache::getInstance()->removeAll();
        sharedSurface().close();
    }
};
// Registration happens during static initialisation, before the tests run. GoogleTest takes
// ownership of the environment, so it is not deleted here.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new SurfaceEnvironment());
} // namespace

engine::HeadlessSurface& sharedSurface() {
    static engine::HeadlessSurface s_surface;
    // A failed create leaves the surface closed, so the next call tries again; callers have to
    // check isOpen.
    if (!s_surface.isOpen())
        s_surface.create(DrawTest::kSize, DrawTest::kSize, engine::GLContextAttrs());
    return s_surface;
}

void DrawTest::SetUp() {
    ASSERT_TRUE(sharedSurface().isOpen()) << "no headless GL";
    ASSERT_TRUE(sharedSurface().makeCurrent());
    engine::Runtime::getInstance()->reset();
    engine::setLogSink(&DrawTest::captureLog, this);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite and test name together keep the folders apart, as in
    // "MenuTest.ACallbackMayTakeTheMenuDown". Clearing the folder first stops files of an earlier
    // run from satisfying a lookup.
    m_dir =
        std::string(TONEFALL_BINARY_DIR) + "/draw_fixtures/" + info->test_suite_name() + "." + info->name();
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    engine::FileUtils::setResourceRoot(m_dir);
}

void DrawTest::TearDown() {
    // Checked before the clean-up, so an error raised by the releases below is not blamed on the
    // test body.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    if (HasFailure())
        for (const std::string& line : m_log)
            std::printf("log: %s\n", line.c_str());
    engine::Runtime::getInstance()->reset();
    engine::TextureCache::getInstance()->removeAllTextures();
    engine::ShaderProgramCache::getInstance()->removeAll();
    engine::FileUtils::setResourceRoot("");
    // The sink holds a pointer to this fixture and must be detached before the fixture is
    // destroyed.
    engine::setLogSink(nullptr, nullptr);
}

// Returns the name relative to the resource root, not the full path, so the result can go straight
// to an engine loader. The caller supplies w * h pixels with channels in 0 to 255; the narrowing
// cast would turn 256 into 0.
std::string DrawTest::writePng(const std::string& name, int w, int h, const std::vector<Rgba>& pixels) {
    engine::Image image;
    image.width = w;
    image.height = h;
    for (const Rgba& p : pixels)
        for (int c : p)
            image.pixels.push_back(static_cast<uint8_t>(c));
    const std::string path = m_dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string error;
    EXPECT_TRUE(image.savePng(path, error)) << error;
    return name;
}

std::string DrawTest::writeSolidPng(const std::string& name, int w, int h, Rgba colour) {
    return writePng(name, w, h, std::vector<Rgba>(static_cast<size_t>(w) * h, colour));
}

void DrawTest::renderTree(engine::Node* root) {
    m_renderer.renderTree(root, engine::Rect(0, 0, kSize, kSize), engine::Size(kSize, kSize));
    m_frame = frame();
}

std::vector<uint8_t> DrawTest::frame() const {
    std::vector<uint8_t> pixels(static_cast<size_t>(kSize) * kSize * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

Rgba DrawTest::pixel(int x, int y) const {
    // GL returns the bottom row first, so no flip is needed: pixel (1, 2) starts at byte (2 * 128
    // + 1) * 4 = 1028. There is no bounds check, and a frame must have been read before.
    const uint8_t* p = &m_frame[(static_cast<size_t>(y) * kSize + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The upper bounds are exclusive. A channel has to exceed 8 to count, so faint rounding residue
// stays dark, and alpha plays no part.
int DrawTest::countLit(int x0, int y0, int x1, int y1) const {
    int lit = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            Rgba p = pixel(x, y);
            if (p[0] > 8 || p[1] > 8 || p[2] > 8)
                ++lit;
        }
    return lit;
}

void DrawTest::captureLog(int priority, const char* tag, const char* text, void* user) {
    static_cast<DrawTest*>(user)->m_log.push_back(std::to_string(priority) + "/" + tag + ": " + text);
}

int DrawTest::errorLines() const {
    int n = 0;
    // Searching backwards from position 0 makes this a prefix test: "6/x: y" counts, while "16/x:
    // y" or a "6/" inside the text does not.
    for (const std::string& line : m_log)
        if (line.rfind("6/", 0) == 0)
            ++n;
    return n;
}

::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance) {
    // Each channel is compared on its own, alpha included. With the default tolerance of 1, 254
    // matches 255 and 253 does not.
    for (int c = 0; c < 4; ++c)
        if (std::abs(actual[c] - expected[c]) > tolerance)
            return ::testing::AssertionFailure()
                   << "(" << actual[0] << "," << actual[1] << "," << actual[2] << "," << actual[3]
                   << ") is not (" << expected[0] << "," << expected[1] << "," << expected[2] << ","
                   << expected[3] << ")";
    return ::testing::AssertionSuccess();
}
