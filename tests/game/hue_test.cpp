// The colour matrices, and the hue sprite's uniforms and pixels on a headless GL context.
#include "game_test_support.h"

#include "engine/FileUtils.h"
#include "engine/GLProgram.h"
#include "engine/GLRenderer.h"
#include "engine/Image.h"
#include "engine/Runtime.h"
#include "engine/ShaderProgram.h"
#include "engine/TextureCache.h"
#include "notes/HueMatrix.h"
#include "notes/SpriteWithHue.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Matrix = std::array<std::array<float, 3>, 3>;
constexpr float kPi = 3.1415927f;

Matrix hue(float h) {
    float m[3][3];
    hueMatrix(m, h);
    Matrix out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i][j] = m[i][j];
    return out;
}

// The closed form: rows (p, q, r), (r, p, q), (q, r, p).
Matrix closedForm(double h) {
    const double c = std::cos(h), s = std::sin(h);
    const double p = (1 + 2 * c) / 3, q = (1 - c) / 3 + s / std::sqrt(3.0),
                 r = (1 - c) / 3 - s / std::sqrt(3.0);
    return {{{float(p), float(q), float(r)}, {float(r), float(p), float(q)}, {float(q), float(r), float(p)}}};
}

::testing::AssertionResult matrixNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!(std::fabs(actual[i][j] - expected[i][j]) <= tolerance))
                return ::testing::AssertionFailure() << "element [" << i << "][" << j << "] is "
                                                     << actual[i][j] << ", expected " << expected[i][j];
    return ::testing::AssertionSuccess();
}

TEST(HueMatrix, ZeroIsTheIdentityAndPiTurnsRedToCyanThirds) {
    EXPECT_TRUE(matrixNear(hue(0.0f), {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1e-6f));
    const float third = 1.0f / 3.0f, twoThirds = 2.0f / 3.0f;
    EXPECT_TRUE(matrixNear(
        hue(kPi),
        {{{-third, twoThirds, twoThirds}, {twoThirds, -third, twoThirds}, {twoThirds, twoThirds, -third}}},
        1e-6f));
}

// The matrix as the five steps build it, bit for bit. Worked out once in Python: the
// rotation tables filled with the float constants, sin and cos of the float hue in
// double rounded to float, and each product element b0*a0 + b1*a1 + b2*a2 rounded to
// float after every operation, in that order. The closed form (p, q, r) rounded to float
// differs from these in two to eight of the nine elements at every hue listed.
TEST(HueMatrix, FiveStepsBitForBit) {
    struct Case {
        float hue;
        float m[9]; // row after row
    } cases[] = {
        {0.0f, {1.0f, 0.0f, 0.0f, -2.98023224e-08f, 0.99999994f, 0.0f, -2.98023224e-08f, 0.0f, 0.99999994f}},
        {3.1415927f,
         {-0.333333373f, 0.666666627f, 0.666666746f, 0.666666687f, -0.333333284f, 0.666666627f, 0.666666627f,
          0.666666687f, -0.333333313f}},
        {2.073451f,
         {0.0121642351f, 0.999853849f, -0.0120181143f, -0.0120181143f, 0.0121643245f, 0.99985373f,
          0.99985379f, -0.0120180473f, 0.0121642966f}},
        {-0.01f,
         {0.999966681f, -0.0057567372f, 0.00579007575f, 0.0057900548f, 0.999966741f, -0.0057567656f,
          -0.0057567656f, 0.0057901144f, 0.999966621f}},
        // An ordinary note's hue after 125 frames.
        {-1.24999917f,
         {0.543548763f, -0.319670826f, 0.776122093f, 0.776121974f, 0.543548822f, -0.319670767f, -0.319670796f,
          0.776122034f, 0.543548763f}},
        {1.5f,
         {0.380491436f, 0.885658264f, -0.266149759f, -0.266149759f, 0.380491436f, 0.885658205f, 0.885658264f,
          -0.266149729f, 0.380491465f}},
        {7.0f,
         {0.835934818f, 0.461343974f, -0.297278792f, -0.297278821f, 0.835934818f, 0.461343944f, 0.461343974f,
          -0.297278821f, 0.835934818f}},
        {-300.0f,
         {0.318602234f, 0.917908192f, -0.236510485f, -0.236510456f, 0.318602294f, 0.917908192f, 0.917908192f,
          -0.236510426f, 0.318602234f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hue);
        const Matrix m = hue(c.hue);
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(m[static_cast<size_t>(i / 3)][static_cast<size_t>(i % 3)], c.m[i]) << "element " << i;
    }
}

TEST(HueMatrix, FollowsTheClosedFormAndKeepsGreyAtEveryHue) {
    // Ordinary notes use -0.01 n unwrapped; nothing wraps hues beyond 2 pi either.
    for (float h : {0.01f, -0.01f, 1.0f, 2.073451f, 3.0f, -5.52f, 7.0f, 40.0f, -300.0f}) {
        SCOPED_TRACE(h);
        const Matrix m = hue(h);
        EXPECT_TRUE(matrixNear(m, closedForm(h), 2e-6f));
        // A row vector (g, g, g) times M stays (g, g, g).
        for (float g : {0.25f, 0.5f, 1.0f})
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(g * m[0][j] + g * m[1][j] + g * m[2][j], g, 2e-6f);
    }
}

TEST(HueMatrix, RotationsOverwriteAllNineElements) {
    struct Case {
        void (*fill)(float[3][3], float, float);
        Matrix expected; // for s = 0.6, c = 0.8
    } cases[] = {
        {xRotateMat, {{{1, 0, 0}, {0, 0.8f, 0.6f}, {0, -0.6f, 0.8f}}}},
        {yRotateMat, {{{0.8f, 0, -0.6f}, {0, 1, 0}, {0.6f, 0, 0.8f}}}},
        {zRotateMat, {{{0.8f, 0.6f, 0}, {-0.6f, 0.8f, 0}, {0, 0, 1}}}},
    };
    for (const Case& c : cases) {
        float m[3][3];
        for (auto& row : m)
            for (float& v : row)
                v = std::numeric_limits<float>::quiet_NaN();
        c.fill(m, 0.6f, 0.8f);
        Matrix got;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                got[i][j] = m[i][j];
        EXPECT_TRUE(matrixNear(got, c.expected, 0.0f));
    }
}

TEST(HueMatrix, ProductIsRightWhenTheOutputIsEitherInput) {
    const float a0[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    const float b0[3][3] = {{2, -1, 0}, {0.5f, 3, 1}, {-2, 1, 4}};
    // c = b · a, summed in order.
    float expected[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            expected[i][j] = b0[i][0] * a0[0][j] + b0[i][1] * a0[1][j] + b0[i][2] * a0[2][j];
    for (int into = 0; into < 3; ++into) {
        SCOPED_TRACE(into == 0 ? "separate output" : into == 1 ? "output is a" : "output is b");
        float a[3][3], b[3][3], c[3][3] = {};
        std::copy(&a0[0][0], &a0[0][0] + 9, &a[0][0]);
        std::copy(&b0[0][0], &b0[0][0] + 9, &b[0][0]);
        float(*out)[3] = into == 0 ? c : into == 1 ? a : b;
        matrixMult(a, b, out);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_EQ(out[i][j], expected[i][j]) << i << "," << j;
    }
}

TEST(HueMatrix, ProductSumsEachElementLeftToRightInFloat) {
    // Row 0 of b is (1, 1e8, -1e8) and every column of a is (1, 1, 1): in float,
    // (1 + 1e8) - 1e8 is 0, while summed the other way round it would be 1.
    float a[3][3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    float b[3][3] = {{1, 1e8f, -1e8f}, {0, 0, 0}, {0, 0, 0}};
    float c[3][3];
    matrixMult(a, b, c);
    for (int j = 0; j < 3; ++j)
        EXPECT_EQ(c[0][j], 0.0f) << j;
}

// A hue sprite made straight from an image file.
class HueSprite : public SpriteWithHue {
public:
    static HueSprite* create(const std::string& file) {
        auto* sprite = new HueSprite();
        if (sprite->initWithFile(file)) {
            sprite->autorelease();
            return sprite;
        }
        sprite->release();
        return nullptr;
    }
};

::testing::AssertionResult valuesEqual(const std::vector<float>& actual, const std::vector<float>& expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " values, expected " << expected.size();
    for (size_t i = 0; i < actual.size(); ++i)
        if (actual[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "value " << i << " is " << actual[i] << ", expected " << expected[i];
    return ::testing::AssertionSuccess();
}

class HueSpriteTest : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    void SetUp() override {
        ASSERT_TRUE(gametest::ensureGl(kSize)) << "no headless GL";
        engine::Runtime::getInstance()->reset();
        m_dir = gametest::scratchDir(std::string("hue/") +
                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        engine::FileUtils::setResourceRoot(m_dir);
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        engine::Runtime::getInstance()->reset();
        engine::TextureCache::getInstance()->removeAllTextures();
        engine::ShaderProgramCache::getInstance()->removeAll();
    }

    // A solid square texture file in the resources folder.
    std::string solidImage(const std::string& name, std::array<uint8_t, 4> rgba) {
        engine::Image image;
        image.width = image.height = 16;
        for (int i = 0; i < 16 * 16; ++i)
            image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
        std::string error;
        EXPECT_TRUE(image.savePng(m_dir + "/" + name, error)) << error;
        return name;
    }

    // Draws the sprite alone at the centre of the frame and reads the centre pixel.
    std::array<int, 3> drawnCentre(engine::Node* sprite) {
        engine::Node* root = engine::Node::create();
        root->addChild(sprite);
        sprite->setPosition(kSize / 2.0f, kSize / 2.0f);
        m_renderer.renderTree(root, engine::Rect(0, 0, kSize, kSize), engine::Size(kSize, kSize));
        uint8_t p[4] = {};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(kSize / 2, kSize / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        root->removeChild(sprite, true);
        return {p[0], p[1], p[2]};
    }

    std::string m_dir;
    engine::GLRenderer m_renderer;
};

TEST_F(HueSpriteTest, SharedProgramIsRegisteredAndEachSpriteHasItsOwnState) {
    SpriteWithHue::s_initShader();
    ASSERT_NE(SpriteWithHue::s_shaderProgram, nullptr);
    EXPECT_EQ(engine::ShaderProgramCache::getInstance()->getProgram("SpriteWithHue"),
              SpriteWithHue::s_shaderProgram);

    const std::string file = solidImage("white.png", {255, 255, 255, 255});
    HueSprite* a = HueSprite::create(file);
    HueSprite* b = HueSprite::create(file);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->getProgramState() && b->getProgramState());
    EXPECT_NE(a->getProgramState(), b->getProgramState());
    EXPECT_NE(a->getProgram(), SpriteWithHue::s_shaderProgram);
    EXPECT_STREQ(a->getProgram()->getFragmentSource().c_str(), colorRotationShaderBody);
    // Fresh: hue 0, so the identity at full opacity.
    EXPECT_EQ(a->getHue(), 0.0f);
    EXPECT_TRUE(valuesEqual(gametest::uniformValues(a->getProgramState(), "u_alpha"), {1.0f}));
    EXPECT_TRUE(valuesEqual(
        gametest::uniformValues(a->getProgramState(), "u_hue"),
        {1.0f, 0.0f, 0.0f, -2.98023224e-08f, 0.99999994f, 0.0f, -2.98023224e-08f, 0.0f, 0.99999994f}));
}

TEST_F(HueSpriteTest, OpacityScalesTheMatrixAndSetsAlpha) {
    const std::string file = solidImage("white.png", {255, 255, 255, 255});
    // The matrix at hue 1.5 (as in FiveStepsBitForBit), each element times alpha in float
    // (worked out in Python); alpha is 127 / 255 rounded to float, 0.498039216.
    const std::vector<float> full = {0.380491436f, 0.885658264f, -0.266149759f, -0.266149759f, 0.380491436f,
                                     0.885658205f, 0.885658264f, -0.266149729f, 0.380491465f};
    const std::vector<float> half = {0.189499661f, 0.441092551f, -0.132553011f, -0.132553011f, 0.189499661f,
                                     0.441092521f, 0.441092551f, -0.132552996f, 0.189499676f};
    struct Case {
        uint8_t own;
        uint8_t parent; // passed down by the parent
        float alpha;
        std::vector<float> matrix;
    } cases[] = {{255, 255, 1.0f, full},
                 {127, 255, 0.498039216f, half},
                 {0, 255, 0.0f, std::vector<float>(9, 0.0f)},
                 {255, 127, 0.498039216f, half}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "own " << int(c.own) << ", parent " << int(c.parent));
        engine::Node* parent = engine::Node::create();
        HueSprite* sprite = HueSprite::create(file);
        ASSERT_NE(sprite, nullptr);
        parent->addChild(sprite);
        sprite->setHue(1.5f);
        parent->setOpacity(c.parent);
        sprite->setOpacity(c.own);
        EXPECT_EQ(sprite->alpha(), c.alpha);
        EXPECT_TRUE(valuesEqual(gametest::uniformValues(sprite->getProgramState(), "u_alpha"), {c.alpha}));
        EXPECT_TRUE(valuesEqual(gametest::uniformValues(sprite->getProgramState(), "u_hue"), c.matrix));
    }
}

TEST_F(HueSpriteTest, SetHueRebuildsTheMatrixAndLeavesAlphaAlone) {
    HueSprite* sprite = HueSprite::create(solidImage("white.png", {255, 255, 255, 255}));
    ASSERT_NE(sprite, nullptr);
    sprite->setOpacity(200);
    sprite->getProgramState()->setUniformFloat("u_alpha", 0.125f);
    sprite->setHue(-12.5f);
    EXPECT_EQ(sprite->getHue(), -12.5f);
    EXPECT_TRUE(valuesEqual(gametest::uniformValues(sprite->getProgramState(), "u_alpha"), {0.125f}));
    // Hue -12.5 by the five steps, times alpha 200 / 255 = 0.784313738 (Python, as above).
    EXPECT_TRUE(valuesEqual(gametest::uniformValues(sprite->getProgramState(), "u_hue"),
                            {0.783162475f, 0.0306077544f, -0.0294565018f, -0.0294565223f, 0.783162475f,
                             0.0306077562f, 0.0306077339f, -0.0294565f, 0.783162475f}));
}

TEST_F(HueSpriteTest, DrawnPixelsAreTurnedAndFadedTwice) {
    struct Case {
        const char* what;
        std::array<uint8_t, 4> texel;
        float hue;
        uint8_t opacity;
        std::array<int, 3> expected;
    } cases[] = {
        {"red, hue 0", {255, 0, 0, 255}, 0.0f, 255, {255, 0, 0}},
        // Row 0 of the matrix at pi: (-1/3, 2/3, 2/3); the negative channel clamps to 0.
        {"red, hue pi", {255, 0, 0, 255}, kPi, 255, {0, 170, 170}},
        {"red, hue 2pi/3 is green", {255, 0, 0, 255}, 2.0943951f, 255, {0, 255, 0}},
        {"green, hue 2pi/3 is blue", {0, 255, 0, 255}, 2.0943951f, 255, {0, 0, 255}},
        {"grey at any hue", {128, 128, 128, 255}, 4.0f, 255, {128, 128, 128}},
        // The opacity acts through the vertex colour and again through the shader.
        {"red at opacity 127", {255, 0, 0, 255}, 0.0f, 127, {63, 0, 0}},
        {"red at opacity 0", {255, 0, 0, 255}, 0.0f, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::to_string(c.texel[0]) + "-" + std::to_string(c.texel[1]) + "-" +
                                 std::to_string(c.texel[2]) + ".png";
        HueSprite* sprite = HueSprite::create(solidImage(name, c.texel));
        ASSERT_NE(sprite, nullptr);
        sprite->setHue(c.hue);
        sprite->setOpacity(c.opacity);
        const std::array<int, 3> got = drawnCentre(sprite);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.expected[i], 2) << "channel " << i;
    }
}

} // namespace
