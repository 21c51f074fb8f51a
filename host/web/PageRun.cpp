#include "host/web/PageRun.h"

#include "host/web/PageActivity.h"

#include "app/GameView.h"
#include "audiokit/AudioOutputStream.h"
#include "engine/Runtime.h"
#include "engine/platform/SurfaceGlue.h"

#include <emscripten.h>

namespace pagehost {

namespace {

constexpr int kFramesPerSecond = 60;
constexpr int kAudioFramesPerFrame = 44100 / kFramesPerSecond; // 735
constexpr int kAudioBuffer = 512;
// Lockstep frames run back to back for this long before the page gets its turn.
constexpr double kLockstepSliceMs = 25.0;
// How long a lockstep run waits for the song to load before it gives up.
constexpr double kLoadTimeoutMs = 30000.0;
// Without threads the song's loader runs between frames, for at most this long
// after each (a few of a frame's 16.7 ms).
constexpr double kBackgroundSliceSeconds = 0.004;

void sendTouch(host::TouchAction::Kind kind, float x, float y) {
    switch (kind) {
    case host::TouchAction::Kind::Down:
        gameview::touchDown(x, y);
        break;
    case host::TouchAction::Kind::Move:
        gameview::touchMove(x, y);
        break;
    case host::TouchAction::Kind::Up:
        gameview::touchUp(x, y);
        break;
    }
}

} // namespace

PageRun::PageRun(const host::Options& options) : m_options(options) {}

PageRun::~PageRun() = default;

bool PageRun::prepare(std::string& error) {
    if (!m_options.scriptPath.empty() && !host::loadScript(m_options.scriptPath, m_script, error))
        return false;
    if (!m_options.tracePath.empty() && !m_trace.open(m_options.tracePath, error))
        return false;
    return true;
}

void PageRun::attach(std::unique_ptr<engine::CanvasSurface> surface) {
    m_surface = std::move(surface);
}

std::string PageRun::statusLine() const {
    return host::TraceWriter::formatFrame(m_last);
}

bool PageRun::finish(int status, const std::string& message) {
    m_status = status;
    m_message = message;
    audiokit::finishOutputCaptures();
    m_trace.close();
    return false;
}

bool PageRun::tick(double now) {
    if (!m_surface)
        return finish(1, "no surface");
    const bool more = m_options.headless ? lockstepTick() : interactiveTick(now);
    audiokit::runBackgroundSlices(kBackgroundSliceSeconds);
    return more;
}

// The song has loaded (or failed to), or no load is coming, or it is too late.
bool PageRun::songReady() {
    if (m_loadNoted)
        return true;
    gameview::readSong(m_game.song);
    if (m_game.song.handedOver && m_game.song.load == gameview::SongLoad::Pending &&
        audiokit::runBackgroundSlices(kLockstepSliceMs / 1000.0))
        gameview::readSong(m_game.song);
    if (m_game.song.handedOver && m_game.song.load == gameview::SongLoad::Pending) {
        const double now = emscripten_get_now();
        if (m_waitStarted < 0.0)
            m_waitStarted = now;
        if (now - m_waitStarted <= kLoadTimeoutMs)
            return false;
    }
    m_loadNoted = true;
    if (m_game.song.load != gameview::SongLoad::Pending)
        m_trace.writeEvent(0, m_game.song.load == gameview::SongLoad::Loaded ? "load" : "loaderror");
    return true;
}

// The loader has `frames` decoded frames ready, or will add no more.
bool PageRun::audioReady(int frames) {
    gameview::SongView& song = m_game.song;
    gameview::readSong(song);
    if (!song.handedOver || song.load != gameview::SongLoad::Loaded)
        return true;
    return song.bufferedFrames >= static_cast<uint64_t>(frames) || song.loaderIdle;
}

void PageRun::applyInput(long frame) {
    m_due.clear();
    m_script.take(frame, m_due);
    for (const host::ScriptEvent& e : m_due) {
        switch (e.kind) {
        case host::ScriptEvent::Kind::Down:
            sendTouch(host::TouchAction::Kind::Down, e.x, e.y);
            break;
        case host::ScriptEvent::Kind::Move:
            sendTouch(host::TouchAction::Kind::Move, e.x, e.y);
            break;
        case host::ScriptEvent::Kind::Up:
            sendTouch(host::TouchAction::Kind::Up, e.x, e.y);
            break;
        case host::ScriptEvent::Kind::Back:
            m_trace.writeEvent(frame, "back");
            gameview::backKey();
            break;
        case host::ScriptEvent::Kind::Background:
            m_trace.writeEvent(frame, "background");
            gameview::background();
            break;
        case host::ScriptEvent::Kind::Foreground:
            m_trace.writeEvent(frame, "foreground");
            gameview::foreground();
            break;
        }
    }
    if (m_options.autoplay && !songComing()) {
        gameview::read(m_game);
        if (m_game.hasScene)
            for (const host::TouchAction& a : m_autoplayer.step(m_game))
                sendTouch(a.kind, a.x, a.y);
    }
    // The inputs may have pressed Play.
    gameview::read(m_game);
    const int state = m_game.state;
    if (state == 1 && m_lastState != 1)
        m_trace.writeEvent(frame, "play");
    m_lastState = state;
}

void PageRun::noteEndOfSong(long frame) {
    gameview::readSong(m_game.song);
    const int ends = m_game.song.ends;
    while (m_endsSeen < ends) {
        ++m_endsSeen;
        m_trace.writeEvent(frame, "eof");
    }
}

bool PageRun::finishFrame(long frame) {
    if (engine::Runtime::getInstance()->hasEnded()) {
        m_trace.writeEvent(frame, "end");
        return false;
    }
    gameview::read(m_game);
    host::FrameRecord record = host::frameRecord(frame, m_game);
    const uint64_t spawned = record.spawned, caught = record.caught;
    record.spawned -= m_spawnedBefore;
    record.caught -= m_caughtBefore;
    m_spawnedBefore = spawned;
    m_caughtBefore = caught;
    m_trace.writeFrame(record);
    m_last = record;
    m_lastState = record.state;
    for (const host::Screenshot& shot : m_options.screenshots)
        if (shot.frame == frame && !m_surface->writePng(shot.path))
            std::fprintf(stderr, "tonefall: cannot write the screenshot %s\n", shot.path.c_str());
    return true;
}

long PageRun::frameLimit() const {
    if (m_options.frames > 0)
        return m_options.frames;
    gameview::SongView song;
    gameview::readSong(song);
    const double seconds =
        song.handedOver ? static_cast<double>(song.lengthFrames) / gameview::SongView::kSampleRate : 0.0;
    const double limit = (seconds + 60.0) * kFramesPerSecond + 600;
    return limit < static_cast<double>(host::kLastFrame) ? static_cast<long>(limit) : host::kLastFrame;
}

bool PageRun::lockstepTick() {
    if (!songReady())
        return true;
    if (m_frame == 0) {
        if (m_game.song.handedOver && m_game.song.load == gameview::SongLoad::Pending)
            return finish(1, "the song did not load in time");
        if (m_game.song.load == gameview::SongLoad::Failed && m_options.frames == 0)
            return finish(1, "the song could not be loaded");
    }
    const double sliceEnd = emscripten_get_now() + kLockstepSliceMs;
    const long limit = frameLimit();
    do {
        // The loader runs beside the page: a frame waits for its sound to be decoded,
        // so that no run hears an underrun and every run repeats exactly.
        const long carried = m_carried + kAudioFramesPerFrame;
        const int buffers = static_cast<int>(carried / kAudioBuffer);
        if (!audioReady(buffers * kAudioBuffer) &&
            (!audiokit::runBackgroundSlices(kLockstepSliceMs / 1000.0) || !audioReady(buffers * kAudioBuffer)))
            return true;
        const long frame = ++m_frame;
        m_surface->pollEvents();
        applyInput(frame);
        m_carried = carried % kAudioBuffer;
        audiokit::pullOutputBuffers(buffers);
        noteEndOfSong(frame);
        engine::surface::drawFrame(static_cast<double>(frame) / kFramesPerSecond);
        if (!finishFrame(frame))
            return finish(0);
        if (m_options.frames == 0 && m_endsSeen > 0) {
            std::printf("final score: %d\n", m_last.score);
            return finish(0);
        }
        if (frame >= limit) {
            if (m_options.frames == 0)
                return finish(1, "the song did not end within its length and a minute");
            return finish(0);
        }
        // A screenshot is read from the frame just drawn: the page must see it too.
        for (const host::Screenshot& shot : m_options.screenshots)
            if (shot.frame == frame)
                return true;
    } while (emscripten_get_now() < sliceEnd);
    return true;
}

bool PageRun::interactiveTick(double now) {
    // Paced at the frame interval the game asked for, whatever the display's rate
    // (120 Hz screens call twice as often): everything in the game moves per frame.
    float interval = engine::Runtime::getInstance()->getAnimationInterval();
    if (!(interval > 0.0f && interval <= 1.0f))
        interval = 1.0f / kFramesPerSecond;
    if (m_nextFrameAt > 0.0 && now < m_nextFrameAt - interval * 0.25)
        return true;
    m_nextFrameAt =
        m_nextFrameAt > 0.0 && now - m_nextFrameAt < interval * 4 ? m_nextFrameAt + interval : now + interval;
    const long frame = ++m_frame;
    // While the song is on its way the title shows, and a tap on Play waits for the
    // song: a song started without its music would play silence to its end.
    if (!songComing())
        m_surface->pollEvents();
    applyInput(frame);
    noteEndOfSong(frame);
    engine::surface::drawFrame(now);
    if (!finishFrame(frame))
        return finish(0, "the game has ended");
    if (m_options.frames > 0 && frame >= m_options.frames)
        return finish(0);
    return true;
}

} // namespace pagehost
