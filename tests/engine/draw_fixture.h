#pragma once

#include "engine/FileUtils.h"
#include "engine/GLRenderer.h"
#include "engine/Image.h"
#include "engine/Log.h"
#include "engine/Node.h"
#include "engine/Runtime.h"
#include "engine/ShaderProgram.h"
#include "engine/Texture.h"
#include "engine/TextureCache.h"
#include "engine/platform/HeadlessSurface.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

// One headless GL context for the whole test program: every GL object the engine
// keeps (cached textures, shared programs) stays valid from test to test.
engine::HeadlessSurface& sharedSurface();

using Rgba = std::array<int, 4>;

// Tests draw into a kSize × kSize frame, one design unit a pixel, origin bottom left.
class DrawTest : public ::testing::Test {
public:
    static constexpr int kSize = 128;

protected:
    void SetUp() override;
    void TearDown() override;

    // A PNG fixture in the test's resources folder; pixels are straight RGBA rows top-down.
    std::string writePng(const std::string& name, int w, int h, const std::vector<Rgba>& pixels);
    std::string writeSolidPng(const std::string& name, int w, int h, Rgba colour);

    void renderTree(engine::Node* root);
    // A pixel of the last frame, (x, y) in design units from the bottom left.
    Rgba pixel(int x, int y) const;
    // Pixels of the last frame whose colour is not black.
    int countLit(int x0, int y0, int x1, int y1) const;
    std::vector<uint8_t> frame() const;

    static void captureLog(int priority, const char* tag, const char* text, void* user);
    int errorLines() const;

    engine::GLRenderer m_renderer;
    std::string m_dir;
    std::vector<std::string> m_log;
    std::vector<uint8_t> m_frame;
};

::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance = 1);
