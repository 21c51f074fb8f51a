#pragma once

namespace engine {

// Keeps the C heap from trimming and regrowing its top, and from mapping and
// unmapping large blocks, on every frame: the GL driver allocates and frees inside
// draws, and at the default thresholds each such free hands memory back to the
// system only for the next frame to ask for it again. Safe to call more than once;
// best called before other threads start.
void tuneAllocator();

} // namespace engine
