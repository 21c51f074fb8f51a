#pragma once

// The seam between the kit's background work and the platform that runs it.
//
// A job is a step that does a little work and says when it wants to be called
// again: 0 for at once, a number of seconds to wait, or a negative number when it
// is done. With threads (ThreadedWork.cpp) each job has a thread of its own that
// sleeps between steps; in a build without threads (SlicedWork.cpp) the steps run
// on the host's thread, in the slices it gives between frames
// (runBackgroundSlices). Steps never sleep themselves. Destroying a job stops it:
// once the destructor returns, its step is never called again.

#include <functional>
#include <memory>

namespace audiokit {

using JobStep = std::function<double()>;

class BackgroundJob {
public:
    virtual ~BackgroundJob() = default;
};

// Null when the platform cannot start it (the caller says so in its own words).
std::unique_ptr<BackgroundJob> startBackgroundJob(JobStep step);

} // namespace audiokit
