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

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
float* stereoBuffer = nullptr;
audiokit::AudioFilePlayer* m_pPlayer = nullptr;
audiokit::AudioOutputStream* output = nullptr;
bool pausing = false;
std::atomic<float> sum{0.0f};

namespace {

// Set by the first load that is accepted; later calls are refused.
std::atomic<bool> g_loadAccepted{false};

bool fitsInt32(int64_t value) {
    return value >= INT32_MIN && value <= INT32_MAX;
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
    if (!fitsInt32(offset) || !fitsInt32(length)) {
        logLoadError("offset or length out of range");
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
        m_pPlayer->open(path, static_cast<int>(offset), static_cast<int>(length), nullptr, 0);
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
    loadSong(chars, offset, length);
    env->ReleaseStringUTFChars(path, chars);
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

void playerEventCallbackA(void* /*clientData*/, int event, void* /*value*/) {
    if (event != audiokit::AudioFilePlayer::EVENT_END_OF_SONG)
        return;
    // Audio thread, inside render, with mutex held: pause directly, never through pauseMusic.
    if (m_pPlayer)
        m_pPlayer->pause(0.0f, 0);
    if (g_pHelloWorld)
        g_pHelloWorld->onEOF();
}
