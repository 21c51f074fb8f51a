/*
 * Sends audiokit's log lines to the engine's platform log and sets the threshold there.
 */
#include "host/common/LogFilter.h"

#include "audiokit/KitLog.h"
#include "engine/Log.h"

namespace host {

namespace {

void kitLineToPlatformLog(char priority, const char* text, void* /*user*/) {
    const int p = priority == 'D'   ? engine::LOG_DEBUG
                  : priority == 'I' ? engine::LOG_INFO
                  : priority == 'W' ? engine::LOG_WARN
                                    : engine::LOG_ERROR;
    engine::platformLog(p, "audiokit", "%s", text);
}

} // namespace

void setLogFilter(bool verbose) {
    audiokit::setKitLogSink(kitLineToPlatformLog, nullptr);
    // Like logcat's default view.
    engine::setLogThreshold(verbose ? 0 : engine::LOG_WARN);
}

} // namespace host
