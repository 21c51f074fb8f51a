// Writes a short 440 Hz stereo tone in each format the game plays, with the
// desktop's libsndfile, for the wasm build of the same library to read back.
// Usage: make-songs <folder>
#include <math.h>
#include <sndfile.h>
#include <stdio.h>
#include <stdlib.h>

static int writeTone(const char* path, int format, int rate) {
    SF_INFO info = {0};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(path, SFM_WRITE, &info);
    if (!f) {
        fprintf(stderr, "make-songs: %s: %s\n", path, sf_strerror(NULL));
        return 1;
    }
    // Half a second: 22050 frames at 44100 Hz, 24000 at 48000 and 11025 at 22050.
    const int frames = rate / 2;
    float* buf = malloc(sizeof(float) * 2 * frames);
    // Both channels carry the same samples, 220 whole periods. The peak of 0.5 leaves lossy codecs
    // headroom to overshoot without clipping.
    for (int i = 0; i < frames; ++i)
        buf[2 * i] = buf[2 * i + 1] = 0.5f * sinf(2.0f * 3.14159265f * 440.0f * i / rate);
    // libsndfile converts the floats to the coding of the file; fewer frames written than asked
    // for is a failure.
    const sf_count_t written = sf_writef_float(f, buf, frames);
    free(buf);
    sf_close(f);
    return written == frames ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make-songs <folder>\n");
        return 2;
    }
    // Opus gets 48000 because the codec does not take 44100. The 22050 Hz file makes the reader
    // resample upward.
    static const struct {
        const char* name;
        int format;
        int rate;
    } songs[] = {
        {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100},
        {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
        {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
        {"tone.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
        {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100},
        {"tone-22k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050},
    };
    char path[4096];
    for (size_t i = 0; i < sizeof songs / sizeof songs[0]; ++i) {
        snprintf(path, sizeof path, "%s/%s", argv[1], songs[i].name);
        // The first format that fails ends the run with status 1; files already written stay in
        // the folder.
        if (writeTone(path, songs[i].format, songs[i].rate))
            return 1;
    }
    return 0;
}
