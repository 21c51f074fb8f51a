/*
 * Answers the page's thread question by asking the Emscripten runtime.
 */
#include "host/web/PageThread.h"

#include <emscripten/threading.h>

namespace pagehost {

bool onPageThread() {
    return emscripten_is_main_browser_thread();
}

} // namespace pagehost
