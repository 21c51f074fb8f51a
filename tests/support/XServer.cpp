/*
 * Starts an Xvfb server for tests and learns its display number through a pipe. start returns true
 * only once a number has arrived; stop ends the server and reaps it, and start uses it to clean up
 * after a failure.
 */
#include "XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

bool XServer::start(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    m_pid = fork();
    if (m_pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a server that dies early shows up as POLLHUP instead of
    // a full wait.
    close(fds[1]);
    std::string number;
    // Each silent turn waits 10 ms, so a mute server is given up after about 10 seconds.
    for (int i = 0; i < 1000 && m_pid > 0; ++i) {
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 10) == 1 && read(fds[0], &c, 1) == 1) {
            if (c == '\n')
                break;
            number += c;
        } else if (p.revents & POLLHUP) {
            break;
        }
    }
    close(fds[0]);
    if (number.empty()) {
        stop();
        return false;
    }
    m_display = ":" + number;
    return true;
}

void XServer::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    // Makes a second stop do nothing, rather than signal a process id that may have been reused.
    m_pid = -1;
}

} // namespace support
