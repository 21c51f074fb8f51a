/*
 * Keeps a list of live pulled streams and runs their buffers on the thread that calls
 * pullOutputBuffers().
 */
#include "audiokit/output/OutputDevice.h"

#include <algorithm>

namespace audiokit {

namespace {

// Live pulled streams; pullOutputBuffers() runs them under this lock.
std::mutex g_pulledMutex;
std::vector<StreamCore*> g_pulled;

class PulledOutput : public OutputDevice {
public:
    explicit PulledOutput(StreamCore& core) : m_core(core) {
        std::lock_guard<std::mutex> lock(g_pulledMutex);
        g_pulled.push_back(&m_core);
    }

    ~PulledOutput() override {
        std::lock_guard<std::mutex> lock(g_pulledMutex);
        g_pulled.erase(std::remove(g_pulled.begin(), g_pulled.end(), &m_core), g_pulled.end());
    }

private:
    StreamCore& m_core;
};

} // namespace

std::unique_ptr<OutputDevice> openPulledOutput(StreamCore& core) {
    return std::make_unique<PulledOutput>(core);
}

int pullOutputBuffers(int count) {
    // Held for the whole run, so destroying a stream waits until its buffers are finished. The
    // mutex is not recursive: callbacks run from here must not open or destroy a pulled output.
    std::lock_guard<std::mutex> lock(g_pulledMutex);
    int ran = 0;
    for (int i = 0; i < count; ++i) {
        // Streams advance together, one buffer each per round: a count of 3 with two streams
        // returns 6.
        for (StreamCore* stream : g_pulled) {
            stream->runBuffer();
            ++ran;
        }
    }
    return ran;
}

} // namespace audiokit
