#pragma once

#include "app/GameView.h"
#include "audiokit/AudioOutputStream.h"
#include "host/common/Autoplayer.h"
#include "host/common/Options.h"
#include "host/common/Script.h"
#include "host/common/Trace.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {
class Surface;
}

namespace host {

// One run's frames, as every host steps them: the script's events and the
// autoplayer's, the Play edge, the sound pulled in lockstep, the end of the song,
// the trace, the screenshots, failed outputs, the frame limit, and the end of the
// run with its status and score line. The host owns the surface, the clock and the
// waiting (a desktop thread may sleep, the page may not), and calls in here.
class FrameDriver {
public:
    static constexpr int kFramesPerSecond = 60;
    static constexpr int kAudioFramesPerFrame = 44100 / kFramesPerSecond; // 735
    static constexpr int kAudioBuffer = 512;

    // `tell` shows a line to the user (a failure, without the "tonefall: "); the
    // stop signal, where the platform has them, is 0 until one has come.
    FrameDriver(const Options& options, std::function<void(const std::string&)> tell,
                std::function<int()> stopSignal = nullptr);

    // The random generator's seed and the sound's way out, as the options choose.
    static void seedRandom(const Options& options);
    static audiokit::OutputSettings outputSettings(const Options& options);

    // Reads the script (the run this one goes on from has had its events up to
    // --continue-from) and opens the trace. False with one line in `error`.
    bool prepare(std::string& error) { return loadScript(error) && openTrace(error); }
    bool loadScript(std::string& error);
    bool openTrace(std::string& error);
    void attach(engine::Surface* surface) { m_surface = surface; }

    // The song has loaded or failed, or none is coming.
    bool songSettled();
    // Once the song has settled, before the first frame: its load in the trace, and
    // the frame limit. False with `error` for a run that would wait for the end of a
    // song that could not load.
    bool begin(std::string& error);

    // A frame in lockstep, each 1/60 s of game time with 735 frames of sound, in
    // three steps: its inputs (false when the frame is beyond the run's limit);
    // then, as often as the host likes to ask or wait, whether its sound is decoded
    // (or no more is coming), so that no run hears an underrun and every run repeats
    // exactly; then the rest of it.
    enum class Step {
        Next, // drawn and traced; more frames follow
        Last, // drawn and traced, and the run's last (the song has ended, or the limit)
        Over, // the run ended in this frame, before it was traced
    };
    bool startLockstepFrame(long frame);
    bool audioReady();
    Step finishLockstepFrame(long frame);

    // The parts of a frame, for a host that paces its frames itself.
    void noteStopSignal(long frame);
    void applyInput(long frame);
    void noteEndOfSong(long frame);
    // After the frame is drawn: trace and screenshots. False when the run ends here.
    bool finishFrame(long frame);
    // Ends the runtime at the next frame for `why` (a trace event); false if ending already.
    bool endAt(long frame, const char* why);

    // The end of the run: the score line of a headless run without --frames (when
    // frames ran), the outputs finished, a failed one told. The status to exit with:
    // 128 + a stop signal, 2 for a failed output, else `status`.
    int end(int status, bool framesRan);

    long firstFrame() const { return m_options.continueFrom + 1; }
    bool stopping() const { return m_stopping; }
    int stopSignal() const { return m_stopSignal ? m_stopSignal() : 0; }
    TraceWriter& trace() { return m_trace; }
    gameview::GameView& game() { return m_game; }
    const FrameRecord& lastFrame() const { return m_last; }

private:
    // The song's load outcome, once, in the frame it is first seen: a window does not
    // wait for the loader before its first frame.
    void noteLoad(long frame);
    bool noteOutputFailure();
    bool writeScreenshot(const std::string& path);
    long frameLimit() const;

    const Options& m_options;
    std::function<void(const std::string&)> m_tell;
    std::function<int()> m_stopSignal;
    engine::Surface* m_surface = nullptr;
    Script m_script;
    std::vector<ScriptEvent> m_due; // the script's events of the frame under way
    TraceWriter m_trace;
    Autoplayer m_autoplayer;
    gameview::GameView m_game; // as the last read left it
    FrameRecord m_last;
    long m_limit = 0;
    long m_carried = 0; // sound frames short of a whole buffer
    int m_lastState = 0;
    uint64_t m_spawnedBefore = 0;
    uint64_t m_caughtBefore = 0;
    int m_endsSeen = 0;
    bool m_stopping = false;
    bool m_endedEarly = false; // by the runtime's end (back key, signal, drop) or a failed output
    bool m_songEnded = false;  // a headless run without --frames saw its song end
    std::string m_screenshotError;
    bool m_outputFailed = false;
    bool m_loadTold = false; // the trace has the song's load outcome
};

} // namespace host
