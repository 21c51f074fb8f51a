// Writes the seed corpora of the song harnesses with the tests' song writer:
// make_seeds DIR. The output is committed under fuzz/corpus/; run it again only
// to change the seeds.
#include "Songs.h"
#include "test_songs.h"

#include <sndfile.h>

#include <cstdio>
#include <string>
#include <vector>

using audiokit_test::readBytes;
using audiokit_test::writeBytes;

// Encodes a table of short songs into the folder given as the one argument, then makes damaged
// copies from two of them. The copies are read back from the files just written, so the table has
// to be written first. The folder's name is only joined with a slash and the seed's name. The exit
// status is 2 for wrong usage and 1 when a song in the table could not be written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Each format is a libsndfile container ORed with a sample encoding; zero frames gives a
    // header without sound.
    struct Seed {
        const char* name;
        int format;
        int rate;
        int channels;
        int frames;
    } seeds[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 300},
        {"float-mono-22k.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, 200},
        {"six-channels.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6, 60},
        {"header-only.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 640},
        {"ima-adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 11025, 1, 1000},
        {"song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 600},
        {"song.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 1, 2000},
        {"song.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 22050, 1, 2304},
        {"song.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 200},
        {"song.au", SF_FORMAT_AU | SF_FORMAT_ULAW, 8000, 1, 300},
        {"song.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 44100, 1, 300},
    };
    // A failed song is counted and the loop goes on, so one run names every format that cannot be
    // written.
    int failures = 0;
    for (const Seed& s : seeds) {
        const std::string path = dir + "/" + s.name;
        if (!support::writeSong(path, {s.format, s.rate, s.channels}, s.frames, support::sweeps)) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", s.name);
            ++failures;
        }
    }
    // Damaged ones: cut short, and a sample rate of 0 Hz.
    std::vector<char> wav = readBytes(dir + "/pcm16.wav");
    if (wav.size() > 44) {
        // With a plain 44-byte header, 60 bytes leave 16 of sound: 4 of the 300 stereo 16-bit
        // frames, while the header still promises 1200 bytes.
        writeBytes(dir + "/cut.wav", std::vector<char>(wav.begin(), wav.begin() + 60));
        std::vector<char> zero = wav;
        // In a plain WAV header the sample rate is the four bytes from offset 24; the byte rate
        // after it stays as written.
        zero[24] = zero[25] = zero[26] = zero[27] = 0;
        writeBytes(dir + "/zero-hz.wav", zero);
    }
    std::vector<char> mp3 = readBytes(dir + "/song.mp3");
    // Strictly more than 400, so the copy really is shorter than the song.
    if (mp3.size() > 400)
        writeBytes(dir + "/cut.mp3", std::vector<char>(mp3.begin(), mp3.begin() + 400));
    return failures ? 1 : 0;
}
