#include "host/web/PageRun.h"

#include "host/web/PageActivity.h"

#include "app/GameView.h"
#include "audiokit/AudioOutputStream.h"
#include "engine/Runtime.h"
#include "engine/platform/SurfaceGlue.h"

#include <emscripten.h>

namespace pagehost {

namespace {

// Lockstep frames run back to back for this long before the page gets its turn.
constexpr double kLockstepSliceMs = 25.0;
// How long a lockstep run waits for the song to load before it gives up.
constexpr double kLoadTimeoutMs = 30000.0;
// Without threads the song's loader runs between frames, for at most this long
// after each (a few of a frame's 16.7 ms).
constexpr double kBackgroundSliceSeconds = 0.004;

} // namespace

// What the run tells the player: the first line is the run's message (the page
// shows it and prints it as it ends), the others go to the console at once.
PageRun::PageRun(const host::Options& options)
    : m_options(options), m_driver(m_options, [this](const std::string& line) {
          if (m_message.empty())
              m_message = line;
          else
              std::fprintf(stderr, "tonefall: %s\n", line.c_str());
      }) {}

PageRun::~PageRun() = default;

bool PageRun::prepare(std::string& error) {
    return m_driver.prepare(error);
}

void PageRun::attach(std::unique_ptr<engine::CanvasSurface> surface) {
    m_surface = std::move(surface);
    m_driver.attach(m_surface.get());
}

std::string PageRun::statusLine() const {
    return host::TraceWriter::formatFrame(m_driver.lastFrame());
}

bool PageRun::finish(int status, bool framesRan, const std::string& message) {
    if (m_message.empty())
        m_message = message;
    m_status = m_driver.end(status, framesRan);
    return false;
}

bool PageRun::tick(double now) {
    if (!m_surface)
        return finish(1, false, "no surface");
    const bool more = m_options.headless ? lockstepTick() : interactiveTick(now);
    audiokit::runBackgroundSlices(kBackgroundSliceSeconds);
    return more;
}

// The song has loaded (or failed to), or no load is coming, or it is too late.
bool PageRun::songReady() {
    if (m_loadNoted)
        return true;
    if (!m_driver.songSettled() && audiokit::runBackgroundSlices(kLockstepSliceMs / 1000.0))
        m_driver.songSettled();
    if (!m_driver.songSettled()) {
        const double now = emscripten_get_now();
        if (m_waitStarted < 0.0)
            m_waitStarted = now;
        if (now - m_waitStarted <= kLoadTimeoutMs)
            return false;
    }
    m_loadNoted = true;
    return true;
}

bool PageRun::lockstepTick() {
    if (!songReady())
        return true;
    if (m_frame == 0 && !m_frameStarted) {
        if (!m_driver.songSettled())
            return finish(1, false, "the song did not load in time");
        std::string error;
        if (!m_driver.begin(error))
            return finish(1, false, error);
    }
    const double sliceEnd = emscripten_get_now() + kLockstepSliceMs;
    do {
        if (!m_frameStarted) {
            m_surface->pollEvents();
            if (!m_driver.startLockstepFrame(m_frame + 1))
                return finish(0, true);
            ++m_frame;
            m_frameStarted = true;
        }
        // The loader runs beside the page (or, without threads, between its frames):
        // the frame waits for its sound, at the next animation frame if need be.
        if (!m_driver.audioReady() &&
            (!audiokit::runBackgroundSlices(kLockstepSliceMs / 1000.0) || !m_driver.audioReady()))
            return true;
        m_frameStarted = false;
        const host::FrameDriver::Step step = m_driver.finishLockstepFrame(m_frame);
        if (step != host::FrameDriver::Step::Next)
            return finish(0, true);
        // A screenshot is read from the frame just drawn: the page must see it too.
        for (const host::Screenshot& shot : m_options.screenshots)
            if (shot.frame == m_frame)
                return true;
    } while (emscripten_get_now() < sliceEnd);
    return true;
}

bool PageRun::interactiveTick(double now) {
    // Paced at the frame interval the game asked for, whatever the display's rate
    // (120 Hz screens call twice as often): everything in the game moves per frame.
    float interval = engine::Runtime::getInstance()->getAnimationInterval();
    if (!(interval > 0.0f && interval <= 1.0f))
        interval = 1.0f / host::FrameDriver::kFramesPerSecond;
    if (m_nextFrameAt > 0.0 && now < m_nextFrameAt - interval * 0.25)
        return true;
    m_nextFrameAt =
        m_nextFrameAt > 0.0 && now - m_nextFrameAt < interval * 4 ? m_nextFrameAt + interval : now + interval;
    const long frame = ++m_frame;
    // While the song is on its way the title shows, and a tap on Play waits for the
    // song: a song started without its music would play silence to its end.
    if (!songComing())
        m_surface->pollEvents();
    m_driver.applyInput(frame);
    m_driver.noteEndOfSong(frame);
    engine::surface::drawFrame(now);
    if (!m_driver.finishFrame(frame))
        return finish(0, true, "the game has ended");
    if (m_options.frames > 0 && frame >= m_options.frames)
        return finish(0, true);
    return true;
}

} // namespace pagehost
