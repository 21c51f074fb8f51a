#include "audiokit/AudioFilePlayer.h"

#include "audiokit/KitLog.h"
#include "audiokit/RequestQueue.h"
#include "audiokit/SongDecoder.h"
#include "audiokit/SpscRing.h"
#include "audiokit/background/BackgroundWork.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace audiokit {

namespace {

struct StereoFrame {
    float left;
    float right;
};

// About 1.5 s at 44.1 kHz: enough to ride out a slow decode, small enough that
// a song of any length costs the same memory.
constexpr size_t kRingFrames = 1u << 16;
constexpr size_t kLoaderChunkFrames = 4096;
constexpr size_t kMarkerSlots = 64;

enum Request : uint8_t { kStart = 0, kStartSynchronised = 1, kPause = 2 };

// The observer is a pair that must be read whole on any thread, without a lock:
// setters publish a pointer into a small table of pairs that are never freed.
struct ObserverSlot {
    std::atomic<AudioFilePlayer::EventHandler> handler{nullptr};
    std::atomic<void*> user{nullptr};
};
constexpr size_t kObserverSlots = 16;
ObserverSlot g_observerSlots[kObserverSlots];
std::atomic<const ObserverSlot*> g_observer{nullptr};
std::mutex g_observerSetMutex;
size_t g_observerNext = 0;

} // namespace

void setPlayerEventObserver(AudioFilePlayer::EventHandler observer, void* user) {
    std::lock_guard<std::mutex> lock(g_observerSetMutex);
    if (!observer) {
        g_observer.store(nullptr, std::memory_order_release);
        return;
    }
    // A slot is reused only kObserverSlots settings later, long after any reader let go.
    ObserverSlot& slot = g_observerSlots[g_observerNext++ % kObserverSlots];
    slot.handler.store(observer, std::memory_order_relaxed);
    slot.user.store(user, std::memory_order_relaxed);
    g_observer.store(&slot, std::memory_order_release);
}

struct AudioFilePlayer::Impl {
    void* clientData;
    EventHandler handler;
    unsigned int outputRate;

    SpscRing<StereoFrame> ring{kRingFrames};
    // Ring positions (frames ever written) at which a pass of the song ends.
    SpscRing<uint64_t> songEnds{kMarkerSlots};
    RequestQueue requests;

    std::atomic<bool> quit{false};
    std::atomic<bool> loaded{false};
    std::atomic<bool> failed{false};
    // What the loader waits for, as far as a caller of loaderIdle() cares.
    enum LoaderWait : int { kWorking = 0, kWaitingForMarks = 1, kExhausted = 2 };
    std::atomic<int> loaderWait{kWorking};
    std::atomic<uint64_t> duration{0};
    // Set once the song can give no more frames, at ring position exhaustedAt;
    // the loader marks nothing after it.
    std::atomic<bool> exhausted{false};
    uint64_t exhaustedAt = 0;
    std::string path;
    int64_t offset = 0;
    int64_t length = 0;
    std::string message;

    // Render side (one thread at a time).
    bool running = false;
    bool waitingForSync = false;
    uint64_t readCount = 0;
    uint64_t passStart = 0;
    std::atomic<uint64_t> position{0};
    std::atomic<uint64_t> underruns{0};

    // isPlaying(): true only when the render call left the player playing and
    // no pause has been posted since.
    std::atomic<bool> playing{false};
    std::atomic<uint32_t> pausesPosted{0};
    std::atomic<uint32_t> pausesDone{0};
    std::atomic<uint64_t> dropped{0};

    void raise(int event, void* value) {
        if (handler) {
            handler(clientData, event, value);
        }
        if (const ObserverSlot* observer = g_observer.load(std::memory_order_acquire)) {
            observer->handler.load(std::memory_order_relaxed)(observer->user.load(std::memory_order_relaxed),
                                                              event, value);
        }
    }

    void fail(const std::string& text) {
        failed.store(true, std::memory_order_release);
        message = text;
        kitLog('W', "cannot load song: %s", message.c_str());
        raise(EVENT_LOAD_ERROR, const_cast<char*>(message.c_str()));
    }

    // The loader's steps, one small piece of work each (BackgroundWork.h): open the
    // song, decode a chunk into the ring, mark the end of a pass, or wait for room.
    enum LoaderPhase { kOpen, kDecode, kMarkEnd, kEndless };
    static constexpr double kWaitSeconds = 0.003;
    LoaderPhase phase = kOpen;
    SongDecoder decoder;
    std::vector<StereoFrame> chunk;
    uint64_t written = 0;
    uint64_t passFrames = 0;
    bool firstPass = true;
    std::unique_ptr<BackgroundJob> loader;

    double loadStep() {
        if (quit.load(std::memory_order_acquire))
            return -1.0;
        switch (phase) {
        case kOpen:
            return openSong();
        case kDecode:
            return decodeChunk();
        case kMarkEnd:
            return markEnd();
        case kEndless:
            return endEveryLaterPass();
        }
        return -1.0;
    }

    double openSong() {
        std::string error;
        if (!decoder.open(path.c_str(), offset, length, outputRate, error)) {
            fail(error);
            return -1.0;
        }
        duration.store(decoder.estimatedFrames(), std::memory_order_relaxed);
        chunk.resize(kLoaderChunkFrames);
        phase = kDecode;
        return 0.0;
    }

    double decodeChunk() {
        if (ring.writable() < kLoaderChunkFrames)
            return kWaitSeconds;
        const size_t got = decoder.read(&chunk[0].left, kLoaderChunkFrames);
        if (got > 0) {
            ring.push(chunk.data(), got);
            written += got;
            passFrames += got;
            if (!loaded.load(std::memory_order_relaxed)) {
                loaded.store(true, std::memory_order_release);
                raise(EVENT_LOADED, nullptr);
            }
            return 0.0;
        }
        if (passFrames == 0) {
            if (firstPass) {
                fail(decoder.noAudioReason());
                return -1.0;
            }
            // The file changed under us since the first pass.
            kitLog('E', "cannot play the song again: %s", decoder.noAudioReason().c_str());
            phase = kEndless;
            return 0.0;
        }
        if (firstPass) {
            // The header's length can be an estimate; a whole pass is exact.
            duration.store(passFrames, std::memory_order_relaxed);
            firstPass = false;
        }
        phase = kMarkEnd;
        return 0.0;
    }

    // Marks the end of a pass at ring position `written`, then goes back to the
    // song's start.
    double markEnd() {
        if (songEnds.writable() == 0) {
            loaderWait.store(kWaitingForMarks, std::memory_order_release);
            return kWaitSeconds;
        }
        loaderWait.store(kWorking, std::memory_order_release);
        songEnds.push(written);
        passFrames = 0;
        std::string why;
        if (!decoder.rewind(&why)) {
            kitLog('E', "cannot play the song again: %s", why.c_str());
            phase = kEndless;
            return 0.0;
        }
        phase = kDecode;
        return 0.0;
    }

    // The song can be played no more (it cannot go back to its start, or a later
    // pass gave nothing): every later start ends at once, so that whoever waits for
    // the end of the song gets it. The render call ends those passes itself, so a
    // start just after an end needs nothing from the loader, however late it runs.
    double endEveryLaterPass() {
        exhaustedAt = written;
        exhausted.store(true, std::memory_order_release);
        loaderWait.store(kExhausted, std::memory_order_release);
        return -1.0;
    }

    void post(Request request) {
        if (request == kPause) {
            // Counted before it is queued, so isPlaying() turns false at once.
            pausesPosted.fetch_add(1, std::memory_order_acq_rel);
            if (!requests.push(request)) {
                pausesPosted.fetch_sub(1, std::memory_order_acq_rel);
                dropped.fetch_add(1, std::memory_order_relaxed);
            }
        } else if (!requests.push(request)) {
            dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }
};

AudioFilePlayer::AudioFilePlayer(void* clientData, EventHandler handler, unsigned int outputSampleRate,
                                 unsigned char extraCachedPositions)
    : m_impl(new Impl) {
    (void)extraCachedPositions; // one play position is all this player keeps
    m_impl->clientData = clientData;
    m_impl->handler = handler;
    m_impl->outputRate = outputSampleRate;
}

AudioFilePlayer::~AudioFilePlayer() {
    m_impl->quit.store(true, std::memory_order_release);
    m_impl->loader.reset();
}

void AudioFilePlayer::open(const char* path, int64_t offset, int64_t length, const char** headers,
                           int multiTrack) {
    (void)headers;
    (void)multiTrack;
    Impl& d = *m_impl;
    if (d.loader) {
        kitLog('W', "the player already has a song; open(%s) ignored", path ? path : "(null)");
        return;
    }
    d.path = path ? path : "";
    d.offset = offset;
    d.length = length;
    d.loader = startBackgroundJob([&d] { return d.loadStep(); });
    if (!d.loader)
        d.fail("cannot start the loader thread");
}

void AudioFilePlayer::play(bool synchronised) {
    m_impl->post(synchronised ? kStartSynchronised : kStart);
}

void AudioFilePlayer::pause(float slowDownSeconds, unsigned int slowDownMs) {
    // Slowing down needs a tempo to follow; the stop is always immediate here.
    (void)slowDownSeconds;
    (void)slowDownMs;
    m_impl->post(kPause);
}

bool AudioFilePlayer::isPlaying() const {
    const Impl& d = *m_impl;
    const uint32_t done = d.pausesDone.load(std::memory_order_acquire);
    const bool playing = d.playing.load(std::memory_order_acquire);
    return playing && d.pausesPosted.load(std::memory_order_acquire) == done;
}

bool AudioFilePlayer::render(float* buffer, bool add, unsigned int frameCount, float volume,
                             double masterTempo, double masterBeatPosition) {
    (void)masterTempo;
    (void)masterBeatPosition;
    Impl& d = *m_impl;
    if (!buffer || frameCount < 64) {
        return false;
    }

    // Carry out the requests in the order they were posted.
    const bool wasRunning = d.running;
    uint32_t pauses = 0;
    uint8_t request;
    while (d.requests.pop(request)) {
        if (request == kPause) {
            ++pauses;
            d.running = false;
            d.waitingForSync = false;
        } else if (request == kStart) {
            d.running = true;
            d.waitingForSync = false;
        } else if (!d.running) {
            d.waitingForSync = true;
        }
    }
    if (d.waitingForSync && syncMode != 0) {
        // No master beat is ever passed, so a synchronised start begins at once.
        d.running = true;
        d.waitingForSync = false;
    }
    d.playing.store(d.running, std::memory_order_release);
    if (pauses) {
        d.pausesDone.fetch_add(pauses, std::memory_order_acq_rel);
    }

    const bool fading = wasRunning && !d.running;
    if ((!d.running && !fading) || !d.loaded.load(std::memory_order_acquire)) {
        return false;
    }

    float* out = buffer;
    unsigned int done = 0;
    const float step = 1.0f / static_cast<float>(frameCount);
    bool ended = false;
    while (done < frameCount) {
        // Exhaustion before the marks, the ring before the marks: once the song is
        // exhausted every mark is visible, and a frame of the next pass is only
        // visible after the mark that precedes it.
        const bool exhausted = d.exhausted.load(std::memory_order_acquire);
        const size_t available = d.ring.readable();
        uint64_t todo = frameCount - done;
        bool endsHere = false;
        bool atMark = false;
        if (d.songEnds.readable() > 0) {
            const uint64_t untilEnd = d.songEnds.peek() - d.readCount;
            if (untilEnd <= todo) {
                todo = untilEnd;
                endsHere = atMark = true;
            }
        } else if (exhausted && d.readCount == d.exhaustedAt) {
            // Nothing is left to play. A start ends at once; a pass that would
            // begin after an end in the same call, or in the call that stops, is
            // silence, so that one end is told once.
            if (done > 0 || ended || fading) {
                break;
            }
            todo = 0;
            endsHere = true;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(todo, available));
        for (size_t i = 0; i < take; ++i, ++done) {
            const StereoFrame& f = d.ring.peek(i);
            const float gain = fading ? volume * (1.0f - static_cast<float>(done + 1) * step) : volume;
            if (add) {
                out[2 * done] += f.left * gain;
                out[2 * done + 1] += f.right * gain;
            } else {
                out[2 * done] = f.left * gain;
                out[2 * done + 1] = f.right * gain;
            }
        }
        d.ring.drop(take);
        d.readCount += take;
        if (take < todo) {
            // The loader has not caught up: silence for the rest of this buffer.
            d.underruns.fetch_add(frameCount - done, std::memory_order_relaxed);
            break;
        }
        if (endsHere) {
            if (atMark) {
                d.songEnds.drop(1);
            }
            d.passStart = d.readCount;
            ended = true;
            bool stop = false;
            d.raise(EVENT_END_OF_SONG, &stop);
            if (stop) {
                d.running = false;
                d.playing.store(false, std::memory_order_release);
                break;
            }
        }
    }
    if (!add) {
        for (unsigned int i = done; i < frameCount; ++i) {
            out[2 * i] = 0.0f;
            out[2 * i + 1] = 0.0f;
        }
    }
    d.position.store(d.readCount - d.passStart, std::memory_order_relaxed);
    return true;
}

uint64_t AudioFilePlayer::underrunFrames() const {
    return m_impl->underruns.load(std::memory_order_relaxed);
}

uint64_t AudioFilePlayer::durationFrames() const {
    return m_impl->loaded.load(std::memory_order_acquire) ? m_impl->duration.load(std::memory_order_relaxed)
                                                          : 0;
}

uint64_t AudioFilePlayer::positionFrames() const {
    return m_impl->position.load(std::memory_order_relaxed);
}

uint64_t AudioFilePlayer::bufferedFrames() const {
    return m_impl->ring.readable();
}

bool AudioFilePlayer::loaderIdle() const {
    const Impl& d = *m_impl;
    if (d.failed.load(std::memory_order_acquire)) {
        return true;
    }
    // Checked against the marks themselves: once a start has taken one, the loader
    // is about to go on.
    const int wait = d.loaderWait.load(std::memory_order_acquire);
    return wait == Impl::kExhausted || (wait == Impl::kWaitingForMarks && d.songEnds.writable() == 0);
}

uint64_t AudioFilePlayer::droppedRequests() const {
    return m_impl->dropped.load(std::memory_order_relaxed);
}

} // namespace audiokit
