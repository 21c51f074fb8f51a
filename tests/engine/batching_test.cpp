// Merged drawing: sprites that share a program and a texture draw in one call, their
// uniform values carried per vertex, and small images share atlas pages. Every scene
// here is drawn merged and one draw per sprite, with and without atlas pages, and the
// frames must agree.
#include "draw_fixture.h"
#include "hue_shader_source.h"

#include "engine/GLProgram.h"
#include "engine/ProgramState.h"
#include "engine/Sprite.h"

#include <cmath>
#include <functional>
#include <random>

using engine::Node;
using engine::ProgramState;
using engine::ShaderProgram;
using engine::Sprite;

namespace {

// A vertex stage that reads a uniform of its own: such a program keeps drawing through
// its uniforms, merging only neighbours whose values agree.
const char* const kLiftVert = R"(
attribute vec4 a_position;
attribute vec2 a_texCoord;
attribute vec4 a_color;
uniform mat4 u_projection;
uniform float u_lift;
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
void main() {
    gl_Position = u_projection * (a_position + vec4(0.0, u_lift, 0.0, 0.0));
    v_fragmentColor = a_color;
    v_texCoord = a_texCoord;
}
)";

// Uniforms of the other float kinds ride along as well.
const char* const kTintFrag = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform highp vec4 u_tint;
uniform vec2 u_gain;
void main() {
    vec4 c = v_fragmentColor * texture2D(u_texture, v_texCoord);
    gl_FragColor = vec4(c.rgb * u_tint.rgb * u_gain.x, c.a * u_gain.y);
}
)";

// A hue turn about the grey axis, as the game's notes use it, as nine floats in column order.
void hueColumns(float hue, float alpha, float out[9]) {
    const float c = std::cos(hue), s = std::sin(hue);
    const float p = (1 + 2 * c) / 3, q = (1 - c) / 3 + s / 1.7320508f, r = (1 - c) / 3 - s / 1.7320508f;
    const float m[9] = {p, q, r, r, p, q, q, r, p};
    for (int i = 0; i < 9; ++i)
        out[i] = m[i] * alpha;
}

class BatchTest : public DrawTest {
protected:
    // Images with detail up to their edges (where an atlas page could bleed into a
    // neighbour), of odd sizes, and one too large for the atlas.
    void writeImages() {
        const int sizes[][2] = {{16, 16}, {23, 11}, {9, 31}, {40, 40}, {300, 20}};
        for (int i = 0; i < 5; ++i) {
            const int w = sizes[i][0], h = sizes[i][1];
            std::vector<Rgba> pixels;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
                    pixels.push_back({(x * 255) / w, (y * 255) / h, edge ? 255 : 60 * i,
                                      edge ? 255 : ((x + y) % 3 == 0 ? 90 : 230)});
                }
            m_images.push_back(writePng("img" + std::to_string(i) + ".png", w, h, pixels));
        }
    }

    // Builds and draws the scene with atlas pages or without, merged or one draw per sprite.
    std::vector<uint8_t> draw(const std::function<Node*()>& build, bool atlas, bool merging, int& calls) {
        engine::TextureCache* cache = engine::TextureCache::getInstance();
        cache->removeAllTextures();
        cache->setAtlasEnabled(atlas);
        m_renderer.setMerging(merging);
        Node* root = build();
        EXPECT_NE(root, nullptr);
        if (root)
            renderTree(root);
        cache->removeAllTextures();
        cache->setAtlasEnabled(true);
        m_renderer.setMerging(true);
        calls = m_renderer.getLastDrawCalls();
        return m_frame;
    }

    struct Difference {
        int largest = 0;
        int beyondOne = 0; // channels more than one level apart
    };
    static Difference compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        Difference d;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const int off = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
            d.largest = std::max(d.largest, off);
            d.beyondOne += off > 1 ? 1 : 0;
        }
        return d;
    }

    // Merged drawing against one draw per sprite, on the same textures: one level at most.
    // Against textures of their own (as before atlas pages), the filter's 8-bit weights may
    // round the other way where texels change sharply: two levels at most, and rarely.
    void compareAllWays(const std::function<Node*()>& build, int* mergedCalls = nullptr,
                        int* unmergedCalls = nullptr) {
        int calls = 0, single = 0, own = 0;
        const std::vector<uint8_t> merged = draw(build, true, true, calls);
        const std::vector<uint8_t> unmerged = draw(build, true, false, single);
        const std::vector<uint8_t> ownTextures = draw(build, false, false, own);
        int lit = 0;
        for (uint8_t v : merged)
            lit += v > 8 ? 1 : 0;
        EXPECT_GT(lit, static_cast<int>(merged.size() / 20)) << "the scene should cover the frame";
        const Difference batching = compare(merged, unmerged);
        EXPECT_LE(batching.largest, 1) << "merged against unmerged drawing";
        const Difference atlas = compare(merged, ownTextures);
        EXPECT_LE(atlas.largest, 2) << "atlas pages against textures of their own";
        EXPECT_LE(atlas.beyondOne, static_cast<int>(merged.size() / 10000));
        EXPECT_EQ(single, own);
        if (mergedCalls)
            *mergedCalls = calls;
        if (unmergedCalls)
            *unmergedCalls = single;
    }

    Sprite* programSprite(const std::string& image, const char* vertex, const char* fragment) {
        Sprite* sprite = Sprite::create(image);
        if (sprite)
            sprite->setProgram(ShaderProgram::create(vertex, fragment));
        return sprite;
    }

    std::vector<std::string> m_images;
};

} // namespace

TEST_F(BatchTest, HueSpritesOfDifferentValuesDrawAsOneCallAndLookTheSame) {
    writeImages();
    int merged = 0, unmerged = 0;
    compareAllWays(
        [&]() -> Node* {
            std::mt19937 random(7);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            Node* field = Node::create();
            field->setPosition(64, 64);
            field->setRotation(33.0f);
            for (int i = 0; i < 120; ++i) {
                // Small images only: they all share one atlas page.
                Sprite* s = programSprite(m_images[static_cast<size_t>(i % 4)],
                                          ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag);
                if (!s)
                    return nullptr;
                s->setPosition(unit(random) * 140 - 70, unit(random) * 140 - 70);
                s->setRotation(unit(random) * 360);
                s->setScale(0.5f + unit(random) * 1.5f);
                s->setOpacity(static_cast<uint8_t>(60 + i % 196));
                const float alpha = static_cast<float>(s->getDisplayedOpacity()) / 255.0f;
                float hue[9];
                hueColumns(unit(random) * 7.0f - 3.5f, alpha, hue);
                s->getProgramState()->setUniformMat3("u_hue", hue);
                s->getProgramState()->setUniformFloat("u_alpha", alpha);
                field->addChild(s);
            }
            return field;
        },
        &merged, &unmerged);
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(unmerged, 120);
}

TEST_F(BatchTest, OrderOfDrawingStaysAcrossProgramsTexturesAndZOrders) {
    writeImages();
    int merged = 0, unmerged = 0;
    compareAllWays(
        [&]() -> Node* {
            std::mt19937 random(11);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            Node* root = Node::create();
            for (int i = 0; i < 90; ++i) {
                const size_t image = static_cast<size_t>(i * 7 % 5); // the large one too
                Sprite* s = nullptr;
                switch (i % 5) {
                case 0:
                    s = Sprite::create(m_images[image]); // the default program
                    break;
                case 1: {
                    s = programSprite(m_images[image], kLiftVert, ShaderProgram::kPositionTextureColorFrag);
                    if (s)
                        s->getProgramState()->setUniformFloat("u_lift", static_cast<float>(i % 3) * 4.0f);
                    break;
                }
                case 2: {
                    s = programSprite(m_images[image], ShaderProgram::kPositionTextureColorNoMvpVert,
                                      kTintFrag);
                    if (s) {
                        // No setter for vectors: the values in their table order, u_gain then u_tint.
                        const float tint[4] = {unit(random), unit(random), unit(random), 1.0f};
                        s->getProgramState()->impl()->values[2] = tint[0];
                        s->getProgramState()->impl()->values[3] = tint[1];
                        s->getProgramState()->impl()->values[4] = tint[2];
                        s->getProgramState()->impl()->values[5] = tint[3];
                        s->getProgramState()->impl()->values[0] = 0.5f + unit(random); // u_gain
                        s->getProgramState()->impl()->values[1] = unit(random);
                        s->getProgramState()->impl()->stamp = engine::nextUniformStamp();
                    }
                    break;
                }
                default: {
                    s = programSprite(m_images[image], ShaderProgram::kPositionTextureColorNoMvpVert,
                                      kHueFrag);
                    if (s) {
                        float hue[9];
                        hueColumns(static_cast<float>(i), 1.0f, hue);
                        s->getProgramState()->setUniformMat3("u_hue", hue);
                        s->getProgramState()->setUniformFloat("u_alpha", 0.3f + 0.7f * unit(random));
                    }
                    break;
                }
                }
                if (!s)
                    return nullptr;
                s->setPosition(unit(random) * 128, unit(random) * 128);
                s->setRotation(unit(random) * 360);
                s->setScale(0.6f + unit(random));
                // Equal z-orders draw in order of addition; a few go above or below.
                root->addChild(s, i % 11 == 0 ? 1 : (i % 13 == 0 ? -1 : 0));
                if (i % 17 == 0) {
                    Sprite* under = Sprite::create(m_images[0]);
                    if (!under)
                        return nullptr;
                    under->setPosition(3, 3);
                    s->addChild(under, -1);
                }
            }
            return root;
        },
        &merged, &unmerged);
    EXPECT_LT(merged, unmerged);
}

// Where a GL takes GLSL ES 3.00 the per-sprite values pass flat; a stage whose words have
// no 3.00 form (gl_FragData) keeps the ES 1.00 variant, and still draws in one call.
TEST_F(BatchTest, AStageWithoutAnEs3FormStillBatches) {
    static const char* const kFragDataFrag = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec4 v_fragmentColor;
varying vec2 v_texCoord;
uniform sampler2D u_texture;
uniform float u_gain;
void main() {
    gl_FragData[0] = v_fragmentColor * texture2D(u_texture, v_texCoord) * u_gain;
}
)";
    writeImages();
    int merged = 0, unmerged = 0;
    compareAllWays(
        [&]() -> Node* {
            Node* field = Node::create();
            for (int i = 0; i < 12; ++i) {
                Sprite* s = programSprite(m_images[static_cast<size_t>(i % 4)],
                                          ShaderProgram::kPositionTextureColorNoMvpVert, kFragDataFrag);
                if (!s)
                    return nullptr;
                s->setPosition(static_cast<float>(10 + (i % 4) * 30), static_cast<float>(20 + (i / 4) * 40));
                s->setRotation(static_cast<float>(i * 29));
                s->getProgramState()->setUniformFloat("u_gain", 0.2f + 0.07f * static_cast<float>(i));
                field->addChild(s);
            }
            return field;
        },
        &merged, &unmerged);
    EXPECT_EQ(merged, 1);
    EXPECT_EQ(unmerged, 12);
}

// Far more quads than one index run of a draw holds, merged (20,000: the last ones
// land in the second piece of the one batch) and one draw per sprite: the last ten
// must land too. All but those ten have alpha 0, which draws nothing over black;
// neighbours turn the hue by different angles, so that unmerged, no two share a draw
// (white stays white).
TEST_F(BatchTest, ManyQuadsStillDrawTheLastOnes) {
    struct Case {
        const char* name;
        bool merging;
        int quads;
        int drawCalls;
    } cases[] = {{"merged past 16-bit indices", true, 20000, 2}, {"one draw per sprite", false, 1000, 1000}};
    writeSolidPng("dot.png", 2, 2, {255, 255, 255, 255});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_renderer.setMerging(c.merging);
        Node* root = Node::create();
        const int hidden = c.quads - 10;
        for (int i = 0; i < c.quads; ++i) {
            Sprite* s = programSprite("dot.png", ShaderProgram::kPositionTextureColorNoMvpVert, kHueFrag);
            ASSERT_NE(s, nullptr);
            const float alpha = i < hidden ? 0.0f : 1.0f;
            float hue[9];
            hueColumns(static_cast<float>(i % 2), alpha, hue);
            s->getProgramState()->setUniformMat3("u_hue", hue);
            s->getProgramState()->setUniformFloat("u_alpha", alpha);
            s->setPosition(i < hidden ? 10.0f : 30.0f + static_cast<float>(i - hidden) * 8.0f, 64);
            root->addChild(s);
        }
        renderTree(root);
        m_renderer.setMerging(true);
        EXPECT_EQ(m_renderer.getLastQuadCount(), c.quads);
        EXPECT_EQ(m_renderer.getLastDrawCalls(), c.drawCalls);
        EXPECT_TRUE(near(pixel(10, 64), {0, 0, 0, 255}, 1)) << "alpha 0 draws nothing over black";
        for (int k = 0; k < 10; ++k)
            EXPECT_TRUE(near(pixel(30 + k * 8, 64), {255, 255, 255, 255})) << k;
    }
}
