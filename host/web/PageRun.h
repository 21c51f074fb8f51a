#pragma once

#include "app/GameView.h"
#include "engine/platform/CanvasSurface.h"
#include "host/common/FrameDriver.h"
#include "host/common/Options.h"

#include <memory>
#include <string>

namespace pagehost {

// One run of the game on the page, one animation frame at a time. Interactive, the
// frames follow the page's clock and the sound goes to Web Audio. In lockstep (the
// runner's --headless), each frame is 1/60 s of game time with 735 frames of sound
// pulled beside it, several frames to an animation frame, so that the same options
// give the same run as the native headless runner, frame for frame.
class PageRun {
public:
    explicit PageRun(const host::Options& options);
    ~PageRun();

    // Reads the script and opens the trace. False with one line in `error`.
    bool prepare(std::string& error);
    void attach(std::unique_ptr<engine::CanvasSurface> surface);
    engine::CanvasSurface* surface() const { return m_surface.get(); }

    // One animation frame at `now` seconds. False once the run is over; status()
    // and message() then say how it ended.
    bool tick(double now);
    int status() const { return m_status; }
    const std::string& message() const { return m_message; }

    // The game's state after the last frame, as a trace line.
    std::string statusLine() const;

private:
    bool lockstepTick();
    bool interactiveTick(double now);
    bool songReady();
    bool finish(int status, bool framesRan, const std::string& message = "");

    host::Options m_options;
    std::unique_ptr<engine::CanvasSurface> m_surface;
    host::FrameDriver m_driver;
    long m_frame = 0;
    bool m_frameStarted = false; // the lockstep frame m_frame has had its inputs, and waits for its sound
    bool m_loadNoted = false;
    double m_waitStarted = -1.0;
    double m_nextFrameAt = 0.0; // seconds, on the page's clock
    int m_status = 0;
    std::string m_message;
};

} // namespace pagehost
