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
constexpr size_t kChunkFrames = 4096;
}

struct SongDecoder::Impl {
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
    size_t stereoPos = 0;
    size_t stereoAvail = 0;
    bool inputEnded = false;
    bool drained = false;

    ~Impl() {
        if (resampler) {
            soxr_delete(resampler);
        }
        if (file) {
            sf_close(file);
        }
        if (fd >= 0) {
            close(fd);
        }
    }

    static sf_count_t vioLength(void* user) { return static_cast<Impl*>(user)->length; }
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
        const int64_t left = std::max<int64_t>(0, self->length - self->position);
        count = std::min<sf_count_t>(count, left);
        sf_count_t done = 0;
        char* dst = static_cast<char*>(ptr);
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
SongDecoder::~SongDecoder() = default;

bool SongDecoder::open(const char* path, int64_t offset, int64_t length, unsigned int outputRate,
                       std::string& error) {
    Impl& d = *m_impl;
    if (!path || !*path) {
        error = "no file path";
        return false;
    }
    if (outputRate == 0) {
        error = "output sample rate is 0";
        return false;
    }
    d.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (d.fd < 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = std::string("not a regular file: ") + path;
        return false;
    }
    if (offset < 0 || length <= 0 || offset > st.st_size || length > st.st_size - offset) {
        error = "byte range [" + std::to_string(offset) + ", " + std::to_string(offset) + " + " +
                std::to_string(length) + ") lies outside the file of " + std::to_string(st.st_size) +
                " bytes";
        return false;
    }
    d.offset = offset;
    d.length = length;
    d.outputRate = outputRate;

    SF_VIRTUAL_IO io{Impl::vioLength, Impl::vioSeek, Impl::vioRead, Impl::vioWrite, Impl::vioTell};
    d.file = sf_open_virtual(&io, SFM_READ, &d.info, &d);
    if (!d.file) {
        error = std::string("not a song libsndfile can read: ") + sf_strerror(nullptr);
        return false;
    }
    if (d.info.channels < 1 || d.info.samplerate <= 0) {
        error = "song has no channels or no sample rate";
        return false;
    }
    if (static_cast<unsigned int>(d.info.samplerate) != outputRate) {
        soxr_error_t err = nullptr;
        const soxr_io_spec_t ioSpec = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        d.resampler = soxr_create(d.info.samplerate, outputRate, 2, &err, &ioSpec, &quality, nullptr);
        if (!d.resampler || err) {
            error = std::string("cannot resample: ") + (err ? err : "unknown error");
            return false;
        }
        d.stereo.resize(kChunkFrames * 2);
    }
    return true;
}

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
        if (d.stereoAvail == 0 && !d.inputEnded) {
            d.stereoAvail = d.decodeStereo(d.stereo.data(), kChunkFrames);
            d.stereoPos = 0;
            d.inputEnded = d.stereoAvail == 0;
        }
        size_t used = 0;
        size_t made = 0;
        soxr_error_t err;
        if (d.stereoAvail > 0) {
            err = soxr_process(d.resampler, d.stereo.data() + 2 * d.stereoPos, d.stereoAvail, &used,
                               out + 2 * produced, maxFrames - produced, &made);
            d.stereoPos += used;
            d.stereoAvail -= used;
        } else {
            // End of input: drain what the filter still holds.
            err = soxr_process(d.resampler, nullptr, 0, nullptr, out + 2 * produced, maxFrames - produced,
                               &made);
            if (made == 0) {
                d.drained = true;
            }
        }
        if (err) {
            d.drained = true;
        }
        produced += made;
    }
    return produced;
}

bool SongDecoder::rewind() {
    Impl& d = *m_impl;
    if (!d.file || sf_seek(d.file, 0, SEEK_SET) < 0) {
        return false;
    }
    if (d.resampler) {
        soxr_clear(d.resampler);
        d.stereoAvail = 0;
        d.stereoPos = 0;
        d.inputEnded = false;
        d.drained = false;
    }
    return true;
}

uint64_t SongDecoder::estimatedFrames() const {
    const Impl& d = *m_impl;
    if (!d.file || d.info.frames <= 0) {
        return 0;
    }
    return static_cast<uint64_t>(std::llround(static_cast<double>(d.info.frames) * d.outputRate /
                                              static_cast<double>(d.info.samplerate)));
}

unsigned int SongDecoder::sourceRate() const {
    return static_cast<unsigned int>(m_impl->info.samplerate);
}
int SongDecoder::sourceChannels() const {
    return m_impl->info.channels;
}

} // namespace audiokit
