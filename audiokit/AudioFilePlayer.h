#pragma once

#include <cstdint>
#include <memory>

namespace audiokit {

// Plays one song from a byte range of a file, decoded and resampled ahead of the
// play position by a loader thread of its own.
class AudioFilePlayer {
public:
    enum Event { EVENT_LOADED = 0, EVENT_LOAD_ERROR = 1, EVENT_END_OF_SONG = 2 };
    // Loading events arrive on the loader thread (EVENT_LOAD_ERROR with a message
    // text as value); the end of the song arrives inside render(), on its thread,
    // with a pointer to a stop flag (bool) as value.
    using EventHandler = void (*)(void* clientData, int event, void* value);

    AudioFilePlayer(void* clientData, EventHandler handler, unsigned int outputSampleRate,
                    unsigned char extraCachedPositions);
    ~AudioFilePlayer();
    AudioFilePlayer(const AudioFilePlayer&) = delete;
    AudioFilePlayer& operator=(const AudioFilePlayer&) = delete;

    // The song is [offset, offset + length) of the file, 64-bit, so songs inside
    // files of 2 GiB and more play too. Returns at once; the loader reports
    // EVENT_LOADED or EVENT_LOAD_ERROR (a negative value or a range beyond the file
    // is a load error). The header list and the multi-track option are accepted
    // and unused.
    void open(const char* path, int64_t offset, int64_t length, const char** headers = nullptr,
              int multiTrack = 0);

    // 0 after creation. While 0, a synchronised start never begins; otherwise it
    // begins at the next render call (no master tempo or beat is ever passed here).
    int syncMode = 0;

    // Lock-free requests carried out by the next render call, in the order posted.
    void play(bool synchronised);
    // Clears the playing state at once.
    void pause(float slowDownSeconds = 0.0f, unsigned int slowDownMs = 0);
    bool isPlaying() const;

    // Audio thread. Writes (or adds) frameCount interleaved stereo frames, frameCount >= 64.
    // True when it wrote; false, buffer untouched, while stopped or nothing is loaded.
    // Allocates, locks, logs and touches files never.
    bool render(float* buffer, bool add, unsigned int frameCount, float volume, double masterTempo = 0.0,
                double masterBeatPosition = -1.0);

    // Frames of silence written because the loader had not caught up (tests, benchmarks).
    uint64_t underrunFrames() const;
    // The song's length in output frames once loaded, else 0.
    uint64_t durationFrames() const;
    // The play position in output frames from the song's start.
    uint64_t positionFrames() const;
    // Decoded frames waiting in the ring (tests, benchmarks).
    uint64_t bufferedFrames() const;
    // True while the loader adds nothing until frames are played: the ring or its
    // marks of the song's end are full, or the song can give no more. A caller that
    // waits for bufferedFrames() stops waiting then (a song of a few frames never
    // fills a buffer).
    bool loaderIdle() const;
    // Play and pause requests refused because the request queue was full.
    uint64_t droppedRequests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Sees every event of every player, after its handler, on the same thread
// (runners and tests use it to follow loading). Null removes it.
void setPlayerEventObserver(AudioFilePlayer::EventHandler observer, void* user);

} // namespace audiokit
