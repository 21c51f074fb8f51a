#include "audiokit/KitLog.h"
#include "audiokit/output/OutputDevice.h"

#include <chrono>
#include <thread>

namespace audiokit {

namespace {

class NullOutput : public OutputDevice {
public:
    explicit NullOutput(StreamCore& core) : m_core(core) {}

    ~NullOutput() override {
        m_quit.store(true, std::memory_order_release);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    bool start() {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            kitLog('E', "cannot start the null output thread: the stream stays silent");
            return false;
        }
        return true;
    }

private:
    void run() {
        using Clock = std::chrono::steady_clock;
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(m_core.bufferFrames) / m_core.sampleRate));
        auto next = Clock::now();
        while (!m_quit.load(std::memory_order_acquire)) {
            m_core.runBuffer();
            next += period;
            const auto now = Clock::now();
            if (now - next > std::chrono::milliseconds(200)) {
                next = now; // fell far behind (suspended): do not race to catch up
            }
            std::this_thread::sleep_until(next);
        }
    }

    StreamCore& m_core;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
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
