#include "audiokit/KitLog.h"
#include "audiokit/background/BackgroundWork.h"
#include "audiokit/output/OutputDevice.h"

#include <chrono>

namespace audiokit {

namespace {

// Paced by the clock as background work: a thread of its own where there are
// threads, else slices of the host's thread.
class NullOutput : public OutputDevice {
public:
    explicit NullOutput(StreamCore& core) : m_core(core) {}

    ~NullOutput() override { m_job.reset(); }

    bool start() {
        m_next = Clock::now();
        m_job = startBackgroundJob([this] { return step(); });
        if (!m_job) {
            kitLog('E', "cannot start the null output thread: the stream stays silent");
            return false;
        }
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;

    double step() {
        const auto now = Clock::now();
        if (now < m_next)
            return std::chrono::duration<double>(m_next - now).count();
        m_core.runBuffer();
        m_next += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(m_core.bufferFrames) / m_core.sampleRate));
        if (now - m_next > std::chrono::milliseconds(200))
            m_next = now; // fell far behind (suspended): do not race to catch up
        return 0.0;
    }

    StreamCore& m_core;
    Clock::time_point m_next;
    std::unique_ptr<BackgroundJob> m_job;
};

} // namespace

std::unique_ptr<OutputDevice> openNullOutput(StreamCore& core) {
    auto device = std::make_unique<NullOutput>(core);
    if (!device->start()) {
        return nullptr;
    }
    return device;
}

} // namespace audiokit
