#pragma once

#include "host/runner/Options.h"

namespace host {

// Runs the game as the options say: starts the Java host, makes the surface and
// drives the engine through the surface glue. Returns the exit status.
int runTonefall(const Options& options);

// The kit's lines join the platform log, so that one filter shows the engine's and
// the kit's: warnings and errors, or everything when verbose.
void setLogFilter(bool verbose);

} // namespace host
