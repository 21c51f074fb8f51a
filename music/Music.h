#pragma once

#include <atomic>
#include <cstdint>
#include <jni.h>
#include <pthread.h>

namespace audiokit {
class AudioFilePlayer;
class AudioOutputStream;
} // namespace audiokit

// The song: one player and one output stream, made once by load and kept for the
// process's life.
constexpr int kSampleRate = 44100;
constexpr int kBufferFrames = 512;
// 528 interleaved stereo frames: one 512-frame buffer and spare room.
constexpr int kStereoBufferFloats = 1056;
constexpr int kStereoBufferBytes = kStereoBufferFloats * 4;

// Guards m_pPlayer, stereoBuffer and its contents, and pausing.
extern pthread_mutex_t mutex;
extern float* stereoBuffer;
extern audiokit::AudioFilePlayer* m_pPlayer;
extern audiokit::AudioOutputStream* output;
extern bool pausing;
// The loudness of the last buffer: the sum of |sample| over both channels.
extern std::atomic<float> sum;

// The song at [offset, offset + length) of the file at path, as load hands it over:
// makes the buffer, the player and, last, the output stream. Accepted once per
// process; a refused call writes one error line and returns false.
bool loadSong(const char* path, int64_t offset, int64_t length);

// Asks the host to hand the song over; it answers by calling load.
void startIO();
void play();
void pauseMusic();
float getSum();

bool audioProcessingCallbackA(void* clientData, short* audio, int frameCount, int sampleRate);
void playerEventCallbackA(void* clientData, int event, void* value);

extern "C" JNIEXPORT void JNICALL Java_org_tonefall_AppActivity_load(JNIEnv* env, jobject receiver,
                                                                     jstring path, jlongArray params);
