#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace packagetest {

struct Run {
    int status = -1; // exit status, or -1 when killed
    std::string out; // stdout (and stderr where the command sends it there)
};

// Runs a shell command and collects its standard output.
inline Run run(const std::string& command) {
    Run r;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The launcher of this build, through the emulator in a cross build.
inline std::string tonefallCommand() {
    const std::string emulator = TONEFALL_TEST_EMULATOR;
    return (emulator.empty() ? "" : emulator + " ") + quote(TONEFALL_BINARY_DIR "/bin/tonefall");
}

// An environment entry (NAME=value, shell-quoted) for the launcher's process alone.
// Through the emulator (qemu-user) it goes to the emulated program only: a preload of
// the target's library would reach the emulator, a build-host program, too, and its
// loader would print a line of its own.
inline std::string launcherEnv(const std::string& entry) {
    const std::string emulator = TONEFALL_TEST_EMULATOR;
    return emulator.empty() ? entry : "QEMU_SET_ENV=" + entry;
}

} // namespace packagetest
