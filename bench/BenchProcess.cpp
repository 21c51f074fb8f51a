/*
 * Runs a program as a child process and measures it: wall time by a steady clock around fork and
 * wait, CPU time and peak memory from what the kernel reports for that child, and its stderr by
 * way of a temporary file. A second route to CPU time reads /proc, for a process that is still
 * running. Repeated figures can be reduced to their median.
 */
#include "BenchProcess.h"

#include "Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace bench {

ProcessRun runProcess(const std::vector<std::string>& args, const std::vector<std::string>& envChanges) {
    std::vector<std::string> env = support::environmentWith(envChanges);
    std::vector<std::string> all = args;
    std::vector<char*> argv = support::execArray(all), envp = support::execArray(env);
    char errPath[] = "/tmp/tonefall-bench-XXXXXX";
    const int errFd = mkstemp(errPath);
    ProcessRun r;
    if (errFd < 0)
        return r;
    // The open descriptor keeps the nameless file alive, and closing it frees the space.
    unlink(errPath);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(errFd, 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails; the nonzero status leaves ok false.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    const bool waited = child > 0 && wait4(child, &status, 0, &usage) == child;
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The child's stderr shared this file offset, so it now stands at the end of the output.
    lseek(errFd, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = read(errFd, buffer, sizeof buffer)) > 0;)
        r.err.append(buffer, static_cast<size_t>(n));
    close(errFd);
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return r;
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.peakKb = usage.ru_maxrss;
    r.ok = true;
    return r;
}

double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last parenthesis is sought because the program name may itself hold spaces and
    // parentheses.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state (3) ... utime is field 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double>& values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // An even count averages the middle two: 1, 2, 3, 4 gives 2.5.
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

} // namespace bench
