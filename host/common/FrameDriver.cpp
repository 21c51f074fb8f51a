#include "host/common/FrameDriver.h"

#include "engine/Image.h"
#include "engine/Random.h"
#include "engine/Runtime.h"
#include "engine/platform/Surface.h"
#include "engine/platform/SurfaceGlue.h"

#include <cstdio>

namespace host {

namespace {

void sendTouch(TouchAction::Kind kind, float x, float y) {
    switch (kind) {
    case TouchAction::Kind::Down:
        gameview::touchDown(x, y);
        break;
    case TouchAction::Kind::Move:
        gameview::touchMove(x, y);
        break;
    case TouchAction::Kind::Up:
        gameview::touchUp(x, y);
        break;
    }
}

} // namespace

FrameDriver::FrameDriver(const Options& options, std::function<void(const std::string&)> tell,
                         std::function<int()> stopSignal)
    : m_options(options), m_tell(std::move(tell)), m_stopSignal(std::move(stopSignal)) {}

void FrameDriver::seedRandom(const Options& options) {
    if (options.seedGiven)
        engine::seedSharedRandomEngine(options.seed);
    else if (options.headless)
        engine::seedSharedRandomEngine(1); // headless runs repeat exactly
}

audiokit::OutputSettings FrameDriver::outputSettings(const Options& options) {
    audiokit::OutputSettings audio;
    audio.captureWavPath = options.audioOutPath;
    audio.appendToCapture = options.continueFrom > 0;
    if (options.headless)
        audio.backend = audiokit::OutputBackend::Pulled;
    else if (!options.audioOutPath.empty())
        audio.backend = audiokit::OutputBackend::Null;
    else
        audio.backend = audiokit::OutputBackend::Device;
    return audio;
}

bool FrameDriver::loadScript(std::string& error) {
    if (!m_options.scriptPath.empty() && !host::loadScript(m_options.scriptPath, m_script, error))
        return false;
    m_script.take(m_options.continueFrom, m_due);
    m_due.clear();
    return true;
}

bool FrameDriver::openTrace(std::string& error) {
    return m_options.tracePath.empty() ||
           m_trace.open(m_options.tracePath, error, m_options.continueFrom > 0);
}

bool FrameDriver::songSettled() {
    gameview::readSong(m_game.song);
    return !m_game.song.handedOver || m_game.song.load != gameview::SongLoad::Pending;
}

bool FrameDriver::begin(std::string& error) {
    gameview::readSong(m_game.song);
    noteLoad(m_options.continueFrom);
    if (m_game.song.load == gameview::SongLoad::Failed && m_options.headless && m_options.frames == 0) {
        error = "the song could not be loaded";
        return false;
    }
    m_limit = frameLimit();
    return true;
}

long FrameDriver::frameLimit() const {
    if (m_options.frames > 0)
        return m_options.frames;
    // Until the song has ended once; a song that never ends stops after its length and a minute.
    gameview::SongView song;
    gameview::readSong(song);
    const double seconds =
        song.handedOver ? static_cast<double>(song.lengthFrames) / gameview::SongView::kSampleRate : 0.0;
    const double limit =
        static_cast<double>(m_options.continueFrom) + (seconds + 60.0) * kFramesPerSecond + 600;
    return limit < static_cast<double>(kLastFrame) ? static_cast<long>(limit) : kLastFrame;
}

bool FrameDriver::audioReady() {
    // The lockstep run is faster than real time: the loader gets ahead first, so that
    // a run never hears an underrun and repeats exactly. A loader that has gone idle
    // adds nothing more (a song of a few frames never fills a buffer).
    const long frames = (m_carried + kAudioFramesPerFrame) / kAudioBuffer * kAudioBuffer;
    gameview::SongView& song = m_game.song;
    gameview::readSong(song);
    if (!song.handedOver || song.load != gameview::SongLoad::Loaded)
        return true;
    return song.bufferedFrames >= static_cast<uint64_t>(frames) || song.loaderIdle;
}

bool FrameDriver::startLockstepFrame(long frame) {
    if (frame > m_limit)
        return false;
    noteStopSignal(frame);
    applyInput(frame);
    return true;
}

FrameDriver::Step FrameDriver::finishLockstepFrame(long frame) {
    m_carried += kAudioFramesPerFrame;
    const int buffers = static_cast<int>(m_carried / kAudioBuffer);
    m_carried %= kAudioBuffer;
    audiokit::pullOutputBuffers(buffers);
    noteEndOfSong(frame);
    engine::surface::drawFrame(static_cast<double>(frame) / kFramesPerSecond);
    if (!finishFrame(frame))
        return Step::Over;
    if (m_options.frames == 0 && m_endsSeen > 0) {
        m_songEnded = true;
        return Step::Last;
    }
    return frame < m_limit ? Step::Next : Step::Last;
}

bool FrameDriver::endAt(long frame, const char* why) {
    if (m_stopping)
        return false;
    m_stopping = true;
    m_trace.writeEvent(frame, why);
    engine::Runtime::getInstance()->end();
    return true;
}

void FrameDriver::noteStopSignal(long frame) {
    // A stop signal ends the runtime as the back key does: at the next frame.
    if (stopSignal() != 0)
        endAt(frame, "signal");
}

void FrameDriver::applyInput(long frame) {
    m_due.clear();
    m_script.take(frame, m_due);
    for (const ScriptEvent& e : m_due) {
        switch (e.kind) {
        case ScriptEvent::Kind::Down:
            sendTouch(TouchAction::Kind::Down, e.x, e.y);
            break;
        case ScriptEvent::Kind::Move:
            sendTouch(TouchAction::Kind::Move, e.x, e.y);
            break;
        case ScriptEvent::Kind::Up:
            sendTouch(TouchAction::Kind::Up, e.x, e.y);
            break;
        case ScriptEvent::Kind::Back:
            m_trace.writeEvent(frame, "back");
            gameview::backKey();
            break;
        case ScriptEvent::Kind::Background:
            m_trace.writeEvent(frame, "background");
            gameview::background();
            break;
        case ScriptEvent::Kind::Foreground:
            m_trace.writeEvent(frame, "foreground");
            gameview::foreground();
            break;
        }
    }
    if (m_options.autoplay) {
        gameview::read(m_game);
        if (m_game.hasScene)
            for (const TouchAction& a : m_autoplayer.step(m_game))
                sendTouch(a.kind, a.x, a.y);
    }
    // The inputs may have pressed Play.
    gameview::read(m_game);
    const int state = m_game.state;
    if (state == 1 && m_lastState != 1)
        m_trace.writeEvent(frame, "play");
    m_lastState = state;
}

void FrameDriver::noteLoad(long frame) {
    if (m_loadTold || m_game.song.load == gameview::SongLoad::Pending)
        return;
    m_loadTold = true;
    m_trace.writeEvent(frame, m_game.song.load == gameview::SongLoad::Loaded ? "load" : "loaderror");
}

void FrameDriver::noteEndOfSong(long frame) {
    gameview::readSong(m_game.song);
    noteLoad(frame);
    const int ends = m_game.song.ends;
    while (m_endsSeen < ends) {
        ++m_endsSeen;
        m_trace.writeEvent(frame, "eof");
    }
}

bool FrameDriver::finishFrame(long frame) {
    if (engine::Runtime::getInstance()->hasEnded()) {
        m_trace.writeEvent(frame, "end");
        m_endedEarly = true;
        return false;
    }
    // The scene keeps running totals; the trace counts what happened since the last frame.
    gameview::read(m_game);
    FrameRecord record = frameRecord(frame, m_game);
    const uint64_t spawned = record.spawned, caught = record.caught;
    record.spawned -= m_spawnedBefore;
    record.caught -= m_caughtBefore;
    m_spawnedBefore = spawned;
    m_caughtBefore = caught;
    m_trace.writeFrame(record);
    m_last = record;
    // A Play tapped in the frame that brought the end of the song back is a new Play.
    m_lastState = record.state;
    for (const Screenshot& shot : m_options.screenshots)
        if (shot.frame == frame && !writeScreenshot(shot.path))
            break;
    if (noteOutputFailure()) {
        m_trace.writeEvent(frame + 1, "end");
        m_endedEarly = true;
        return false;
    }
    return true;
}

bool FrameDriver::writeScreenshot(const std::string& path) {
    engine::Image image;
    image.width = m_surface ? m_surface->width() : 0;
    image.height = m_surface ? m_surface->height() : 0;
    std::string why;
    if (!m_surface || !m_surface->readPixels(image.pixels))
        why = "cannot read the frame";
    else if (image.savePng(path, why))
        return true;
    m_screenshotError = "cannot write " + path + ": " + why;
    return false;
}

// The first output that could not be written is told once; the run then ends.
bool FrameDriver::noteOutputFailure() {
    if (m_outputFailed)
        return true;
    std::string why = m_trace.failed() ? m_trace.error() : audiokit::outputCaptureError();
    if (why.empty())
        why = m_screenshotError;
    if (why.empty())
        return false;
    m_tell(why);
    m_outputFailed = true;
    return true;
}

int FrameDriver::end(int status, bool framesRan) {
    if (framesRan && m_options.headless && m_options.frames == 0) {
        // The score of the last frame: a run that the back key ended has no scene left to ask.
        std::printf("final score: %d\n", m_last.score);
        if (!m_songEnded && !m_endedEarly) {
            m_tell("the song did not end within its length and a minute");
            status = 1;
        }
    }
    // The stream plays on; its capture file is finished here, as the trace is.
    audiokit::finishOutputCaptures();
    m_trace.close();
    noteOutputFailure();
    if (stopSignal() != 0)
        return 128 + stopSignal();
    return m_outputFailed ? 2 : status;
}

} // namespace host
