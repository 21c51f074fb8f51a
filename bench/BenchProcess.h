#pragma once

#include "XServer.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

// One finished run of a program.
struct ProcessRun {
    bool ok = false;   // exited with status 0
    double wall = 0.0; // seconds from fork to exit
    double cpu = 0.0;  // user and system seconds of the process and its threads
    long peakKb = 0;   // peak resident size
    std::string err;   // what it wrote to stderr
};

// Runs `argv` with `envChanges` (NAME to drop it, NAME=VALUE to set it); stdout goes
// to /dev/null.
ProcessRun runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& envChanges = {});

// CPU seconds a process has used so far (user and system), from /proc; -1 when gone.
double processCpuSeconds(pid_t pid);

// An Xvfb of its own, on a display it picks (the tests' one).
using support::XServer;

// The median of `values` (which it sorts).
double median(std::vector<double>& values);

} // namespace bench
