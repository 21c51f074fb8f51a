/*
 * Draws on an offscreen surface with raw GL and checks that the pixels read back and a PNG saved
 * to disk agree, then that a closed surface writes no file. A second test covers a refused size
 * and an unwritable path, counting the error lines logged by each refusal.
 */
#include "draw_fixture.h"

#include "engine/Sprite.h"

#include <filesystem>

TEST_F(DrawTest, HeadlessSurfaceOfAnySizeReadsBackAndWritesAPng) {
    engine::HeadlessSurface surface;
    ASSERT_TRUE(surface.create(37, 23, engine::GLContextAttrs()));
    EXPECT_EQ(surface.width(), 37);
    EXPECT_EQ(surface.height(), 23);
    GLint bits[6] = {};
    const GLenum names[6] = {GL_RED_BITS,   GL_GREEN_BITS, GL_BLUE_BITS,
                             GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS};
    for (int i = 0; i < 6; ++i)
        glGetIntegerv(names[i], &bits[i]);
    EXPECT_EQ(bits[0], 8);
    EXPECT_EQ(bits[3], 8);
    EXPECT_GE(bits[4], 24);
    EXPECT_EQ(bits[5], 8);
    // Top rows red, the rest blue, drawn with scissored clears.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // GL counts scissor rows from the bottom, so y = 20 with height 3 covers rows 20 to 22, the
    // top three of 23.
    glScissor(0, 20, 37, 3);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(surface.readPixels(rgba));
    ASSERT_EQ(rgba.size(), 37u * 23 * 4);
    EXPECT_EQ(rgba[0], 255);                // first row is the top
    // Three full rows of 37 pixels at 4 bytes, plus 2 for the blue byte, give offset 446.
    EXPECT_EQ(rgba[(3 * 37) * 4 + 2], 255); // the fourth is blue
    const std::string path = m_dir + "/shot.png";
    ASSERT_TRUE(surface.writePng(path));
    engine::Image image;
    std::string error;
    ASSERT_TRUE(engine::Image::loadPng(path, image, error)) << error;
    EXPECT_EQ(image.width, 37);
    EXPECT_EQ(image.height, 23);
    EXPECT_EQ(image.pixels, rgba);
    surface.present();
    surface.close();
    EXPECT_FALSE(surface.isOpen());
    EXPECT_FALSE(surface.writePng(m_dir + "/closed.png"));
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/closed.png"));
}

TEST_F(DrawTest, SurfacesRefuseBadSizesAndBadPathsWithOneLogLine) {
    engine::HeadlessSurface surface;
    EXPECT_FALSE(surface.create(0, 10, engine::GLContextAttrs()));
    EXPECT_EQ(errorLines(), 1);
    EXPECT_FALSE(surface.isOpen());
    // Cleared so that the next count of one belongs to the failed write alone.
    m_log.clear();
    EXPECT_FALSE(sharedSurface().writePng(m_dir + "/no/such/dir/shot.png"));
    EXPECT_EQ(errorLines(), 1);
}
