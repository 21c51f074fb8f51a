/*
 * Turns a byte range of a sound file into interleaved stereo floats at the caller's rate. open()
 * stores the request and openRange() acts on it, so rewind() can repeat the opening from the
 * stored values. libsndfile pulls its bytes through the vio callbacks, decodeStereo() folds the
 * frames to two channels, and read() delivers them directly or, when the rates differ, through
 * soxr. The state has no lock, so calls on one decoder must not overlap.
 */
#include "audiokit/SongDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace audiokit {

namespace {
// The most source frames decoded in one call: it bounds decoded and fixes stereo at 8192 floats.
constexpr size_t kChunkFrames = 4096;
constexpr int kMaxSampleRate = 768000;

// Assembled byte by byte, so neither the host's byte order nor the pointer's alignment matters.
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

enum class Container { Unknown, Wav, Ogg, Flac, Aiff, Mp3, Other, Mp4, Aac };

Container containerOf(const unsigned char* h, size_t n) {
    // The length test comes first, so a short head fails to match instead of being read past its
    // end: "WAVE" at 8 needs n of at least 12.
    auto is = [&](size_t at, const char* magic) {
        const size_t len = std::strlen(magic);
        return n >= at + len && std::memcmp(h + at, magic, len) == 0;
    };
    if ((is(0, "RIFF") || is(0, "RF64")) && is(8, "WAVE")) {
        return Container::Wav;
    }
    if (is(4, "ftyp")) {
        return Container::Mp4;
    }
    if (is(0, "OggS")) {
        return Container::Ogg;
    }
    if (is(0, "fLaC")) {
        return Container::Flac;
    }
    if (is(0, "FORM")) {
        return Container::Aiff;
    }
    if (is(0, "ID3")) {
        return Container::Mp3;
    }
    if (n >= 2 && h[0] == 0xFF && (h[1] & 0xF6) == 0xF0) {
        return Container::Aac; // ADTS: a frame sync with layer 0
    }
    // Eleven sync bits and a nonzero layer: FF FB matches, since FB & 06 is 2, while FF F1 has
    // layer 0 and was taken as AAC above.
    if (n >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0 && (h[1] & 0x06) != 0) {
        return Container::Mp3;
    }
    if (is(0, ".snd") || is(0, "caff") || is(0, "riff") || is(0, "Extended Instrument:")) {
        return Container::Other;
    }
    return Container::Unknown;
}

// What a user can do something about, from libsndfile's error and the range's first bytes.
std::string describeOpenFailure(int code, const unsigned char* head, size_t n, int64_t length) {
    // The order picks the message: what the bytes themselves show comes first, libsndfile's code
    // is consulted later, and the vaguest answer is left for last.
    const Container kind = containerOf(head, n);
    if (kind == Container::Mp4 || kind == Container::Aac) {
        return "not supported: AAC/M4A";
    }
    if (kind == Container::Unknown) {
        return "not an audio file";
    }
    if (kind == Container::Wav && n >= 12) {
        // RF64 keeps its sizes elsewhere; RIFF's is here.
        if (head[1] == 'I' && int64_t(le32(head + 4)) + 8 > length) {
            // The RIFF size leaves out its own 8 header bytes: a field of 1000 needs a range of
            // 1008 bytes, so 1007 is too short.
            return "truncated";
        }
        // The format chunk, when it comes first as it nearly always does.
        if (n >= 36 && std::memcmp(head + 12, "fmt ", 4) == 0) {
            // The chunk's body starts at 20, after its id and size: two bytes of format tag, then
            // the channels at 22 and the rate at 24.
            if (le16(head + 22) == 0) {
                return "damaged: it has no channels";
            }
            if (le32(head + 24) == 0) {
                return "damaged: its sample rate is 0 Hz";
            }
        }
    }
    if (kind == Container::Mp3 && n >= 10 && head[0] == 'I') {
        // An ID3 size has seven bits in each byte and leaves out the 10-byte tag header. Bytes 0,
        // 0, 2, 1 give 2 * 128 + 1 = 257, so a range of 267 bytes or fewer has no sound after the
        // tag.
        const int64_t tag = (int64_t(head[6] & 0x7F) << 21) | (int64_t(head[7] & 0x7F) << 14) |
                            (int64_t(head[8] & 0x7F) << 7) | int64_t(head[9] & 0x7F);
        if (tag + 10 >= length) {
            return "truncated";
        }
    }
    if (code == SF_ERR_UNSUPPORTED_ENCODING) {
        return "not supported: this encoding";
    }
    if (kind == Container::Mp3) {
        // A frame header that the decoder cannot follow up: the stream stops short.
        return "truncated";
    }
    if (n < 64) {
        return "truncated";
    }
    return "truncated or damaged";
}
} // namespace

// closeAll() resets the handles and positions but keeps path, offset, length and outputRate, which
// openRange() needs to open the song again. libsndfile holds this object's address as its user
// pointer, so an Impl must stay in place while file is open.
struct SongDecoder::Impl {
    std::string path;
    int fd = -1;
    int64_t offset = 0;
    int64_t length = 0;
    int64_t position = 0; // within the range

    SNDFILE* file = nullptr;
    SF_INFO info{};
    soxr_t resampler = nullptr;
    unsigned int outputRate = 0;

    std::vector<float> decoded; // source channels
    std::vector<float> stereo;  // resampler input
    // The frames soxr has yet to take start at stereoPos and number stereoAvail. Both count
    // frames, so the index into stereo is twice as large.
    size_t stereoPos = 0;
    size_t stereoAvail = 0;
    // Set when the source gives no more frames; drained follows when soxr has nothing left either,
    // or fails. Between the two, read() still has sound to fetch.
    bool inputEnded = false;
    bool drained = false;

    ~Impl() { closeAll(); }

    // May be called repeatedly, as each handle is cleared once released. The file goes before the
    // descriptor that its callbacks read from.
    void closeAll() {
        if (resampler) {
            soxr_delete(resampler);
            resampler = nullptr;
        }
        if (file) {
            sf_close(file);
            file = nullptr;
        }
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
        info = SF_INFO{};
        position = 0;
        stereoPos = 0;
        stereoAvail = 0;
        inputEnded = false;
        drained = false;
    }

    bool openRange(std::string& error);

    static sf_count_t vioLength(void* user) { return static_cast<Impl*>(user)->length; }
    // Only moves the stored number, since vioRead() gives pread an absolute offset. A target past
    // the end is accepted, and a read there returns 0 bytes.
    static sf_count_t vioSeek(sf_count_t where, int whence, void* user) {
        Impl* self = static_cast<Impl*>(user);
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self->position : self->length;
        const int64_t target = base + where;
        if (target < 0) {
            return -1;
        }
        self->position = target;
        return target;
    }
    static sf_count_t vioRead(void* ptr, sf_count_t count, void* user) {
        Impl* self = static_cast<Impl*>(user);
        if (count <= 0) {
            return 0;
        }
        // Keeps reads inside the range: with length 1000 and position 900, a request for 400 bytes
        // is cut to 100.
        const int64_t left = std::max<int64_t>(0, self->length - self->position);
        count = std::min<sf_count_t>(count, left);
        sf_count_t done = 0;
        char* dst = static_cast<char*>(ptr);
        // pread may deliver less than asked, so it is repeated until the count is met. An end of
        // file or an error other than EINTR stops it, and the bytes read so far still count.
        while (done < count) {
            const ssize_t got = pread(self->fd, dst + done, static_cast<size_t>(count - done),
                                      self->offset + self->position + done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += got;
        }
        self->position += done;
        return done;
    }
    static sf_count_t vioWrite(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t vioTell(void* user) { return static_cast<Impl*>(user)->position; }

    // Decodes up to `frames` source frames and folds them into stereo at `out`.
    size_t decodeStereo(float* out, size_t frames) {
        const int channels = info.channels;
        const size_t need = frames * static_cast<size_t>(channels);
        if (decoded.size() < need) {
            decoded.resize(need);
        }
        const sf_count_t got = sf_readf_float(file, decoded.data(), static_cast<sf_count_t>(frames));
        // A failed read looks the same as the end of the song to the callers.
        if (got <= 0) {
            return 0;
        }
        const size_t n = static_cast<size_t>(got);
        if (channels == 1) {
            for (size_t i = 0; i < n; ++i) {
                out[2 * i] = out[2 * i + 1] = decoded[i];
            }
        } else if (channels == 2) {
            std::memcpy(out, decoded.data(), n * 2 * sizeof(float));
        } else {
            // The first two channels are left and right; the others are shared by
            // both sides, scaled so that full-scale input stays within full scale.
            const float extraGain = 0.5f;
            // With six channels norm is 1 / (1 + 0.5 * 4) = 1/3; all six at 1.0 then give (1 + 0.5
            // * 4) / 3 = 1.0 on each side.
            const float norm = 1.0f / (1.0f + extraGain * static_cast<float>(channels - 2));
            for (size_t i = 0; i < n; ++i) {
                const float* f = &decoded[i * static_cast<size_t>(channels)];
                float shared = 0.0f;
                for (int c = 2; c < channels; ++c) {
                    shared += f[c];
                }
                out[2 * i] = (f[0] + extraGain * shared) * norm;
                out[2 * i + 1] = (f[1] + extraGain * shared) * norm;
            }
        }
        return n;
    }
};

SongDecoder::SongDecoder() : m_impl(new Impl) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
SongDecoder::~SongDecoder() = default;

bool SongDecoder::open(const char* path, int64_t offset, int64_t length, unsigned int outputRate,
                       std::string& error) {
    Impl& d = *m_impl;
    // The previous song goes first, so a failed open leaves no song rather than the old one.
    d.closeAll();
    if (!path || !*path) {
        error = "no file path";
        return false;
    }
    if (outputRate == 0) {
        error = "output sample rate is 0";
        return false;
    }
    d.path = path;
    d.offset = offset;
    d.length = length;
    d.outputRate = outputRate;
    if (!d.openRange(error)) {
        d.closeAll();
        return false;
    }
    return true;
}

// Expects everything closed, as it overwrites the handles. A failure can leave some of them set,
// so both callers follow it with closeAll().
bool SongDecoder::Impl::openRange(std::string& error) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    if (offset == 0 && length == 0 && st.st_size == 0) {
        error = "the file is empty";
        return false;
    }
    // Subtracting avoids the overflow that offset + length could cause; by the time of the last
    // test, offset is known to lie between 0 and the file's size.
    if (offset < 0 || length <= 0 || offset > st.st_size || length > st.st_size - offset) {
        error = "byte range [" + std::to_string(offset) + ", " + std::to_string(offset) + " + " +
                std::to_string(length) + ") lies outside the file of " + std::to_string(st.st_size) +
                " bytes";
        return false;
    }

    // The callbacks are matched by position, so they must stay in libsndfile's order: length,
    // seek, read, write, tell.
    SF_VIRTUAL_IO io{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    file = sf_open_virtual(&io, SFM_READ, &info, this);
    if (!file) {
        // There is no handle to ask after a failed open, so the code comes from the library's
        // global error. The head is then read by absolute offset, wherever the attempt left
        // position.
        const int code = sf_error(nullptr);
        unsigned char head[64] = {};
        const sf_count_t got =
            pread(fd, head, static_cast<size_t>(std::min<int64_t>(length, sizeof head)), offset);
        error = describeOpenFailure(code, head, got > 0 ? static_cast<size_t>(got) : 0, length);
        return false;
    }
    if (info.channels < 1 || info.samplerate <= 0) {
        error = "damaged: no sample rate or no channels";
        return false;
    }
    // No song is recorded faster than 768 kHz; a header that claims more would have the
    // resampler work at thousands to one, for minutes a second of sound.
    if (info.samplerate > kMaxSampleRate) {
        error = "not supported: a sample rate of " + std::to_string(info.samplerate) + " Hz (" +
                std::to_string(kMaxSampleRate) + " Hz at most)";
        return false;
    }
    // Equal rates leave resampler null, which read() takes as the sign to decode straight into the
    // caller's buffer.
    if (static_cast<unsigned int>(info.samplerate) != outputRate) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t ioSpec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler = soxr_create(info.samplerate, outputRate, 2, &err, &ioSpec, &quality, nullptr);
        if (!resampler || err) {
            error = std::string("cannot resample: ") + (err ? err : "unknown error");
            return false;
        }
        stereo.resize(kChunkFrames * 2);
    }
    return true;
}

// Both paths go on until maxFrames are filled or nothing more comes, so a short count already
// means the end of the pass or a failure.
size_t SongDecoder::read(float* out, size_t maxFrames) {
    Impl& d = *m_impl;
    if (!d.file || maxFrames == 0) {
        return 0;
    }
    if (!d.resampler) {
        size_t produced = 0;
        while (produced < maxFrames) {
            const size_t got =
                d.decodeStereo(out + 2 * produced, std::min(kChunkFrames, maxFrames - produced));
            if (got == 0) {
                break;
            }
            produced += got;
        }
        return produced;
    }
    size_t produced = 0;
    while (produced < maxFrames && !d.drained) {
        // Refills only when soxr has taken the whole chunk, because decoding starts again at the
        // front of stereo and would overwrite waiting frames.
        if (d.stereoAvail == 0 && !d.inputEnded) {
            d.stereoAvail = d.decodeStereo(d.stereo.data(), kChunkFrames);
            d.stereoPos = 0;
            d.inputEnded = d.stereoAvail == 0;
        }
        size_t used = 0;
        size_t made = 0;
        soxr_error_t err;
        if (d.stereoAvail > 0) {
            // soxr may stop early when the output is full. If it takes 1000 of 4096 frames,
            // stereoPos becomes 1000 and the next call offers the remaining 3096.
            err = soxr_process(d.resampler, d.stereo.data() + 2 * d.stereoPos, d.stereoAvail, &used,
                               out + 2 * produced, maxFrames - produced, &made);
            d.stereoPos += used;
            d.stereoAvail -= used;
        } else {
            // End of input: drain what the filter still holds.
            err = soxr_process(d.resampler, nullptr, 0, nullptr, out + 2 * produced, maxFrames - produced,
                               &made);
            // The loop condition guarantees room for output, so making nothing means that the
            // filter is empty.
            if (made == 0) {
                d.drained = true;
            }
        }
        // Ends the pass as the song's end would; otherwise an error that neither uses nor makes
        // frames could keep the loop running forever.
        if (err) {
            d.drained = true;
        }
        produced += made;
    }
    return produced;
}

bool SongDecoder::rewind(std::string* error) {
    Impl& d = *m_impl;
    if (!d.file) {
        if (error) {
            *error = "no song is open";
        }
        return false;
    }
    if (sf_seek(d.file, 0, SEEK_SET) < 0) {
        // Some encodings cannot seek at all, and the file may have changed under us:
        // start over from the path, as the first open did.
        std::string why;
        d.closeAll();
        if (!d.openRange(why)) {
            d.closeAll();
            if (error) {
                *error = why;
            }
            return false;
        }
        return true;
    }
    // soxr_clear() keeps the rates and quality but drops the held signal, so the last pass does
    // not sound into the new one. With drained still set, read() would return 0 from then on. The
    // direct path holds no frames between calls and needs no reset.
    if (d.resampler) {
        soxr_clear(d.resampler);
        d.stereoAvail = 0;
        d.stereoPos = 0;
        d.inputEnded = false;
        d.drained = false;
    }
    return true;
}

// Ask while the song is open: closeAll() clears info, and the frame count with it.
std::string SongDecoder::noAudioReason() const {
    // The header promised frames that are not there.
    return m_impl->info.frames > 0 ? "truncated" : "holds no audio";
}

uint64_t SongDecoder::estimatedFrames() const {
    const Impl& d = *m_impl;
    if (!d.file || d.info.frames <= 0) {
        return 0;
    }
    // Computed in double, so the product cannot overflow an integer: 96000 frames at 48000 Hz
    // become 88200 at 44100 Hz.
    return static_cast<uint64_t>(std::llround(static_cast<double>(d.info.frames) * d.outputRate /
                                              static_cast<double>(d.info.samplerate)));
}

std::string SongDecoder::title() const {
    // The text belongs to the open file, so it is returned as a copy.
    const char* title = m_impl->file ? sf_get_string(m_impl->file, SF_STR_TITLE) : nullptr;
    return title ? title : "";
}

} // namespace audiokit
