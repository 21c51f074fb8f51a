#include "music/Music.h"

#include "app/HostCall.h"
#include "audiokit/AudioFilePlayer.h"
#include "audiokit/AudioOutputStream.h"
#include "engine/Log.h"
#include "scene/HelloWorld.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
float* stereoBuffer = nullptr;
audiokit::AudioFilePlayer* m_pPlayer = nullptr;
audiokit::AudioOutputStream* output = nullptr;
bool pausing = false;
std::atomic<float> sum{0.0f};

namespace {

// Set by the first load that is accepted; later calls are refused.
std::atomic<bool> g_loadAccepted{false};

// The JVM's modified UTF-8 as the file system's standard UTF-8: a character
// beyond U+FFFF comes as two three-byte surrogates, and NUL as C0 80.
std::string standardUtf8(const char* modified) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(modified);
    const size_t n = std::strlen(modified);
    out.reserve(n);
    auto surrogateAt = [&](size_t i, unsigned lo, unsigned hi, unsigned& unit) {
        if (i + 2 >= n || p[i] != 0xED || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80)
            return false;
        unit = 0xD000u | (unsigned(p[i + 1] & 0x3F) << 6) | unsigned(p[i + 2] & 0x3F);
        return unit >= lo && unit <= hi;
    };
    for (size_t i = 0; i < n;) {
        unsigned high = 0, low = 0;
        if (p[i] == 0xC0 && i + 1 < n && p[i + 1] == 0x80) {
            out.push_back('\0');
            i += 2;
        } else if (surrogateAt(i, 0xD800, 0xDBFF, high) && surrogateAt(i + 3, 0xDC00, 0xDFFF, low)) {
            const unsigned c = 0x10000u + ((high - 0xD800u) << 10) + (low - 0xDC00u);
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            i += 6;
        } else {
            out.push_back(static_cast<char>(p[i]));
            ++i;
        }
    }
    return out;
}

void logLoadError(const char* why) {
    engine::platformLog(engine::LOG_ERROR, "main", "load ignored: %s", why);
}

} // namespace

bool loadSong(const char* path, int64_t offset, int64_t length) {
    if (!path) {
        logLoadError("no path");
        return false;
    }
    if (offset < 0 || length < 0) {
        logLoadError("negative offset or length");
        return false;
    }
    if (g_loadAccepted.exchange(true)) {
        logLoadError("the song is already loaded");
        return false;
    }
    float* buffer = new (std::nothrow) float[kStereoBufferFloats]();
    if (!buffer) {
        logLoadError("out of memory");
        return false;
    }

    pthread_mutex_lock(&mutex);
    stereoBuffer = buffer;
    m_pPlayer = new (std::nothrow) audiokit::AudioFilePlayer(nullptr, playerEventCallbackA, kSampleRate, 0);
    if (m_pPlayer) {
        m_pPlayer->open(path, offset, length, nullptr, 0);
        m_pPlayer->syncMode = 2;
    }
    pthread_mutex_unlock(&mutex);

    // Made last, so the audio callback never runs before the buffer and the player exist.
    if (m_pPlayer)
        output = new (std::nothrow) audiokit::AudioOutputStream(kSampleRate, kBufferFrames, false, true,
                                                                audioProcessingCallbackA, nullptr, -1, 0);
    if (!output) {
        engine::platformLog(engine::LOG_ERROR, "main", "load: no audio player or output stream");
        return false;
    }
    return true;
}

extern "C" JNIEXPORT void JNICALL Java_org_tonefall_AppActivity_load(JNIEnv* env, jobject /*receiver*/,
                                                                     jstring path, jlongArray params) {
    if (!env)
        return;
    if (!path || !params) {
        logLoadError("no path or no parameters");
        return;
    }
    if (env->GetArrayLength(params) < 2) {
        logLoadError("fewer than two parameters");
        return;
    }
    jlong* values = env->GetLongArrayElements(params, nullptr);
    if (!values) {
        logLoadError("parameters unreadable");
        return;
    }
    const int64_t offset = values[0];
    const int64_t length = values[1];
    env->ReleaseLongArrayElements(params, values, JNI_ABORT);
    const char* chars = env->GetStringUTFChars(path, nullptr);
    if (!chars) {
        logLoadError("path unreadable");
        return;
    }
    const std::string file = standardUtf8(chars);
    env->ReleaseStringUTFChars(path, chars);
    // No file name holds NUL: cut there, the path would name another file.
    if (file.find('\0') != std::string::npos) {
        logLoadError("the path holds a NUL character");
        return;
    }
    loadSong(file.c_str(), offset, length);
}

void startIO() {
    callHostVoid("startIO");
}

void play() {
    pthread_mutex_lock(&mutex);
    if (m_pPlayer) {
        m_pPlayer->play(true);
        pausing = false;
    }
    pthread_mutex_unlock(&mutex);
}

void pauseMusic() {
    pthread_mutex_lock(&mutex);
    if (m_pPlayer) {
        m_pPlayer->pause(0.0f, 0);
        std::memset(stereoBuffer, 0, kStereoBufferBytes);
        pausing = true;
    }
    pthread_mutex_unlock(&mutex);
}

float getSum() {
    return sum.load(std::memory_order_relaxed);
}

bool audioProcessingCallbackA(void* /*clientData*/, short* audio, int frameCount, int /*sampleRate*/) {
    if (!audio || frameCount <= 0)
        return true;
    pthread_mutex_lock(&mutex);
    if (!stereoBuffer) {
        pthread_mutex_unlock(&mutex);
        return false;
    }
    // The stereo buffer holds one 512-frame buffer: a longer request is rendered
    // in pieces so nothing is written past its end.
    float total = 0.0f;
    int done = 0;
    while (done < frameCount) {
        const int left = frameCount - done;
        int n = left > kBufferFrames ? kBufferFrames : left;
        // A last piece under the player's 64 frames would skip song frames: leave it 64.
        if (left > kBufferFrames && left - kBufferFrames < 64)
            n = left - 64;
        if (!pausing) {
            // The player renders no fewer than 64 frames.
            unsigned int renderFrames = n < 64 ? 64u : static_cast<unsigned int>(n);
            if (!m_pPlayer || !m_pPlayer->render(stereoBuffer, false, renderFrames, 1.0f, 0.0, -1.0))
                std::memset(stereoBuffer, 0, kStereoBufferBytes);
        }
        for (int i = 0; i < 2 * n; ++i)
            total += std::fabs(stereoBuffer[i]);
        audiokit::floatToShort(stereoBuffer, audio + 2 * done, static_cast<unsigned int>(n));
        done += n;
    }
    sum.store(total, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex);
    return true;
}

void playerEventCallbackA(void* /*clientData*/, int event, void* value) {
    if (event != audiokit::AudioFilePlayer::EVENT_END_OF_SONG)
        return;
    // Stop right here: the rest of this buffer is silence, the player waits at the
    // song's start, and the next Play plays it from its first frame.
    if (value)
        *static_cast<bool*>(value) = true;
    // Audio thread, inside render, with mutex held: pause directly, never through pauseMusic.
    if (m_pPlayer)
        m_pPlayer->pause(0.0f, 0);
    if (g_pHelloWorld)
        g_pHelloWorld->onEOF();
}
