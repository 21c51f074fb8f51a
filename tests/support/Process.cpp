/*
 * Runs a program as a child process in a folder and collects how it ended and what it printed.
 * runProgram is startProgram followed by finish; calling the two separately lets a test act while
 * the program runs. They share only the folder, whose stdout.txt and stderr.txt carry the output,
 * and the process id, which finish waits on and so uses up. The other functions prepare
 * environments, argument arrays and command words, or read files and split text.
 */
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace support {

// Inherited entries whose name appears in `changes` are dropped first, then those changes holding
// a '=' are appended. A bare NAME therefore only removes, and {"A", "A=1"} ends up as A=1.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const std::string& change : changes)
            drop = drop || name == change.substr(0, change.find('='));
        if (!drop)
            env.push_back(entry);
    }
    for (const std::string& change : changes)
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    return env;
}

// The pointers stay good only while `strings` lives and neither it nor its elements change.
std::vector<char*> execArray(std::vector<std::string>& strings) {
    std::vector<char*> array;
    for (std::string& s : strings)
        array.push_back(s.data());
    array.push_back(nullptr);
    return array;
}

pid_t startProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& envChanges, const Limits& limits) {
    // The Java VM uses SIGSEGV itself; the launcher leaves the process without tearing down.
    bool asanGiven = false;
    for (const std::string& change : envChanges)
        asanGiven = asanGiven || change.rfind("ASAN_OPTIONS=", 0) == 0;
    // The bare name comes first so that an inherited ASAN_OPTIONS is always dropped, even when the
    // caller's changes do not mention it.
    std::vector<std::string> changes{"ASAN_OPTIONS"};
    changes.insert(changes.end(), envChanges.begin(), envChanges.end());
    std::vector<std::string> env = environmentWith(changes);
    if (!asanGiven)
        env.push_back("ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0");
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // Both arrays are built before the fork, so the child's own code allocates no memory: in a
    // threaded parent another thread might hold the allocator's lock at the fork.
    std::vector<char*> envp = execArray(env), argv = execArray(all);

    const std::string outPath = limits.stdoutPath.empty() ? dir + "/stdout.txt" : limits.stdoutPath;
    const std::string errPath = dir + "/stderr.txt";
    const pid_t child = fork();
    if (child == 0) {
        // Opened before the chdir, so a relative `dir` or stdoutPath still counts from the
        // parent's working folder.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // The program gets only its three standard streams, as from a shell: nothing
        // of the test's own (its files, pipes, X connections) leaks into it.
        close_range(3, ~0U, 0);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        // Ignored signals and the blocked mask both survive an exec, so whatever the test process
        // set would otherwise reach the program.
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (limits.fileSize > 0) {
            const rlimit limit{limits.fileSize, limits.fileSize};
            setrlimit(RLIMIT_FSIZE, &limit);
            signal(SIGXFSZ, SIG_IGN); // the write fails instead
        }
        if (limits.openFiles > 0) {
            const rlimit limit{limits.openFiles, limits.openFiles};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (limits.stack > 0) {
            const rlimit limit{limits.stack, limits.stack};
            setrlimit(RLIMIT_STACK, &limit);
        }
        // PATH is searched as this process has it, not as `envp` gives it. 127 is also what a
        // shell returns for a command it cannot find.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return child;
}

Outcome finish(const std::string& dir, pid_t child) {
    const std::string outPath = dir + "/stdout.txt", errPath = dir + "/stderr.txt";
    Outcome r;
    int status = 0;
    // A failed fork, or a child already waited for, gives the default Outcome: exited false,
    // status -1. A program killed by SIGSEGV gives exited false, status 11.
    if (child < 0 || waitpid(child, &status, 0) != child)
        return r;
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

Outcome runProgram(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& envChanges, const Limits& limits) {
    return finish(dir, startProgram(dir, program, args, envChanges, limits));
}

// The emulator splits at white space, so it can carry options; `path` stays one word even with
// spaces in it. An empty emulator leaves `path` alone.
std::vector<std::string> targetCommand(const std::string& emulator, const std::string& path) {
    std::vector<std::string> words;
    std::istringstream in(emulator);
    for (std::string w; in >> w;)
        words.push_back(w);
    words.push_back(path);
    return words;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace support
