/*
 * Checks shader programs and their uniform values by drawing small sprites and reading pixels
 * back. ShaderProgram::create compiles and links, and programs of equal sources share one
 * GLProgram. Setting a program on a node gives it a new ProgramState, which holds that node's own
 * uniform values until it is drawn. The order is therefore program first, then uniforms, then
 * renderTree, then the pixels.
 */
#include "draw_fixture.h"
#include "hue_shader_source.h"

#include "engine/GLProgram.h"
#include "engine/ProgramState.h"
#include "engine/Sprite.h"

using engine::Node;
using engine::ProgramState;
using engine::ShaderProgram;
using engine::Sprite;

namespace {
// Reads the same by rows and by columns, so it cannot reveal a mix-up of the two; kRotateChannels
// is there for that.
const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Columns (0,0,1), (1,0,0), (0,1,0): red goes to blue, green to red, blue to green.
// Read as rows instead, red would go to green.
const float kRotateChannels[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};

// Returns null when the image does not load, so callers assert on the result before using it.
Sprite* hueSprite(const std::string& file, const float hue[9], float alpha) {
    Sprite* sprite = Sprite::create(file);
    if (!sprite)
        return nullptr;
    // Must come before the uniforms: setting a program replaces the state, and values put on the
    // old one would be lost.
    sprite->setProgram(ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag));
    // A program that fails to build is null, and a node given a null program has no state to set
    // values on.
    if (ProgramState* state = sprite->getProgramState()) {
        state->setUniformMat3("u_hue", hue);
        state->setUniformFloat("u_alpha", alpha);
    }
    return sprite;
}
} // namespace

TEST_F(DrawTest, ProgramStateUniformsChangeWhatASpriteDraws) {
    writePng("rgb.png", 3, 1, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}});
    Node* root = Node::create();
    // Side by side in one frame, all from one GL program, each with its own values.
    Sprite* identity = hueSprite("rgb.png", kIdentity, 1.0f);
    Sprite* rotated = hueSprite("rgb.png", kRotateChannels, 1.0f);
    Sprite* faded = hueSprite("rgb.png", kIdentity, 0.5f);
    ASSERT_TRUE(identity && rotated && faded);
    // The half units put the edges on whole pixels: 10.5 - 1.5 = 9 for a width of 3, so each texel
    // fills exactly one pixel.
    identity->setPosition(10.5f, 10.5f); // pixels 9..11 on row 10
    rotated->setPosition(20.5f, 10.5f);
    faded->setPosition(30.5f, 10.5f);
    for (Sprite* s : {identity, rotated, faded})
        root->addChild(s);
    // The GL program is shared while the states are not, which is what lets three sprites draw
    // with different values in one frame.
    EXPECT_EQ(identity->getProgram()->getGLProgram(), rotated->getProgram()->getGLProgram());
    EXPECT_NE(identity->getProgramState(), rotated->getProgramState());
    renderTree(root);
    EXPECT_TRUE(near(pixel(9, 10), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(10, 10), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(11, 10), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(19, 10), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(20, 10), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(21, 10), {0, 255, 0, 255}));
    // Alpha 0.5 over black: rgb unchanged by the matrix, blended with 1 - 0.5.
    EXPECT_TRUE(near(pixel(29, 10), {255, 0, 0, 255}));

    // New values are picked up on the next frame; the neighbour keeps its own.
    rotated->getProgramState()->setUniformMat3("u_hue", kIdentity);
    identity->getProgramState()->setUniformFloat("u_alpha", 0.0f);
    renderTree(root);
    // The middle texel is green in the image. It was red under the rotated channels and shows its
    // own colour again under the identity.
    EXPECT_TRUE(near(pixel(20, 10), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel(9, 10), {255, 0, 0, 255})); // premultiplied: rgb adds, alpha 0 covers nothing
}

TEST_F(DrawTest, HalfAlphaHalvesCoverageOverAColour) {
    writeSolidPng("blue.png", 4, 4, {0, 0, 255, 255});
    writeSolidPng("red.png", 4, 4, {255, 0, 0, 255});
    Node* root = Node::create();
    Sprite* below = Sprite::create("blue.png");
    // The matrix scales the colour and u_alpha the coverage, so both carry the 0.5 to make a
    // premultiplied half-transparent red.
    const float half[9] = {0.5f, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f};
    Sprite* above = hueSprite("red.png", half, 0.5f); // the game premultiplies the matrix by alpha
    ASSERT_TRUE(below && above);
    below->setPosition(8, 8);
    above->setPosition(8, 8);
    root->addChild(below);
    root->addChild(above);
    renderTree(root);
    // Red adds 255 × 0.5, about 128, and the blue below keeps 255 × (1 - 0.5), about 128.
    EXPECT_TRUE(near(pixel(8, 8), {128, 0, 128, 255}, 2));
}

TEST_F(DrawTest, UniformNamesTheProgramLacksDoNothing) {
    writeSolidPng("red.png", 4, 4, {255, 0, 0, 255});
    Sprite* sprite = hueSprite("red.png", kIdentity, 1.0f);
    ASSERT_NE(sprite, nullptr);
    ProgramState* state = sprite->getProgramState();
    EXPECT_TRUE(state->hasUniform("u_hue"));
    EXPECT_TRUE(state->hasUniform("u_alpha"));
    EXPECT_FALSE(state->hasUniform("u_missing"));
    state->setUniformFloat("u_missing", 3.0f);
    state->setUniformMat3("u_missing", kRotateChannels);
    // A null name or null matrix is ignored in the same way as an unknown name.
    state->setUniformFloat(nullptr, 1.0f);
    state->setUniformMat3("u_hue", nullptr);
    // A float set on the matrix, or a matrix on the float, does nothing either.
    state->setUniformFloat("u_hue", 0.0f);
    state->setUniformMat3("u_alpha", kRotateChannels);
    // The default sprite program has no u_hue at all.
    Sprite* plain = Sprite::create("red.png");
    plain->setProgram(ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert,
                                            ShaderProgram::kPositionTextureColorFrag));
    plain->getProgramState()->setUniformMat3("u_hue", kRotateChannels);
    plain->getProgramState()->setUniformFloat("u_alpha", 0.0f);
    Node* root = Node::create();
    sprite->setPosition(10, 10);
    plain->setPosition(30, 10);
    root->addChild(sprite);
    root->addChild(plain);
    renderTree(root);
    // Still red, so the mismatched calls left u_hue and u_alpha alone; a zeroed matrix would have
    // made this black.
    EXPECT_TRUE(near(pixel(10, 10), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(30, 10), {255, 0, 0, 255}));
    // The ignored calls are silent as well: no error line is written for them.
    EXPECT_EQ(errorLines(), 0);
}

TEST_F(DrawTest, UnsetUniformsReadZeroEvenWhenAnotherStateOfTheProgramSetThem) {
    writeSolidPng("red.png", 4, 4, {255, 0, 0, 255});
    Sprite* set = hueSprite("red.png", kIdentity, 1.0f);
    Sprite* unset = Sprite::create("red.png");
    ASSERT_TRUE(set && unset);
    // No uniform is set on this state. GL keeps uniform values in the program object, which both
    // sprites share, so the values of the other sprite would show here unless this state's zeros
    // are written before the draw.
    unset->setProgram(ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag));
    set->setPosition(10, 10);
    unset->setPosition(30, 10);
    Node* root = Node::create();
    // Added first and so drawn first, which puts its values into the shared program before the
    // unset sprite draws.
    root->addChild(set);
    root->addChild(unset);
    renderTree(root);
    EXPECT_TRUE(near(pixel(10, 10), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(30, 10), {0, 0, 0, 255})); // zero matrix, zero alpha
}

TEST_F(DrawTest, ProgramsOfTheSameSourcesShareOneLinkedProgram) {
    // Programs from elsewhere may be alive already, so the checks compare with this count and not
    // with zero.
    const size_t before = engine::GLProgram::liveCount();
    std::vector<ShaderProgram*> programs;
    for (int i = 0; i < 50; ++i) {
        ShaderProgram* p = ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag);
        ASSERT_NE(p, nullptr);
        p->retain();
        programs.push_back(p);
    }
    EXPECT_EQ(engine::GLProgram::liveCount(), before + 1);
    for (ShaderProgram* p : programs)
        EXPECT_EQ(p->getGLProgram(), programs[0]->getGLProgram());
    EXPECT_EQ(programs[0]->getFragmentSource(), kHueFrag);
    // This gives back the test's own references. The creation references are still in the pool, so
    // the programs live until it is cleared below.
    for (ShaderProgram* p : programs)
        p->release();
    engine::AutoreleasePool::getInstance().clear();
    EXPECT_EQ(engine::GLProgram::liveCount(), before); // the last user took it down
}

TEST_F(DrawTest, SettingAProgramReplacesTheNodesProgramState) {
    ShaderProgram* hue = ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag);
    Node* node = Node::create();
    EXPECT_EQ(node->getProgramState(), nullptr);
    node->setProgram(hue);
    ProgramState* first = node->getProgramState();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(node->getProgram(), hue);
    // Keeps the old state alive after the node drops it. Without this its address could be reused
    // by the new state, and its reference count could not be read.
    first->retain();
    // Even the same program brings a new state, so uniform values set earlier do not survive this
    // call.
    node->setProgram(hue);
    EXPECT_NE(node->getProgramState(), first);
    EXPECT_EQ(first->getReferenceCount(), 1u); // the node let go of the old one
    first->release();
    node->setProgram(nullptr);
    EXPECT_EQ(node->getProgramState(), nullptr);
    EXPECT_EQ(node->getProgram(), nullptr);
}

TEST_F(DrawTest, CompileAndLinkErrorsYieldNullAndLogTheInfoLog) {
    struct Case {
        const char* vertex;
        const char* fragment;
        const char* expected;
    } cases[] = {
        {ShaderProgram::kPositionTextureColorNoMvpVert, "void main() { gl_FragColor = nonsense; }",
         "fragment stage does not compile"},
        {"void main() { gl_Position = ; }", ShaderProgram::kPositionTextureColorFrag,
         "vertex stage does not compile"},
        // Each stage compiles alone; the varying types disagree at link time.
        {"attribute vec4 a_position; varying vec3 v_x; void main() { v_x = a_position.xyz; gl_Position = "
         "a_position; }",
         "precision mediump float; varying vec4 v_x; void main() { gl_FragColor = v_x; }",
         "program does not link"},
    };
    for (const Case& c : cases) {
        m_log.clear();
        EXPECT_EQ(ShaderProgram::create(c.vertex, c.fragment), nullptr) << c.expected;
        ASSERT_EQ(m_log.size(), 1u) << c.expected;
        EXPECT_NE(m_log[0].find(c.expected), std::string::npos) << m_log[0];
        // The driver's own message differs between systems, so only its presence is checked, as at
        // least 21 characters beyond the expected text.
        EXPECT_GT(m_log[0].size(), std::string(c.expected).size() + 20) << "no info log: " << m_log[0];
        // Drivers often write several lines, but the message must reach the log as a single line.
        EXPECT_EQ(m_log[0].find('\n'), std::string::npos);
    }
    EXPECT_EQ(ShaderProgram::create(nullptr, kHueFrag), nullptr);
}

TEST_F(DrawTest, ShaderProgramCacheHoldsProgramsByName) {
    auto* cache = engine::ShaderProgramCache::getInstance();
    ShaderProgram* p = ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag);
    cache->addProgram(p, "SpriteWithHue");
    EXPECT_EQ(cache->getProgram("SpriteWithHue"), p);
    EXPECT_EQ(cache->getProgram("Other"), nullptr);
    // Drops the creation reference, so the count that follows shows that the cache retains what it
    // is given.
    engine::AutoreleasePool::getInstance().clear();
    EXPECT_EQ(p->getReferenceCount(), 1u); // the cache's
    ShaderProgram* q = ShaderProgram::create(ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag);
    // The cache held the last reference to p, so p must not be used after this call.
    cache->addProgram(q, "SpriteWithHue"); // replaces, releasing the old one
    EXPECT_EQ(cache->getProgram("SpriteWithHue"), q);
    cache->removeAll();
    EXPECT_EQ(cache->getProgram("SpriteWithHue"), nullptr);
}

TEST_F(DrawTest, GLResourcesComeBackOnANewContext) {
    writePng("rgb.png", 3, 1, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}});
    Node* root = Node::create();
    Sprite* rotated = hueSprite("rgb.png", kRotateChannels, 1.0f);
    ASSERT_NE(rotated, nullptr);
    rotated->setPosition(10.5f, 10.5f);
    root->addChild(rotated);
    renderTree(root);
    // Makes sure the picture was right before the context changes; otherwise the later checks
    // would say nothing about the reload.
    ASSERT_TRUE(near(pixel(9, 10), {0, 0, 255, 255}));

    // The context is lost: a new one, nothing of the old one carried over.
    engine::HeadlessSurface other;
    ASSERT_TRUE(other.create(kSize, kSize, engine::GLContextAttrs()));
    // The tree is not touched. The sprite and its uniform values outlive the context, so drawing
    // it again must give the same pixels without setting anything anew.
    engine::GLRenderer::reloadGLResources();
    renderTree(root);
    EXPECT_TRUE(near(pixel(9, 10), {0, 0, 255, 255}));
    EXPECT_TRUE(near(pixel(10, 10), {255, 0, 0, 255}));
    other.close();
    // Back on the shared context, everything made there again for the tests that follow.
    ASSERT_TRUE(sharedSurface().makeCurrent());
    // A second reload is needed because the GL objects just made belong to the context that was
    // closed.
    engine::GLRenderer::reloadGLResources();
    renderTree(root);
    EXPECT_TRUE(near(pixel(9, 10), {0, 0, 255, 255}));
}
