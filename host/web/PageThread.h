#pragma once

namespace pagehost {

// Whether the caller runs on the page's main thread, the engine's thread, which the
// page's JNI serves alone. The page answers it from the browser (PageThread.cpp); a
// native test of the JNI answers it itself.
bool onPageThread();

} // namespace pagehost
