/*
 * Streams 16-bit PCM to a WAV file and keeps its header in step with the samples. open() truncates
 * the file or, through adopt(), continues it; write() appends at the file position while
 * writeHeader() patches the start without moving that position. m_dataBytes counts the bytes of
 * finished writes and sets both the sizes in the header and the length fail() cuts back to. After
 * a failure m_fd is -1, and write() refuses until the next open().
 */
#include "audiokit/WavCapture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace audiokit {

namespace {

void put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Least significant byte first, as RIFF wants whatever the host's byte order: 44100 (0xAC44) is
// stored as 44 AC 00 00. Bits above 32 are dropped, so callers keep v in range.
void put32(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

unsigned get16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

uint32_t get32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The data chunk's size field holds 32 bits, the RIFF size 36 more.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

} // namespace

WavCapture::~WavCapture() {
    close();
}

bool WavCapture::fail(int err) {
    // The first message stays: write() sets its own text for the 4 GiB limit before it calls in
    // here with EFBIG.
    if (m_error.empty())
        m_error = "cannot write " + m_path + ": " + std::strerror(err);
    if (m_fd >= 0) {
        // Whatever part of the last write got through goes: the header counts whole writes.
        if (ftruncate(m_fd, static_cast<off_t>(kHeaderBytes + m_dataBytes)) == 0)
            writeHeader();
        ::close(m_fd);
        m_fd = -1;
    }
    return false;
}

bool WavCapture::writeHeader() {
    unsigned char h[kHeaderBytes];
    const unsigned blockAlign = m_channels * 2;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + m_dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1); // PCM
    put16(h + 22, m_channels);
    put32(h + 24, m_rate);
    put32(h + 28, static_cast<uint64_t>(m_rate) * blockAlign);
    put16(h + 32, blockAlign);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, m_dataBytes);
    // pwrite leaves the file position alone, so the next samples still land at the end. It may
    // write only part, hence the loop; a return of 0 sets no errno, which is why open() and
    // write() fall back to EIO.
    for (size_t done = 0; done < kHeaderBytes;) {
        const ssize_t n = pwrite(m_fd, h + done, kHeaderBytes - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A capture of this format already in the file: go on after its whole frames (a
// torn last frame goes). An empty file is started afresh; anything else is left as
// it is and refused, since going on would garble it and starting afresh would lose it.
bool WavCapture::adopt(bool& adopted) {
    adopted = false;
    struct stat st;
    unsigned char h[kHeaderBytes];
    if (fstat(m_fd, &st) != 0)
        return fail(errno);
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        return true;
    const bool ours = S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kHeaderBytes) &&
                      pread(m_fd, h, kHeaderBytes, 0) == static_cast<ssize_t>(kHeaderBytes) &&
                      std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
                      get32(h + 16) == 16 && get16(h + 20) == 1 && get16(h + 22) == m_channels &&
                      get32(h + 24) == m_rate && get16(h + 34) == 16 && std::memcmp(h + 36, "data", 4) == 0;
    if (!ours) {
        m_error = "cannot add to " + m_path + ": it is not a capture of this sound (16-bit, " +
                  std::to_string(m_channels) + " channels, " + std::to_string(m_rate) +
                  " Hz); it was left as it is";
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    const uint64_t frameBytes = m_channels * 2;
    // The length comes from the file size, not the old header, and is rounded down to whole
    // frames: a stereo file of 1051 bytes has 1007 after the header, 251 frames of 4, so 1004 are
    // kept.
    m_dataBytes = (static_cast<uint64_t>(st.st_size) - kHeaderBytes) / frameBytes * frameBytes;
    if (m_dataBytes > kMaxDataBytes)
        m_dataBytes = kMaxDataBytes / frameBytes * frameBytes;
    // The header goes out last, once the file has the length it will state; the seek puts the
    // position at the new end for write().
    if (ftruncate(m_fd, static_cast<off_t>(kHeaderBytes + m_dataBytes)) != 0 ||
        lseek(m_fd, 0, SEEK_END) < 0 || !writeHeader())
        return fail(errno);
    adopted = true;
    return true;
}

bool WavCapture::open(const std::string& path, unsigned int sampleRate, unsigned int channels, bool append) {
    close();
    m_path = path;
    m_rate = sampleRate;
    m_channels = channels;
    m_dataBytes = 0;
    m_error.clear();
    if (append) {
        // No O_CREAT here: a missing file fails this open and falls through to the creating one
        // below. Read access is for adopt(), which checks the header.
        m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (m_fd >= 0) {
            bool adopted = false;
            if (!adopt(adopted))
                return false;
            if (adopted)
                return true;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        m_error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!writeHeader() || lseek(m_fd, static_cast<off_t>(kHeaderBytes), SEEK_SET) < 0)
        return fail(errno ? errno : EIO);
    return true;
}

bool WavCapture::write(const short* samples, size_t frames) {
    if (m_fd < 0)
        return false;
    const size_t bytes = frames * m_channels * sizeof(short);
    if (m_dataBytes + bytes > kMaxDataBytes) {
        m_error = "cannot write " + m_path + ": a WAV file holds at most 4 GiB of sound";
        return fail(EFBIG);
    }
    const auto* p = reinterpret_cast<const char*>(samples);
    for (size_t done = 0; done < bytes;) {
        const ssize_t n = ::write(m_fd, p + done, bytes - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    // Counted only now that the whole block is out; had it failed midway, fail() would cut back to
    // the old total.
    m_dataBytes += bytes;
    if (!writeHeader())
        return fail(errno ? errno : EIO);
    return true;
}

bool WavCapture::close() {
    // A capture ended by fail() has no descriptor left, so it returns here, false because of the
    // kept message; one never opened returns true.
    if (m_fd < 0)
        return m_error.empty();
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && m_error.empty())
        m_error = "cannot write " + m_path + ": " + std::strerror(errno);
    return m_error.empty();
}

} // namespace audiokit
