#include "host/desktop/Restart.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace host {

namespace {

// Taken before main, before the Java VM or any library changes the main thread's mask.
sigset_t startMask() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}
const sigset_t g_startMask = startMask();

// The running executable, held from the start: a package upgrade or a rebuild may
// replace or remove its file while the game runs.
const int g_selfFd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);

// The Java VM, the sound device and the window system opened files of their own:
// none of them belongs to the next run.
void closeOnExec() {
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) {
        for (int fd = 3; fd < 1024; ++fd)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        return;
    }
    while (dirent* e = readdir(fds)) {
        const int fd = std::atoi(e->d_name);
        if (fd > 2)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(fds);
}

} // namespace

std::vector<std::string> restartArguments(const Options& options, const std::string& song,
                                          const WindowState& window, long frame) {
    std::vector<std::string> args = options.passOn;
    if (window.width > 0 && window.height > 0) {
        // The command line takes no more than this, and a window on several screens can be wider.
        const int w = std::min(window.width, 8192), h = std::min(window.height, 8192);
        args.insert(args.end(), {"--size", std::to_string(w) + "x" + std::to_string(h)});
    }
    if (window.fullscreen)
        args.emplace_back("--fullscreen");
    if (frame > 0)
        args.insert(args.end(), {"--continue-from", std::to_string(frame)});
    // Never as a bare word: a song whose name starts with '-' is no option.
    args.insert(args.end(), {"--song", song});
    return args;
}

std::string restartSelf(const std::vector<std::string>& args) {
    char link[4096];
    const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
    std::string self = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string("tonefall");
    // The kernel names an executable whose file was replaced or removed "PATH (deleted)".
    const std::string deleted = " (deleted)";
    if (self.size() > deleted.size() &&
        self.compare(self.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        access(self.c_str(), F_OK) != 0)
        self.erase(self.size() - deleted.size());
    std::vector<std::string> words{self};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    closeOnExec();
    pthread_sigmask(SIG_SETMASK, &g_startMask, nullptr);
    // The launcher now at its path first: after an upgrade or a rebuild that is the one
    // that matches the parts beside it. Where none will start there (removed, or being
    // written), the one that runs, which still finds its parts by its folder.
    int error = ENOENT;
    if (n > 0) {
        execv(self.c_str(), argv.data());
        error = errno;
    }
    if (g_selfFd >= 0) {
        fexecve(g_selfFd, argv.data(), environ);
        if (n <= 0)
            error = errno;
    }
    if (n <= 0)
        return std::string("cannot find the launcher's own executable: ") + std::strerror(error);
    return "cannot start " + self + " again: " + std::strerror(error);
}

} // namespace host
