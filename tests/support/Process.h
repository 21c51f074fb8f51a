#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace support {

// This process's environment with `changes` made: each is NAME (taken out) or
// NAME=VALUE (set).
std::vector<std::string> environmentWith(const std::vector<std::string>& changes);

// `strings` as the null-ended array exec takes; it points into `strings`.
std::vector<char*> execArray(std::vector<std::string>& strings);

// How a program ended and what it printed.
struct Outcome {
    bool exited = false;
    int status = -1; // exit status, or the signal
    std::string out, err;
};

// What a program started here may use, beyond what this process has; 0 or empty:
// as this process has it.
struct Limits {
    rlim_t fileSize = 0;    // of every file it writes: a write beyond fails as on a full disk
    rlim_t openFiles = 0;   // soft and hard (ulimit -n)
    rlim_t stack = 0;       // soft and hard, in bytes (ulimit -s)
    std::string stdoutPath; // where its standard output goes instead of stdout.txt
};

// Starts `program` (looked up on PATH) with `args` in `dir`, its output going to
// stdout.txt and stderr.txt there, as a terminal starts it: the stop signals at
// their defaults, none blocked. `envChanges` as for environmentWith. A program
// built with AddressSanitizer gets the options a Java VM needs unless the changes
// give ASAN_OPTIONS.
pid_t startProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& envChanges = {}, const Limits& limits = {});

// Waits for a program that startProgram began, and reads what it printed.
Outcome finish(const std::string& dir, pid_t child);

Outcome runProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& envChanges = {}, const Limits& limits = {});

// The words that start a program built here. In a cross build that program is
// the target's and starts through `emulator` (the build host's program; there
// may be no binfmt_misc to do it).
std::vector<std::string> targetCommand(const std::string& emulator, const std::string& path);

// A whole file, or "" where it cannot be read.
std::string readFile(const std::string& path);

std::vector<std::string> linesOf(const std::string& text);

} // namespace support
