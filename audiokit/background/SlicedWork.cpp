#include "audiokit/background/BackgroundWork.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace audiokit {

namespace {

using Clock = std::chrono::steady_clock;

struct SlicedJob;
// Live jobs, in the order they started. One thread only: the host's.
std::vector<SlicedJob*> g_jobs;

struct SlicedJob : BackgroundJob {
    explicit SlicedJob(JobStep step) : step(std::move(step)) { g_jobs.push_back(this); }
    ~SlicedJob() override { g_jobs.erase(std::remove(g_jobs.begin(), g_jobs.end(), this), g_jobs.end()); }

    JobStep step;
    Clock::time_point due = Clock::now();
    bool done = false;
};

} // namespace

std::unique_ptr<BackgroundJob> startBackgroundJob(JobStep step) {
    return std::make_unique<SlicedJob>(std::move(step));
}

// Runs the steps that are due, round by round, until none is or `seconds` have
// passed; at least one round when any is due. True when a step ran.
bool runBackgroundSlices(double seconds) {
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool ran = false;
    for (;;) {
        bool any = false;
        // A step may start or stop jobs (a player made or destroyed): walk a copy
        // and skip what has gone.
        const std::vector<SlicedJob*> jobs = g_jobs;
        for (SlicedJob* job : jobs) {
            if (std::find(g_jobs.begin(), g_jobs.end(), job) == g_jobs.end() || job->done)
                continue;
            const Clock::time_point now = Clock::now();
            if (job->due > now)
                continue;
            const double wait = job->step();
            any = ran = true;
            if (wait < 0.0)
                job->done = true;
            else
                job->due = Clock::now() +
                           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
        }
        if (!any || Clock::now() >= end)
            return ran;
    }
}

} // namespace audiokit
