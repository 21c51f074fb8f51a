// The committed assets load the way the game loads them and have the
// properties the game relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <png.h>
#include <sndfile.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

namespace {

const std::string kResources = std::string(TONEFALL_SOURCE_DIR) + "/resources/";

// Rows are packed without padding, so channel c of pixel (x, y) is at (y * width + x) * 4 + c.
// colourType is the type stored in the file, not that of the expanded pixels.
struct Rgba {
    int width = 0;
    int height = 0;
    png_byte colourType = 0;
    std::vector<png_byte> pixels; // RGBA8, straight alpha
};

// Decodes as the engine would: any PNG, expanded to 8-bit RGBA.
bool readPng(const std::string& path, Rgba& out) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng reports a failure in a later call by jumping back to
    // this point, so the clean-up for an unreadable file is in this branch. out may already hold
    // the size by then, so callers must look at the result first.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    // Has to be read before the conversions below: they give every image an alpha channel, and the
    // tests that ask whether the file has one of its own could then no longer fail.
    out.colourType = png_get_color_type(png, info);
    // Together these calls bring palette, grey, low-depth and 16-bit images to four bytes a pixel.
    // The filler of 0xff makes images without alpha opaque. The sizes of pixels and of the row
    // pointers below rely on those four bytes, and png_read_update_info must follow the last
    // conversion for them to take effect.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    // The row pointers point into out.pixels, so that vector must not be resized between here and
    // the read.
    std::vector<png_bytep> rows(static_cast<size_t>(out.height));
    for (int y = 0; y < out.height; ++y)
        rows[static_cast<size_t>(y)] = &out.pixels[static_cast<size_t>(y) * out.width * 4];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// The bounds are inclusive and in pixels; name is relative to the resource folder.
struct SpriteCase {
    const char* name;
    int minWidth, maxWidth, minHeight, maxHeight;
};

// GoogleTest finds this through the namespace of SpriteCase and uses it to print the parameter;
// without it the messages would show the raw bytes of the struct.
void PrintTo(const SpriteCase& c, std::ostream* os) {
    *os << c.name;
}

class SpriteTest : public ::testing::TestWithParam<SpriteCase> {};

TEST_P(SpriteTest, DecodesWithSoftAlphaAndSaturatedColour) {
    const SpriteCase& c = GetParam();
    Rgba img;
    ASSERT_TRUE(readPng(kResources + c.name, img)) << c.name;
    EXPECT_GE(img.width, c.minWidth);
    EXPECT_LE(img.width, c.maxWidth);
    EXPECT_GE(img.height, c.minHeight);
    EXPECT_LE(img.height, c.maxHeight);
    EXPECT_TRUE(img.colourType & PNG_COLOR_MASK_ALPHA) << "no alpha channel";

    auto alphaAt = [&](int x, int y) { return img.pixels[(static_cast<size_t>(y) * img.width + x) * 4 + 3]; };
    // Transparent corners, an opaque middle and antialiased edges in between.
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(img.width - 1, img.height - 1), 0);
    // One opaque sample of the two is enough, so a picture whose exact centre is clear still
    // passes if it is solid a quarter of the way across.
    EXPECT_TRUE(alphaAt(img.width / 4, img.height / 2) == 255 ||
                alphaAt(img.width / 2, img.height / 2) == 255);
    size_t partial = 0, opaque = 0;
    double chroma = 0;
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        const png_byte a = img.pixels[i + 3];
        if (a > 0 && a < 255)
            ++partial;
        if (a == 255) {
            ++opaque;
            const int hi = std::max({img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]});
            const int lo = std::min({img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]});
            // The spread between the strongest and weakest channel measures colour: grey gives 0,
            // and (200, 80, 80) gives 120 / 255, about 0.47. Only fully opaque pixels count, so
            // the soft edges do not affect the mean.
            chroma += (hi - lo) / 255.0;
        }
    }
    // The bound grows with the picture: an image 128 pixels wide needs at least 129 partly
    // transparent pixels.
    EXPECT_GT(partial, static_cast<size_t>(img.width)) << "edges look aliased";
    // Stops the test before the division by opaque below.
    ASSERT_GT(opaque, 0u);
    // A hue turn leaves grey grey: the body must be clearly coloured.
    EXPECT_GT(chroma / opaque, 0.3) << "colours are too grey";
}

INSTANTIATE_TEST_SUITE_P(Assets, SpriteTest,
                         ::testing::Values(SpriteCase{"sprites/1.png", 100, 160, 100, 160},
                                           SpriteCase{"sprites/2.png", 100, 160, 100, 160},
                                           SpriteCase{"sprites/3.png", 100, 160, 100, 160},
                                           SpriteCase{"sprites/4.png", 100, 160, 100, 160},
                                           SpriteCase{"sprites/5.png", 100, 160, 100, 160},
                                           SpriteCase{"sprites/6.png", 100, 160, 100, 160},
                                           SpriteCase{"sprites/7.png", 100, 160, 100, 160},
                                           SpriteCase{"sprites/play.png", 300, 400, 100, 220}),
                         [](const auto& info) {
                             // Test names may not contain slashes or dots, so "sprites/1.png"
                             // becomes "sprite_1". The offset of 8 holds only while every case
                             // starts with "sprites/".
                             std::string n = info.param.name + 8; // past "sprites/"
                             return "sprite_" + n.substr(0, n.find('.'));
                         });

TEST(AssetsTest, NoteImagesAreAllDifferent) {
    std::vector<std::vector<png_byte>> seen;
    for (int i = 1; i <= 7; ++i) {
        Rgba img;
        ASSERT_TRUE(readPng(kResources + "sprites/" + std::to_string(i) + ".png", img));
        // Each image is compared with all the earlier ones, which covers every pair. Decoded
        // pixels are compared, not file bytes, so the same picture compressed in another way still
        // counts as a repeat.
        for (const auto& other : seen)
            EXPECT_NE(other, img.pixels) << "sprites/" << i << ".png repeats an earlier image";
        seen.push_back(img.pixels);
    }
}

// The window, desktop and web app icon: a rounded square in the icon theme's and the
// web app's sizes that all show the same picture.
TEST(AssetsTest, IconsAreRoundedSquaresOfOnePicture) {
    Rgba big;
    ASSERT_TRUE(readPng(kResources + "icons/tonefall.png", big));
    ASSERT_EQ(big.width, 256);
    ASSERT_EQ(big.height, 256);
    for (int size : {16, 32, 48, 64, 128, 192, 256, 512}) {
        SCOPED_TRACE(size);
        Rgba img;
        ASSERT_TRUE(readPng(kResources + (size == 256 ? std::string("icons/tonefall.png")
                                                      : "icons/tonefall-" + std::to_string(size) + ".png"),
                            img));
        ASSERT_EQ(img.width, size);
        ASSERT_EQ(img.height, size);
        EXPECT_TRUE(img.colourType & PNG_COLOR_MASK_ALPHA);
        auto alpha = [&](int x, int y) {
            return img.pixels[(static_cast<size_t>(y) * img.width + x) * 4 + 3];
        };
        const int n = img.width - 1;
        // Alpha values are not negative, so the sum is 0 only when all four corners are fully
        // transparent.
        EXPECT_EQ(alpha(0, 0) + alpha(n, 0) + alpha(0, n) + alpha(n, n), 0) << "corners are not clear";
        // A tenth of the way in from the middle of the top and left edges the icon must already be
        // solid; at size 16 that is row or column 1.
        EXPECT_EQ(alpha(img.width / 2, img.width / 10), 255);
        EXPECT_EQ(alpha(img.width / 10, img.width / 2), 255);
        // Only sizes that divide 256 can be averaged from whole blocks of pixels, so 192 and 512
        // stop here, and 256 would only be compared with itself.
        if (256 % size != 0 || size == 256)
            continue;
        // The 256-pixel icon averaged down is this one, give or take the edges.
        const int k = 256 / size;
        // Each channel of a small pixel is compared with the mean of its k by k block in the large
        // icon; for size 32, k is 8 and a block has 64 pixels. The limit of 6 applies to the
        // average difference over all channels, on the scale 0..255, so single edge pixels may be
        // further off.
        double difference = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int c = 0; c < 4; ++c) {
                    double mean = 0;
                    for (int dy = 0; dy < k; ++dy)
                        for (int dx = 0; dx < k; ++dx)
                            mean +=
                                big.pixels[((static_cast<size_t>(y) * k + dy) * 256 + x * k + dx) * 4 + c];
                    difference +=
                        std::fabs(mean / (k * k) - img.pixels[(static_cast<size_t>(y) * size + x) * 4 + c]);
                }
        EXPECT_LT(difference / (size * size * 4), 6.0);
    }
}

TEST(AssetsTest, FontIsBoldAndHasTheGameGlyphs) {
    FT_Library lib = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&lib), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(lib, (kResources + "fonts/Oduda-Bold.otf").c_str(), 0, &face), 0);
    EXPECT_TRUE(face->style_flags & FT_STYLE_FLAG_BOLD);
    EXPECT_TRUE(FT_IS_SCALABLE(face));
    // These are the characters of the title, the score label and the multiplier label. New text in
    // the game needs its characters added here. Index 0 is FreeType's missing glyph.
    for (const char* c = "TONEFALL Score: 0123456789x"; *c; ++c)
        EXPECT_NE(FT_Get_Char_Index(face, static_cast<FT_ULong>(*c)), 0u) << "no glyph for '" << *c << "'";
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel, so this asks for 120
    // pixels, the size of the title label. The width of 0 means the same as the height.
    EXPECT_EQ(FT_Set_Char_Size(face, 0, 120 * 64, 72, 72), 0);
    EXPECT_EQ(FT_Load_Char(face, 'T', FT_LOAD_RENDER), 0);
    EXPECT_GT(face->glyph->bitmap.rows, 50u);
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    struct stat st {};
    EXPECT_EQ(stat((kResources + "fonts/GUST-FONT-LICENSE.txt").c_str(), &st), 0) << "licence text missing";
}

// info starts zeroed because libsndfile expects its format field to be 0 when a file is opened for
// reading. The samples are interleaved by channel.
struct Song {
    SF_INFO info{};
    std::vector<float> samples;
};

// A file that cannot be opened gives a Song with no samples, so callers have to check for that
// before relying on the content.
Song decodeSong(const std::string& path = kResources + "songs/tonefall-theme.ogg") {
    Song song;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &song.info);
    if (!file)
        return song;
    song.samples.resize(static_cast<size_t>(song.info.frames) * song.info.channels);
    const sf_count_t got = sf_readf_float(file, song.samples.data(), song.info.frames);
    // Cuts the buffer to the frames really delivered, with a negative count taken as none. A
    // decode that stops early thus shows up as fewer samples than info.frames promises.
    song.samples.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * song.info.channels);
    sf_close(file);
    return song;
}

TEST(AssetsTest, SongDecodesAsStereoVorbisOfTheRightLength) {
    const std::string path = kResources + "songs/tonefall-theme.ogg";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LT(st.st_size, 2 * 1024 * 1024);
    const Song song = decodeSong();
    ASSERT_FALSE(song.samples.empty()) << sf_strerror(nullptr);
    EXPECT_EQ(song.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_OGG);
    EXPECT_EQ(song.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_VORBIS);
    EXPECT_EQ(song.info.samplerate, 44100);
    EXPECT_EQ(song.info.channels, 2);
    const double seconds = static_cast<double>(song.info.frames) / song.info.samplerate;
    EXPECT_GE(seconds, 60.0);
    EXPECT_LE(seconds, 120.0);
    EXPECT_EQ(song.samples.size(), static_cast<size_t>(song.info.frames) * 2) << "decoding stopped early";
}

// The game launches a note for every 512-frame buffer whose sum of |samples|
// reaches 70. The song starts loud at once, never leaves the field empty for long,
// and still has quiet passages where notes come only now and then.
TEST(AssetsTest, SongStartsAtOnceAndKeepsAPulseThroughItsQuietPassages) {
    const Song song = decodeSong();
    ASSERT_EQ(song.info.channels, 2);
    // 512 stereo frames of two samples each. An incomplete buffer at the end of the song is left
    // out by the division below.
    const size_t perBuffer = 1024;
    const size_t buffers = song.samples.size() / perBuffer;
    ASSERT_GT(buffers, 0u);
    const double bufferSeconds = 512.0 / 44100.0;
    std::vector<bool> loud(buffers);
    size_t loudCount = 0;
    for (size_t b = 0; b < buffers; ++b) {
        float sum = 0.0f;
        for (size_t i = 0; i < perBuffer; ++i)
            sum += std::fabs(song.samples[b * perBuffer + i]);
        // The same comparison as in HelloWorld::update, so a change of kLoudnessThreshold has to
        // be repeated here. Over 1024 samples a sum of 70 means an average magnitude of about
        // 0.068.
        loud[b] = sum >= 70.0f;
        loudCount += loud[b];
    }
    const double share = static_cast<double>(loudCount) / buffers;
    EXPECT_GT(share, 0.2);
    EXPECT_LT(share, 0.8);

    // first equal to buffers means that no loud buffer has been seen yet. longestQuiet covers only
    // the gaps between two loud buffers: loud ones at 10 and 14 leave 3 quiet. The stretches
    // before the first and after the last are checked on their own below.
    size_t first = buffers, last = 0, longestQuiet = 0;
    for (size_t b = 0; b < buffers; ++b)
        if (loud[b]) {
            if (first == buffers)
                first = b;
            else
                longestQuiet = std::max(longestQuiet, b - last - 1);
            last = b;
        }
    ASSERT_LT(first, buffers);
    EXPECT_LT(first * bufferSeconds, 0.5);
    EXPECT_LT(longestQuiet * bufferSeconds, 2.0);
    EXPECT_LT((buffers - 1 - last) * bufferSeconds, 2.5) << "a long silent tail";

    // A quiet passage: six seconds in which under a quarter of the buffers are loud.
    const size_t window = static_cast<size_t>(6.0 / bufferSeconds);
    ASSERT_GT(buffers, window);
    size_t inWindow = 0, fewest = window;
    for (size_t b = 0; b < buffers; ++b) {
        // A sliding count: buffer b enters and the one a window's length earlier leaves. The
        // minimum is taken only once the window is full, from b = window - 1 on; the shorter
        // windows at the start would give counts that are too low.
        inWindow += loud[b];
        if (b >= window)
            inWindow -= loud[b - window];
        if (b + 1 >= window)
            fewest = std::min(fewest, inWindow);
    }
    EXPECT_LT(static_cast<double>(fewest) / window, 0.25);
}

// A missing file reads as an empty string, so callers check for emptiness too; otherwise two
// missing files would compare as equal.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What is committed is what the generators make, byte for byte: nobody edits an
// asset by hand, and a change to a generator comes with its output.
TEST(AssetsTest, TheGeneratorsMakeTheCommittedFiles) {
    const std::string dir = std::string(TONEFALL_BINARY_DIR) + "/assets_test/generated";
    // Output left by an earlier run would otherwise pass for that of a generator that wrote
    // nothing.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/fonts");
    // The font is an input here, not an output to compare: it is put in place before assetgen
    // starts, which is given only this directory.
    std::filesystem::copy_file(kResources + "fonts/Oduda-Bold.otf", dir + "/fonts/Oduda-Bold.otf");
    // In a cross build the generators are the target's and start through the emulator.
    const std::string emulator = std::string(TONEFALL_TEST_EMULATOR) + " ";
    ASSERT_EQ(std::system((emulator + TONEFALL_ASSETGEN + " " + dir).c_str()), 0);
    ASSERT_EQ(std::system(
                  (emulator + TONEFALL_SONGGEN + " " + dir + "/song.ogg > " + dir + "/songgen.txt").c_str()),
              0);
    // Only the files named here are compared, so a new output of assetgen has to be added by hand.
    const char* files[] = {"sprites/1.png",          "sprites/2.png",          "sprites/3.png",
                           "sprites/4.png",          "sprites/5.png",          "sprites/6.png",
                           "sprites/7.png",          "sprites/play.png",       "icons/tonefall.png",
                           "icons/tonefall-16.png",  "icons/tonefall-32.png",  "icons/tonefall-48.png",
                           "icons/tonefall-64.png",  "icons/tonefall-128.png", "icons/tonefall-192.png",
                           "icons/tonefall-512.png", "icons/tonefall.svg"};
    for (const char* f : files) {
        const std::string made = readBytes(dir + "/" + f);
        EXPECT_FALSE(made.empty()) << f;
        // Comparing inside EXPECT_TRUE keeps the raw bytes of both files out of the failure
        // message, which EXPECT_EQ would print.
        EXPECT_TRUE(made == readBytes(kResources + f)) << f << " differs from what assetgen makes";
    }
    const std::string song = readBytes(dir + "/song.ogg");
    EXPECT_FALSE(song.empty());
#if defined(__x86_64__)
    EXPECT_TRUE(song == readBytes(kResources + "songs/tonefall-theme.ogg"))
        << "songs/tonefall-theme.ogg differs from what songgen makes";
#else
    // The committed song was encoded on x86-64. Elsewhere the Vorbis encoder's and
    // the maths library's floating point give other bytes for the same song, so
    // the sound is compared: the same length, and a difference far below the
    // song (arm64: 0.4 %; the song one frame late, or with its channels swapped,
    // differs by about 30 %).
    const Song made = decodeSong(dir + "/song.ogg"), committed = decodeSong();
    // The loop indexes both vectors by the length of one, so unequal lengths must stop the test
    // here.
    ASSERT_EQ(made.samples.size(), committed.samples.size());
    ASSERT_FALSE(made.samples.empty());
    double difference = 0.0, signal = 0.0;
    for (size_t i = 0; i < made.samples.size(); ++i) {
        const double d = static_cast<double>(made.samples[i]) - committed.samples[i];
        difference += d * d;
        signal += static_cast<double>(committed.samples[i]) * committed.samples[i];
    }
    // The root of the summed squared error over the summed squared signal is a relative error: a
    // copy 1 % louder throughout gives 0.01 and passes, one 3 % louder gives 0.03 and fails.
    EXPECT_LT(std::sqrt(difference / signal), 0.02)
        << "songs/tonefall-theme.ogg does not sound like what songgen makes";
#endif
}

} // namespace
