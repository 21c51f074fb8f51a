// Runs under node as WebAssembly: decodes each song with libsndfile, resamples it
// to 44,100 Hz with soxr, and checks that a 440 Hz tone of half a second comes
// out; renders a glyph with FreeType and round-trips an image through libpng.
// Usage: decode <font> <song>...
#include <ft2build.h>
#include FT_FREETYPE_H
#include <math.h>
#include <png.h>
#include <sndfile.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Returns 1 for a failure and 0 otherwise, so that main can add the results up.
static int checkSong(const char* path) {
    SF_INFO info = {0};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (!f) {
        printf("%s: cannot open: %s\n", path, sf_strerror(NULL));
        return 1;
    }
    // Two floats a frame: the song must be stereo, since the read below fills one float per
    // channel. The extra frame keeps the request above zero for an empty song.
    float* in = malloc(sizeof(float) * 2 * (info.frames + 1));
    const sf_count_t got = sf_readf_float(f, in, info.frames);
    sf_close(f);
    // The length expected at the new rate plus some room: 11025 frames at 22050 Hz give 22050 +
    // 1024.
    const size_t cap = (size_t)(got * 44100.0 / info.samplerate) + 1024;
    float* out = malloc(sizeof(float) * 2 * cap);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = soxr_oneshot(info.samplerate, 44100, 2, in, got, NULL, out, cap, &done, &io, &q, NULL);
    free(in);
    if (err) {
        printf("%s: soxr: %s\n", path, err);
        free(out);
        return 1;
    }
    // Count rising zero crossings of the left channel over the middle of the tone,
    // away from the codecs' start-up and ending.
    int crossings = 0;
    // Only the middle three fifths count. For 22050 frames that is 4410 to 17640: 13230 frames or
    // 0.3 s, about 132 periods of the tone.
    float peak = 0.0f;
    const size_t from = done / 5, to = done * 4 / 5;
    for (size_t i = from + 1; i < to; ++i) {
        // Below zero and then at or above it: a sample of exactly zero is counted once, not twice.
        if (out[2 * (i - 1)] < 0.0f && out[2 * i] >= 0.0f)
            ++crossings;
        if (fabsf(out[2 * i]) > peak)
            peak = fabsf(out[2 * i]);
    }
    free(out);
    // One rising crossing is one period. With 13230 frames a crossing more or less moves the
    // result by 3.3 Hz, which the 10 Hz tolerance below absorbs.
    const double hz = crossings * 44100.0 / (double)(to - from);
    // The tone is written with a peak of 0.5 and lasts 22050 frames at this rate; the ranges leave
    // room for lossy coding and for codec padding.
    const int ok = fabs(hz - 440.0) < 10.0 && peak > 0.4f && peak < 0.6f && done > 20000 && done < 24000;
    printf("%s: %s, %d Hz, %lld frames -> %zu at 44100, %.0f Hz, peak %.2f\n", ok ? "ok" : "FAIL", path,
           info.samplerate, (long long)got, done, hz, peak);
    return ok ? 0 : 1;
}

static int checkFont(const char* path) {
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, path, 0, &face)) {
        printf("FAIL: freetype cannot load %s\n", path);
        return 1;
    }
    // A width of 0 means the same as the height, 48 pixels.
    FT_Set_Pixel_Sizes(face, 0, 48);
    // A glyph that fails to load leaves this at 0, which fails the check below like a blank one.
    int ink = 0;
    if (!FT_Load_Char(face, 'T', FT_LOAD_RENDER))
        for (unsigned i = 0; i < face->glyph->bitmap.rows * (unsigned)face->glyph->bitmap.pitch; ++i)
            ink += face->glyph->bitmap.buffer[i] > 128;
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    printf("%s: freetype renders 'T' with %d inked pixels\n", ink > 50 ? "ok" : "FAIL", ink);
    return ink > 50 ? 0 : 1;
}

static int checkPng(void) {
    enum { W = 17, H = 9 };
    // A byte pattern that wraps at 256 and varies in alpha as well as colour, so swapped channels
    // or shifted rows would show in the comparison.
    unsigned char pixels[W * H * 4];
    for (int i = 0; i < W * H * 4; ++i)
        pixels[i] = (unsigned char)(i * 7);
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // This is a macro that takes the variables themselves, not their addresses; it sets size to
    // the bytes the encoded image needs.
    png_image_write_get_memory_size(image, size, 0, pixels, 0, NULL);
    void* mem = malloc(size);
    int ok = png_image_write_to_memory(&image, mem, &size, 0, pixels, 0, NULL);
    unsigned char back[W * H * 4];
    png_image read;
    memset(&read, 0, sizeof read);
    read.version = PNG_IMAGE_VERSION;
    // Reading the header sets the format from the data, so the wanted format is assigned after
    // this call and before the pixels are read.
    ok = ok && png_image_begin_read_from_memory(&read, mem, size);
    read.format = PNG_FORMAT_RGBA;
    // The chain stops at the first failure, so the buffers are compared only once the pixels have
    // been read.
    ok = ok && read.width == W && png_image_finish_read(&read, NULL, back, 0, NULL) &&
         !memcmp(back, pixels, sizeof back);
    free(mem);
    printf("%s: libpng round-trips a %dx%d image through %u bytes\n", ok ? "ok" : "FAIL", W, H,
           (unsigned)size);
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        printf("usage: decode <font> <song>...\n");
        return 2;
    }
    // Each check runs whatever the others returned, so one run reports every failure.
    int failed = checkFont(argv[1]) + checkPng();
    for (int i = 2; i < argc; ++i)
        failed += checkSong(argv[i]);
    return failed ? 1 : 0;
}
