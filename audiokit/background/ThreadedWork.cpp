/*
 * Gives each job one thread that calls its step in a loop and sleeps between calls for as long as
 * the step asked. m_quit, guarded by m_mutex, is how the destructor ends that loop: it sets the
 * flag, wakes a sleeping thread and joins it.
 */
#include "audiokit/background/BackgroundWork.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace audiokit {

namespace {

class ThreadedJob : public BackgroundJob {
public:
    explicit ThreadedJob(JobStep step) : m_step(std::move(step)) {}

    ~ThreadedJob() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool start() {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (...) {
            return false;
        }
        return true;
    }

private:
    void run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_quit)
                    return;
            }
            // Called without the lock, so the destructor can set m_quit meanwhile; its join then
            // waits for this step to return.
            const double wait = m_step();
            if (wait < 0.0)
                return;
            if (wait > 0.0) {
                std::unique_lock<std::mutex> lock(m_mutex);
                // The predicate ends the wait at once if m_quit was set before it began, and keeps
                // a spurious wakeup from running the step early.
                m_wake.wait_for(lock, std::chrono::duration<double>(wait), [this] { return m_quit; });
            }
        }
    }

    JobStep m_step;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
};

} // namespace

std::unique_ptr<BackgroundJob> startBackgroundJob(JobStep step) {
    auto job = std::make_unique<ThreadedJob>(std::move(step));
    if (!job->start())
        return nullptr;
    return job;
}

// Every job has its thread: there are no slices to run.
bool runBackgroundSlices(double seconds) {
    (void)seconds;
    return false;
}

} // namespace audiokit
