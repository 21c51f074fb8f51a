// The colour matrices, and the hue sprite's uniforms and pixels on a headless GL context.
#include "GameTestSupport.h"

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

// A uniform's current values in a program state (engine-internal view).
std::vector<float> uniform(engine::ProgramState* state, const char* name) {
    const engine::GLProgram& program = *state->impl()->program;
    const int index = program.findUniform(name);
    if (index < 0)
        return {};
    const engine::UniformInfo& u = program.uniforms()[static_cast<size_t>(index)];
    const float* v = state->impl()->values.data() + u.offset;
    return std::vector<float>(v, v + u.floats);
}

std::vector<float> flat(const Matrix& m, float scale) {
    std::vector<float> out;
    for (const auto& row : m)
        for (float v : row)
            out.push_back(v * scale);
    return out;
}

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
    EXPECT_TRUE(valuesEqual(uniform(a->getProgramState(), "u_alpha"), {1.0f}));
    EXPECT_TRUE(valuesEqual(uniform(a->getProgramState(), "u_hue"), flat(hue(0.0f), 1.0f)));
}

TEST_F(HueSpriteTest, OpacityScalesTheMatrixAndSetsAlpha) {
    const std::string file = solidImage("white.png", {255, 255, 255, 255});
    struct Case {
        uint8_t own;
        uint8_t parent; // passed down by the parent
        float alpha;
    } cases[] = {{255, 255, 1.0f}, {127, 255, 127.0f / 255.0f}, {0, 255, 0.0f}, {255, 127, 127.0f / 255.0f}};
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
        EXPECT_TRUE(valuesEqual(uniform(sprite->getProgramState(), "u_alpha"), {c.alpha}));
        float m[3][3];
        hueMatrix(m, 1.5f);
        premultiplyAlpha(m, c.alpha);
        EXPECT_TRUE(valuesEqual(uniform(sprite->getProgramState(), "u_hue"),
                                std::vector<float>(&m[0][0], &m[0][0] + 9)));
    }
}

TEST_F(HueSpriteTest, SetHueRebuildsTheMatrixAndLeavesAlphaAlone) {
    HueSprite* sprite = HueSprite::create(solidImage("white.png", {255, 255, 255, 255}));
    ASSERT_NE(sprite, nullptr);
    sprite->setOpacity(200);
    sprite->getProgramState()->setUniformFloat("u_alpha", 0.125f);
    sprite->setHue(-12.5f);
    EXPECT_EQ(sprite->getHue(), -12.5f);
    EXPECT_TRUE(valuesEqual(uniform(sprite->getProgramState(), "u_alpha"), {0.125f}));
    float m[3][3];
    hueMatrix(m, -12.5f);
    premultiplyAlpha(m, 200.0f / 255.0f);
    EXPECT_TRUE(
        valuesEqual(uniform(sprite->getProgramState(), "u_hue"), std::vector<float>(&m[0][0], &m[0][0] + 9)));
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
