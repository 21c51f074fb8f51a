#pragma once

namespace host {

// SIGINT, SIGTERM and SIGHUP end a run as the back key does. The handler only
// records the signal; the frame loop ends the runtime at its next frame, every
// output is finished, and the process leaves with 128 + the signal. A signal that
// was ignored when the process started (nohup) stays ignored. A second signal
// while the run is ending leaves at once.
void installStopSignals();

// The first stop signal that arrived, or 0.
int stopSignal();

} // namespace host
