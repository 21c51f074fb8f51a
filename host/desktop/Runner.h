#pragma once

#include "host/common/Options.h"

namespace host {

// Runs the game as the options say: starts the Java host, makes the surface and
// drives the engine through the surface glue. Returns the exit status.
int runTonefall(const Options& options);

} // namespace host
