/*
 * Keeps the first stop signal in one lock-free atomic, which the handler sets and the run's loops
 * poll through stopSignal().
 */
#include "host/desktop/StopSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace host {

namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

void onStopSignal(int signal) {
    int none = 0;
    // A failed exchange puts the stored signal in `none`: SIGTERM after SIGINT leaves with 128 + 2
    // = 130, the first signal's status.
    if (!g_stopSignal.compare_exchange_strong(none, signal))
        _exit(128 + none); // asked twice: the user wants out now
}

} // namespace

void installStopSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal, &action, nullptr);
    }
}

int stopSignal() {
    return g_stopSignal.load();
}

} // namespace host
