#pragma once

namespace host {

// The kit's lines join the platform log, so that one filter shows the engine's and
// the kit's: warnings and errors, or everything when verbose. Every host sets it.
void setLogFilter(bool verbose);

} // namespace host
