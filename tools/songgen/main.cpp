// Synthesises the default song and encodes it as Ogg Vorbis.
// Usage: songgen <out.ogg>
// Prints the share of 512-frame buffers whose loudness (sum of |samples|) reaches 70,
// the level at which the game launches notes.
#include "Song.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

constexpr int kFramesPerBuffer = 512;
constexpr float kLoud = 70.0f;

// Only whole buffers enter the loudness counts; a shorter rest at the end is left out. Samples are
// interleaved, so one buffer is 1024 values, and a sum of 70 means an average level of about 0.07.
void report(const std::vector<float>& samples) {
    const size_t buffers = samples.size() / (2 * kFramesPerBuffer);
    size_t loud = 0;
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    std::printf("songgen: %.1f s; loud share per 8 s:", samples.size() / 2.0 / Song::kSampleRate);
    // Rounded down to 689 buffers, just under 8 s. A last block that is not full gets no figure of
    // its own but still counts in the totals.
    const size_t perBlock = static_cast<size_t>(8.0 * Song::kSampleRate / kFramesPerBuffer);
    size_t blockLoud = 0, firstLoud = buffers, lastLoud = 0, longestQuiet = 0;
    for (size_t b = 0; b < buffers; ++b) {
        float sum = 0.0f;
        for (size_t i = 0; i < 2 * kFramesPerBuffer; ++i)
            sum += std::fabs(samples[b * 2 * kFramesPerBuffer + i]);
        if (sum >= kLoud) {
            ++loud;
            ++blockLoud;
            // firstLoud equal to buffers means no loud buffer has turned up yet. After that, the
            // gap between two loud buffers is measured: loud ones at 10 and 14 give 3 quiet ones.
            if (firstLoud == buffers)
                firstLoud = b;
            else
                longestQuiet = std::max(longestQuiet, b - lastLoud - 1);
            lastLoud = b;
        }
        if ((b + 1) % perBlock == 0) {
            std::printf(" %.2f", static_cast<double>(blockLoud) / perBlock);
            blockLoud = 0;
        }
    }
    std::printf("\nsonggen: %zu of %zu buffers loud (%.1f%%), peak %.2f\n", loud, buffers,
                100.0 * loud / buffers, static_cast<double>(peak));
    const double bufferSeconds = static_cast<double>(kFramesPerBuffer) / Song::kSampleRate;
    std::printf(
        "songgen: first loud buffer at %.2f s, longest quiet stretch %.2f s, %.2f s quiet at the end\n",
        firstLoud * bufferSeconds, longestQuiet * bufferSeconds, (buffers - 1 - lastLoud) * bufferSeconds);
}

bool writeOgg(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = Song::kSampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "songgen: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    // Has to be set before the first write, as the encoder takes its settings then.
    double quality = 0.4;
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof(quality));
    // Small chunks: the Vorbis encoder stages each write on the stack.
    const sf_count_t frames = static_cast<sf_count_t>(samples.size() / 2);
    const sf_count_t chunk = 4096;
    bool ok = true;
    for (sf_count_t at = 0; ok && at < frames; at += chunk) {
        const sf_count_t n = std::min(chunk, frames - at);
        // at counts frames, so the offset into the interleaved floats is twice that. A short write
        // ends the loop.
        ok = sf_writef_float(file, samples.data() + 2 * at, n) == n;
    }
    if (!ok)
        std::fprintf(stderr, "songgen: encoding failed: %s\n", sf_strerror(file));
    // The close comes first in the test so that it happens even after a failed write; the error
    // text above needs the handle still open.
    return sf_close(file) == 0 && ok;
}

// Ogg's page checksum: bits enter from the top, the start value is 0 and there is no final
// inversion, so the common CRC-32 that works from the low bit gives other results.
uint32_t oggCrc(const unsigned char* data, size_t size) {
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// The encoder gives each stream a random serial number; a fixed one makes the
// file the same byte for byte on every run. Rewrites every page and its checksum.
bool fixSerialNumber(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0)
        data.insert(data.end(), buf, buf + n);
    std::fclose(in);
    size_t at = 0;
    while (at + 27 <= data.size()) {
        unsigned char* page = &data[at];
        if (std::memcmp(page, "OggS", 4) != 0)
            return false;
        // After the 27 fixed bytes come a table of segment lengths and then the body. With 2
        // segments of 255 and 10 bytes, the page is 27 + 2 + 265 = 294 bytes.
        const size_t segments = page[26];
        if (at + 27 + segments > data.size())
            return false;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += page[27 + i];
        const size_t size = 27 + segments + body;
        if (at + size > data.size())
            return false;
        const uint32_t serial = 0x546f6e65u;
        const uint32_t zero = 0;
        // Both fields are stored low byte first. The checksum is defined over the page with its
        // own field set to zero, so clearing it must come before oggCrc().
        for (int i = 0; i < 4; ++i) {
            page[14 + i] = static_cast<unsigned char>(serial >> (8 * i));
            page[22 + i] = static_cast<unsigned char>(zero);
        }
        const uint32_t crc = oggCrc(page, size);
        for (int i = 0; i < 4; ++i)
            page[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
        at += size;
    }
    // A bad page returns before this point and leaves the file untouched. Opening for writing
    // empties the file, so all of it must be in data by now.
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    // fclose() runs first so that the file is closed in any case and a failed flush counts.
    return std::fclose(out) == 0 && ok && at == data.size();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: songgen <out.ogg>\n");
        return 2;
    }
    Song song;
    const std::vector<float> samples = song.render();
    report(samples);
    // writeOgg() has closed the file when fixSerialNumber() reads it back, so the two must run in
    // this order.
    if (!writeOgg(argv[1], samples))
        return 1;
    if (!fixSerialNumber(argv[1])) {
        std::fprintf(stderr, "songgen: cannot rewrite the Ogg pages of %s\n", argv[1]);
        return 1;
    }
    return 0;
}
